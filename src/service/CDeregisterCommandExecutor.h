// CDeregisterCommandExecutor: DEREGISTER.
#ifndef CDEREGISTERCOMMANDEXECUTOR_H
#define CDEREGISTERCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CYXToolsServiceManager.h"

class CHOXAdapter;
class CHOXInterface;

// Stops the agent's service through the stop executor, removes its start-up
// files once it is stopped and, for the command itself, removes the agent's
// REST provider from the processor.
class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    CDeregisterCommandExecutor(bool serviceMode, bool quiet, CYXToolsServiceManagerSharedPtr manager,
                               QSharedPointer<CCommandExecutor> stop, CHOXAdapter& adapter, CHOXInterface& hox,
                               bool removeProvider);
    ~CDeregisterCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    const CYXToolsServiceManagerSharedPtr& serviceManager() const { return m_manager; }
    const QSharedPointer<CCommandExecutor>& stopExecutor() const { return m_stop; }
    bool removesProvider() const { return m_removeProvider; }

private:
    CYXToolsServiceManagerSharedPtr m_manager;
    QSharedPointer<CCommandExecutor> m_stop;
    CHOXAdapter& m_adapter;
    CHOXInterface& m_interface;
    bool m_removeProvider;
};

#endif

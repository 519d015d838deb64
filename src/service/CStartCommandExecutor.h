// CStartCommandExecutor: START.
#ifndef CSTARTCOMMANDEXECUTOR_H
#define CSTARTCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CYXToolsServiceManager.h"

class CHOXAdapter;
class CHOXInterface;

// Starts the agent's service when the request state and the agent's mode
// allow it, and tells whether it came up.
class CStartCommandExecutor : public CCommandExecutor
{
public:
    CStartCommandExecutor(bool serviceMode, bool quiet, CYXToolsServiceManagerSharedPtr manager, CHOXAdapter& adapter,
                          CHOXInterface& hox, bool taskQueueMode);
    ~CStartCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    const CYXToolsServiceManagerSharedPtr& serviceManager() const { return m_manager; }
    bool taskQueueMode() const { return m_taskQueueMode; }

private:
    CYXToolsServiceManagerSharedPtr m_manager;
    CHOXAdapter& m_adapter;
    CHOXInterface& m_interface;
    bool m_processorUsable = false;
    bool m_taskQueueMode;
};

#endif

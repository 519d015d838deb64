// CRegisterCommandExecutor: REGISTER.
#ifndef CREGISTERCOMMANDEXECUTOR_H
#define CREGISTERCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CYXToolsServiceManager.h"

#include <QString>

class CHOXAdapter;
class CHOXInterface;

// Makes the agent an operating-system service in the automatic modes:
// installs its start-up files and starts it through the start executor.
class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    CRegisterCommandExecutor(bool serviceMode, bool quiet, CYXToolsServiceManagerSharedPtr manager,
                             QSharedPointer<CCommandExecutor> start, QString programPath, CHOXAdapter& adapter,
                             CHOXInterface& hox, bool installInAnyMode, bool installOnly);
    ~CRegisterCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    const CYXToolsServiceManagerSharedPtr& serviceManager() const { return m_manager; }
    const QSharedPointer<CCommandExecutor>& startExecutor() const { return m_start; }
    bool installsInAnyMode() const { return m_installInAnyMode; }
    bool installsOnly() const { return m_installOnly; }

private:
    // The staging folder the processor names, made when missing and allowed.
    void prepareStaging();

    CYXToolsServiceManagerSharedPtr m_manager;
    QSharedPointer<CCommandExecutor> m_start;
    QString m_programPath;
    CHOXAdapter& m_adapter;
    CHOXInterface& m_interface;
    bool m_processorUsable = false;
    bool m_installInAnyMode;
    bool m_installOnly;
};

#endif

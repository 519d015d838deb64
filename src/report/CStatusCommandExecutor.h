// CStatusCommandExecutor: STATUS outside direct task-queue mode.
#ifndef CSTATUSCOMMANDEXECUTOR_H
#define CSTATUSCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QString>

class CHOXAdapter;
class CHOXInterface;

// STATUS outside direct task-queue mode: the status report, or with
// "serversettings" the offline status of an appliance-driven update.
// Read-only: it writes nothing into the processor.
class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                           bool applianceTaskSettings, bool serverSettingsOnly);
    ~CStatusCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // 0 when an offline task or the deployment is pending, else 1.
    int displayServerSettingsOnlyStatus();
    void displayHighSecurityOfflineStatus();

    bool serverSettingsOnly() const { return m_serverSettingsOnly; }
    bool applianceTaskSettings() const { return m_applianceTaskSettings; }

private:
    // One offline line on the console, whatever the executor's flags.
    static void printLine(const char* label, const QString& value);

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    bool m_applianceTaskSettings;
    bool m_serverSettingsOnly;
};

#endif

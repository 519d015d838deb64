// CYXToolsLinuxServiceManager: the service under SysV init or systemd.
#ifndef CYXTOOLSLINUXSERVICEMANAGER_H
#define CYXTOOLSLINUXSERVICEMANAGER_H

#include "CYXToolsServiceManager.h"

#include <QByteArray>
#include <QString>

class CHOXInterface;

// The service as a SysV init script or a systemd script and unit, the layout
// chosen from the host's operating-system name and version on every call.
class CYXToolsLinuxServiceManager : public CYXToolsServiceManager
{
public:
    explicit CYXToolsLinuxServiceManager(CHOXInterface& hox);

    RetCode getServiceStatus() override;
    RetCode startService() override;
    RetCode stopService() override;
    RetCode installService(QString programPath) override;
    RetCode unInstallService() override;

    virtual ~CYXToolsLinuxServiceManager();
    // true: the systemd layout; false: SysV.
    virtual bool checkLinuxOSVersion();

    // The layout rule over a name and version as CGlobal::getOSDetails gives them.
    static bool isSystemdLayout(const QString& name, const QString& version);
    // The process id a pid file's first line names, or 0 when it names none.
    static qint64 pidFromFirstLine(const QByteArray& line);
    // Whether an executable link and a command line (NUL-separated, as
    // /proc/<pid>/cmdline holds it) are those of the agent's service.
    static bool isAgentServiceIdentity(const QString& exeLink, const QByteArray& commandLine);
    // The live agent service the pid file names, or 0. A file naming a process
    // that is gone or is not the agent's service is removed.
    static qint64 agentServicePid();

    static const QString m_shippedScriptsDir;
    static const QString m_scriptName;
    static const QString m_unitName;
    static const QString m_initDir;
    static const QString m_systemdScriptsDir;
    static const QString m_systemdUnitDir;
    static const QString m_programDir;

private:
    bool installSysV();
    bool installSystemd();
    RetCode unInstallSysV();
    RetCode unInstallSystemd();

    [[maybe_unused]] CHOXInterface& m_hox;
    bool m_startPending = false;
    bool m_stopPending = false;
};

#endif

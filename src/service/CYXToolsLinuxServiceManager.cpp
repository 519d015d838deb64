// The agent's service on Linux hosts: layout choice, status, start, stop,
// install and uninstall of the SysV script or the systemd script and unit.
#include "CYXToolsLinuxServiceManager.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The folder constants end in a slash because paths are built by plain concatenation with the file
// names.
const QString CYXToolsLinuxServiceManager::m_shippedScriptsDir = QStringLiteral("/opt/vob/scripts/");
const QString CYXToolsLinuxServiceManager::m_scriptName = QStringLiteral("vobd");
const QString CYXToolsLinuxServiceManager::m_unitName = QStringLiteral("vob.service");
const QString CYXToolsLinuxServiceManager::m_initDir = QStringLiteral("/etc/init.d/");
const QString CYXToolsLinuxServiceManager::m_systemdScriptsDir = QStringLiteral("/usr/lib/systemd/scripts/");
const QString CYXToolsLinuxServiceManager::m_systemdUnitDir = QStringLiteral("/usr/lib/systemd/system/");
const QString CYXToolsLinuxServiceManager::m_programDir = QStringLiteral("/opt/vob/bin/");

namespace {

// S99 links start the script on entering run levels 3 and 5, and the K15 link stops it on entering
// level 6. Only unInstallSysV() uses this list; installSysV() creates none of these links.
const QStringList kRunLevelLinks = {QStringLiteral("/etc/rc.d/rc3.d/S99vobd"), QStringLiteral("/etc/rc.d/rc5.d/S99vobd"),
                                    QStringLiteral("/etc/rc.d/rc6.d/K15vobd")};

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, message);
}

void error(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, __FILE__, line, message);
}

// A dangling link counts as present: it is what a removal has to take away.
bool present(const QString& path)
{
    struct stat st;
    // lstat examines the link itself, where QFileInfo::exists follows it and would report a
    // dangling link as missing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void runFileCommand(const QString& program, const QStringList& arguments)
{
    // Exit statuses are not consulted: the files afterwards decide.
    CGlobal::runProcess(QString(), program, arguments, -1);
}

// With -f a missing file is no error, so an uninstall can run over a partly installed set.
void removeFile(const QString& path)
{
    runFileCommand(QStringLiteral("rm"), {QStringLiteral("-f"), path});
}

// cp -f writes through a link planted at the target; take the link away
// first so the copy lands as a file of its own.
void copyInto(const QString& source, const QString& folder)
{
    // The folder must end in a slash, or its name and the file name would run together.
    const QString target = folder + QFileInfo(source).fileName();
    if (QFileInfo(target).isSymLink())
        removeFile(target);
    runFileCommand(QStringLiteral("cp"), {QStringLiteral("-f"), source, folder});
}

// QFileInfo::isFile follows links, so the second test is what rejects a link to a regular file. An
// install therefore succeeds only with a real file at the target.
bool installedFile(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() && !file.isSymLink();
}

} // namespace

CYXToolsLinuxServiceManager::CYXToolsLinuxServiceManager(CHOXInterface& hox) : m_hox(hox)
{
}

CYXToolsLinuxServiceManager::~CYXToolsLinuxServiceManager() = default;

// Only the whole part of the version counts. Red Hat "7.9" becomes 7, above 6, and gives systemd;
// "6.10" becomes 6 and gives SysV. For SUSE "15.4" gives systemd and "12.5" gives SysV. Other
// names get SysV.
bool CYXToolsLinuxServiceManager::isSystemdLayout(const QString& name, const QString& version)
{
    bool ok = false;
    const double number = version.toDouble(&ok);
    // A NaN differs from itself and infinities fall outside the limits, so the cast only sees
    // values that long long can hold. Text that is not a number becomes 0, which selects SysV.
    const long long major = ok && number == number && number < 1e15 && number > -1e15
        ? static_cast<long long>(number) : 0;
    if (name == QLatin1String("Red Hat Linux"))
        return major > 6;
    if (name == QLatin1String("SUSE Linux"))
        return major > 14;
    return false;
}

// Status, install and uninstall all ask this method, so an override moves them together. Unknown
// host details select the SysV layout.
bool CYXToolsLinuxServiceManager::checkLinuxOSVersion()
{
    QString name;
    QString version;
    if (!CGlobal::getOSDetails(name, version))
        return false;
    return isSystemdLayout(name, version);
}

qint64 CYXToolsLinuxServiceManager::pidFromFirstLine(const QByteArray& line)
{
    bool ok = false;
    // Trimming drops the line end, so "1234\n" gives 1234, while "12 34" or an empty line gives 0.
    const qint64 pid = QString::fromLatin1(line).trimmed().toLongLong(&ok, 10);
    // Zero and negative values must not get through, because kill() would take them as process
    // groups. The upper limit makes the later cast to pid_t lossless.
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return 0;
    return pid;
}

// Both tests are needed: the link proves which program runs, and the first argument separates the
// service from other commands run with the same program.
bool CYXToolsLinuxServiceManager::isAgentServiceIdentity(const QString& exeLink, const QByteArray& commandLine)
{
    const QString program = m_programDir + YXVOBNAME;
    // An agent replaced by an update on disk still runs as the old image.
    if (exeLink != program && exeLink != program + QStringLiteral(" (deleted)"))
        return false;
    // The data "vob\0/svc\0" splits into "vob", "/svc" and an empty last part. Index 1 is the
    // first real argument, and the size test guards that access when the command line is empty.
    const QList<QByteArray> arguments = commandLine.split('\0');
    return arguments.size() > 1 && arguments.at(1).contains("/svc");
}

// This query can change the disk: getServiceStatus() and stopService() both go through it, so
// either may remove a stale pid file.
qint64 CYXToolsLinuxServiceManager::agentServicePid()
{
    QFile file(CGlobal::m_pidFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pid = pidFromFirstLine(file.readLine());
    file.close();
    // A file without a number may be one the service is still writing.
    if (pid == 0)
        return 0;
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QFile commandLine(proc + QStringLiteral("cmdline"));
    // A process that has ended has no /proc entry, so the open fails and the file is treated as
    // stale.
    const bool readable = commandLine.open(QIODevice::ReadOnly);
    const QByteArray arguments = readable ? commandLine.readAll() : QByteArray();
    if (readable && isAgentServiceIdentity(QFileInfo(proc + QStringLiteral("exe")).symLinkTarget(), arguments))
        return pid;
    info(__LINE__, QStringLiteral("The pid file names process %1, which is not the VOB service; the file is removed")
                       .arg(pid));
    QFile::remove(CGlobal::m_pidFilePath);
    return 0;
}

// The script is checked first, so a missing one gives 10 even while a service process is alive.
// After that the live process decides, and the pending flags only refine the answer: 8 or 13 with
// a process, 9 or 12 without.
RetCode CYXToolsLinuxServiceManager::getServiceStatus()
{
    const QString script = checkLinuxOSVersion() ? m_systemdScriptsDir + m_scriptName : m_initDir + m_scriptName;
    if (!QFileInfo::exists(script))
        return 10;
    if (agentServicePid() > 0) {
        // A live service ends the wait for a start, but a stop stays pending (13) until the
        // process is gone.
        m_startPending = false;
        if (m_stopPending) {
            info(__LINE__, QStringLiteral("VOB Stop service request pending"));
            return 13;
        }
        return 8;
    }
    // With no live process a requested stop is complete, so the flag is cleared before a pending
    // start is considered.
    m_stopPending = false;
    if (m_startPending) {
        info(__LINE__, QStringLiteral("VOB Start service request pending"));
        return 12;
    }
    return 9;
}

// Returning 0 means the process was launched, not that it is up. getServiceStatus() reports 12
// until the pid file names the live service.
RetCode CYXToolsLinuxServiceManager::startService()
{
    info(__LINE__, QStringLiteral("Start VOB service using command = [%1 %2]\n").arg(YXVOBNAME, QStringLiteral("/svc")));
    qint64 pid = 0;
    if (!CGlobal::runProcessDetached(m_programDir, m_programDir + YXVOBNAME, {QStringLiteral("/svc")}, pid)) {
        info(__LINE__, QStringLiteral("Starting VOB service failed"));
        return 1;
    }
    m_startPending = true;
    // The newest request wins: startService() and stopService() each clear the other's flag, so
    // the two are never both set.
    m_stopPending = false;
    info(__LINE__, QStringLiteral("Starting VOB service Succeeded"));
    return 0;
}

// Returns 1 when there is no service to signal. A 0 only says that the signal was sent; callers
// must poll getServiceStatus() to learn when the process has ended.
RetCode CYXToolsLinuxServiceManager::stopService()
{
    if (!QFileInfo::exists(CGlobal::m_pidFilePath))
        return 1;
    // Only the agent's own service is signalled: a stale file may name any process.
    const qint64 pid = agentServicePid();
    if (pid <= 0)
        return 1;
    // SIGUSR1 is the stop request, and the service ends in its own time.
    if (::kill(static_cast<pid_t>(pid), SIGUSR1) != 0) {
        info(__LINE__, QStringLiteral("Stopping VOB service failed with status = %1\n").arg(-1));
        return 1;
    }
    m_stopPending = true;
    m_startPending = false;
    return 0;
}

// The program path argument is unused, since the files come from the shipped scripts folder. The
// helpers' true becomes 0 here and false becomes 1.
RetCode CYXToolsLinuxServiceManager::installService(QString)
{
    return (checkLinuxOSVersion() ? installSystemd() : installSysV()) ? 0 : 1;
}

bool CYXToolsLinuxServiceManager::installSysV()
{
    const QString shipped = m_shippedScriptsDir + m_scriptName;
    if (!QFileInfo::exists(shipped)) {
        info(__LINE__, QStringLiteral("VOB init script is not present in %1").arg(m_shippedScriptsDir));
        return false;
    }
    copyInto(shipped, m_initDir);
    if (!installedFile(m_initDir + m_scriptName)) {
        info(__LINE__, QStringLiteral("VOB init script name vobd copy to /etc/init.d directory failed\n"));
        return false;
    }
    return true;
}

bool CYXToolsLinuxServiceManager::installSystemd()
{
    const QString shippedUnit = m_shippedScriptsDir + m_unitName;
    if (!QFileInfo::exists(shippedUnit)) {
        error(__LINE__, QStringLiteral("VOB service script is not present in %1").arg(m_shippedScriptsDir));
        return false;
    }
    for (const QString& folder : {m_systemdScriptsDir, m_systemdUnitDir}) {
        // mkdir creates one level only, so the parent folder must already exist.
        if (!QFileInfo::exists(folder))
            QDir().mkdir(folder);
    }
    copyInto(m_shippedScriptsDir + m_scriptName, m_systemdScriptsDir);
    copyInto(shippedUnit, m_systemdUnitDir);
    // Enabling comes after the copy because systemctl is given the path of the installed unit. Its
    // outcome does not affect the result, which rests on the two files below.
    CGlobal::runProcess(QString(), QStringLiteral("systemctl"), {QStringLiteral("enable"), m_systemdUnitDir + m_unitName},
                        -1);
    if (!installedFile(m_systemdScriptsDir + m_scriptName) || !installedFile(m_systemdUnitDir + m_unitName)) {
        error(__LINE__, QStringLiteral("VOB init script name vobd and vob.service copy to /lib/systemd/scripts/ and  "
                                       "/usr/lib/systemd/system/ directory failed\n"));
        return false;
    }
    return true;
}

// The layout is worked out afresh from the host and not remembered from the install.
RetCode CYXToolsLinuxServiceManager::unInstallService()
{
    return checkLinuxOSVersion() ? unInstallSystemd() : unInstallSysV();
}

RetCode CYXToolsLinuxServiceManager::unInstallSysV()
{
    const QString script = m_initDir + m_scriptName;
    // Nothing installed counts as success, so a repeated uninstall returns 0.
    if (!present(script))
        return 0;
    // The links go before the script, so none of them is left pointing at a script already
    // removed.
    for (const QString& link : kRunLevelLinks)
        removeFile(link);
    removeFile(script);
    if (present(script)) {
        info(__LINE__, QStringLiteral("VOB Failed to delete vobd\n"));
        return 1;
    }
    return 0;
}

RetCode CYXToolsLinuxServiceManager::unInstallSystemd()
{
    const QString unit = m_systemdUnitDir + m_unitName;
    // Disabling runs while the unit file is still there, the reverse of the install order;
    // systemctl reads the unit's install section to find the links to take away.
    CGlobal::runProcess(QString(), QStringLiteral("systemctl"), {QStringLiteral("disable"), unit}, -1);
    removeFile(m_systemdScriptsDir + m_scriptName);
    removeFile(unit);
    // Either file left behind, even as a dangling link, makes the uninstall fail.
    if (present(m_systemdScriptsDir + m_scriptName) || present(unit)) {
        info(__LINE__, QStringLiteral("VOB Failed to delete vobd and vob.service\n"));
        return 1;
    }
    return 0;
}

// CGlobal's instance guards: the pid file, the lock files and the checks for running instances.
#include "CGlobal.h"
#include "CDeploymentRunLock.h"
#include "CGlobalProcessPrivate.h"
#include "CLockFile.h"

#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// ==== Instance guards, pid file and process checks ====

namespace {

// Process listing with the whole command line of every process, whatever
// terminal (or none) started it.
bool listProcesses(const QStringList& psArguments, QByteArray& listing)
{
    QByteArray errors;
    int exitCode = -1;
    if (!CGlobal::runProcess(QString(), QStringLiteral("ps"), psArguments, listing, errors, exitCode, 30000))
        return false;
    // ps -C exits 1 when nothing matched; its (empty) listing is still valid.
    return exitCode == 0 || exitCode == 1;
}

// listingHasProcess does not look at what stands before a name, so the shorter names also match
// the end of the longer ones.
const QStringList kRyxServiceNames = {QStringLiteral("yxryx_service_x86"), QStringLiteral("ryx_service_x86"),
                                      QStringLiteral("yxryx_service_x64"), QStringLiteral("ryx_service_x64")};

} // namespace

const QString CGlobal::m_pidFilePath = QStringLiteral("/var/run/vobd.pid");
const QString CGlobal::m_ryxInstallPath = QStringLiteral("/opt/yx/ryx");
// In both descriptors -1 means that no lock file is open; lockFileForConcurrency decides by this
// whether to open one.
int CGlobal::m_fdServiceLockFile = -1;
int CGlobal::m_fdOnDemandLockFile = -1;

bool CGlobal::writeLinuxServicePidToFile()
{
    HOST_INFO(QStringLiteral("YXTools: writeLinuxServicePidToFile\n"));
    QFile file(m_pidFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid()));
    const bool written = file.write(pid) == pid.size();
    file.close();
    return written;
}

// False means the file could not be opened, and pid is then unchanged. A first line that is not a
// number still gives true with pid 0, which isProcessRunning treats as no process.
bool CGlobal::readLinuxServicePidFile(int& pid)
{
    QFile file(m_pidFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString first = QString::fromLatin1(file.readLine()).trimmed();
    bool ok = false;
    const int value = first.toInt(&ok, 10);
    pid = ok ? value : 0;
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    HOST_INFO(QStringLiteral("YXTools: deleteLinuxServicePidFile\n"));
    QFile::remove(m_pidFilePath);
}

bool CGlobal::isProcessRunning(qint64 pid)
{
    // kill() reads 0 and negative ids as process groups: no single process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and just tests whether the process can be reached.
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    // A refusal for lack of permission still proves that the process exists; ESRCH alone says
    // there is none.
    return errno != ESRCH;
}

// The name must be followed by white space or the end of the line, but anything may stand before
// it: "vob" matches "/opt/vob -x" and not "vobd". Escaping keeps dots in a name from matching
// other characters.
bool CGlobal::listingHasProcess(const QByteArray& listing, const QString& processName)
{
    const QRegularExpression pattern(QRegularExpression::escape(processName) + QStringLiteral("($|\\s)"));
    const QList<QByteArray> lines = listing.split('\n');
    for (const QByteArray& line : lines) {
        if (pattern.match(QString::fromLocal8Bit(line).trimmed()).hasMatch())
            return true;
    }
    return false;
}

// The whole command line is searched, so a process that merely has the name as an argument counts
// too. False also comes back when the listing failed.
bool CGlobal::checkInstanceisRunninginLinux(QString processName)
{
    QByteArray listing;
    if (!listProcesses({QStringLiteral("-e"), QStringLiteral("-ww"), QStringLiteral("-o"), QStringLiteral("args=")}, listing))
        return false;
    return listingHasProcess(listing, processName);
}

// A deployment manager is only ours when root runs it from where we put it:
// the staging folder or its install folder. Anyone may start a program of
// that name, and it must not hold up or steer a stage.
bool CGlobal::isTrustedRyxProcess(qint64 pid, uint uid)
{
    if (uid != 0)
        return false;
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (executable.isEmpty())
        return true; // /proc does not show it: root's process counts
    const QStringList homes = {g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME), m_ryxInstallPath};
    for (const QString& home : homes) {
        // The slash ends the folder name, so a program under /opt/yx/ryx2 does not pass as one
        // under /opt/yx/ryx.
        if (executable.startsWith(QDir::cleanPath(home) + QLatin1Char('/')))
            return true;
    }
    HOST_INFO(QStringLiteral("Process %1 runs %2, not a deployment manager of ours").arg(pid).arg(executable));
    return false;
}

namespace {
// When set, this replaces the process listing in checkForRunningYXRYXInstance; null means the real
// check runs.
bool (*g_ryxInstanceProbe)() = nullptr;
} // namespace

void CGlobal::setRyxInstanceProbe(bool (*probe)())
{
    g_ryxInstanceProbe = probe;
}

// Looks for a process that carries one of the service names and is also accepted by
// isTrustedRyxProcess. A failed listing gives false, the same as nothing found.
bool CGlobal::checkForRunningYXRYXInstance()
{
    if (g_ryxInstanceProbe)
        return g_ryxInstanceProbe();
    QByteArray listing;
    if (!listProcesses({QStringLiteral("-e"), QStringLiteral("-ww"), QStringLiteral("-o"),
                        QStringLiteral("pid=,uid=,args=")},
                       listing))
        return false;
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        // ps pads its columns, so empty sections are skipped: "812     0
        // /opt/yx/ryx/ryx_service_x64 -d" gives 812, 0 and the rest as args.
        const QString pidText = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        const QString uidText = line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty);
        const QString args = line.section(QLatin1Char(' '), 2, -1, QString::SectionSkipEmpty);
        bool pidOk = false;
        bool uidOk = false;
        const qint64 pid = pidText.toLongLong(&pidOk);
        const uint uid = uidText.toUInt(&uidOk);
        // Also passes over the empty piece after the last line break.
        if (!pidOk || !uidOk)
            continue;
        for (const QString& name : kRyxServiceNames) {
            // The name is compared first, so /proc is consulted just for processes that match.
            if (listingHasProcess(args.toLocal8Bit(), name) && isTrustedRyxProcess(pid, uid))
                return true;
        }
    }
    return false;
}

// Sorts command lines by what follows their last "vob". "/usr/bin/vob /svc" leaves "vob /svc" and
// counts as a service; "/usr/bin/vob -run" leaves "vob -run" and counts as on-demand. A bare "vob"
// is neither.
void CGlobal::countYXVOBInstances(const QByteArray& listing, int& serviceCount, int& onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    const QList<QByteArray> lines = listing.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLocal8Bit(raw).simplified();
        // The search ignores case, but the comparisons below do not, so a line ending in "VOB
        // /svc" is found and not counted.
        const int at = line.lastIndexOf(QStringLiteral("vob"), -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString rest = line.mid(at).trimmed();
        const QStringList slashParts = rest.split(QLatin1Char('/'));
        if (slashParts.size() >= 2) {
            if (slashParts.at(0).trimmed() == QLatin1String("vob") && slashParts.at(1).trimmed() == QLatin1String("svc"))
                ++serviceCount;
            // A slash after the name settles the line: it is a service or nothing, and is not
            // tried as on-demand.
            continue;
        }
        const QStringList dashParts = rest.split(QLatin1Char('-'));
        if (dashParts.size() >= 2 && dashParts.at(0).trimmed() == QLatin1String("vob"))
            ++onDemandCount;
    }
}

bool CGlobal::checkYXVOBInstanceisRunninginLinux(int& serviceCount, int& onDemandCount)
{
    // Cleared before ps runs, so a false return leaves both counts at 0.
    serviceCount = 0;
    onDemandCount = 0;
    QByteArray listing;
    if (!listProcesses({QStringLiteral("-C"), QStringLiteral("vob"), QStringLiteral("-ww"), QStringLiteral("-o"),
                        QStringLiteral("args=")},
                       listing))
        return false;
    countYXVOBInstances(listing, serviceCount, onDemandCount);
    return true;
}

// A listing that failed reads as not running; a caller that must tell the two apart needs
// checkYXVOBInstanceisRunninginLinux.
bool CGlobal::isYXVOBServiceRunning()
{
    int serviceCount = 0;
    int onDemandCount = 0;
    if (!checkYXVOBInstanceisRunninginLinux(serviceCount, onDemandCount))
        return false;
    return serviceCount > 0;
}

bool CGlobal::isYXVOBOnDemandRunning()
{
    return false;
}

// The service instance holds its lock for its whole life; an on-demand run
// asks for the deployment lock, which the service's passes ask for as well.
int CGlobal::lockRunningYXToolsInstance(InstanceToCheck which)
{
    if (which == SERVICE_INSTANCE)
        return lockFileForConcurrency(SERVICE_INSTANCE);
    return CDeploymentRunLock::acquire() ? 0 : 1;
}

int CGlobal::unlockFileForConcurrency(InstanceToCheck which)
{
    if (which == ONDEMAND_INSTANCE) {
        CDeploymentRunLock::release();
    } else if (m_fdServiceLockFile >= 0) {
        ::close(m_fdServiceLockFile);
        // Closing the file gives up its lock. The reset makes the next lockFileForConcurrency open
        // it afresh instead of asking on a closed descriptor.
        m_fdServiceLockFile = -1;
    }
    return 0;
}

bool CGlobal::checkForRunningYXToolsInstance(InstanceToCheck)
{
    return true;
}

int CGlobal::checkForFileLock(InstanceToCheck)
{
    return 1;
}

namespace {
const QString kOnDemandLockFile = QStringLiteral("ondemand.lock");
const QString kServiceLockFile = QStringLiteral("service.lock");
} // namespace

// removeContentsAt spares these names when it empties the working folder. A lock file added there
// must be listed here as well, or a clean-up would delete it while it is held.
QStringList CGlobal::workingFolderLockFiles()
{
    return {CDeploymentRunLock::fileName(), CDeploymentRunLock::finishFileName(), kServiceLockFile, kOnDemandLockFile};
}

namespace {
QString g_lockFileRefusal;
} // namespace

// Tells why the latest lockFileForConcurrency was refused. The text is cleared at the start of
// each attempt, so read it before the next one.
QString CGlobal::lockFileRefusal()
{
    return g_lockFileRefusal;
}

// Returns 0 when the lock is held and 1 otherwise. Asking again while holding it is allowed and
// reuses the open descriptor.
int CGlobal::lockFileForConcurrency(InstanceToCheck which)
{
    HOST_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    const bool onDemand = which == ONDEMAND_INSTANCE;
    // Lock files sit in the root-only working folder, not in the shared /tmp.
    const QString path = g_engineTmpDir.absoluteFilePath(onDemand ? kOnDemandLockFile : kServiceLockFile);
    HOST_INFO(QStringLiteral("lockFile = [%1]").arg(path));
    if (onDemand)
        HOST_INFO(QStringLiteral("Inside the Ondemand lock attempt"));

    g_lockFileRefusal.clear();
    // A reference to the static member, so the descriptor opened below outlives this call, and the
    // lock with it.
    int& fd = onDemand ? m_fdOnDemandLockFile : m_fdServiceLockFile;
    // Closing any descriptor of the file would drop the lock already held, so
    // an open one is kept and asked again.
    CLockFile::Outcome outcome = CLockFile::Outcome::Locked;
    if (fd < 0) {
        outcome = CLockFile::lock(path, CLockFile::Kind::Record, &fd, &g_lockFileRefusal);
    } else if (CLockFile::lockDescriptor(fd, CLockFile::Kind::Record) != 0) {
        outcome = CLockFile::Outcome::Busy;
    }
    // Refused means the lock file itself was not accepted and carries its own reason; Busy means
    // the lock could not be obtained. Both return 1, and the log tells them apart.
    if (outcome == CLockFile::Outcome::Refused) {
        HOST_ERROR(g_lockFileRefusal);
        return 1;
    }
    if (outcome == CLockFile::Outcome::Busy) {
        HOST_ERROR((onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                             : QStringLiteral("Could not lock service lock file=%1"))
                       .arg(path));
        return 1;
    }
    HOST_INFO((onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                        : QStringLiteral("Locked the service file lock=%1"))
                  .arg(path));
    return 0;
}

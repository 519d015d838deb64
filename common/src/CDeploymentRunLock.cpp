// CDeploymentRunLock: the lock file of the runs that change the deployment state, taken, probed and released.
#include "CDeploymentRunLock.h"

#include "CGlobal.h"
#include "CLockFile.h"
#include "CLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_fd = -1;
// The claim of the one run that finishes what an ended run started.
int g_finishFd = -1;
// Why the last attempt was refused; empty when another run held the lock.
QString g_refusal;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, message);
}

void error(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, __FILE__, line, message);
}

// The open descriptors of this process above the standard three.
QList<int> openDescriptors()
{
    QList<int> found;
    const QStringList names =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    if (!names.isEmpty()) {
        for (const QString& name : names) {
            bool ok = false;
            const int fd = name.toInt(&ok);
            if (ok && fd > 2)
                found.append(fd);
        }
        return found;
    }
    // Without /proc: the descriptors a parent plausibly handed down.
    for (int fd = 3; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            found.append(fd);
    return found;
}

// A process that no longer runs: gone, or a zombie its parent did not reap yet.
bool processEnded(long pid)
{
    if (!CGlobal::isProcessRunning(pid))
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.read(4096);
    // The state follows the command's name, which may hold anything but ends with ')'.
    const int close = text.lastIndexOf(')');
    return close >= 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
}

} // namespace

QString CDeploymentRunLock::busyText()
{
    return QStringLiteral("Another Instance of iVob ondemand instance is running already / update through iVob is "
                          "happening in background. Please retry the command later");
}

QString CDeploymentRunLock::fileName()
{
    return QStringLiteral("deployment.lock");
}

QString CDeploymentRunLock::finishFileName()
{
    return QStringLiteral("deploymentfinish.lock");
}

QString CDeploymentRunLock::path()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(fileName());
}

bool CDeploymentRunLock::acquire()
{
    if (g_fd >= 0)
        return true;
    g_refusal.clear();
    const QString lockPath = path();
    int fd = -1;
    const CLockFile::Outcome outcome = CLockFile::lock(lockPath, CLockFile::Kind::WholeFile, &fd, &g_refusal);
    if (outcome == CLockFile::Outcome::Busy) {
        info(__LINE__, QStringLiteral("The deployment lock %1 is held by another run").arg(lockPath));
        return false;
    }
    if (outcome == CLockFile::Outcome::Refused) {
        error(__LINE__, g_refusal);
        return false;
    }
    // Who took it: once that run has ended, what still holds the lock is what it started.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(length), 0) != length)
        error(__LINE__, QStringLiteral("Could not record this run in %1").arg(lockPath));
    g_fd = fd;
    if (g_finishFd >= 0) {
        ::close(g_finishFd);
        g_finishFd = -1;
    }
    info(__LINE__, QStringLiteral("Took the deployment lock %1").arg(lockPath));
    return true;
}

QString CDeploymentRunLock::refusal()
{
    return g_refusal;
}

bool CDeploymentRunLock::admitFinishOfEndedRun()
{
    if (g_fd >= 0 || g_finishFd >= 0)
        return true;
    g_refusal.clear();
    const int fd = CLockFile::open(path(), O_RDONLY, &g_refusal);
    if (fd < 0) {
        error(__LINE__, g_refusal);
        return false;
    }
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    char* end = nullptr;
    const long owner = n > 0 ? std::strtol(text, &end, 10) : 0;
    // A file without a number (a run stopped between lock and record) proves nothing.
    if (owner <= 0 || end == text || owner == static_cast<long>(::getpid()) || !processEnded(owner))
        return false;
    int claim = -1;
    const CLockFile::Outcome outcome = CLockFile::lock(CGlobal::g_engineTmpDir.absoluteFilePath(finishFileName()),
                                                       CLockFile::Kind::WholeFile, &claim, &g_refusal);
    if (outcome == CLockFile::Outcome::Refused) {
        error(__LINE__, g_refusal);
        return false;
    }
    if (outcome == CLockFile::Outcome::Busy) {
        info(__LINE__, QStringLiteral("Another run finishes what run %1 started").arg(owner));
        return false;
    }
    g_finishFd = claim;
    info(__LINE__, QStringLiteral("The deployment lock is held by what an ended run started; this run finishes it"));
    return true;
}

bool CDeploymentRunLock::finishesEndedRun()
{
    return g_finishFd >= 0;
}

void CDeploymentRunLock::release()
{
    if (g_finishFd >= 0) {
        ::close(g_finishFd);
        g_finishFd = -1;
    }
    if (g_fd < 0)
        return;
    // A child that still runs keeps the lock through its own descriptor.
    ::close(g_fd);
    g_fd = -1;
}

bool CDeploymentRunLock::heldHere()
{
    return g_fd >= 0;
}

bool CDeploymentRunLock::heldElsewhere()
{
    if (g_fd >= 0)
        return false;
    if (!acquire())
        return true;
    release();
    return false;
}

int CDeploymentRunLock::descriptor()
{
    return g_fd;
}

void CDeploymentRunLock::dropInherited()
{
    struct stat lockFile;
    if (::stat(QFile::encodeName(path()).constData(), &lockFile) != 0)
        return;
    for (int fd : openDescriptors()) {
        struct stat open;
        if (fd == g_fd || ::fstat(fd, &open) != 0)
            continue;
        if (open.st_dev == lockFile.st_dev && open.st_ino == lockFile.st_ino) {
            ::close(fd);
            info(__LINE__, QStringLiteral("Closed descriptor %1 of %2 that the parent process handed down")
                               .arg(fd)
                               .arg(path()));
        }
    }
}

CDeploymentRunLock::CDeploymentRunLock() : m_taken(false), m_held(heldHere())
{
    if (!m_held) {
        m_held = acquire();
        m_taken = m_held;
    }
}

CDeploymentRunLock::~CDeploymentRunLock()
{
    if (m_taken)
        release();
}

// CDeploymentRunLock: the lock file of the runs that change the deployment state, taken, probed and released.
#include "CDeploymentRunLock.h"

#include "CGlobal.h"
#include "CLogger.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_fd = -1;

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

} // namespace

QString CDeploymentRunLock::path()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("deployment.lock"));
}

bool CDeploymentRunLock::acquire()
{
    if (g_fd >= 0)
        return true;
    const QString lockPath = path();
    // Only the root-only working folder keeps others from replacing the file.
    const QString folder = CGlobal::g_engineTmpDir.absolutePath();
    const QString why = CGlobal::checkWorkingFolder(folder);
    if (!why.isEmpty()) {
        error(__LINE__,
              QStringLiteral("Unable to create %1 file: the folder %2 is refused: %3").arg(lockPath, folder, why));
        return false;
    }
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error(__LINE__, QStringLiteral("Unable to create %1 file").arg(lockPath));
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK)
            info(__LINE__, QStringLiteral("The deployment lock %1 is held by another run").arg(lockPath));
        else
            error(__LINE__, QStringLiteral("Could not lock %1").arg(lockPath));
        return false;
    }
    g_fd = fd;
    info(__LINE__, QStringLiteral("Took the deployment lock %1").arg(lockPath));
    return true;
}

void CDeploymentRunLock::release()
{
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

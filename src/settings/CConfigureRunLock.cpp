// CConfigureRunLock: the configure lock taken exclusively or shared, and shared from then on.
#include "CConfigureRunLock.h"

#include "CGlobal.h"
#include "CLockFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int lockAs(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

} // namespace

QString CConfigureRunLock::path()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("configure.lock"));
}

CConfigureRunLock::CConfigureRunLock()
{
    const QString lockPath = path();
    const int fd = CLockFile::open(lockPath, O_RDWR | O_CREAT, &m_refusal);
    if (fd < 0)
        return;
    int cause = lockAs(fd, LOCK_EX | LOCK_NB);
    if (cause == 0) {
        m_fd = fd;
        m_exclusive = true;
        m_outcome = Outcome::Alone;
        return;
    }
    // Another run or script holds it; an exclusive holder only closes what
    // ended runs left, and shares it again before it takes up an entry.
    if (cause == EWOULDBLOCK)
        cause = lockAs(fd, LOCK_SH);
    if (cause == 0) {
        m_fd = fd;
        m_outcome = Outcome::Beside;
        return;
    }
    ::close(fd);
    m_refusal = QStringLiteral("The lock file %1 is refused: it cannot be locked (%2)")
                    .arg(lockPath, QString::fromLocal8Bit(std::strerror(cause)));
}

CConfigureRunLock::~CConfigureRunLock()
{
    // A script still running keeps the lock through its holder's descriptor.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CConfigureRunLock::share()
{
    if (m_fd < 0)
        return false;
    if (!m_exclusive)
        return true;
    if (lockAs(m_fd, LOCK_SH) != 0)
        return false;
    m_exclusive = false;
    return true;
}

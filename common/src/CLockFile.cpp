// CLockFile: a lock file opened without following links, examined and locked without waiting.
#include "CLockFile.h"

#include "CGlobal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a lock file in a folder that passes checkWorkingFolder, examines what was opened and locks
// it without waiting. Control runs from lock() through open(), which gives a descriptor or -1 with
// a cause, to lockDescriptor(), whose error code lock() sorts into Busy or Refused. The caller
// owns the descriptor of a Locked result; a descriptor that is refused or busy is closed here. The
// why pointer is written without a null test, so it must be valid.
QString systemReason(int cause)
{
    return QString::fromLocal8Bit(std::strerror(cause));
}

QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

QString refused(const QString& path, const QString& cause)
{
    // Both values go in with one arg() call, so a %2 inside the path stays as text and is not
    // replaced by the cause.
    return QStringLiteral("The lock file %1 is refused: %2").arg(path, cause);
}

// Mode 0700 is what earlier versions gave service.lock and ondemand.lock.
const mode_t kEarlierMode = 0700;

} // namespace

int CLockFile::open(const QString& path, int flags, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    // Only the root-only working folder keeps others from replacing the file.
    const QString folder = QFileInfo(path).absolutePath();
    const QString folderWhy = CGlobal::checkWorkingFolder(folder);
    if (!folderWhy.isEmpty()) {
        *why = QStringLiteral("Unable to create %1 file: the folder %2 is refused: %3").arg(path, folder, folderWhy);
        return -1;
    }
    // Non-blocking, so that a FIFO planted at the name is examined, not waited on.
    const int fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        // Saved first, because the lstat below may overwrite errno. lstat looks at the name
        // itself, so a link that O_NOFOLLOW rejected is described as a link and not as its target.
        const int cause = errno;
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0)
            *why = refused(path, QStringLiteral("it is %1 (%2)").arg(kindOf(st.st_mode), systemReason(cause)));
        else
            *why = QStringLiteral("Unable to create %1 file: %2").arg(path, systemReason(cause));
        return -1;
    }
    // The descriptor is examined, not the name, so swapping the name after the open cannot change
    // what is judged. The first failing test sets the cause. st keeps the mode read here even
    // after fchmod, which is why the last test lets 0700 through; a mode of 0644 fails it and is
    // shown as 0644.
    struct stat st {};
    QString cause;
    if (::fstat(fd, &st) != 0)
        cause = QStringLiteral("it cannot be examined (%1)").arg(systemReason(errno));
    else if (!S_ISREG(st.st_mode))
        cause = QStringLiteral("it is %1").arg(kindOf(st.st_mode));
    else if (st.st_uid != 0)
        cause = QStringLiteral("it belongs to user %1, not to root").arg(st.st_uid);
    // A second name is the same file somewhere else: the run's record written
    // into the lock would overwrite it.
    else if (st.st_nlink != 1)
        cause = QStringLiteral("its link count is %1, not 1").arg(static_cast<qulonglong>(st.st_nlink));
    else if ((st.st_mode & 07777) == kEarlierMode && ::fchmod(fd, 0600) != 0)
        cause = QStringLiteral("its mode 0700 cannot be set to 0600 (%1)").arg(systemReason(errno));
    else if ((st.st_mode & 07777) != 0600 && (st.st_mode & 07777) != kEarlierMode)
        cause = QStringLiteral("its mode is %1, not 0600").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (!cause.isEmpty()) {
        ::close(fd);
        *why = refused(path, cause);
        return -1;
    }
    // Back to blocking reads and writes on the regular file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

int CLockFile::lockDescriptor(int fd, Kind kind)
{
    int rc;
    do {
        if (kind == Kind::WholeFile) {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } else {
            // The zeroed start and length, with SEEK_SET, make the record cover the file from its
            // first byte to its end, however far it grows.
            struct flock record {};
            record.l_type = F_WRLCK;
            record.l_whence = SEEK_SET;
            rc = ::fcntl(fd, F_SETLK, &record);
        }
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

CLockFile::Outcome CLockFile::lock(const QString& path, Kind kind, int* fd, QString* why)
{
    const int opened = open(path, O_RDWR | O_CREAT, why);
    if (opened < 0)
        return Outcome::Refused;
    const int cause = lockDescriptor(opened, kind);
    if (cause == 0) {
        *fd = opened;
        return Outcome::Locked;
    }
    ::close(opened);
    // A lock held elsewhere shows as EWOULDBLOCK from flock and as EAGAIN or EACCES from fcntl.
    // Busy leaves *fd and *why as they were.
    if (cause == EWOULDBLOCK || cause == EAGAIN || cause == EACCES)
        return Outcome::Busy;
    *why = refused(path, QStringLiteral("it cannot be locked (%1)").arg(systemReason(cause)));
    return Outcome::Refused;
}

// CWorkingFolderRecord: a record of the working folder written by rename, read without following links.
#include "CWorkingFolderRecord.h"

#include "CGlobal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Far above any record kept here; a file beyond it is not one of them.
const qint64 kLongest = 16 * 1024 * 1024;

// The line comes from the caller, since __LINE__ used in here would give the same number for every
// message.
void error(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, __FILE__, line, message);
}

// Call it directly after the failing call, before another one can overwrite errno.
QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

CWorkingFolderRecord::CWorkingFolderRecord(const QString& fileName) : m_fileName(fileName)
{
}

// Worked out anew on each call, so it follows g_engineTmpDir if that changes. An absolute file
// name is returned as it is.
QString CWorkingFolderRecord::path() const
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(m_fileName);
}

// The folder is checked before anything is written, and a refusal leaves the existing record as it
// was.
bool CWorkingFolderRecord::write(const QString& text) const
{
    const QString target = path();
    const QString folderWhy = CGlobal::checkWorkingFolder(QFileInfo(target).absolutePath());
    if (!folderWhy.isEmpty()) {
        error(__LINE__, QStringLiteral("%1 is not written: its folder is refused: %2").arg(target, folderWhy));
        return false;
    }
    if (!CGlobal::replaceFile(target, text)) {
        error(__LINE__, QStringLiteral("%1 could not be written").arg(target));
        return false;
    }
    return true;
}

// The file is opened once and judged through that descriptor, so the file checked is the file
// read. False leaves text empty; true with empty text means an empty record.
bool CWorkingFolderRecord::read(QString& text) const
{
    text.clear();
    const QString file = path();
    const QByteArray name = QFile::encodeName(file);
    // Non-blocking, so that a FIFO at the name is examined, not waited on.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing record is an ordinary case and is not logged.
        if (errno != ENOENT)
            error(__LINE__, QStringLiteral("%1 is passed over: %2").arg(file, systemReason()));
        return false;
    }
    struct stat st {};
    // Empty as long as the file is acceptable. The first failed test sets it, which also keeps the
    // read loop from starting. Mode 0600 passes; 0640 is refused, as 0640 & 077 leaves 040.
    QString cause;
    if (::fstat(fd, &st) != 0)
        cause = systemReason();
    else if (!S_ISREG(st.st_mode))
        cause = QStringLiteral("it is not a regular file");
    else if (st.st_uid != 0)
        cause = QStringLiteral("it belongs to user %1, not to root").arg(st.st_uid);
    else if (st.st_mode & 077)
        cause = QStringLiteral("others may use it (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else if (st.st_size > kLongest)
        cause = QStringLiteral("it holds %1 bytes").arg(st.st_size);
    QByteArray bytes;
    while (cause.isEmpty()) {
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            cause = systemReason();
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<int>(n));
        // The file may grow after fstat(), so the limit is applied again to what was read; bytes
        // never exceeds it by more than one chunk.
        if (bytes.size() > kLongest)
            cause = QStringLiteral("it holds more than %1 bytes").arg(kLongest);
    }
    ::close(fd);
    if (!cause.isEmpty()) {
        error(__LINE__, QStringLiteral("%1 is passed over: %2").arg(file, cause));
        return false;
    }
    text = QString::fromUtf8(bytes);
    return true;
}

// A record that is already gone counts as removed. For a symbolic link, unlink() takes the link
// and leaves its target.
void CWorkingFolderRecord::remove() const
{
    if (::unlink(QFile::encodeName(path()).constData()) != 0 && errno != ENOENT)
        error(__LINE__, QStringLiteral("%1 could not be removed: %2").arg(path(), systemReason()));
}

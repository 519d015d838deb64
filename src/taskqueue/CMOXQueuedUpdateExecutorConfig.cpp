// A component's configuration file, written where the processor names it:
// an absolute path, or one relative to the agent's working folder.
#include "CMOXQueuedUpdateExecutor.h"

#include "CGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSource[] = "src/moxqueuedupdateexecutor";

void refuse(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, kSource, line, message);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The folder at an absolute path, its missing parts made for root alone; links
// among existing folders are followed like any path the component reads.
bool ensureFolders(const QString& path)
{
    QString at;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        struct stat st;
        if (::stat(native(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (errno != ENOENT || (::mkdir(native(at).constData(), 0700) != 0 && errno != EEXIST))
            return false;
        if (::stat(native(at).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool CMOXQueuedUpdateExecutor::generateComponentConfigFile(QSharedPointer<CHIntent> config)
{
    if (!config)
        return false;
    bool ok = false;
    const QString name = config->gs(QStringLiteral("FileName"), ok);
    const QByteArray content = config->gs(QStringLiteral("Content"), ok).toUtf8();

    // A NUL would end the name the system sees at a different file.
    if (name.isEmpty() || name.contains(QChar(0))) {
        refuse(__LINE__, QStringLiteral("Unable to open component configuration file for edit %1.")
                             .arg(QString(name).replace(QChar(0), QStringLiteral("\\0"))));
        return false;
    }
    if (content.size() > kMaxConfigBytes) {
        refuse(__LINE__, QStringLiteral("Component configuration file %1 is refused: its content of %2 bytes is over "
                                        "%3 bytes")
                             .arg(name)
                             .arg(content.size())
                             .arg(kMaxConfigBytes));
        return false;
    }
    const QString path = QDir::cleanPath(QDir::isAbsolutePath(name)
                                             ? name
                                             : CGlobal::g_engineTmpDir.absolutePath() + QLatin1Char('/') + name);

    // The old file goes; anything else in its place is left alone and never followed.
    struct stat st;
    if (::lstat(native(path).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || ::unlink(native(path).constData()) != 0) {
            refuse(__LINE__, QStringLiteral("Component configuration file %1 is refused: an entry that is not a "
                                            "regular file is in its place")
                                 .arg(path));
            return false;
        }
    }
    if (!ensureFolders(QFileInfo(path).path())) {
        refuse(__LINE__,
               QStringLiteral("Unable to create directory for generating component configuration files %1").arg(name));
        return false;
    }
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        refuse(__LINE__, QStringLiteral("Unable to open component configuration file for edit %1.").arg(name));
        return false;
    }
    const bool written = writeAll(fd, content);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        refuse(__LINE__, QStringLiteral("Unable to write component configuration file %1.").arg(name));
        ::unlink(native(path).constData());
        return false;
    }
    return true;
}

// A component's configuration file, written only inside the component's own
// folder beside its download in the staging folder.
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

// Writes one configuration file from a record's FileName and Content. The name is checked as text,
// the folders are made one level at a time, the resolved folder is compared with m_configFolder,
// and only then is the file created and filled. m_configFolder must be set beforehand, as
// applyUpdateQueueItem does.
const char kSource[] = "src/moxqueuedupdateexecutor";

void refuse(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, kSource, line, message);
}

// The result is a temporary, so a constData() pointer taken from it holds only within the calling
// expression.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// A real folder (no link) at path, made for root alone when missing.
bool ensureFolder(const QString& path)
{
    // A link to a folder is reported as a link here, so it is refused.
    struct stat st;
    if (::lstat(native(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Only a missing entry leads on to mkdir; other errors, such as denied access, count as
    // failure.
    if (errno != ENOENT)
        return false;
    if (::mkdir(native(path).constData(), 0700) != 0)
        return false;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered. If it takes 4 of 10, the next round starts at
        // offset 4 with 6 left.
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

    // The processor names the file: it may only land below the component's own folder.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole parts are compared, so "a..b" passes while "a/../b" does not. Empty parts were dropped
    // by the split, so "a//b" reads as "a/b".
    if (m_configFolder.isEmpty() || name.isEmpty() || name.startsWith(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) || parts.isEmpty() ||
        parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."))) {
        refuse(__LINE__, QStringLiteral("Component configuration file name [%1] is refused: only a relative name "
                                        "without \"..\" below %2 is written")
                             .arg(QString(name).replace(QChar(0), QStringLiteral("\\0")), m_configFolder));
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

    QString folder = m_configFolder;
    bool made = ensureFolder(folder);
    // The last part is the file itself: "a/b/c.ini" makes "a", then "a/b". The first failure ends
    // the loop.
    for (int i = 0; made && i + 1 < parts.size(); ++i) {
        folder += QLatin1Char('/') + parts.at(i);
        made = ensureFolder(folder);
    }
    // canonicalFilePath resolves links and is empty for a missing path. The slash added to base
    // below matters, or "fw_config2" would pass as lying inside "fw_config".
    const QString base = QFileInfo(m_configFolder).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (!made || base.isEmpty() ||
        (canonicalFolder != base && !canonicalFolder.startsWith(base + QLatin1Char('/')))) {
        refuse(__LINE__,
               QStringLiteral("Unable to create directory for generating component configuration files %1").arg(name));
        return false;
    }
    const QString path = canonicalFolder + QLatin1Char('/') + parts.last();

    struct stat st;
    // An old regular file is removed rather than overwritten, because the exclusive open below
    // fails on an existing entry.
    if (::lstat(native(path).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || ::unlink(native(path).constData()) != 0) {
            refuse(__LINE__, QStringLiteral("Component configuration file %1 is refused: an entry that is not a "
                                            "regular file is in its place")
                                 .arg(path));
            return false;
        }
    }
    // O_EXCL makes the open fail if something has taken the name since the check.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        refuse(__LINE__, QStringLiteral("Unable to open component configuration file for edit %1.").arg(name));
        return false;
    }
    const bool written = writeAll(fd, content);
    // close runs even after a failed write, and its own result counts because some write errors
    // show up only there.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        refuse(__LINE__, QStringLiteral("Unable to write component configuration file %1.").arg(name));
        ::unlink(native(path).constData());
        return false;
    }
    return true;
}

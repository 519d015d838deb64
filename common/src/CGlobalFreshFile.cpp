// Files written whole beside their target and renamed into place.
#include "CGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What mkostemp puts in place of the six X of the pattern.
const int kUniqueLength = 6;

// Letters and digits are what mkostemp fills in. The test keeps removeFreshFileLeftovers from
// taking neighbours such as "target.bak" for leftovers.
bool isUniquePart(const QByteArray& part)
{
    if (part.size() != kUniqueLength)
        return false;
    for (const char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// The folder opened one component at a time from the root, none of them
// followed if it is a link; -1 when any of them cannot be opened so.
int openFolderWithoutLinks(const QString& folder)
{
    // The walk starts at the root, so a relative path has no place to begin.
    if (!QDir::isAbsolutePath(folder))
        return -1;
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QStringList parts = QDir::cleanPath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (fd < 0)
            return -1;
        const int next = ::openat(fd, QFile::encodeName(part).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        // The parent is closed once its child has been tried. A failed open leaves -1 here, which
        // the next turn or the final return passes on.
        fd = next;
    }
    return fd;
}

} // namespace

// Returns the path of a finished file, or an empty string with nothing left behind. The caller
// must rename or remove that file. It lies in the target's folder so that a rename stays within
// one file system.
QString CGlobal::writeFreshFile(const QString& target, const QString& text)
{
    if (target.isEmpty())
        return QString();
    // mkostemp writes the chosen name into this buffer, so from then on pattern is the real path.
    QByteArray pattern = QFile::encodeName(target + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QString();
    const QByteArray bytes = text.toUtf8();
    qint64 done = 0;
    // write may accept part of the data or be interrupted by a signal, so it is repeated from
    // where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Forced to disk before the rename; otherwise a crash could leave the target's name on
    // incomplete content.
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(pattern.constData());
        return QString();
    }
    return QFile::decodeName(pattern);
}

// rename swaps the name in one step, so a reader finds either the old text or the new one whole.
// On failure the old target is untouched. The new file has mkostemp's owner-only mode, whatever
// mode the old one had.
bool CGlobal::replaceFile(const QString& target, const QString& text)
{
    const QString fresh = writeFreshFile(target, text);
    if (fresh.isEmpty())
        return false;
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(QFile::encodeName(fresh).constData());
        return false;
    }
    return true;
}

// Returns the number of files removed, or -1 when the folder could not be opened or listed.
int CGlobal::removeFreshFileLeftovers(const QString& target)
{
    if (target.isEmpty())
        return -1;
    const QString clean = QDir::cleanPath(target);
    const QFileInfo info(clean);
    const QByteArray prefix = QFile::encodeName(info.fileName()) + '.';
    const int folder = openFolderWithoutLinks(info.path());
    if (folder < 0)
        return -1;
    // closedir closes the descriptor it was given, and the folder's own is still needed for the
    // removals.
    const int listed = ::dup(folder);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        ::close(folder);
        return -1;
    }
    QList<QByteArray> names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(prefix) && isUniquePart(name.mid(prefix.size())))
            names.append(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray& name : names) {
        struct stat st {};
        // Examined and removed by name in the opened folder; unlinkat follows no link.
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(folder, name.constData(), 0) == 0)
            ++removed;
    }
    ::close(folder);
    return removed;
}

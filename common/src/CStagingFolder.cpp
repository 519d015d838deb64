// CStagingFolder: the walk from "/" through descriptors, the folders made on the way, the held folder emptied.
#include "CStagingFolder.h"

#include "CGlobal.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders of the system itself, refused as they are.
const char* const kSystemFolders[] = {"/",     "/bin",  "/boot", "/dev",  "/etc",   "/home",   "/lib",
                                      "/lib32", "/lib64", "/libx32", "/media", "/mnt", "/opt",  "/proc",
                                      "/root", "/run",  "/sbin", "/srv",  "/sys",   "/tmp",    "/usr",
                                      "/var",  "/var/tmp"};
// Trees of the system (and of the agent's own program), refused anywhere inside.
const char* const kSystemTrees[] = {"/bin",     "/boot",     "/dev",      "/etc",      "/lib",      "/lib32",
                                    "/lib64",   "/libx32",   "/proc",     "/sbin",     "/sys",      "/usr",
                                    "/opt/vob", "/var/lib",  "/var/log",  "/var/cache", "/var/spool", "/var/run",
                                    "/var/lock", "/var/mail", "/run"};

// The path without one trailing "/" (the root stays "/").
QString withoutTrailingSlash(const QString& path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    return path;
}

// Why the text of a path may not name a staging folder; empty when it may.
QString checkStagingPathText(const QString& given)
{
    if (given.isEmpty())
        return QStringLiteral("the path is empty");
    if (!given.startsWith(QLatin1Char('/')))
        return QStringLiteral("the path is not absolute");
    const QString path = withoutTrailingSlash(given);
    if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QStringLiteral("the path holds \"..\"");
    if (QDir::cleanPath(path) != path)
        return QStringLiteral("the path is not in canonical form");
    for (const char* folder : kSystemFolders)
        if (path == QLatin1String(folder))
            return QStringLiteral("it is a system folder");
    for (const char* tree : kSystemTrees)
        if (path.startsWith(QLatin1String(tree) + QLatin1Char('/')))
            return QStringLiteral("it lies in a system folder");
    return QString();
}

// Links followed above one staging folder before the walk gives up, as the
// kernel does: the 40th is followed, the 41st refused.
const int kMaxLinksAbove = 40;

// Every component is opened as what it is, a link as the link: the object
// checked is the object held and passed on from.
const int kLookUp = O_PATH | O_NOFOLLOW | O_CLOEXEC;

QString notExamined()
{
    return QStringLiteral("it cannot be examined (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
}

// Why a folder passed on the way to the staging folder lets others swap what
// lies below it; empty when it does not. A sticky folder keeps others' hands
// off root's entries.
QString folderAboveProblem(const QString& at, const struct stat& st)
{
    if (st.st_uid != 0)
        return QStringLiteral("the folder %1 above it is not owned by root").arg(at);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("the folder %1 above it is writable by group or others").arg(at);
    return QString();
}

QString join(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// The folders passed so far, from "/" down, each with its descriptor and its
// name with the links before it resolved; closes what it still holds.
class Trail
{
public:
    ~Trail()
    {
        while (!m_fds.isEmpty())
            pop();
    }
    void push(int fd, const QString& at)
    {
        m_fds << fd;
        m_names << at;
    }
    void pop()
    {
        ::close(m_fds.takeLast());
        m_names.removeLast();
    }
    // ".." of a folder reached by the walk is the folder passed before it.
    void up()
    {
        if (m_fds.size() > 1)
            pop();
    }
    void backToRoot()
    {
        while (m_fds.size() > 1)
            pop();
    }
    int fd() const { return m_fds.last(); }
    const QString& at() const { return m_names.last(); }

private:
    QVector<int> m_fds;
    QStringList m_names;
};

// Makes name below parent for root alone and opens it; -1, with why, when it
// cannot. Made by another meanwhile, it is opened as found, to be checked
// like any entry found.
int makeFolder(int parent, const QByteArray& name, QString& why)
{
    if (::mkdirat(parent, name.constData(), 0700) != 0) {
        if (errno != EEXIST) {
            why = QStringLiteral("it cannot be created (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
            return -1;
        }
        const int fd = ::openat(parent, name.constData(), kLookUp);
        if (fd < 0)
            why = notExamined();
        return fd;
    }
    // Root's new entry in a folder only root may change: what is opened is what was made.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = notExamined();
        return -1;
    }
    // The umask may have cut the mode; it is set whole.
    if (::fchmod(fd, 0700) != 0) {
        why = QStringLiteral("its mode cannot be set (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens name below the trail's last folder; a missing one is made when
// mayMake. The first folder to make settles where the path leads (nothing
// below it can be a link), so that place is checked before anything is made.
int openOrMake(const Trail& trail, const QString& name, const QString& rest, const QString& path, bool mayMake,
               bool& making, QString& why)
{
    const QByteArray native = QFile::encodeName(name);
    const int fd = ::openat(trail.fd(), native.constData(), kLookUp);
    if (fd >= 0)
        return fd;
    if (errno != ENOENT || !mayMake) {
        why = notExamined();
        return -1;
    }
    if (!making) {
        making = true;
        const QString resolved = QDir::cleanPath(join(trail.at(), rest));
        const QString there = resolved == path ? QString() : checkStagingPathText(resolved);
        if (!there.isEmpty()) {
            why = QStringLiteral("it leads to %1, where %2").arg(resolved, there);
            return -1;
        }
    }
    return makeFolder(trail.fd(), native, why);
}

} // namespace

CStagingFolder::CStagingFolder(const QString& path, Mode mode)
{
    m_why = walk(path, mode);
    if (!m_why.isEmpty() && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CStagingFolder::~CStagingFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CStagingFolder::clear() const
{
    return isHeld() && CGlobal::clearFolderAt(m_fd);
}

// Each component is opened once, relative to the folder checked before it,
// and checked through what was opened; a link is read through the same
// descriptor. Nothing is looked up by the path again, so a component that
// vanishes or is swapped between two looks is never taken for another.
QString CStagingFolder::walk(const QString& given, Mode mode)
{
    QString why = checkStagingPathText(given);
    if (!why.isEmpty())
        return why;
    const QString path = withoutTrailingSlash(given);
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString last = pending.takeLast(); // "/" itself is a system folder
    Trail trail;
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return notExamined();
    trail.push(root, QStringLiteral("/"));
    struct stat st;
    if (::fstat(root, &st) != 0)
        return notExamined();
    why = folderAboveProblem(trail.at(), st);
    int links = 0;
    bool making = false;
    // How many of the first pending names a link's text gave: only the given
    // path's own folders are made, never what a link names (a link to an
    // unmounted disk must not get a folder on the disk below it).
    int linked = 0;
    while (why.isEmpty() && !pending.isEmpty()) {
        const QString name = pending.takeFirst();
        const bool mayMake = mode == Made && linked == 0;
        if (linked > 0)
            --linked;
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            trail.up();
            continue;
        }
        const QString next = join(trail.at(), name);
        const QString rest = (QStringList(name) + pending + QStringList(last)).join(QLatin1Char('/'));
        const int fd = openOrMake(trail, name, rest, path, mayMake, making, why);
        if (fd < 0)
            return why;
        if (::fstat(fd, &st) != 0) {
            why = notExamined();
            ::close(fd);
            return why;
        }
        if (!S_ISLNK(st.st_mode)) {
            trail.push(fd, next);
            why = folderAboveProblem(next, st);
            continue;
        }
        // A link cannot be changed, only replaced by whoever may write its
        // folder (checked just before) or, in a sticky folder, by its owner.
        if (st.st_uid != 0)
            why = QStringLiteral("the link %1 above it is not owned by root").arg(next);
        else if (++links > kMaxLinksAbove)
            why = QStringLiteral("too many symbolic links lie above it");
        const QByteArray target = why.isEmpty() ? CGlobal::linkTargetAt(fd, "") : QByteArray();
        ::close(fd);
        if (!why.isEmpty())
            return why;
        if (target.isEmpty())
            return QStringLiteral("the link %1 above it cannot be read").arg(next);
        const QString text = QFile::decodeName(target);
        const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        pending = parts + pending;
        linked += parts.size();
        if (text.startsWith(QLatin1Char('/')))
            trail.backToRoot();
    }
    if (!why.isEmpty())
        return why;
    // The folder itself: a link there, even root's, would make it whatever it leads to.
    m_fd = openOrMake(trail, last, last, path, mode == Made, making, why);
    if (m_fd < 0)
        return why;
    if (::fstat(m_fd, &st) != 0)
        return notExamined();
    why = CGlobal::folderStatusProblem(st);
    if (!why.isEmpty())
        return why;
    const QString resolved = join(trail.at(), last);
    const QString there = resolved == path ? QString() : checkStagingPathText(resolved);
    return there.isEmpty() ? QString() : QStringLiteral("it leads to %1, where %2").arg(resolved, there);
}

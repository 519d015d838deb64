// The staging-folder check: where downloads and copied components may be written.
#include "CGlobal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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
// kernel does.
const int kMaxLinksAbove = 40;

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

// Folders above the staging folder: whoever may rename entries there could swap
// the staging folder for a link after the check. The path is walked as the
// kernel resolves it, so each folder passed, each link followed and each folder
// a link leads through must be root's and writable by nobody else. The folder
// itself is left to the caller; resolved gets its place with the links above
// resolved (as far as the walk went when something is missing).
QString checkAncestors(const QString& path, QString& resolved)
{
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString last = pending.isEmpty() ? QString() : pending.takeLast();
    QString at = QStringLiteral("/");
    auto join = [](const QString& folder, const QString& name) {
        return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
    };
    struct stat st;
    int links = 0;
    bool missing = ::lstat("/", &st) != 0;
    QString why = missing ? QString() : folderAboveProblem(at, st);
    while (why.isEmpty() && !missing && !pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // Every folder up to here has been checked already.
            at = QFileInfo(at).path();
            continue;
        }
        const QString next = join(at, name);
        const QByteArray native = QFile::encodeName(next);
        if (::lstat(native.constData(), &st) != 0) {
            missing = true; // checked by the caller once the folder exists
            pending.prepend(name);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            why = folderAboveProblem(next, st);
            at = next;
            continue;
        }
        // A link cannot be changed, only replaced by whoever may write its
        // folder (checked just before) or, in a sticky folder, by its owner.
        if (st.st_uid != 0)
            return QStringLiteral("the link %1 above it is not owned by root").arg(next);
        if (++links > kMaxLinksAbove)
            return QStringLiteral("too many symbolic links lie above it");
        const QByteArray target = CGlobal::linkTarget(next);
        if (target.isEmpty())
            return QStringLiteral("the link %1 above it cannot be read").arg(next);
        const QString text = QFile::decodeName(target);
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        if (text.startsWith(QLatin1Char('/')))
            at = QStringLiteral("/");
    }
    resolved = QDir::cleanPath(join(at, (pending + QStringList(last)).join(QLatin1Char('/'))));
    return why;
}

// What lies above the staging folder, along the given path and the resolved
// one; the resolved place must be one a staging folder may name too.
QString checkAbove(const QString& path)
{
    QString resolved;
    const QString why = checkAncestors(path, resolved);
    if (!why.isEmpty() || resolved == path)
        return why;
    const QString there = checkStagingPathText(resolved);
    return there.isEmpty() ? QString() : QStringLiteral("it leads to %1, where %2").arg(resolved, there);
}

} // namespace

QString CGlobal::checkStagingFolder(const QString& given)
{
    QString why = checkStagingPathText(given);
    if (!why.isEmpty())
        return why;
    const QString path = withoutTrailingSlash(given);
    // The folder itself must meet what the working folder meets.
    why = checkWorkingFolder(path);
    if (!why.isEmpty())
        return why;
    return checkAbove(path);
}

bool CGlobal::prepareStagingFolder(const QString& given)
{
    QString why = checkStagingPathText(given);
    const QString path = withoutTrailingSlash(given);
    if (why.isEmpty())
        why = checkAbove(path);
    if (why.isEmpty()) {
        // Missing folders are made one by one, each for root alone; an existing
        // one is never changed here, only checked.
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString at;
        for (const QString& part : parts) {
            at += QLatin1Char('/') + part;
            const QByteArray native = QFile::encodeName(at);
            if (::mkdir(native.constData(), 0700) == 0) {
                if (::chmod(native.constData(), 0700) != 0) {
                    why = QStringLiteral("its mode cannot be set (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
                    break;
                }
            } else if (errno != EEXIST) {
                why = QStringLiteral("it cannot be created (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
                break;
            }
        }
    }
    if (why.isEmpty())
        why = checkStagingFolder(path);
    if (why.isEmpty())
        return true;
    log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("The staging folder %1 is refused: %2").arg(given, why));
    return false;
}

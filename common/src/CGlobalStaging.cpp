// The staging-folder check: where downloads and copied components may be written.
#include "CGlobal.h"

#include <QFile>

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

// Folders above the staging folder: whoever may rename entries there could swap
// the staging folder for a link after the check. A sticky folder keeps others'
// hands off root's entries.
QString checkAncestors(const QString& path)
{
    QString parent = path;
    while (parent != QLatin1String("/")) {
        const int slash = parent.lastIndexOf(QLatin1Char('/'));
        parent = slash <= 0 ? QStringLiteral("/") : parent.left(slash);
        struct stat st;
        if (::lstat(QFile::encodeName(parent).constData(), &st) != 0)
            continue; // checked by the caller once the folder exists
        if (st.st_uid != 0)
            return QStringLiteral("the folder %1 above it is not owned by root").arg(parent);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return QStringLiteral("the folder %1 above it is writable by group or others").arg(parent);
    }
    return QString();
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
    if (QDir(path).canonicalPath() != path)
        return QStringLiteral("a folder above it is a symbolic link");
    return checkAncestors(path);
}

bool CGlobal::prepareStagingFolder(const QString& given)
{
    QString why = checkStagingPathText(given);
    const QString path = withoutTrailingSlash(given);
    if (why.isEmpty())
        why = checkAncestors(path);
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

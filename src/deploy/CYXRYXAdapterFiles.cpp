// CYXRYXAdapter: the staged files (required names, ownership and modes), the bundle XML and database side files.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
// Deeper trees than this are not what the deployment manager ships.
const int kMaxTreeDepth = 16;

// Why one staged entry may not be run from: something other than a plain file,
// folder or link, another owner than root, or writable by others (a link's own
// mode means nothing: it cannot be changed, only replaced in its folder).
QString entryProblem(const struct stat& st)
{
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return QStringLiteral("it is not a plain file or folder");
    if (st.st_uid != 0)
        return QStringLiteral("it is not owned by root");
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
        return QStringLiteral("it is writable by group or others");
    return QString();
}

// Links followed for one link of a tree before it is refused, as the kernel does.
const int kMaxLinkHops = 40;

// A link of a tree (a library's version links) may only lead to an entry of
// the same tree, every link on its way as well, so that all it passes through
// is the tree's own and checked by the walk; the entry reached is held to the
// rules of every entry. An absolute target counts when it names the tree.
QString linkProblem(const QString& path, const QString& top)
{
    const QString out = QStringLiteral("%1: it is a symbolic link leading out of %2").arg(path, top);
    QStringList at = path.mid(top.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    at.removeLast();
    QStringList pending;
    QString current = path;
    struct stat st;
    for (int hops = 0;; ++hops) {
        if (hops >= kMaxLinkHops)
            return QStringLiteral("%1: it is a symbolic link through too many links").arg(path);
        const QString text = QFile::decodeName(CGlobal::linkTarget(current));
        if (text.isEmpty())
            return QStringLiteral("%1: it is a symbolic link that cannot be read").arg(path);
        if (text.startsWith(QLatin1Char('/'))) {
            if (text != top && !text.startsWith(top + QLatin1Char('/')))
                return out;
            at.clear();
            pending = text.mid(top.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        } else {
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        }
        bool link = false;
        while (!pending.isEmpty() && !link) {
            const QString name = pending.takeFirst();
            if (name == QLatin1String("."))
                continue;
            if (name == QLatin1String("..")) {
                if (at.isEmpty())
                    return out;
                at.removeLast();
                continue;
            }
            current = top + QLatin1Char('/') + (at + QStringList(name)).join(QLatin1Char('/'));
            if (::lstat(QFile::encodeName(current).constData(), &st) != 0)
                return QStringLiteral("%1: its target %2 cannot be examined (%3)")
                    .arg(path, current, QString::fromLocal8Bit(strerror(errno)));
            link = S_ISLNK(st.st_mode);
            if (!link)
                at << name;
        }
        if (!link)
            break;
    }
    const QString target = (QStringList(top) + at).join(QLatin1Char('/'));
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0)
        return QStringLiteral("%1: its target %2 cannot be examined (%3)")
            .arg(path, target, QString::fromLocal8Bit(strerror(errno)));
    const QString why = entryProblem(st);
    return why.isEmpty() ? QString() : QStringLiteral("%1: its target %2: %3").arg(path, target, why);
}

// The first refused entry of a tree, as "path: reason"; links are never entered.
// top is the tree's top folder, empty while at the top itself, where a link is
// refused (it would make the tree whatever it leads to).
QString treeProblem(const QString& path, const QString& top, int depth)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1: it cannot be examined (%2)").arg(path, QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode) && top.isEmpty())
        return QStringLiteral("%1: it is a symbolic link").arg(path);
    QString why = entryProblem(st);
    if (!why.isEmpty())
        return QStringLiteral("%1: %2").arg(path, why);
    if (S_ISLNK(st.st_mode))
        return linkProblem(path, top);
    if (!S_ISDIR(st.st_mode))
        return QString();
    if (depth >= kMaxTreeDepth)
        return QStringLiteral("%1: the folder tree is too deep").arg(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("%1: it cannot be listed").arg(path);
    }
    QStringList names;
    while (struct dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    for (const QString& name : names) {
        why = treeProblem(path + QLatin1Char('/') + name, top.isEmpty() ? path : top, depth + 1);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

} // namespace

bool CYXRYXAdapter::compareYXRYXFiles()
{
    logEntry(__FILE__, __LINE__, "compareYXRYXFiles");
    QStringList names = QDir(stagingDirectory).entryList(kAllEntries);
    names += QDir(stagingDirectory + QStringLiteral("/x64")).entryList(kAllEntries);
    names += QDir(stagingDirectory + QStringLiteral("/x64/rest")).entryList(kAllEntries);
    for (const QString& required : requiredFiles) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("RYX Files : %1\n").arg(required));
        if (!names.contains(required, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString CYXRYXAdapter::checkStagedFiles() const
{
    const QString why = CGlobal::checkStagingFolder(stagingDirectory);
    if (!why.isEmpty())
        return QStringLiteral("%1: %2").arg(stagingDirectory, why);
    // The required files that lie in the staging folder itself; the x64 tree
    // is checked whole.
    const QStringList names = QDir(stagingDirectory).entryList(kAllEntries);
    for (const QString& name : names) {
        if (!requiredFiles.contains(name, Qt::CaseInsensitive) && name != QLatin1String("x64"))
            continue;
        const QString problem = treeProblem(stagingDirectory + QLatin1Char('/') + name, QString(), 0);
        if (!problem.isEmpty())
            return problem;
    }
    if (!names.contains(QStringLiteral("x64")))
        return QStringLiteral("%1/x64: it does not exist").arg(stagingDirectory);
    return QString();
}

bool CYXRYXAdapter::getBPXMLFile(QString directory, QString& path)
{
    const QDir dir(directory);
    const QStringList names = dir.entryList({QStringLiteral("bp*.xml")}, QDir::Files,
                                            QDir::Name | QDir::IgnoreCase);
    if (names.isEmpty())
        return false;
    path = dir.absoluteFilePath(names.first());
    return true;
}

RetCode CYXRYXAdapter::isWYNValid(QString directory)
{
    QString path;
    if (getBPXMLFile(directory, path))
        return 0;
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                 QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid WYN"));
    return 1;
}

RetCode CYXRYXAdapter::readBundleVersion(const QString& path, QString& version)
{
    const HSharedPtr bundle = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!bundle) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Failed to read the contents of file %1").arg(path));
        return 1;
    }
    bool ok = false;
    const HSharedPtr element = bundle->gh(QStringLiteral("version"), ok);
    if (!ok || !element) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("version field is empty in xml file %1").arg(path));
        return 1;
    }
    const QString value = element->gs(QStringLiteral("value__attr"), ok);
    const QString revision = element->gs(QStringLiteral("revision__attr"), ok);
    version = revision.isEmpty() ? value : value + QLatin1Char(' ') + revision;
    return 0;
}

RetCode CYXRYXAdapter::readWYNVersion(QString& version)
{
    QString path;
    if (!getBPXMLFile(isoMapDrive, path)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid WYN"));
        return 1;
    }
    QString read;
    if (readBundleVersion(path, read) != 0)
        return 1;
    version = read;
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("Bundle XML file is : %1 and WYN version is : %2").arg(path, version));
    return 0;
}

bool CYXRYXAdapter::removeDbCacheFiles(QString directory)
{
    bool missing = false;
    const QString why = CGlobal::checkYXRYXTempFolder(directory, &missing);
    if (missing)
        return true;
    // A refused folder is not entered; side files may still lie in it.
    if (!why.isEmpty()) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Database side files are not removed: %1").arg(why));
        return false;
    }
    const QDir dir(directory);
    bool removed = true;
    // Links are removed as links, never followed; the file's own mode is left
    // alone, since root may remove any entry of its own folder.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo& file : files) {
        if (::unlink(QFile::encodeName(file.absoluteFilePath()).constData()) != 0)
            removed = false;
    }
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        if (!removeDbCacheFiles(folder.absoluteFilePath()))
            removed = false;
    }
    return removed;
}

// CGlobal's files, folders and zip archives: copy, remove, read, write, disk space, unzip.
#include "CGlobal.h"
#include "CGlobalProcessPrivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cglobal_process;

// ==== Files, folders and zip archives ====

QElapsedTimer CGlobal::g_timer;
// Far above any component or bundle; stops an archive that would fill the disk.
const qint64 CGlobal::m_maxUnzipTotalBytes = Q_INT64_C(16) * 1024 * 1024 * 1024;

namespace {

// Gives the free functions below one place to read the staging stopwatch. timeLimitPassed compares
// this reading directly with its limit, so both must be in the same unit.
qint64 stopwatchReading()
{
    return CGlobal::stagingElapsed();
}

// lstat looks at the entry itself, so a link whose target is gone still counts as a link. False
// also comes back when the path cannot be examined, so it does not prove that something else is
// there.
bool isSymLink(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Sees a link whose target is missing, which QFile::exists would report as absent. copyFile and
// deleteFile need that, or such a link could be neither copied nor removed.
bool pathExistsNoFollow(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Takes away the name itself: for a link the target stays untouched. A folder is refused by
// unlink, so this cannot remove one by mistake.
bool unlinkEntry(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

// A link is copied as a link (never through it); a copy onto an existing
// entry fails either way.
bool copyEntry(const QString& source, const QString& destination)
{
    if (isSymLink(source)) {
        // The stored target is reused byte for byte and is not resolved, so a relative link stays
        // relative and is then read from its new place. An empty result means the target could not
        // be read whole.
        const QByteArray raw = CGlobal::linkTarget(source);
        return !raw.isEmpty() && ::symlink(raw.constData(), QFile::encodeName(destination).constData()) == 0;
    }
    return QFile::copy(source, destination);
}

// The check copyFolder makes after each entry when it has a time limit: true
// when the limit has passed and the walk must end now.
bool timeLimitPassed(int timeLimit, int& counter)
{
    // Zero or less means no limit; the counter is then left alone.
    if (timeLimit <= 0)
        return false;
    // The clock is read on the tenth entry since the last reading. Calls one to nine just raise
    // the counter, so a walk of nine entries does not end for time, and a passed limit may be
    // noticed some entries late.
    if (++counter < 10)
        return false;
    const qint64 elapsed = stopwatchReading();
    HOST_INFO(QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3").arg(10).arg(elapsed).arg(timeLimit));
    // A reading equal to the limit still lets the walk go on: with a limit of 5000, 5000 continues
    // and 5001 ends it.
    if (elapsed > timeLimit)
        return true;
    counter = 0;
    return false;
}

// Declared ahead because the two functions call each other: removeContentsAt hands each subfolder
// to this one, which empties it through removeContentsAt again.
bool removeFolderAt(int parent, const QByteArray& name);

// The folder a descriptor was opened on is the working folder.
bool isWorkingFolder(int folder)
{
    struct stat held {};
    struct stat working {};
    // One folder can be reached by several paths, so device and inode numbers are compared, not
    // names. A stat that fails gives false.
    return !CGlobal::g_engineTmpDir.path().isEmpty() && ::fstat(folder, &held) == 0 &&
           ::stat(QFile::encodeName(CGlobal::g_engineTmpDir.path()).constData(), &working) == 0 &&
           held.st_dev == working.st_dev && held.st_ino == working.st_ino;
}

// Removes what a folder lists (hidden entries stay, as a listing leaves them
// out), never entering a link: a link (to a file or a folder) is itself
// removed. Every entry is reached through the folder's descriptor, so the
// walk stays inside the folder it began in.
bool removeContentsAt(int folder)
{
    // Opening "." again gives the listing a read position of its own and a descriptor that
    // closedir may close, while the caller's descriptor stays open for the removals below.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        // fdopendir takes over the descriptor when it succeeds; after a failure it is still ours
        // to close.
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    // The names are gathered before anything is removed, because changing a folder while readdir
    // walks it leaves open which entries it still reports. It also means the listing is closed
    // before the walk goes deeper.
    QList<QByteArray> names;
    while (const struct dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names << QByteArray(entry->d_name);
    ::closedir(dir);
    // The working folder emptied as a staging folder keeps its lock files: a
    // new file of the same name would let a second run in beside the holder.
    if (isWorkingFolder(folder)) {
        // The entries are raw bytes and the lock names are QStrings, hence the decoding. Since
        // recursion comes back through here, the test is made anew for each folder, and a file
        // with a lock's name in some other folder is removed as usual.
        const QStringList locks = CGlobal::workingFolderLockFiles();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&locks](const QByteArray& n) { return locks.contains(QFile::decodeName(n)); }),
                    names.end());
    }
    // Files and links go at once, while subfolders wait for the second loop. The first failure
    // ends the work and leaves the remaining entries where they are.
    QList<QByteArray> folders;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        // The status was taken without following links, so a link to a folder is not a directory
        // here and goes to unlinkat, which removes the link alone.
        if (S_ISDIR(st.st_mode))
            folders << name;
        else if (::unlinkat(folder, name.constData(), 0) != 0)
            return false;
    }
    for (const QByteArray& name : folders)
        if (!removeFolderAt(folder, name))
            return false;
    return true;
}

// Opens the subfolder relative to its parent, empties it, then removes the name. Depth is handled
// by recursion, with one descriptor held open per level.
bool removeFolderAt(int parent, const QByteArray& name)
{
    // O_NOFOLLOW makes the open fail if the name has become a link since removeContentsAt examined
    // it.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = removeContentsAt(fd);
    ::close(fd);
    // The folder must be empty for this to succeed. A hidden entry, which removeContentsAt leaves
    // in place, makes the call fail, and that false travels up to the first caller.
    return emptied && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

// Exactly one file of the patterns (other than the dropped name) in a folder.
int findSingleFile(const QString& folder, const QStringList& patterns, const QString& droppedName,
                   const QString& message, QString& name)
{
    QStringList names = QDir(folder).entryList(patterns, QDir::Files);
    // One file may match more than one pattern, and it must count once.
    names.removeDuplicates();
    // The dropped name goes before the count is taken, so a folder with a.zip and metadata.zip has
    // one candidate, a.zip. The comparison minds case.
    if (!droppedName.isEmpty())
        names.removeAll(droppedName);
    if (names.size() == 1) {
        name = names.first();
        return 0;
    }
    // None and several are the same failure, told apart by the number in the message; name keeps
    // its old value. A folder that does not exist counts as zero files.
    HOST_ERROR(message.arg(folder).arg(names.size()));
    return 1;
}

// An entry name joined to the destination must stay inside it.
bool entryStaysInside(const QString& destination, const QString& name)
{
    // An absolute name is refused outright, although joining it to the destination would hide its
    // leading slash.
    if (name.startsWith(QLatin1Char('/')))
        return false;
    // Whole components are compared, so "a..b" is accepted, while "a/../b" is refused even though
    // it would end up inside.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return false;
    const QString base = QDir::cleanPath(destination);
    const QString joined = QDir::cleanPath(destination + QLatin1Char('/') + name);
    // The added slash keeps a sibling with the same beginning out: for base /x/out, /x/out/f
    // passes and /x/out2/f does not.
    return joined == base || joined.startsWith(base + QLatin1Char('/'));
}

// Deleter for the unique_ptr in unzipComponent, so that each of its early returns closes the
// archive.
struct ZipCloser {
    void operator()(void* archive) const
    {
        if (archive)
            unzClose(archive);
    }
};

// The phrase in what completes the sentence: "read from", 100, a.txt and 120 give "Only 100 bytes
// are read from a.txt whereas actual file size is 120".
void logShortEntry(const char* what, quint64 count, const QString& entryName, quint64 declaredSize)
{
    HOST_ERROR(QStringLiteral("Only %1 bytes are %2 %3 whereas actual file size is %4")
                   .arg(count)
                   .arg(QLatin1String(what), entryName)
                   .arg(declaredSize));
}

// Streams the current entry of the archive into the target file in blocks;
// false after the error is logged.
bool streamEntry(unzFile archive, const QString& entryName, const QString& target, quint64 declaredSize,
                 qint64& totalBytes)
{
    // An existing target is emptied on opening. When this function returns false after that, the
    // partly written file stays; the destructor closes it but does not remove it.
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        HOST_ERROR(QStringLiteral("Failed to open %1 for writing").arg(target));
        return false;
    }
    static const int kBlock = 64 * 1024;
    QByteArray block(kBlock, '\0');
    // Bytes read and bytes written are counted apart so that the error can say which side fell
    // short.
    quint64 readTotal = 0;
    quint64 writtenTotal = 0;
    int count = 0;
    // Zero ends the entry and a negative count is a read error. Both leave the loop, and the size
    // check after it tells an early end from a complete entry.
    while ((count = unzReadCurrentFile(archive, block.data(), kBlock)) > 0) {
        readTotal += static_cast<quint64>(count);
        totalBytes += count;
        // The total runs over the whole archive and counts bytes really unpacked, not the sizes
        // the entries declare. It is tested before the block is written, so the block that crosses
        // the limit does not reach the disk.
        if (totalBytes > CGlobal::m_maxUnzipTotalBytes) {
            HOST_ERROR(QStringLiteral("Archive unpacks to more than %1 bytes; stopped at %2")
                           .arg(CGlobal::m_maxUnzipTotalBytes)
                           .arg(entryName));
            return false;
        }
        const qint64 written = out.write(block.constData(), count);
        if (written > 0)
            writtenTotal += static_cast<quint64>(written);
        if (written != count) {
            logShortEntry("written to", writtenTotal, entryName, declaredSize);
            return false;
        }
    }
    if (readTotal != declaredSize) {
        logShortEntry("read from", readTotal, entryName, declaredSize);
        return false;
    }
    // QFile buffers its writes, so a full disk may show up no earlier than here. How much was lost
    // is unknown by then, and the message reports 0.
    if (!out.flush()) {
        logShortEntry("written to", 0, entryName, declaredSize);
        return false;
    }
    out.close();
    return true;
}

// copyFolder's walk over the top-level files it listed, in their order: each
// copied (three attempts), or passed over when excluded. False at the first
// failure, or once the time limit has passed after a file.
bool copyFileEntries(const QString& source, const QString& destination, const QStringList& names,
                     bool setOwnerExecute, bool move, const QStringList& exclusions, int timeLimit, int& counter)
{
    for (const QString& name : names) {
        bool stepOk = true;
        // Names are compared without regard to case. An excluded file counts as a successful step
        // and still advances the time check below.
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            HOST_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
        } else {
            const QString from = source + QLatin1Char('/') + name;
            const QString to = destination + QLatin1Char('/') + name;
            HOST_INFO(QStringLiteral("copying file: %1").arg(from));
            stepOk = false;
            // Up to three attempts follow one another without a pause. A destination that already
            // exists fails all three, since copyEntry does not overwrite.
            for (int attempt = 0; attempt < 3 && !stepOk; ++attempt) {
                stepOk = copyEntry(from, to);
                if (!stepOk)
                    HOST_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(from));
            }
            if (stepOk) {
                HOST_INFO(QStringLiteral("file succesfully copied"));
                // Setting permissions follows a link and would change the file it points to, so a
                // copied link is left as it is.
                const bool link = isSymLink(to);
                // A move is a copy followed by removal of the source, in that order, so a failed
                // copy costs nothing. The removal's result is not part of the outcome.
                if (move)
                    unlinkEntry(from);
                if (setOwnerExecute && !link)
                    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            }
        }
        // A copy the budget ended is not a finished copy.
        if (timeLimitPassed(timeLimit, counter) || !stepOk)
            return false;
    }
    return true;
}

} // namespace

// AT_FDCWD lets a relative path resolve from the current directory as usual; an absolute path
// ignores it.
QByteArray CGlobal::linkTarget(const QString& path)
{
    return linkTargetAt(AT_FDCWD, QFile::encodeName(path).constData());
}

// Returns the bytes stored in the link without resolving them. Empty stands for every failure,
// including an entry that is not a link.
QByteArray CGlobal::linkTargetAt(int folder, const char* name)
{
    QByteArray raw(4096, '\0');
    const ssize_t length = ::readlinkat(folder, name, raw.data(), raw.size());
    // readlinkat cuts a long target silently and adds no zero. A result that fills the buffer may
    // therefore be cut and is treated as a failure: 4095 bytes are accepted, 4096 are not.
    if (length <= 0 || length >= raw.size())
        return QByteArray();
    raw.truncate(static_cast<int>(length));
    return raw;
}

// Copies the matching files first and then goes down into the subfolders, stopping at the first
// failure with what was copied so far left in place. With move, files and links leave the source,
// but its folders stay behind.
bool CGlobal::copyFolder(QString source, QString destination, QStringList nameFilters, bool recursive,
                         bool setOwnerExecute, bool move, QStringList exclusions, int timeLimit)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return false;
    // mkdir makes a single level, so the parent of the destination must exist already. The
    // recursion meets this by creating each folder before it enters its children.
    if (!QDir(destination).exists() && !QDir().mkdir(destination))
        return false;

    const QStringList files = sourceDir.entryList(nameFilters, QDir::Files, QDir::Unsorted);
    int counter = 0;
    if (!copyFileEntries(source, destination, files, setOwnerExecute, move, exclusions, timeLimit, counter))
        return false;
    if (!recursive)
        return true;

    // Subfolders, whatever the filters; a link to a folder is copied as a link.
    const QFileInfoList folders = sourceDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (folders.isEmpty())
        return true;
    bool result = true;
    // The folders start a new count towards the next clock reading; the stopwatch itself runs on.
    counter = 0;
    for (const QFileInfo& folder : folders) {
        const QString from = source + QLatin1Char('/') + folder.fileName();
        const QString to = destination + QLatin1Char('/') + folder.fileName();
        if (folder.isSymLink()) {
            result = copyEntry(from, to);
            if (result && move)
                unlinkEntry(from);
        } else {
            // Exclusions and the time limit are not passed down, so they apply to the top level
            // alone: a long subfolder is copied to its end before the clock can be checked. The
            // filters do go down, and a folder is created even when no file in it matches.
            result = copyFolder(from, to, nameFilters, true, setOwnerExecute, move, QStringList(), 0);
        }
        if (timeLimitPassed(timeLimit, counter))
            return false;
        if (!result)
            return false;
    }
    return result;
}

// The names are used as given and in their order, without filters or subfolders. A listed file
// that is missing uses up its three attempts and ends the copy with false.
bool CGlobal::copyListedFiles(QString source, QString destination, QStringList names)
{
    if (!QDir(source).exists())
        return false;
    if (!QDir(destination).exists() && !QDir().mkdir(destination))
        return false;
    int counter = 0;
    return copyFileEntries(source, destination, names, false, false, QStringList(), 0, counter);
}

// Given a link, it removes the link and leaves the folder behind it alone. Otherwise the contents
// go through one descriptor, and the folder itself is removed by path at the end.
bool CGlobal::removeFolder(QString folder)
{
    if (isSymLink(folder))
        return unlinkEntry(folder);
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = removeContentsAt(fd);
    ::close(fd);
    // rmdir needs an empty folder, so false also results when a hidden entry or a kept lock file
    // is still inside.
    return emptied && ::rmdir(native.constData()) == 0;
}

// Empties the folder like removeFolder but keeps it. A folder that does not exist gives false, not
// success.
bool CGlobal::clearFolder(QString folder)
{
    // Clearing through a link would empty a folder somewhere else.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = removeContentsAt(fd);
    ::close(fd);
    return emptied;
}

// Works on a folder the caller has already opened. The descriptor stays the caller's to close, and
// a negative one gives false.
bool CGlobal::clearFolderAt(int folder)
{
    return folder >= 0 && removeContentsAt(folder);
}

bool CGlobal::copyFile(QString source, QString destination, bool overwrite)
{
    if (!pathExistsNoFollow(source))
        return false;
    // copyEntry does not write over an existing entry, so the old one has to go first. If that
    // removal fails, the copy fails too and reports it; if the copy fails, the old entry is
    // already gone.
    if (overwrite && pathExistsNoFollow(destination))
        unlinkEntry(destination);
    return copyEntry(source, destination);
}

bool CGlobal::deleteFile(QString file)
{
    // Refused first, because lstat fails on an empty path and the next test would take it for a
    // file already gone.
    if (file.isEmpty())
        return false;
    // The goal is that the file is absent, so a missing one is a success.
    if (!pathExistsNoFollow(file))
        return true;
    return unlinkEntry(file);
}

bool CGlobal::writeToFile(QString& text, QString file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // The text ends at its first zero character: "ab", zero, "cd" writes "ab". The caller's string
    // is not changed.
    const int nul = text.indexOf(QChar(0));
    out.write((nul < 0 ? text : text.left(nul)).toUtf8());
    out.close();
    return true;
}

// The caller's text is replaced on success and left as it was on failure. Text mode turns CR LF
// line ends into LF.
bool CGlobal::readFromFile(QString& text, QString file)
{
    QFile in(file);
    if (!in.exists() || !in.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&in);
    text = stream.readAll();
    return true;
}

// Returns 0 with the lines or 1 on failure. A file with nothing but blank lines counts as empty
// and gives 1.
int CGlobal::readLinuxFile(QString file, QStringList& lines)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        HOST_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(file));
        return 1;
    }
    QStringList found;
    QTextStream stream(&in);
    QString line;
    while (stream.readLineInto(&line)) {
        // simplified trims the ends and turns inner runs of white space into one space, so callers
        // can split at single spaces. Original spacing is lost.
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            found.append(simple);
    }
    if (found.isEmpty()) {
        HOST_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(file));
        return 1;
    }
    // Appended, not assigned: lines the caller already holds stay in front.
    lines.append(found);
    return 0;
}

bool CGlobal::getFreeDiskSpace(QString path, quint64& bytes)
{
    // -P keeps each file system on one line; without it a long device name could push the numbers
    // onto a third line.
    const QStringList arguments = {QStringLiteral("-P"), path};
    QByteArray output;
    if (!captureWithStatusZero(QStringLiteral("df"), arguments,
                               QStringLiteral("df ") + arguments.join(QLatin1Char(' ')), output))
        return false;
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() < 2) {
        HOST_ERROR(QStringLiteral("Unexpected df output for %1").arg(path));
        return false;
    }
    const QList<QByteArray> fields = lines.at(1).simplified().split(' ');
    bool ok = false;
    // Field 3 is the available space. From "/dev/sda1 1000 400 600 40% /" it takes 600, which
    // gives 614400 bytes. With fewer than four fields ok stays false.
    const quint64 blocks = fields.size() >= 4 ? fields.at(3).toULongLong(&ok, 10) : 0;
    // Tested before the multiplication, which would otherwise wrap round to a small number.
    if (!ok || blocks > std::numeric_limits<quint64>::max() / 1024) {
        HOST_ERROR(QStringLiteral("Unexpected df output for %1").arg(path));
        return false;
    }
    bytes = blocks * 1024;
    HOST_INFO(QStringLiteral("space available in bytes  is %1").arg(bytes));
    return true;
}

// Adds to total without clearing it, which lets the recursion share one sum; the first caller must
// set the starting value. A missing folder adds nothing.
void CGlobal::getYXRYXFilesSize(QString folder, QStringList nameFilters, quint64& total)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(nameFilters);
    for (const QFileInfo& entry : entries)
        total += static_cast<quint64>(entry.size());
    // Links to folders are not followed, so a loop of links cannot recur.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& sub : folders)
        getYXRYXFilesSize(folder + QLatin1Char('/') + sub.fileName(), nameFilters, total);
}

// Returns 76 when at least one build file names a version above 799, otherwise 77, also for a
// folder without such files. versions is replaced in either case.
int CGlobal::readRYXVersion(QString folder, QStringList& versions)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*ryx???_b*.txt")}, QDir::Files);
    HOST_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]").arg(folder, names.join(QStringLiteral("||"))));
    HOST_INFO(QStringLiteral("Number of build files available are: %1 ").arg(names.size()));
    QStringList found;
    for (const QString& name : names) {
        if (!name.contains(QLatin1Char('_'))) {
            HOST_ERROR(QStringLiteral("The RYX build filename is not correctly formatted at stagingDirectory=[%1].")
                           .arg(folder));
            continue;
        }
        // Takes what lies between "ryx" and the first underscore: "yxryx800_b12.txt" gives
        // "yxryx800", then "yx" and "800". The split minds case, so a name without a lower-case
        // "ryx" before the underscore adds no version.
        const QStringList parts = name.split(QLatin1Char('_')).first().split(QStringLiteral("ryx"));
        if (parts.size() >= 2)
            found.append(parts.at(1));
    }
    versions = found;
    int result = 77;
    for (const QString& version : found) {
        HOST_INFO(QStringLiteral("Version value is: %1 ").arg(version));
        bool ok = false;
        // toInt fills ok before it is read on the right. Text that is not a number gives 0 and
        // cannot pass.
        if (version.toInt(&ok) > 799 && ok) {
            result = 76;
            break;
        }
    }
    HOST_INFO(QStringLiteral("RetCode from readRYXVersion is: %1 ").arg(result));
    return result;
}

// True covers both a removed folder and one that was not there or was left on purpose; false means
// that removeFolder failed.
bool CGlobal::removeYxryxDir(bool useTempPath)
{
    QString temp;
    if (useTempPath)
        getTempPath(temp);
    else
        getYXRYXTempDir(temp);
    const QStringList folders = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        if (name.compare(QLatin1String("YXRYX"), Qt::CaseInsensitive) != 0)
            continue;
        const QString folder = temp + QStringLiteral("/YXRYX");
        bool missing = false;
        const QString why = checkYXRYXTempFolder(folder, &missing);
        // A folder that exists but fails the check is left alone with a warning, and true lets the
        // caller carry on.
        if (!why.isEmpty() && !missing) {
            log(CLogger::WARN, __FILE__, __LINE__, QStringLiteral("Not removing %1: %2").arg(folder, why));
            return true;
        }
        return removeFolder(folder);
    }
    return true;
}

// Loads the file's raw bytes; nothing is unpacked here. On success the caller owns the buffer and
// must release it with free. On failure *data is not set.
int CGlobal::readFromZipFile(QString file, char** data, int& length)
{
    FILE* in = std::fopen(file.toLatin1().constData(), "rb");
    if (!in) {
        HOST_ERROR(QStringLiteral("Could not open the file %1").arg(file));
        return 1;
    }
    if (std::fseek(in, 0, SEEK_END) != 0) {
        HOST_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(in);
        return 1;
    }
    const long position = std::ftell(in);
    // The size is a signed 32-bit count; a larger file cannot be handed back.
    if (position < 0 || position >= std::numeric_limits<int>::max()) {
        HOST_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(in);
        return 1;
    }
    const int size = static_cast<int>(position);
    // The extra zeroed byte ends the content with a zero and gives an empty file a real buffer.
    // The size check above keeps the addition within range.
    char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!buffer) {
        HOST_ERROR(QStringLiteral("Error in allocating memory"));
        std::fclose(in);
        return 1;
    }
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        HOST_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
        std::free(buffer);
        std::fclose(in);
        return 1;
    }
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(size), in);
    std::fclose(in);
    // Set before the check, so after a short read the caller sees how much was read although no
    // buffer is handed over.
    length = static_cast<int>(count);
    if (count != static_cast<size_t>(size)) {
        HOST_INFO(QStringLiteral("Length of the file read is : %1").arg(length));
        std::free(buffer);
        return 1;
    }
    *data = buffer;
    return 0;
}

// Unpacks the entries in archive order and returns 1 at the first failure. Entries written before
// that stay in the destination.
int CGlobal::unzipComponent(QString zipFile, QString destination)
{
    std::unique_ptr<void, ZipCloser> archive(unzOpen64(zipFile.toUtf8().constData()));
    if (!archive) {
        HOST_ERROR(QStringLiteral("Unable to open the zip file %1").arg(zipFile));
        return 1;
    }
    unzFile zip = archive.get();
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return 1;
    if (global.number_entry == 0)
        return 0;
    // Lives outside the loop so that streamEntry's limit holds for the archive as a whole, not for
    // one entry.
    qint64 totalBytes = 0;
    int step = unzGoToFirstFile(zip);
    while (step == UNZ_OK) {
        unz_file_info64 info {};
        char nameBuffer[256] = {};
        if (unzGetCurrentFileInfo64(zip, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK)
            return 1;
        // minizip leaves a name that fills the buffer without its zero.
        const QString name = QString::fromLatin1(nameBuffer, static_cast<int>(qstrnlen(nameBuffer, sizeof nameBuffer)));
        // size_filename is the full length in the archive, even when the buffer received less. A
        // cut name is refused, since it would unpack to a wrong file.
        if (info.size_filename >= sizeof nameBuffer) {
            HOST_ERROR(QStringLiteral("Entry name %1... of %2 is longer than 255 bytes").arg(name, zipFile));
            return 1;
        }
        // Tested before the entry is opened, so nothing is created on disk for a refused name.
        if (!entryStaysInside(destination, name)) {
            HOST_ERROR(QStringLiteral("Entry %1 of %2 leads outside %3; unpacking stopped").arg(name, zipFile, destination));
            return 1;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            return 1;
        bool ok = true;
        // A trailing slash marks a folder in a zip: "lib/x/" creates lib/x with its parents, and
        // an existing folder is no error.
        if (name.endsWith(QLatin1Char('/'))) {
            const QString folder = name.left(name.size() - 1);
            if (!QDir(destination).mkpath(folder)) {
                HOST_ERROR(QStringLiteral("Failed to create sub directory [%1] inside %2").arg(folder, destination));
                ok = false;
            }
        } else {
            const QString target = destination + QLatin1Char('/') + name;
            // An archive need not list a folder before its files, so "a/b.txt" creates a itself.
            // If that fails it is just logged here; streamEntry then cannot open the target and
            // ends the run.
            const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
            if (!QDir(parent).exists() && !QDir().mkpath(parent))
                HOST_ERROR(QStringLiteral("Failed to create directory with absolute path %1").arg(parent));
            ok = streamEntry(zip, name, target, info.uncompressed_size, totalBytes);
        }
        // Closed before ok is looked at, so the entry does not stay open on failure. Closing is
        // also the moment minizip reports a checksum mismatch of a fully read entry.
        const int closed = unzCloseCurrentFile(zip);
        if (!ok)
            return 1;
        if (closed != UNZ_OK) {
            HOST_ERROR(QStringLiteral("Entry %1 of %2 is damaged (check of its content failed)").arg(name, zipFile));
            return 1;
        }
        step = unzGoToNextFile(zip);
    }
    // The loop ends on an error as well as after the last entry; just the latter is a success.
    return step == UNZ_END_OF_LIST_OF_FILE ? 0 : 1;
}

// metadata.zip may lie beside the bundle and is not counted. The result is a bare file name
// without its folder.
int CGlobal::getBundleZip(QString folder, QString& zipFileName)
{
    return findSingleFile(folder, {QStringLiteral("*.ZIP"), QStringLiteral("*.zip")}, QStringLiteral("metadata.zip"),
                          QStringLiteral("One zip file is expected in path %1, but %2 number of zip files found"),
                          zipFileName);
}

// Works like getBundleZip, but no name is exempt: a second matching file makes it fail.
int CGlobal::getvmexeName(QString folder, QString& fileName)
{
    return findSingleFile(folder, {QStringLiteral("*.VMEXE"), QStringLiteral("*.vmexe")}, QString(),
                          QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found"),
                          fileName);
}

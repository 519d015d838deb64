/*
 * Exercises CGlobal's file and folder helpers on a real file system: copying and removing trees,
 * replacing a file through a fresh one, reading text, build and zip files, and reading free disk
 * space. Tests on FolderTest build their input below a temporary folder, call a helper, then
 * compare directory listings, file contents and captured log text. CGlobal keeps its stopwatch in
 * static state, so the fixture resets it before a test and the time budget test sets it for
 * itself. The tests on plain TEST work on fixed paths instead, and the full-disk test mounts a
 * tmpfs, which takes the right to mount.
 */
#include "CGlobal.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// gtest makes a new instance for each test, so m_dir starts as an empty folder and goes, with its
// contents, when the instance is destroyed. Nothing written below path() carries over to the next
// test.
class FolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to write
        // through a folder that could not be made.
        ASSERT_TRUE(m_dir.isValid());
        // g_timer is static and outlives a test. Were it still running from an earlier one, its
        // elapsed time would count against the budget of the next copyFolder call.
        CGlobal::g_timer.invalidate();
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QStringList names(const QString& relative) const
    {
        // Hidden adds names beginning with a dot, and System adds fifos and dangling links, so
        // leftovers of those kinds cannot escape a comparison. A folder that does not exist gives
        // an empty list, the same as an empty folder.
        QStringList list = QDir(path(relative)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                          QDir::System);
        // The sort is by character code, so capitals come before small letters: expected lists put
        // B.TXT ahead of a.txt.
        list.sort();
        return list;
    }

    QTemporaryDir m_dir;
};

TEST_F(FolderTest, CopyFolderWithFiltersExclusionsAndSubfolders)
{
    writeFile(path("src/a.txt"), "a");
    writeFile(path("src/B.TXT"), "b");
    writeFile(path("src/c.bin"), "c");
    writeFile(path("src/skip.txt"), "s");
    writeFile(path("src/sub/skip.txt"), "kept below the top");
    writeFile(path("src/sub/d.txt"), "d");
    writeFile(path("src/sub/e.bin"), "e");
    writeFile(path("src/sub/deeper/f.txt"), "f");
    LogCapture log;

    // The three flags turn on, in order, descent into subfolders, owner-execute on the copies, and
    // moving instead of copying; then come the exclusions and the time budget. With *.txt the top
    // level yields a.txt and B.TXT, as the filter ignores case. c.bin fails the filter, and
    // skip.txt falls to the exclusion SKIP.TXT, which ignores case too.
    ASSERT_TRUE(CGlobal::copyFolder(path("src"), path("dst"), {QStringLiteral("*.txt")}, true, true, false,
                                    {QStringLiteral("SKIP.TXT")}, 0));
    EXPECT_EQ(names("dst"), (QStringList{"B.TXT", "a.txt", "sub"}));
    // sub/skip.txt arrives although its namesake one level up was dropped: exclusions hold for the
    // top folder alone. The filter does go down with the copy, which is why e.bin is absent here.
    EXPECT_EQ(names("dst/sub"), (QStringList{"d.txt", "deeper", "skip.txt"}));
    EXPECT_EQ(readFile(path("dst/sub/deeper/f.txt")), QByteArray("f"));
    EXPECT_TRUE(QFileInfo(path("dst/a.txt")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(QFileInfo::exists(path("src/a.txt")));
    EXPECT_TRUE(log.records().contains(QStringLiteral("File skip.txt present in exclusion List. Not copying it")));
    EXPECT_TRUE(log.records().contains(QStringLiteral("file succesfully copied")));

    // Not recursive: subfolders only gives true and copies nothing.
    writeFile(path("only/sub/x.txt"), "x");
    EXPECT_TRUE(CGlobal::copyFolder(path("only"), path("onlydst"), {QStringLiteral("*")}, false, false, false, {}, 0));
    // This holds whether onlydst was made and left empty or not made at all, since names() gives
    // an empty list for both.
    EXPECT_TRUE(names("onlydst").isEmpty());

    // An absent source fails. So does a target whose parent is absent: the copy makes the last
    // folder of the target path, as it did for dst, but not a chain of folders such as no/parent.
    EXPECT_FALSE(CGlobal::copyFolder(path("missing"), path("d2"), {QStringLiteral("*")}, true, false, false, {}, 0));
    EXPECT_FALSE(CGlobal::copyFolder(path("src"), path("no/parent"), {QStringLiteral("*")}, true, false, false, {}, 0));
}

TEST_F(FolderTest, CopyFolderMovesFilesAndKeepsFolders)
{
    writeFile(path("src/a"), "a");
    writeFile(path("src/sub/b"), "b");
    ASSERT_TRUE(CGlobal::copyFolder(path("src"), path("dst"), {QStringLiteral("*")}, true, false, true, {}, 0));
    // Moving takes the files away at both levels but leaves src/sub standing empty, so a caller
    // that wants the source tree gone has to remove it afterwards.
    EXPECT_EQ(names("src"), QStringList{"sub"});
    EXPECT_TRUE(names("src/sub").isEmpty());
    EXPECT_EQ(readFile(path("dst/sub/b")), QByteArray("b"));
}

TEST_F(FolderTest, CopyFolderStopsAtAFileThatCannotBeCopied)
{
    writeFile(path("src/a"), "new");
    writeFile(path("dst/a"), "old");
    LogCapture log;
    // dst/a exists already and copyFolder does not overwrite. The call fails and the old text
    // stays, so a caller that wants new contents must clear the target first.
    EXPECT_FALSE(CGlobal::copyFolder(path("src"), path("dst"), {QStringLiteral("*")}, true, false, false, {}, 0));
    EXPECT_EQ(readFile(path("dst/a")), QByteArray("old"));
    // One blocked file logs the message three times before the copy gives up, so the number of
    // retries is fixed by this test.
    EXPECT_EQ(log.records().count(QStringLiteral("copy failed. Retrying the operation")), 3);
}

TEST_F(FolderTest, CopyFolderTimeBudget)
{
    // Names run from f00 to f24. Twenty-five files reach the ten-file check twice, after the tenth
    // and the twentieth, with five files left over that trigger no further check.
    for (int i = 0; i < 25; ++i)
        writeFile(path(QStringLiteral("src/f%1").arg(i, 2, 10, QLatin1Char('0'))), "x");
    {
        // Budget already used up: the check after the tenth file ends the copy,
        // which then has not copied everything.
        LogCapture log;
        CGlobal::g_timer.start();
        // 20000 microseconds are 20 ms, well past the budget of 5 ms, so the budget is spent
        // before the first file is copied.
        usleep(20000);
        EXPECT_FALSE(CGlobal::copyFolder(path("src"), path("late"), {QStringLiteral("*")}, true, false, false, {}, 5));
        EXPECT_EQ(names("late").size(), 10);
        // A single message means that the copy ended at its first check, not at a later one.
        EXPECT_EQ(log.records().count(QStringLiteral("Count  =10 Time elapsed = ")), 1);
        EXPECT_TRUE(log.records().contains(QStringLiteral(", TimeOut = 5")));
    }
    {
        // An unstarted stopwatch reads 0, so the budget never ends the copy.
        LogCapture log;
        // The block above left the stopwatch running, so it has to be invalidated again for the
        // reading of 0 expected here.
        CGlobal::g_timer.invalidate();
        EXPECT_TRUE(CGlobal::copyFolder(path("src"), path("unstarted"), {QStringLiteral("*")}, true, false, false, {}, 5));
        EXPECT_EQ(names("unstarted").size(), 25);
        // Both messages say 10, not 10 and 20, so the file counter goes back to zero after each
        // check.
        EXPECT_EQ(log.records().count(QStringLiteral("Count  =10 Time elapsed = 0, TimeOut = 5")), 2);
    }
    {
        // A limit of 0 never looks at the stopwatch.
        LogCapture log;
        CGlobal::g_timer.start();
        usleep(20000);
        EXPECT_TRUE(CGlobal::copyFolder(path("src"), path("nolimit"), {QStringLiteral("*")}, true, false, false, {}, 0));
        EXPECT_EQ(names("nolimit").size(), 25);
        EXPECT_FALSE(log.records().contains(QStringLiteral("Count  =")));
    }
}

TEST_F(FolderTest, CopiesLinksAsLinks)
{
    writeFile(path("outside/secret"), "s");
    writeFile(path("src/real"), "r");
    ASSERT_EQ(symlink(path("outside/secret").toLocal8Bit().constData(), path("src/tofile").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink(path("outside").toLocal8Bit().constData(), path("src/todir").toLocal8Bit().constData()), 0);
    // Seen from src, this link leads to the folder that holds src itself. A copy that followed it
    // would come back to src again and again.
    ASSERT_EQ(symlink("..", path("src/loop").toLocal8Bit().constData()), 0);

    ASSERT_TRUE(CGlobal::copyFolder(path("src"), path("dst"), {QStringLiteral("*")}, true, true, false, {}, 0));
    EXPECT_EQ(names("dst"), (QStringList{"loop", "real", "todir", "tofile"}));
    // The link itself is tested, not what it leads to: a copy that followed todir would have made
    // a real folder of that name, and the listing above could not tell the two apart.
    for (const char* link : {"dst/tofile", "dst/todir", "dst/loop"})
        EXPECT_TRUE(QFileInfo(path(link)).isSymLink()) << link;
    EXPECT_EQ(QFileInfo(path("dst/tofile")).symLinkTarget(), path("outside/secret"));
    // Owner-execute goes on copies, never through a link onto its target.
    EXPECT_FALSE(QFileInfo(path("outside/secret")).permissions() & QFileDevice::ExeOwner);

    // copyFile on its own treats a link the same way: single becomes a link, not a file holding
    // the text of outside/secret.
    EXPECT_TRUE(CGlobal::copyFile(path("src/tofile"), path("single"), false));
    EXPECT_TRUE(QFileInfo(path("single")).isSymLink());
}

TEST_F(FolderTest, RemovalNeverFollowsLinks)
{
    writeFile(path("outside/keep"), "k");
    // Fixes the mode at 0600, whatever the umask gave, so that the check after the removal has a
    // known value to compare with.
    QFile::setPermissions(path("outside/keep"), QFile::ReadOwner | QFile::WriteOwner);
    writeFile(path("tree/a"), "a");
    writeFile(path("tree/sub/b"), "b");
    ASSERT_EQ(symlink(path("outside").toLocal8Bit().constData(), path("tree/sub/todir").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink(path("outside/keep").toLocal8Bit().constData(), path("tree/tofile").toLocal8Bit().constData()), 0);
    // QFileInfo::exists is false for a link whose target is absent. A removal that tested for
    // existence first would pass over this entry and then fail on a folder that is not empty.
    ASSERT_EQ(symlink("/nonexistent", path("tree/dangling").toLocal8Bit().constData()), 0);
    // From tree/sub this leads back to tree, the folder being removed, so following it would go
    // round in a circle.
    ASSERT_EQ(symlink("..", path("tree/sub/loop").toLocal8Bit().constData()), 0);

    EXPECT_TRUE(CGlobal::removeFolder(path("tree")));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(names("outside"), QStringList{"keep"});
    // Qt reports the rights of the current user beside those of the owner. For a file of mode 0600
    // owned by the caller that makes 0x6000 for the owner and 0x0600 for the user, 0x6600
    // together. The mask keeps the owner, user, group and other digits.
    EXPECT_EQ(QFileInfo(path("outside/keep")).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A link given as the folder itself is removed, not entered.
    ASSERT_EQ(symlink(path("outside").toLocal8Bit().constData(), path("linked").toLocal8Bit().constData()), 0);
    // clearFolder would have to work inside the folder, so it refuses a link and leaves it in
    // place. removeFolder can do its job on the link itself, and therefore succeeds on the same
    // path.
    EXPECT_FALSE(CGlobal::clearFolder(path("linked")));
    EXPECT_TRUE(CGlobal::removeFolder(path("linked")));
    EXPECT_FALSE(QFileInfo(path("linked")).isSymLink());
    EXPECT_EQ(names("outside"), QStringList{"keep"});
}

TEST_F(FolderTest, RemoveAndClearFolderResults)
{
    EXPECT_FALSE(CGlobal::removeFolder(path("missing")));
    EXPECT_FALSE(CGlobal::clearFolder(path("missing")));

    // A hidden file is not listed: the rest goes, the folder cannot.
    writeFile(path("hidden/.dot"), "h");
    writeFile(path("hidden/x"), "x");
    // The false result does not mean that nothing happened: x is gone by then. names() asks for
    // hidden entries, which is how .dot shows up in the next check.
    EXPECT_FALSE(CGlobal::removeFolder(path("hidden")));
    EXPECT_EQ(names("hidden"), QStringList{".dot"});

    writeFile(path("clear/x"), "x");
    writeFile(path("clear/sub/y"), "y");
    EXPECT_TRUE(CGlobal::clearFolder(path("clear")));
    // Unlike removeFolder, clearFolder empties the folder, subfolders included, and leaves the
    // folder itself.
    EXPECT_TRUE(QFileInfo(path("clear")).isDir());
    EXPECT_TRUE(names("clear").isEmpty());
}

TEST_F(FolderTest, SingleFiles)
{
    // The result tells whether the file is gone, not whether this call removed it: a path with
    // nothing there counts as success. An empty name is refused, as it names no file.
    EXPECT_FALSE(CGlobal::deleteFile(QString()));
    EXPECT_TRUE(CGlobal::deleteFile(path("missing")));
    writeFile(path("target"), "t");
    ASSERT_EQ(symlink(path("target").toLocal8Bit().constData(), path("link").toLocal8Bit().constData()), 0);
    EXPECT_TRUE(CGlobal::deleteFile(path("link")));
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path("target")));

    // Allowing an overwrite does not help when there is no source to read.
    EXPECT_FALSE(CGlobal::copyFile(path("missing"), path("x"), true));
    writeFile(path("other"), "o");
    // The last argument allows overwriting. Without it an existing target makes the call fail and
    // keeps its text; with it the target takes the text of the source.
    EXPECT_FALSE(CGlobal::copyFile(path("target"), path("other"), false));
    EXPECT_EQ(readFile(path("other")), QByteArray("o"));
    EXPECT_TRUE(CGlobal::copyFile(path("target"), path("other"), true));
    EXPECT_EQ(readFile(path("other")), QByteArray("t"));

    QString text = QStringLiteral("h\u00e9llo");
    // The text ends at the first NUL, so the tail does not reach the file. What does is UTF-8: the
    // accented letter takes the two bytes c3 a9, which makes six bytes for five letters.
    text.append(QChar(0)).append(QStringLiteral("tail"));
    EXPECT_TRUE(CGlobal::writeToFile(text, path("text")));
    EXPECT_EQ(readFile(path("text")), QByteArray("h\xc3\xa9llo"));
    EXPECT_FALSE(CGlobal::writeToFile(text, path("no/such/folder/f")));
    QString read;
    EXPECT_TRUE(CGlobal::readFromFile(read, path("text")));
    EXPECT_FALSE(CGlobal::readFromFile(read, path("missing")));
}

// A file put in place through a fresh one beside it: for the owner alone, a
// link at the target replaced and not followed, and no fresh file left over
// when the rename fails.
TEST_F(FolderTest, ReplacedFilesLeaveNoFreshFileBehind)
{
    EXPECT_TRUE(CGlobal::replaceFile(path("plain"), QStringLiteral("one")));
    EXPECT_EQ(readFile(path("plain")), QByteArray("one"));
    struct stat st;
    // lstat describes the entry at this path itself, so a link left there would show its own mode
    // and not that of its target.
    ASSERT_EQ(::lstat(QFile::encodeName(path("plain")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first call found no target and this one finds a file. replaceFile handles both, and the
    // second text takes the place of the first without being joined to it.
    EXPECT_TRUE(CGlobal::replaceFile(path("plain"), QStringLiteral("two")));
    EXPECT_EQ(readFile(path("plain")), QByteArray("two"));

    writeFile(path("outside"), "o");
    ASSERT_EQ(symlink(path("outside").toLocal8Bit().constData(), path("link").toLocal8Bit().constData()), 0);
    EXPECT_TRUE(CGlobal::replaceFile(path("link"), QStringLiteral("in")));
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(readFile(path("link")), QByteArray("in"));
    EXPECT_EQ(readFile(path("outside")), QByteArray("o"));

    // A folder at the target: the fresh file is written, its rename fails.
    writeFile(path("folder/inside"), "i");
    // rename() cannot put a regular file over a folder, so the last step fails after the writing
    // has succeeded. This is the case where the fresh file has to be cleaned up.
    EXPECT_FALSE(CGlobal::replaceFile(path("folder"), QStringLiteral("lost")));
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
    // The listing covers the whole temporary folder: a fresh file left behind would show as one
    // more name beside the target.
    EXPECT_EQ(names(""), (QStringList{"folder", "link", "outside", "plain"}));
    EXPECT_EQ(names("folder"), QStringList{"inside"});
    // No folder to write in: nothing is made.
    EXPECT_FALSE(CGlobal::replaceFile(path("missing/file"), QStringLiteral("x")));
    // writeFreshFile hands back the path of the file it made, so an empty string is its sign of
    // failure.
    EXPECT_TRUE(CGlobal::writeFreshFile(path("missing/file"), QStringLiteral("x")).isEmpty());
    EXPECT_FALSE(CGlobal::replaceFile(QString(), QStringLiteral("x")));
    EXPECT_EQ(names(""), (QStringList{"folder", "link", "outside", "plain"}));
}

// What a writer killed between the fresh file and its rename left: only
// regular files of the target's own pattern go, in the target's folder.
TEST_F(FolderTest, FreshFileLeftoversOfTheTargetAloneAreRemoved)
{
    const QString target = path("keys/vob_aes");
    writeFile(target, "live");
    // These two come from writeFreshFile itself, which ties the removal pattern to the names it
    // really gives: should one change without the other, the count below would no longer be 3.
    const QString first = CGlobal::writeFreshFile(target, QStringLiteral("wrapped one"));
    const QString second = CGlobal::writeFreshFile(target, QStringLiteral("wrapped two"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // A leftover is known by its name, not by who wrote it: the target's name, a dot, then six
    // letters or digits.
    writeFile(path("keys/vob_aes.Ab3xY9"), "by hand");
    // Near misses of that pattern. Among them are suffixes of five and of seven characters, one
    // with an underscore, one with a trailing dot, a name with a letter in front, and one with X
    // where the dot belongs, which a pattern with an unescaped dot would accept.
    const QStringList kept{"vob_aes",         "vob_aes.Ab3xY",    "vob_aes.Ab3xY9Z", "vob_aes.Ab3_Y9",
                           "vob_aes.Ab3xY9.", "xvob_aes.Ab3xY9",  "vob_aesXAb3xY9",  "vob_aes.",
                           "backup_cfg.Ab3xY9", "vob_aes.FIF001", "vob_aes.LNK001",  "vob_aes.DIR001"};
    // Entries 1 to 8 are ordinary files with the wrong name. Entry 0 is the target, written above,
    // and entries 9 to 11 follow as a fifo, a link and a folder: their names fit, so their type
    // alone has to keep them.
    for (const QString& name : kept.mid(1, 8))
        writeFile(path("keys/" + name), "not a leftover");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("keys/vob_aes.FIF001")).constData(), 0600), 0);
    writeFile(path("outside"), "o");
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(),
                        QFile::encodeName(path("keys/vob_aes.LNK001")).constData()), 0);
    writeFile(path("keys/vob_aes.DIR001/inside"), "i");
    writeFile(path("vob_aes.Ab3xY9"), "another folder");

    // The three are first, second and the one written by hand. The live target is not among them,
    // as its name has no suffix.
    EXPECT_EQ(CGlobal::removeFreshFileLeftovers(target), 3);
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(names("keys"), expected);
    EXPECT_EQ(readFile(target), QByteArray("live"));
    EXPECT_EQ(readFile(path("outside")), QByteArray("o"));
    EXPECT_EQ(names("keys/vob_aes.DIR001"), QStringList{"inside"});
    // The same name one folder up fits the pattern but lies outside the target's folder, so it
    // stays.
    EXPECT_TRUE(QFileInfo::exists(path("vob_aes.Ab3xY9")));
    // 0 means that the folder was looked through and held no leftovers, which callers can tell
    // from the -1 for a folder that was not looked through.
    EXPECT_EQ(CGlobal::removeFreshFileLeftovers(target), 0);

    // A folder reached through a link is not entered; a missing one removes nothing.
    const QString left = CGlobal::writeFreshFile(target, QStringLiteral("wrapped three"));
    ASSERT_EQ(::symlink(QFile::encodeName(path("keys")).constData(), QFile::encodeName(path("linked")).constData()), 0);
    EXPECT_EQ(CGlobal::removeFreshFileLeftovers(path("linked/vob_aes")), -1);
    EXPECT_EQ(CGlobal::removeFreshFileLeftovers(path("missing/vob_aes")), -1);
    EXPECT_EQ(CGlobal::removeFreshFileLeftovers(QString()), -1);
    // left matches the pattern and lies in the folder that linked points to. Its survival shows
    // that the refusal came before anything was removed.
    EXPECT_TRUE(QFileInfo::exists(left));
}

// A disk that fills part-way through the text: a file system of four pages
// holding a one-page target takes a fresh file of three pages and not one byte
// more. The short fresh file is never put in place nor left beside the target.
TEST_F(FolderTest, AFreshFileTheDiskCannotHoldWholeIsNeverPutInPlace)
{
    ASSERT_TRUE(QDir().mkpath(path("small")));
    const QByteArray small = QFile::encodeName(path("small"));
    // 16k are four pages of 4096 bytes. The one-page target takes the first, which leaves three
    // for a fresh file. The assertion ends the test when the mount fails, because on the ordinary
    // disk below both sizes would fit.
    ASSERT_EQ(::mount("tmpfs", small.constData(), "tmpfs", 0, "size=16k,mode=0700"), 0) << errno;
    const QString target = path("small/target");
    const struct {
        int size;
        bool fits;
    } cases[] = {{3 * 4096, true}, {3 * 4096 + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QString text(c.size, QLatin1Char('x'));
        for (bool rename : {false, true}) {
            SCOPED_TRACE(rename ? "replaceFile" : "writeFreshFile");
            // A successful replaceFile leaves a target of three pages. Writing the short text
            // again brings it back to one page, so the next size meets the same three free pages.
            writeFile(target, "old");
            if (rename) {
                EXPECT_EQ(CGlobal::replaceFile(target, text), c.fits);
                // Old target and fresh file exist side by side until the rename, so the fitting
                // case needs all four pages at once. When the text does not fit, the target is
                // still whole because it was not written to.
                EXPECT_EQ(readFile(target), c.fits ? text.toUtf8() : QByteArray("old"));
                EXPECT_EQ(names("small"), QStringList{"target"});
            } else {
                const QString fresh = CGlobal::writeFreshFile(target, text);
                EXPECT_EQ(!fresh.isEmpty(), c.fits);
                if (c.fits) {
                    EXPECT_EQ(readFile(fresh), text.toUtf8());
                    // writeFreshFile leaves the file to its caller. Kept here, it would hold three
                    // pages and leave no room for the next round.
                    QFile::remove(fresh);
                }
                EXPECT_EQ(readFile(target), QByteArray("old"));
                EXPECT_EQ(names("small"), QStringList{"target"});
            }
        }
    }
    // Has to come before the fixture deletes m_dir, as a folder with a file system mounted on it
    // cannot be removed.
    EXPECT_EQ(::umount2(small.constData(), 0), 0) << errno;
}

TEST_F(FolderTest, ReadLinuxFileSimplifiesAndSkipsBlankLines)
{
    LogCapture log;
    QStringList lines{QStringLiteral("kept")};
    writeFile(path("blank"), "\n   \n\t\n");
    // A file with nothing but blank lines gives 1, the same result as one that cannot be opened.
    // The log text is what sets the two apart.
    EXPECT_EQ(CGlobal::readLinuxFile(path("blank"), lines), 1);
    EXPECT_EQ(lines, QStringList{"kept"});
    EXPECT_TRUE(log.records().contains(QStringLiteral("or file is empty")));
    EXPECT_EQ(CGlobal::readLinuxFile(path("missing"), lines), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("in read only mode")));

    writeFile(path("f"), "  YX      \n\n a \t b\n");
    EXPECT_EQ(CGlobal::readLinuxFile(path("f"), lines), 0);
    // New lines go behind those already in the list, so a caller that wants just this file's lines
    // must pass an empty one. Outer blanks are dropped and inner runs become one space: " a \t b"
    // is read as "a b".
    EXPECT_EQ(lines, (QStringList{"kept", "YX", "a b"}));
}

// A df on the search path ahead of the real one, printing the given text.
// The df stand-in prints this output and exits with this status.
void plantDf(const QByteArray& output, int status)
{
    // Output and status stay on disk after the call, so both are written for each case and none
    // inherits the status of the one before.
    writeFile(QStringLiteral("/var/run/testbed/df/output"), output + "\n");
    writeFile(QStringLiteral("/var/run/testbed/df/status"), QByteArray::number(status));
}

TEST(FreeDiskSpace, ReadsAvailableBlocksAsSixtyFourBits)
{
    quint64 bytes = 0;
    ASSERT_TRUE(CGlobal::getFreeDiskSpace(QStringLiteral("/tmp"), bytes));
    EXPECT_GT(bytes, 0u);

    struct Case {
        const char* output;
        int status;
        bool ok;
        // Available blocks times 1024: 50 give 51200, and 8589934592 give 8796093022208, which is
        // 8 TiB. In the failing cases 7 is what the caller had put there, so it must come back
        // unchanged.
        quint64 bytes;
    } const cases[] = {
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/vda 100 50 50 50% /", 0, true, 51200},
        // More than 4 TiB free still reads.
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/big 9 1 8589934592 1% /vmfs", 0, true,
         Q_UINT64_C(8796093022208)},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/vda 100 50 lots 50% /", 0, false, 7},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on", 0, false, 7},
        {"df: /x: No such file or directory", 1, false, 7},
    };
    for (const Case& c : cases) {
        plantDf(c.output, c.status);
        bytes = 7;
        // A shell would split this path at the semicolon and the blanks if it got there unquoted.
        EXPECT_EQ(CGlobal::getFreeDiskSpace(QStringLiteral("/a path; with blanks"), bytes), c.ok) << c.output;
        EXPECT_EQ(bytes, c.bytes) << c.output;
    }
}

TEST_F(FolderTest, FileSetSizeCountsMatchingEntriesInEveryFolder)
{
    writeFile(path("set/a.bin"), QByteArray(100, 'a'));
    writeFile(path("set/b.txt"), QByteArray(7, 'b'));
    writeFile(path("set/sub/c.bin"), QByteArray(20, 'c'));
    writeFile(path("set/sub/.d.bin"), QByteArray(1000, 'd'));
    // Sizes are added to what the caller passes in: 5 + 100 + 20 = 125. b.txt fails the filter,
    // and the 1000 bytes of .d.bin stay out because the file is hidden. A folder that does not
    // exist adds nothing.
    quint64 total = 5;
    CGlobal::getYXRYXFilesSize(path("set"), {QStringLiteral("*.bin")}, total);
    EXPECT_EQ(total, 125u);
    CGlobal::getYXRYXFilesSize(path("missing"), {QStringLiteral("*")}, total);
    EXPECT_EQ(total, 125u);
}

TEST_F(FolderTest, DeploymentManagerVersionFromItsBuildFile)
{
    struct Case {
        QStringList files;
        // 77 stands both for no build file and for 750 alone, so a caller needs the version list
        // to tell them apart. One 801 beside a 750 is enough for 76. ryx800.txt lacks the _b part
        // and does not count as a build file.
        int result;
        QStringList versions;
    } const cases[] = {
        {{"ryx800_b1234.txt"}, 76, {"800"}},
        {{"yxryx750_b99.txt"}, 77, {"750"}},
        {{"ryx750_b99.txt"}, 77, {"750"}},
        {{"ryx750_b1.txt", "ryx801_b2.txt"}, 76, {"750", "801"}},
        {{"readme.txt", "ryx800.txt"}, 77, {}},
        {{}, 77, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString folder = path(QStringLiteral("stage%1").arg(n++));
        QDir().mkpath(folder);
        for (const QString& file : c.files)
            writeFile(folder + QLatin1Char('/') + file, "build");
        // The stale entry shows that the list is replaced and not added to, even when no version
        // is found.
        QStringList versions{QStringLiteral("old")};
        EXPECT_EQ(CGlobal::readRYXVersion(folder, versions), c.result) << c.files.join(',').toStdString();
        // The order of the versions is not part of what is checked, so it is evened out first.
        versions.sort();
        EXPECT_EQ(versions, c.versions) << c.files.join(',').toStdString();
    }
}

TEST_F(FolderTest, SingleBundleZipInAFolder)
{
    struct Case {
        QStringList files;
        // 0 asks for exactly one zip besides metadata.zip, which is set aside. That exception is
        // for small letters alone, while the search for zips ignores case: bundle.zip with
        // METADATA.ZIP counts as two and gives 1.
        int result;
        const char* name;
    } const cases[] = {
        {{"bundle.zip", "metadata.zip", "notes.txt"}, 0, "bundle.zip"},
        {{"BUNDLE.ZIP"}, 0, "BUNDLE.ZIP"},
        {{"bundle.zip", "METADATA.ZIP"}, 1, ""},
        {{"a.zip", "b.zip"}, 1, ""},
        {{"metadata.zip"}, 1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        LogCapture log;
        const QString folder = path(QStringLiteral("b%1").arg(n++));
        QDir().mkpath(folder);
        for (const QString& file : c.files)
            writeFile(folder + QLatin1Char('/') + file, "z");
        QString name;
        EXPECT_EQ(CGlobal::getBundleZip(folder, name), c.result);
        EXPECT_EQ(name, QString::fromLatin1(c.name));
        if (c.result != 0) {
            EXPECT_TRUE(log.records().contains(QStringLiteral("One zip file is expected in path")));
        }
    }
    writeFile(path("v/tool.VMEXE"), "v");
    QString name;
    EXPECT_EQ(CGlobal::getvmexeName(path("v"), name), 0);
    EXPECT_EQ(name, QStringLiteral("tool.VMEXE"));
    // b0 is the first case's folder from the loop above. It holds zips and a text file but no
    // vmexe file, which gives 1.
    EXPECT_EQ(CGlobal::getvmexeName(path("b0"), name), 1);
}

TEST(TempFolders, RemovesTheDeploymentManagerFolderUnderTmp)
{
    // Clears away what an earlier run may have left, so that the second call works on the tree
    // written just below.
    EXPECT_TRUE(CGlobal::removeYxryxDir(true));
    writeFile(QStringLiteral("/tmp/YXRYX/logs/a.log"), "a");
    EXPECT_TRUE(CGlobal::removeYxryxDir(false));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/YXRYX")));
}

TEST_F(FolderTest, ReadFromZipFileHandsBackTheBytesAndAZero)
{
    LogCapture log;
    // The length is given outright because of the zero in the middle: taken as a C string, the
    // content would end after two bytes.
    writeFile(path("schema.gz"), QByteArray("\x1f\x8b\x00\x01zz", 6));
    char* data = nullptr;
    int length = -1;
    ASSERT_EQ(CGlobal::readFromZipFile(path("schema.gz"), &data, length), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 6);
    // Seven bytes are compared for a length of 6. The buffer holds one zero after the content that
    // the length does not count.
    EXPECT_EQ(QByteArray(data, 7), QByteArray("\x1f\x8b\x00\x01zz\x00", 7));
    // The buffer passes to the caller, who releases it with free() and not with delete.
    free(data);

    writeFile(path("empty"), "");
    data = nullptr;
    ASSERT_EQ(CGlobal::readFromZipFile(path("empty"), &data, length), 0);
    EXPECT_EQ(length, 0);
    // An empty file still gives a buffer, holding just the closing zero, so success comes with
    // memory to free even at length 0.
    EXPECT_EQ(data[0], '\0');
    free(data);

    data = nullptr;
    EXPECT_EQ(CGlobal::readFromZipFile(path("missing"), &data, length), 1);
    // After a failure the pointer is still null, so there is nothing for the caller to free. The
    // same goes for a folder given in place of a file.
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Could not open the file ") + path("missing")));
    EXPECT_EQ(CGlobal::readFromZipFile(m_dir.path(), &data, length), 1);
    EXPECT_EQ(data, nullptr);
}

} // namespace

/*
 * Runs CGlobal::unzipComponent and CGlobal::getBundleZip on archives built at run time and
 * compares what lands on disk with what went in. A test makes an archive with writeZip, unpacks it
 * with unzipComponent, which gives 0 for success and 1 for failure, and then looks at the result
 * with tree and readFile. Archives and targets lie in the temporary folder of the ZipTest fixture.
 * Several failing cases also look for the reason in the captured log.
 */
#include "CGlobal.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using Entries = std::vector<std::pair<QByteArray, QByteArray>>;

class ZipTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // Every path below the folder, relative to it, sorted.
    QStringList tree(const QString& relative) const
    {
        QStringList found;
        // Hidden entries are included, so that a name starting with a dot, such as ..c, is listed
        // too. The iterator promises no order, hence the sort below.
        QDirIterator it(path(relative), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(path(relative)).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    // Removed with its contents when the fixture is destroyed. gtest builds a new fixture for each
    // test, so file names may repeat between tests.
    QTemporaryDir m_dir;
};

TEST_F(ZipTest, UnpacksNestedArchivesFolderByFolder)
{
    const QString innerZip = path("inner.zip");
    ASSERT_TRUE(writeZip(innerZip, {{"esx/driver.vib", QByteArray(200000, 'v')}, {"esx/index.xml", "<x/>"}}));
    const QByteArray inner = readFile(innerZip);
    // A name ending in a slash is a folder entry. metadata.zip holds just the letter m, so
    // unpacking succeeds only if inner archives are written out as plain files and not opened.
    ASSERT_TRUE(writeZip(path("outer.zip"), {{"bundle/", ""},
                                             {"bundle/offline-bundle.zip", inner},
                                             {"bundle/metadata.zip", "m"},
                                             {"bundle/notes.txt", "stored"},
                                             {"a/b/", ""}}));
    QDir().mkpath(path("out"));
    ASSERT_EQ(CGlobal::unzipComponent(path("outer.zip"), path("out")), 0);
    EXPECT_EQ(tree("out"), (QStringList{"a", "a/b", "bundle", "bundle/metadata.zip", "bundle/notes.txt",
                                        "bundle/offline-bundle.zip"}));
    EXPECT_EQ(readFile(path("out/bundle/offline-bundle.zip")), inner);

    QString bundle;
    // Two files here end in .zip, and offline-bundle.zip has to be the one chosen. The result is a
    // bare file name, so the folder is put in front of it again below.
    ASSERT_EQ(CGlobal::getBundleZip(path("out/bundle"), bundle), 0);
    EXPECT_EQ(bundle, QStringLiteral("offline-bundle.zip"));
    // Neither the target folder nor esx exists yet, and the archive has no entry for esx/, so
    // unzipComponent has to make the parents of each file.
    ASSERT_EQ(CGlobal::unzipComponent(path("out/bundle/") + bundle, path("inner")), 0);
    EXPECT_EQ(readFile(path("inner/esx/driver.vib")), QByteArray(200000, 'v'));
    EXPECT_EQ(readFile(path("inner/esx/index.xml")), QByteArray("<x/>"));
}

TEST_F(ZipTest, FolderEntryTwoLevelsDeepCreatesBothAndNothingElse)
{
    ASSERT_TRUE(writeZip(path("dirs.zip"), {{"one/two/", ""}}, false));
    QDir().mkpath(path("out"));
    ASSERT_EQ(CGlobal::unzipComponent(path("dirs.zip"), path("out")), 0);
    EXPECT_EQ(tree("out"), (QStringList{"one", "one/two"}));
}

TEST_F(ZipTest, EntriesLeavingTheTargetAreRefused)
{
    // The second name goes down one level and up two, so it ends beside the target although it
    // does not start with dots. Names ending in a slash try the same as folder entries.
    const char* const names[] = {"../escaped", "sub/../../escaped", "/tmp/escaped_abs", "..", "../", "ok/../../escaped/"};
    for (const char* name : names) {
        // Made anew for each name, so that a record from an earlier round cannot satisfy the check
        // on the log.
        LogCapture log;
        const QString target = path("target");
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        // The second entry is harmless on its own. The empty tree expected below shows that
        // unpacking stops at the refused entry instead of passing over it.
        ASSERT_TRUE(writeZip(path("evil.zip"), {{name, "boom"}, {"after", "not reached"}}));
        EXPECT_EQ(CGlobal::unzipComponent(path("evil.zip"), target), 1) << name;
        EXPECT_TRUE(log.records().contains(QStringLiteral("leads outside"))) << name;
        EXPECT_TRUE(tree("target").isEmpty()) << name;
        // The target lies directly below the fixture's folder, so this is where ../escaped would
        // land.
        EXPECT_FALSE(QFileInfo::exists(path("escaped"))) << name;
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escaped_abs"))) << name;
        QFile::remove(path("evil.zip"));
    }
    // Dots inside a name are not parent references.
    ASSERT_TRUE(writeZip(path("dots.zip"), {{"a..b/..c", "x"}, {"./d", "y"}}));
    QDir().mkpath(path("dots"));
    EXPECT_EQ(CGlobal::unzipComponent(path("dots.zip"), path("dots")), 0);
    // The ./ before d is dropped, while a..b and ..c stay as ordinary names.
    EXPECT_EQ(tree("dots"), (QStringList{"a..b", "a..b/..c", "d"}));
}

TEST_F(ZipTest, DamagedAndUnusualArchives)
{
    LogCapture log;
    EXPECT_EQ(CGlobal::unzipComponent(path("missing.zip"), path("out")), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unable to open the zip file ") + path("missing.zip")));

    writeFile(path("text.zip"), "this is not an archive");
    EXPECT_EQ(CGlobal::unzipComponent(path("text.zip"), path("out")), 1);

    // minizip does not open an archive without entries.
    ASSERT_TRUE(writeZip(path("empty.zip"), {}));
    EXPECT_EQ(CGlobal::unzipComponent(path("empty.zip"), path("out")), 1);

    // A stored entry whose bytes were changed fails its check.
    ASSERT_TRUE(writeZip(path("stored.zip"), {{"f.txt", "original content"}}, false));
    QByteArray bytes = readFile(path("stored.zip"));
    // The text can be found because false as the last argument of writeZip stores the bytes
    // uncompressed.
    const int at = bytes.indexOf("original");
    ASSERT_GT(at, 0);
    // The length stays the same, so only the checksum can show the change.
    bytes[at] = 'X';
    writeFile(path("crc.zip"), bytes);
    QDir().mkpath(path("crc"));
    EXPECT_EQ(CGlobal::unzipComponent(path("crc.zip"), path("crc")), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("is damaged")));

    // Cut short inside the compressed data.
    ASSERT_TRUE(writeZip(path("big.zip"), {{"big.bin", QByteArray(300000, 'q')}, {"second", "2"}}));
    QByteArray cut = readFile(path("big.zip"));
    // A zip file keeps its central directory at the end, so the half that is kept lacks it as
    // well.
    writeFile(path("cut.zip"), cut.left(cut.size() / 2));
    QDir().mkpath(path("cut"));
    EXPECT_EQ(CGlobal::unzipComponent(path("cut.zip"), path("cut")), 1);

    // Names of 256 bytes or more are not cut to fit.
    ASSERT_TRUE(writeZip(path("long.zip"), {{QByteArray(300, 'n'), "x"}}));
    QDir().mkpath(path("long"));
    EXPECT_EQ(CGlobal::unzipComponent(path("long.zip"), path("long")), 1);
    EXPECT_TRUE(tree("long").isEmpty());
    ASSERT_TRUE(writeZip(path("max.zip"), {{QByteArray(255, 'n'), "x"}}));
    // 255 bytes is also the usual limit for one file name on Linux, so this is the longest name
    // that can be both read and created.
    EXPECT_EQ(CGlobal::unzipComponent(path("max.zip"), path("long")), 0);
}

TEST_F(ZipTest, UnwritableTargetIsReported)
{
    LogCapture log;
    ASSERT_TRUE(writeZip(path("a.zip"), {{"file", "x"}}));
    // A plain file in the target's place stops root as well, which a read-only folder would not.
    writeFile(path("plain"), "a file, not a folder");
    EXPECT_EQ(CGlobal::unzipComponent(path("a.zip"), path("plain")), 1);
    // Both messages are expected: after the folder fails, opening the file is still tried and
    // reported.
    EXPECT_TRUE(log.records().contains(QStringLiteral("Failed to create directory with absolute path ")));
    EXPECT_TRUE(log.records().contains(QStringLiteral("Failed to open ") + path("plain/file") + QStringLiteral(" for writing")));
}

} // namespace

/*
 * Checks which working folder CGlobal::setTempDir makes, accepts or refuses, and what
 * CGlobal::setDatabase then builds below it. setTempDir has to run first, because the database
 * goes into the folder it has set. The tests work on fixed absolute paths and on the static folder
 * members of CGlobal, and do not restore them at the end, so a test such as
 * BaseFolderIsUsedWithMissingParents holds only on untouched paths and in a fresh process. Results
 * are read from the file system, from captured standard output and from the captured log.
 */
#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CRegisterHelper.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One stored class, as the agent has one, so that the set-up has a table to make.
class TStoredRecord : public CHIntent
{
public:
    // This name, the one given to the registration below and the table name looked for in
    // VersionFolderPoolFileAndDatabaseLog are the same text and have to change together.
    TStoredRecord() : CHIntent(QStringLiteral("TStoredRecord"))
    {
        amm("label", QString());
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new TStoredRecord(*this); }
    CHIntent* instance() const override { return new TStoredRecord(); }
};
// An object at namespace scope, so the class is registered before the first test calls
// setDatabase.
CRegisterHelper<TStoredRecord> g_registerStoredRecord("TStoredRecord");

// Opens the file read only, so that looking for tables cannot itself create a database. A file
// that is missing or cannot be read gives an empty list.
QStringList tablesOf(const QString& file)
{
    QStringList names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
        // st stays null if the statement could not be prepared; the loop is then skipped, and
        // sqlite3_finalize accepts null.
        while (st && sqlite3_step(st) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    // Stands outside the if because sqlite3_open_v2 usually hands back a handle even when it
    // fails, and that handle has to be closed too.
    sqlite3_close(db);
    return names;
}

const QString kVob = QStringLiteral("/var/tmp/vob");

// lstat reads a link itself and not its target, so a planted link is compared with itself before
// and after. The mask keeps the sticky bit: a folder made with 1777 gives 01777. A path that
// cannot be read gives 0.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WorkingFolder, FreshFolderIsCreatedForRootAlone)
{
    // With the umask cleared, nothing outside narrows the mode, so the 0700 checked below has to
    // come from setTempDir itself.
    const mode_t old = umask(0);
    testing::internal::CaptureStdout();
    const bool made = CGlobal::setTempDir(QString());
    const std::string out = testing::internal::GetCapturedStdout();
    // Put back before the first ASSERT, which could leave the test early with a umask of 0 still
    // in force.
    umask(old);

    ASSERT_TRUE(made) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(modeOf(kVob), 0700u);
    EXPECT_EQ(CGlobal::g_engineTmpDir.path(), kVob);
    EXPECT_EQ(CGlobal::g_tmpDir.path(), kVob);
    EXPECT_EQ(CGlobal::g_oldYXVOBDir.path(), "/opt/yx/yxvob");

    // A later run accepts the folder it made.
    EXPECT_TRUE(CGlobal::setTempDir(QString()));
}

TEST(WorkingFolder, UnsafeFoldersAreRefused)
{
    // chown needs root, and the folders planted for the two mode cases have to belong to root, so
    // that the mode is all that is wrong with them.
    ASSERT_EQ(geteuid(), 0u);
    const struct
    {
        const char* name;
        const char* shell; // plants /var/tmp/vob
        const char* why;
    } cases[] = {
        {"planted link", "mkdir -m 700 /tmp/elsewhere && ln -s /tmp/elsewhere /var/tmp/vob", "symbolic link"},
        {"link to a file", "touch /tmp/f && ln -s /tmp/f /var/tmp/vob", "symbolic link"},
        {"wrong owner", "mkdir -m 700 /var/tmp/vob && chown 1000:1000 /var/tmp/vob", "not owned by root"},
        {"group writable", "mkdir -m 770 /var/tmp/vob", "writable by group or others"},
        {"world writable", "mkdir -m 1777 /var/tmp/vob", "writable by group or others"},
        {"plain file", "touch /var/tmp/vob", "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the case before would make mkdir fail, or make ln put its link inside an
        // existing folder.
        ASSERT_EQ(system("rm -rf /var/tmp/vob /tmp/elsewhere /tmp/f"), 0);
        ASSERT_EQ(system(c.shell), 0);
        const mode_t before = modeOf(kVob);

        testing::internal::CaptureStdout();
        EXPECT_FALSE(CGlobal::setTempDir(QString()));
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(out.contains(QStringLiteral("ERROR :: The VOB directory /var/tmp/vob is refused: it "))) << qPrintable(out);
        EXPECT_TRUE(out.contains(QString::fromLatin1(c.why))) << qPrintable(out);
        EXPECT_TRUE(out.endsWith(QStringLiteral("ERROR :: Not able to create the VOB directory in /var/tmp\n\n")))
            << qPrintable(out);
        // Nothing is repaired or entered.
        EXPECT_EQ(modeOf(kVob), before);
        // Only the planted link case creates this folder; a path that does not exist counts as
        // empty.
        EXPECT_TRUE(QDir(QStringLiteral("/tmp/elsewhere")).isEmpty());
        // Nor may the database land in or beside it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CGlobal::setDatabase(), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/tmp/2_4_0_0")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/elsewhere/2_4_0_0")));
    }
}

TEST(WorkingFolder, BaseFolderIsUsedWithMissingParents)
{
    EXPECT_TRUE(CGlobal::setTempDir(QStringLiteral("/opt/base/deep")));
    EXPECT_EQ(CGlobal::g_engineTmpDir.path(), "/opt/base/deep/vob");
    EXPECT_EQ(modeOf(QStringLiteral("/opt/base/deep/vob")), 0700u);
    EXPECT_FALSE(QFileInfo::exists(kVob));
    // Only the default folder sets these.
    EXPECT_EQ(CGlobal::g_oldYXVOBDir.path(), ".");
    // A QDir built without a path reports ".", so this value shows that the member was not
    // assigned.
    EXPECT_EQ(CGlobal::g_tmpDir.path(), ".");
}

TEST(WorkingFolder, RefusedBaseFallsBackToDefault)
{
    // The base itself is acceptable; it is the existing vob folder below it, open to everyone,
    // that gets refused. mkdir -m sets 777 whatever the umask is.
    ASSERT_EQ(system("mkdir -p /opt/base && mkdir -m 777 /opt/base/vob"), 0);
    testing::internal::CaptureStdout();
    // True means that some working folder is in use, not that it is the requested one;
    // g_engineTmpDir tells which.
    EXPECT_TRUE(CGlobal::setTempDir(QStringLiteral("/opt/base")));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(QStringLiteral("ERROR :: Not able to create the VOB directory in /opt/base\n")))
        << qPrintable(out);
    EXPECT_EQ(CGlobal::g_engineTmpDir.path(), kVob);
    EXPECT_EQ(modeOf(kVob), 0700u);
}

TEST(Database, VersionFolderPoolFileAndDatabaseLog)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    LogCapture capture;
    EXPECT_EQ(CGlobal::setDatabase(), 0);
    EXPECT_TRUE(QFileInfo(QStringLiteral("/var/tmp/vob/2_4_0_0")).isDir());
    EXPECT_EQ(CDBConnectionPool::getInstance()->getFileName(), "/var/tmp/vob/2_4_0_0/vob.pdb");
    EXPECT_TRUE(tablesOf(QStringLiteral("/var/tmp/vob/2_4_0_0/vob.pdb")).contains(QStringLiteral("TStoredRecord")));
    QFile log(QStringLiteral("/var/tmp/vob/database.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("*          Database Log "));
    EXPECT_TRUE(capture.records().isEmpty());
}

TEST(Database, VersionFolderThatCannotBeMadeIsReported)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    // A plain file under this name stops the folder from being made even for root, whom permission
    // bits would not stop.
    ASSERT_EQ(system("touch /var/tmp/vob/2_4_0_0"), 0);
    LogCapture capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CGlobal::setDatabase(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const QString message =
        QStringLiteral("Failed to the create the database version folder 2_4_0_0 in directory /var/tmp/vob");
    EXPECT_EQ(out, message.toStdString() + "\n");
    // The same message goes to standard output and to the log, and the log holds no second one.
    EXPECT_EQ(capture.messages(), QStringList{message});
    EXPECT_TRUE(capture.records().startsWith(QStringLiteral("[ERROR] :: ")));
}

} // namespace

#include "CGlobal.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(StagingFolder, PreparedFolderIsMadeForRootAloneAndTheDefaultPasses)
{
    LogCapture log;
    ASSERT_FALSE(QFileInfo::exists("/tmp/vob"));
    EXPECT_TRUE(CGlobal::prepareStagingFolder("/tmp/vob/stagingdirectory"));
    EXPECT_EQ(modeOf("/tmp/vob"), 0700u);
    EXPECT_EQ(modeOf("/tmp/vob/stagingdirectory"), 0700u);
    EXPECT_EQ(CGlobal::checkStagingFolder("/tmp/vob/stagingdirectory"), QString());
    EXPECT_EQ(CGlobal::checkStagingFolder("/tmp/vob/stagingdirectory/"), QString());
    // An existing folder is checked, never changed.
    ASSERT_EQ(::chmod("/tmp/vob/stagingdirectory", 0750), 0);
    EXPECT_TRUE(CGlobal::prepareStagingFolder("/tmp/vob/stagingdirectory"));
    EXPECT_EQ(modeOf("/tmp/vob/stagingdirectory"), 0750u);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(StagingFolder, RefusalsNameTheFolderAndTheReason)
{
    ASSERT_TRUE(QDir().mkpath("/srv/stage/ok"));
    ASSERT_TRUE(QDir().mkpath("/srv/stage/groupw"));
    ASSERT_EQ(::chmod("/srv/stage/groupw", 0770), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/stage/otherw"));
    ASSERT_EQ(::chmod("/srv/stage/otherw", 0702), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/stage/owned"));
    ASSERT_EQ(::chown("/srv/stage/owned", 1000, 1000), 0);
    ASSERT_TRUE(QFile::link("/srv/stage/ok", "/srv/stage/link"));
    ASSERT_TRUE(QDir().mkpath("/srv/open/inner"));
    ASSERT_EQ(::chmod("/srv/open", 0777), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/group/inner"));
    ASSERT_EQ(::chmod("/srv/group", 0775), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/user/inner"));
    ASSERT_EQ(::chown("/srv/user", 1000, 1000), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/sticky/inner"));
    ASSERT_EQ(::chmod("/srv/sticky", 01777), 0);
    QFile file("/srv/stage/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const struct
    {
        QString path;
        QString why; // empty: accepted
    } cases[] = {
        {"/srv/stage/ok", ""},
        {"/srv/sticky/inner", ""}, // a sticky folder above keeps others from swapping it
        {"", "the path is empty"},
        {"srv/stage/ok", "the path is not absolute"},
        {"/srv/stage/../stage/ok", "the path holds \"..\""},
        {"/srv/stage/./ok", "the path is not in canonical form"},
        {"/srv//stage/ok", "the path is not in canonical form"},
        {"/", "it is a system folder"},
        {"/tmp", "it is a system folder"},
        {"/var/tmp", "it is a system folder"},
        {"/etc/stage", "it lies in a system folder"},
        {"/usr/local/stage", "it lies in a system folder"},
        {"/opt/vob/bin", "it lies in a system folder"},
        {"/srv/stage/link", "it is a symbolic link"},
        {"/srv/stage/link/", "it is a symbolic link"},
        {"/srv/stage/file", "it is not a folder"},
        {"/srv/stage/owned", "it is not owned by root"},
        {"/srv/stage/groupw", "it is writable by group or others"},
        {"/srv/stage/otherw", "it is writable by group or others"},
        {"/srv/open/inner", "the folder /srv/open above it is writable by group or others"},
        {"/srv/group/inner", "the folder /srv/group above it is writable by group or others"},
        {"/srv/user/inner", "the folder /srv/user above it is not owned by root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString why = CGlobal::checkStagingFolder(c.path);
        EXPECT_EQ(why, c.why);
        LogCapture log;
        EXPECT_EQ(CGlobal::prepareStagingFolder(c.path), c.why.isEmpty());
        if (!c.why.isEmpty()) {
            // The log wraps at 100 characters, where a blank may go.
            EXPECT_EQ(log.messages().join("|").remove('\n').remove(' '),
                      QStringLiteral("The staging folder %1 is refused: %2").arg(c.path, c.why).remove(' '));
        }
    }
    // A link above the folder is refused too.
    ASSERT_TRUE(QDir().mkpath("/srv/stage/ok/deeper"));
    EXPECT_EQ(CGlobal::checkStagingFolder("/srv/stage/link/deeper"), "a folder above it is a symbolic link");
    EXPECT_TRUE(CGlobal::checkStagingFolder("/srv/stage/missing").startsWith("it cannot be examined"));
    // Nothing is made below a refused folder.
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/open/inner/new"));
    EXPECT_FALSE(QFileInfo::exists("/srv/open/inner/new"));
}

} // namespace

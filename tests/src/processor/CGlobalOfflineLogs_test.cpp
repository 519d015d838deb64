#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class OfflineLogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir.setPath(m_dir.path());
    }
    void TearDown() override { CGlobal::g_engineTmpDir = m_saved; }

    QString lockFile() const { return m_dir.filePath(QStringLiteral("moxrest.lock")); }

    QTemporaryDir m_dir;
    QDir m_saved;
};

TEST_F(OfflineLogsTest, NothingHappensWithoutTheOfflineFlag)
{
    LogCapture capture;
    CGlobal::writeLogsToBlobForOffline(QStringLiteral("/opt/vob/bin"), false, true);
    EXPECT_TRUE(capture.records().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(lockFile()));
}

TEST_F(OfflineLogsTest, HandOverBuildsTheClientAndReportsTheFailedGathering)
{
    LogCapture capture;
    CGlobal::writeLogsToBlobForOffline(QStringLiteral("/opt/vob/bin"), true, true);
    const QStringList messages = capture.messages();
    // No log-gathering script lies beside the test program.
    ASSERT_GE(messages.size(), 2) << capture.records().toStdString();
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()")));
    EXPECT_TRUE(capture.records().contains(QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist")));
    EXPECT_EQ(messages.last(), "Unable to gatherlogs");
    EXPECT_TRUE(capture.records().contains(QStringLiteral("[ERROR] :: ")));

    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(lockFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(OfflineLogsTest, AdapterWithoutWorkingFolderOrWithUnopenableLockOnlyLogs)
{
    LogCapture capture;
    CGlobal::g_engineTmpDir = QDir();
    {
        CHOXAdapter adapter(QString(), true, true);
    }
    CGlobal::g_engineTmpDir.setPath(m_dir.path());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("moxrest.lock"))); // a folder cannot be opened read-write
    {
        CHOXAdapter adapter(QString(), true, false);
    }
    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("Unable to get temp path"),
                                               QStringLiteral("Unable to create %1 file").arg(lockFile())}));
}

} // namespace

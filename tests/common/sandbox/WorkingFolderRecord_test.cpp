// A record of the working folder: written whole through a rename, read only from root's own private file.
#include "CGlobal.h"
#include "CWorkingFolderRecord.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWork = QStringLiteral("/var/tmp/vob");
const QString kRecord = QStringLiteral("/var/tmp/vob/test_record.dat");
const QString kTarget = QStringLiteral("/var/tmp/record-target");

class WorkingFolderRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(kWork).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kWork));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath(kWork);
        QFile::remove(kTarget);
    }
    CWorkingFolderRecord m_record{QStringLiteral("test_record.dat")};
};

TEST_F(WorkingFolderRecord, WrittenPrivateReplacedWholeAndRemoved)
{
    QString text;
    EXPECT_FALSE(m_record.read(text)) << "none yet";
    ASSERT_TRUE(m_record.write(QStringLiteral("autoVerify")));
    struct stat st {};
    ASSERT_EQ(::lstat("/var/tmp/vob/test_record.dat", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_TRUE(m_record.read(text));
    EXPECT_EQ(text, QStringLiteral("autoVerify"));

    // A megabyte value comes back whole; a link planted at the name is replaced, its target untouched.
    const QString large(1 << 20, QLatin1Char('v'));
    writeFile(kTarget, "target\n");
    QFile::remove(kRecord);
    ASSERT_EQ(::symlink("/var/tmp/record-target", "/var/tmp/vob/test_record.dat"), 0);
    ASSERT_TRUE(m_record.write(large));
    ASSERT_TRUE(m_record.read(text));
    EXPECT_EQ(text, large);
    QFile target(kTarget);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("target\n"));
    // Nothing of the fresh file is left beside it.
    EXPECT_EQ(QDir(kWork).entryList(QDir::Files | QDir::System), QStringList{"test_record.dat"});

    m_record.remove();
    EXPECT_FALSE(QFile::exists(kRecord));
    m_record.remove(); // gone already: nothing to report
    EXPECT_FALSE(m_record.read(text));
}

// Only root's own regular file that nobody else may use is a record; whatever
// else lies at the name reads as none, at once, and stays as it was.
TEST_F(WorkingFolderRecord, OnlyRootsPrivateRegularFileIsRead)
{
    const struct
    {
        const char* name;
        mode_t mode;
        uid_t owner;
        int kind; // 0 file, 1 link to a private file, 2 FIFO, 3 folder
        bool read;
    } cases[] = {
        {"root's 0600", 0600, 0, 0, true},
        {"root's 0400", 0400, 0, 0, true},
        {"group may read", 0640, 0, 0, false},
        {"others may write", 0602, 0, 0, false},
        {"another user's 0600", 0600, 65534, 0, false},
        {"link to root's 0600", 0600, 0, 1, false},
        {"FIFO", 0600, 0, 2, false},
        {"folder", 0700, 0, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QByteArray path = QFile::encodeName(kRecord);
        if (c.kind == 0) {
            writeFile(kRecord, "kept");
            ASSERT_EQ(::chown(path.constData(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        } else if (c.kind == 1) {
            writeFile(kTarget, "kept");
            ASSERT_EQ(::chmod("/var/tmp/record-target", 0600), 0);
            ASSERT_EQ(::symlink("/var/tmp/record-target", path.constData()), 0);
        } else if (c.kind == 2) {
            ASSERT_EQ(::mkfifo(path.constData(), c.mode), 0);
        } else {
            ASSERT_EQ(::mkdir(path.constData(), c.mode), 0);
        }
        QString text;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(m_record.read(text), c.read);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "not waited on";
        EXPECT_EQ(text, c.read ? QStringLiteral("kept") : QString());
        struct stat st {};
        EXPECT_EQ(::lstat(path.constData(), &st), 0) << "left where it lies";
    }
}

// A working folder that others may write takes no record.
TEST_F(WorkingFolderRecord, NotWrittenIntoAFolderOthersMayWrite)
{
    ASSERT_EQ(::chmod("/var/tmp/vob", 0777), 0);
    EXPECT_FALSE(m_record.write(QStringLiteral("autoVerify")));
    EXPECT_FALSE(QFile::exists(kRecord));
    ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
}

} // namespace

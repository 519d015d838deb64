// A user who is not root toggles a link of their own where the default
// staging folder's parent belongs (/tmp/vob, absent on a fresh host) while
// root checks or makes the folder: nothing may be accepted through the link.
#include "CGlobal.h"
#include "LinkToggler.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough rounds for today's race to show many times over; bounded by rounds,
// never by the clock.
const int kRounds = 10000;
const QString kStaging = QStringLiteral("/tmp/vob/stagingdirectory");

// A fresh host's /tmp: anyone may make entries, only their owner remove them.
void stickyTmp()
{
    ASSERT_EQ(::chmod("/tmp", 01777), 0);
    ASSERT_FALSE(QFileInfo::exists("/tmp/vob"));
}

bool isRootsFolder(const char* path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

void report(const char* use, int accepted, int steered, const LinkToggler& toggler)
{
    std::cout << use << ": " << accepted << " accepted, " << steered << " steered in " << kRounds
              << " rounds (the user's link made " << toggler.toggles() << " times)" << std::endl;
}

// A root folder elsewhere, which the link would make the staging folder.
TEST(StagingFolderRace, CheckOfAnExistingFolderNeverPassesThroughTheUsersLink)
{
    stickyTmp();
    ASSERT_TRUE(QDir().mkpath("/srv/victim/stagingdirectory"));
    ASSERT_EQ(::chmod("/srv/victim/stagingdirectory", 0700), 0);
    LogCapture log;
    LinkToggler toggler("/srv/victim", "/tmp/vob");
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round)
        if (CGlobal::checkStagingFolder(kStaging).isEmpty())
            ++accepted;
    ASSERT_TRUE(toggler.running());
    toggler.stop();
    report("check", accepted, accepted, toggler);
    EXPECT_GT(toggler.toggles(), 0);
    EXPECT_EQ(accepted, 0);
}

// The user's own folder, where root would make its folder and then copy into it.
TEST(StagingFolderRace, MakingTheFolderNeverMakesOrAcceptsItThroughTheUsersLink)
{
    stickyTmp();
    ASSERT_TRUE(QDir().mkpath("/srv/user"));
    ASSERT_EQ(::chown("/srv/user", 65534, 65534), 0);
    LogCapture log;
    LinkToggler toggler("/srv/user", "/tmp/vob");
    int accepted = 0;
    int steered = 0;
    int madeThere = 0;
    for (int round = 0; round < kRounds; ++round) {
        bool wrong = false;
        if (CGlobal::prepareStagingFolder(kStaging)) {
            ++accepted;
            // The use that follows: a file copied in by the folder's name.
            QFile copied(kStaging + "/copied");
            wrong = !copied.open(QIODevice::WriteOnly) || !isRootsFolder("/tmp/vob") ||
                    QFileInfo::exists("/srv/user/stagingdirectory/copied");
        }
        if (QFileInfo::exists("/srv/user/stagingdirectory")) {
            ++madeThere;
            QDir("/srv/user/stagingdirectory").removeRecursively();
        }
        steered += wrong;
        // Root's own /tmp/vob, which the user can no longer touch, goes for the next round.
        if (isRootsFolder("/tmp/vob")) {
            ASSERT_TRUE(QDir("/tmp/vob").removeRecursively());
        }
    }
    ASSERT_TRUE(toggler.running());
    toggler.stop();
    report("make", accepted, steered, toggler);
    std::cout << "make: a folder made in the user's folder in " << madeThere << " rounds" << std::endl;
    EXPECT_GT(toggler.toggles(), 0);
    EXPECT_EQ(steered, 0);
    EXPECT_EQ(madeThere, 0);
}

} // namespace

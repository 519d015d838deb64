// The staged-tree check before the deployment manager runs, while a user who
// is not root toggles a link of their own where the staging folder's parent
// belongs (/tmp/vob) to a root tree of their choosing.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXRYXAdapter.h"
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

TEST(StagedTreeRace, NoTreeIsAcceptedThroughAUsersLinkAboveTheStagingFolder)
{
    const int rounds = 10000;
    ASSERT_EQ(::chmod("/tmp", 01777), 0);
    ASSERT_FALSE(QFileInfo::exists("/tmp/vob"));
    // A complete tree, which passes where it lies.
    const QString tree = QStringLiteral("/srv/victim/stagingdirectory");
    ASSERT_TRUE(QDir().mkpath(tree + "/x64"));
    for (const char* name : {"/x64/ryx_bin_x64", "/gatherlogs.sh"}) {
        QFile file(tree + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    LogCapture log;
    CHOXAdapter adapter(QString(), false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(CYXRYXAdapter(tree, tree, hox, adapter, false, true).checkStagedFiles(), QString());

    CYXRYXAdapter ryx(QStringLiteral("/tmp/vob/stagingdirectory"), tree, hox, adapter, false, true);
    LinkToggler toggler("/srv/victim", "/tmp/vob");
    int accepted = 0;
    for (int round = 0; round < rounds; ++round)
        accepted += ryx.checkStagedFiles().isEmpty();
    ASSERT_TRUE(toggler.running());
    toggler.stop();
    std::cout << "staged tree: " << accepted << " accepted in " << rounds << " rounds (the user's link made "
              << toggler.toggles() << " times)" << std::endl;
    EXPECT_GT(toggler.toggles(), 0);
    EXPECT_EQ(accepted, 0);
}

} // namespace

// CLEARMOXCREDS over a real credential store: the row and the key file go,
// and a second run has nothing to remove.
#include "CClearMOXCredsCommandExecutor.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

TEST(ClearCredentials, RemovesRowAndKeyFileThenHasNothingToRemove)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    ASSERT_EQ(0, CGlobal::setDatabase());
    ASSERT_EQ(0, CGlobal::setupCryptoLibraryFunctions());
    LogCapture log;
    FakeNamespaces ns;
    ns.doc("Settings")->amm("RequestStatus", "Idle");
    CHOXAdapter adapter(QString(), false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "kept-secret"));
    const QString key = QStringLiteral("/var/tmp/vob/2_4_0_0/vob_aes");
    ASSERT_TRUE(QFile::exists(key));

    struct Run {
        int result;
        const char* shown;
    };
    for (const Run& expected : {Run{0, "Removed Mox credentials from database.\n"},
                                Run{1, "Unable to remove Mox credentials from database.\n"}}) {
        CClearMOXCredsCommandExecutor clear(false, false, hox, adapter);
        testing::internal::CaptureStdout();
        EXPECT_EQ(clear.execute(), expected.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.shown);
        EXPECT_FALSE(QFile::exists(key));
        CHOXAdapter fresh(QString(), false, true);
        EXPECT_EQ(0, fresh.readMoxCredentials()) << "nothing left stored";
    }
}

} // namespace

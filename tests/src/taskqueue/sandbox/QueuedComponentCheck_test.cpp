// The task queue's update item against the simulated processor's repository: a
// downloaded component runs only when the verifier knows it.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CMOXQueuedUpdateExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "MoxsimControl.h"
#include "SecurityFixture.h"

#include <QJsonArray>

namespace {

using namespace securitytest;

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

// Gives each test an empty key marker file, a prepared staging folder and a simulated processor in
// a known preset. The tests then publish a component, synchronise and pass one queue item straight
// to the executor.
class QueuedComponentCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareAgentFolders();
        // Asserted before the staging folder is prepared below it, so a failure stops the test
        // here and not in a confusing place later.
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        writeFile("/opt/vob/.GPGimportkeys", "");
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        // The hook is global and replaces waiting with nothing. TearDown() takes it back, as it
        // would otherwise stay in force for other tests of the same process.
        CGlobal::setSleepHook([](int) {});
        // This member is static and outlives the adapter, so messages of an earlier test would
        // still be in it.
        CHOXAdapter::Moxmsgid.clear();
        Json::Value p(Json::objectValue);
        p["name"] = "ondemand-mode-83";
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", false);
    }
    void TearDown() override { CGlobal::setSleepHook(nullptr); }

    // Places a fixture in the repository under its name.
    void publish(const QString& fixture, const QString& name)
    {
        // The bytes travel as hex text because the request is JSON. Fixture and name are
        // independent, which lets a test offer the bytes of one component under the name of
        // another.
        Json::Value a(Json::objectValue);
        a["name"] = name.toStdString();
        a["hex"] = readFile(testbed("components/" + fixture)).toHex().toStdString();
        mox.require("repo_put", a);
    }

    // Builds the entry directly in the form the executor takes, a component nested in an entry, so
    // the tests need no queue in the simulator.
    static QSharedPointer<CHIntent> item(const QString& file)
    {
        QSharedPointer<CHIntent> component(new CHIntent());
        component->amm("filename", file);
        component->amm("executionparameters", "");
        component->amm("name", "Fixture NIC firmware");
        component->amm("version", "1.0");
        component->amm("configuration", "");
        component->amm("updatableby", QStringList{"RuntimeAgent"});
        QSharedPointer<CHIntent> entry(new CHIntent());
        entry->amm("component", component);
        return entry;
    }

    MoxsimControl mox;
};

// The third case decides whether the content is checked: the name is a listed one, but the bytes
// come from the unlisted fixture, and it must be refused like an unknown name.
TEST_F(QueuedComponentCheck, UnknownComponentIsRemovedAndNothingRuns)
{
    struct Case {
        const char* fixture;
        const char* name;
        bool known;
    } const cases[] = {
        {"listed/road_listed.zip", "road_listed.zip", true},
        {"unlisted/road_unlisted.zip", "road_unlisted.zip", false},
        // A listed name with other bytes.
        {"unlisted/road_unlisted.zip", "road_listed.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " as " + c.name);
        publish(c.fixture, c.name);
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        CHOXInterface hox(adapter, false);
        // Has to follow publish() and precede the executor, which works on what this call has
        // read.
        ASSERT_EQ(hox.syncFromHOX(true, false, false, false), 0);
        CMOXQueuedUpdateExecutor road(false, false, hox, adapter, {}, {},
                                      QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), false, false,
                                      QString());
        road.setStagingDirectory(kStaging);
        bool selfUpdate = false;
        LogCapture log;
        testing::internal::CaptureStdout();
        const RetCode result = road.applyUpdateQueueItem(item(c.name), selfUpdate);
        // Ends the capture before the first expectation, so that failure messages reach the real
        // console.
        const std::string shown = testing::internal::GetCapturedStdout();
        bool ok = false;
        const std::string messageId = road.body()->gh("Result", ok)->gs("MessageId", ok).toStdString();
        const bool deployed = shown.find("Deploying component (" + std::string(c.name)) != std::string::npos;
        if (c.known) {
            // For the known component only the refusal is ruled out and the start of the
            // deployment demanded; how the installation itself ends is left open.
            EXPECT_NE(messageId, "UpdateInvalidFile");
            EXPECT_TRUE(deployed) << shown;
        } else {
            EXPECT_EQ(result, 93);
            EXPECT_EQ(messageId, "UpdateInvalidFile");
            EXPECT_EQ(road.body()->gs("State", ok).toStdString(), "Exception");
            // The refusal also marks the whole run as failed, not just this item.
            EXPECT_TRUE(road.cumulativeFailure());
            EXPECT_FALSE(deployed) << shown;
            EXPECT_NE(shown.find("The component " + std::string(c.name) + " could not be verified; it is removed"),
                      std::string::npos)
                << shown;
            EXPECT_FALSE(QFileInfo::exists(kStaging + "/" + c.name));
        }
        // The next case may use the same file name, as road_listed.zip does, so nothing of this
        // one may remain.
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
    }
}

// Without a verifier nothing is known.
TEST_F(QueuedComponentCheck, NoVerifierRefuses)
{
    publish("listed/road_listed.zip", "road_listed.zip");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, false, false, false), 0);
    // The empty seventh argument is the verifier. The component is a listed one, so its refusal
    // can only come from the missing verifier.
    CMOXQueuedUpdateExecutor road(false, true, hox, adapter, {}, {}, {}, false, false, QString());
    road.setStagingDirectory(kStaging);
    bool selfUpdate = false;
    EXPECT_EQ(road.applyUpdateQueueItem(item("road_listed.zip"), selfUpdate), 93);
    bool ok = false;
    EXPECT_EQ(road.body()->gh("Result", ok)->gs("MessageId", ok).toStdString(), "UpdateInvalidFile");
    EXPECT_FALSE(QFileInfo::exists(kStaging + "/road_listed.zip"));
}

} // namespace

// The namespace cache over a small Redfish tree: when namespaces load, what
// the getters answer, what the setters send, and what a refused write leaves.
#include "CHOXInterface.h"
#include "LogCapture.h"
#include "LogRecords.h"
#include "NamespaceFixture.h"

#include <stdexcept>

namespace {

class Cache : public NamespaceFixture
{
protected:
    void SetUp() override
    {
        NamespaceFixture::SetUp();
        placeAgentNamespaces();
        tree.put(kOs, R"({"InstallState":{"State":"Uninitialized"},"BaselineUri":""})");
        tree.put(kXJ, R"({"TaskSettings":[]})");
        tree.put(kQueue, R"({"Members":[],"Members@odata.count":0})");
        hox.reset(new CHOXInterface(*adapter, false));
    }
    void TearDown() override
    {
        hox.reset();
        NamespaceFixture::TearDown();
    }

    // The text of the exception a call throws; empty when none.
    template <typename F>
    static std::string thrown(F call)
    {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return std::string();
    }

    std::unique_ptr<CHOXInterface> hox;
};

TEST_F(Cache, EachNamespaceLoadsOnceAndTheQueueOnEveryAccess)
{
    const struct
    {
        const char* ns;
        const char* member;
        const char* uri;
        std::size_t gets; // after three reads
    } cases[] = {
        {"YXVOB", "Mode", kAgent, 1},
        {"Settings", "RequestStatus", kSettings, 1},
        {"SystemInventory", "Devices", kInventory, 1},
        {"YxServerSettings", "BaselineUri", kOs, 1},
        {"xjtasksettings", "TaskSettings", kXJ, 1},
        {"tasksettings", "TaskSettings", kTasks, 1},
        {"updatetaskqueue", "Members", kQueue, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        tree.sent.clear();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(hox->hasMember(c.ns, c.member));
        EXPECT_EQ(tree.count("GET", c.uri), c.gets);
    }
    // Only the four that unInitialize clears are read again.
    for (const char* ns : {"YXVOB", "Settings", "SystemInventory", "YxServerSettings", "xjtasksettings",
                           "tasksettings"})
        hox->unInitialize(ns);
    tree.sent.clear();
    for (const auto& c : cases)
        hox->hasMember(c.ns, c.member);
    EXPECT_EQ(tree.count("GET"), 5u) << "agent, settings, inventory, appliance settings, queue";
    EXPECT_EQ(tree.count("GET", kXJ), 0u);
    EXPECT_EQ(tree.count("GET", kTasks), 0u);
}

TEST_F(Cache, NoContentPutsTheDefaultsOfTheAgentNamespacesButNotOfTaskSettings)
{
    tree.empty(kAgent);
    tree.empty(kSettings);
    tree.empty(kInventory);
    EXPECT_EQ(hox->getString("YXVOB", "Mode"), "ondemand");
    EXPECT_EQ(hox->getString("YXVOB", "ServiceVersion"), "2.4.0.0");
    EXPECT_EQ(hox->getString("Settings", "RequestStatus"), "Idle");
    EXPECT_TRUE(hox->hasMember("SystemInventory", "@odata.id"));
    EXPECT_EQ(tree.count("PUT", kAgent), 1u);
    EXPECT_EQ(tree.count("PUT", kSettings), 1u);
    EXPECT_EQ(tree.count("PUT", kInventory), 1u);
    EXPECT_EQ(tree.doc(kInventory)["@odata.id"].asString(), "/redfish/v1/Systems/1/yxvob/systeminventory/");

    // The task settings take no defaults: no content is a failed load. The
    // first load copies the appliance's list in first, so make it fail too.
    tree.put(kXJ, R"({"Other":1})");
    tree.empty(kTasks);
    EXPECT_FALSE(thrown([&] { hox->hasMember("tasksettings", "TaskSettings"); }).empty());
}

TEST_F(Cache, FailedLoadsOfAgentNamespacesThrowAndAreTriedAgain)
{
    for (const char* ns : {"YXVOB", "Settings", "SystemInventory"}) {
        SCOPED_TRACE(ns);
        const char* uri = std::string(ns) == "YXVOB" ? kAgent : std::string(ns) == "Settings" ? kSettings : kInventory;
        tree.fail("GET", uri, 500, 3);
        EXPECT_FALSE(thrown([&] { hox->hasMember(ns, "x"); }).empty());
        tree.sent.clear();
        EXPECT_EQ(thrown([&] { hox->hasMember(ns, "x"); }), "");
        EXPECT_EQ(tree.count("GET", uri), 1u);
    }
    // A defaults PUT that fails after no content also throws.
    hox->unInitialize("Settings");
    tree.empty(kSettings);
    tree.fail("PUT", kSettings, 500, 3);
    EXPECT_FALSE(thrown([&] { hox->getString("Settings", "RequestStatus"); }).empty());
}

TEST_F(Cache, ApplianceSettingsFailureCountsAsLoadedAndItsTaskSettingsAreTriedAgain)
{
    tree.fail("GET", kOs, 500, 3);
    EXPECT_EQ(hox->getString("YxServerSettings", "BaselineUri"), "");
    tree.sent.clear();
    EXPECT_EQ(thrown([&] { hox->getString("YxServerSettings", "BaselineUri"); }),
              "Type mismatch when reading field BaselineUri from Mox");
    EXPECT_TRUE(tree.sent.empty());
    hox->unInitialize("YxServerSettings");
    EXPECT_EQ(hox->getString("YxServerSettings", "BaselineUri"), "");
    EXPECT_EQ(tree.count("GET", kOs), 1u);

    tree.fail("GET", kXJ, 500, 3);
    EXPECT_TRUE(hox->getHIntentList("xjtasksettings", "TaskSettings").isEmpty());
    EXPECT_TRUE(hox->hasMember("xjtasksettings", "TaskSettings"));
    EXPECT_EQ(tree.count("GET", kXJ), 4u);
}

TEST_F(Cache, TypedGettersCheckTheMemberType)
{
    EXPECT_EQ(hox->getString("YXVOB", "Mode"), "AutoStage");
    EXPECT_EQ(hox->getInteger("YXVOB", "PollingIntervalInMinutes"), 30);
    EXPECT_FALSE(hox->getBool("YXVOB", "IsSelfUpdate"));
    const struct
    {
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {[&] { hox->getString("YXVOB", "IsSelfUpdate"); }, "Type mismatch when reading field IsSelfUpdate from Mox"},
        {[&] { hox->getString("YXVOB", "Absent"); }, "Type mismatch when reading field Absent from Mox"},
        {[&] { hox->getBool("YXVOB", "Mode"); }, "Type mismatch when reading field Mode from Mox"},
        {[&] { hox->getNumber("YXVOB", "PollingIntervalInMinutes"); },
         "Type mismatch when reading field PollingIntervalInMinutes from Mox"},
        {[&] { hox->getInteger("YXVOB", ""); }, "Field  is missing while reading from Mox"},
        {[&] { hox->getString("Unknown", "Mode"); }, "Type mismatch when reading field Mode from Mox"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown(c.call), c.text);
    EXPECT_TRUE(hox->getHIntent("Settings", "Absent").isNull());
    EXPECT_TRUE(hox->getHIntentList("Settings", "Absent").isEmpty());
    EXPECT_TRUE(hox->getStringList("Settings", "Absent").isEmpty());
    EXPECT_EQ(hox->getYXVOBProviderType(), "#VOB.v2_4_0.VOB");
    tree.put(kAgent, R"({"Mode":"AutoStage","PollingIntervalInMinutes":30,"StagingDirectory":"/s",)"
                     R"("OperationRequestor":"OS Administrator"})");
    hox->unInitialize("YXVOB");
    EXPECT_EQ(hox->getYXVOBProviderType(), "");
}

TEST_F(Cache, ReturnedObjectsAndDocumentsAreCopies)
{
    HSharedPtr schedule = hox->getHIntent("Settings", "Schedule");
    ASSERT_FALSE(schedule.isNull());
    schedule->amm("DateTime", QStringLiteral("changed"));
    HIntentList ids = hox->getHIntentList("Settings", "AdditionalMessageIDs");
    ASSERT_EQ(ids.size(), 10);
    ids[0]->amm("MessageID", QStringLiteral("changed"));
    CYXToolsSettingsNS whole = hox->getYXToolsSettingsNS();
    whole.amm("RequestStatus", QStringLiteral("changed"));
    bool ok = false;
    EXPECT_EQ(hox->getHIntent("Settings", "Schedule")->gs("DateTime", ok), "");
    EXPECT_EQ(hox->getHIntentList("Settings", "AdditionalMessageIDs")[0]->gs("MessageID", ok), "");
    EXPECT_EQ(hox->getString("Settings", "RequestStatus"), "Idle");

    // A copy of the interface has its own documents over the same adapter.
    CHOXInterface copy(*hox);
    EXPECT_EQ(copy.setString("Settings", "RequestStatus", "Staged"), 0);
    EXPECT_EQ(copy.getString("Settings", "RequestStatus"), "Staged");
    EXPECT_EQ(hox->getString("Settings", "RequestStatus"), "Idle");
}

TEST_F(Cache, SettersSendOnlyChangesAndTheRightWrite)
{
    hox->getString("YXVOB", "Mode");
    hox->getString("Settings", "RequestStatus");
    tree.sent.clear();
    EXPECT_EQ(hox->setString("YXVOB", "Mode", "AutoStage"), 0);
    EXPECT_EQ(hox->setString("YXVOB", "Absent", ""), 0);
    EXPECT_EQ(hox->setBool("YXVOB", "Absent", false), 0);
    EXPECT_EQ(hox->setInteger("YXVOB", "PollingIntervalInMinutes", 30), 0);
    EXPECT_EQ(hox->setString("updatetaskqueue", "Members", "x"), 0);
    EXPECT_EQ(hox->setString("Unknown", "Members", "x"), 0);
    EXPECT_EQ(tree.count("PATCH") + tree.count("PUT"), 0u);
    EXPECT_EQ(tree.count("GET", kQueue), 1u) << "the queue is read first";

    // The cached value counts, not the processor's.
    tree.put(kAgent, R"({"Mode":"OnDemand"})");
    EXPECT_EQ(hox->setString("YXVOB", "Mode", "AutoStage"), 0);
    EXPECT_EQ(tree.count("PATCH"), 0u);

    EXPECT_EQ(hox->setInteger("YXVOB", "YXRYXPID", 4711), 0);
    EXPECT_EQ(hox->getInteger("YXVOB", "YXRYXPID"), 4711);
    EXPECT_EQ(hox->setNumber("Settings", "Ratio", 0.5), 0);
    EXPECT_EQ(hox->getNumber("Settings", "Ratio"), 0.5);
    const auto patches = tree.of("PATCH");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].body, "{\"YXRYXPID\":4711}");
    EXPECT_EQ(patches[1].body, "{\"Ratio\":0.5}");

    // An object is always sent, also when it equals the cached one.
    tree.sent.clear();
    const HSharedPtr schedule = hox->getHIntent("Settings", "Schedule");
    EXPECT_EQ(hox->setHIntent("Settings", "Schedule", schedule), 0);
    EXPECT_EQ(hox->setHIntentList("Settings", "AdditionalMessageIDs",
                                  hox->getHIntentList("Settings", "AdditionalMessageIDs")),
              0);
    ASSERT_EQ(tree.count("PATCH", kSettings), 2u);
    EXPECT_EQ(tree.of("PATCH")[0].json().getMemberNames(), std::vector<std::string>{"Schedule"});

    // The inventory goes whole as a PUT, the appliance's task settings whole as a PATCH,
    // the agent's task settings as one member.
    tree.sent.clear();
    EXPECT_EQ(hox->setString("SystemInventory", "Scan", "done"), 0);
    EXPECT_EQ(hox->setString("xjtasksettings", "Note", "n"), 0);
    EXPECT_EQ(hox->setString("tasksettings", "Note", "t"), 0);
    ASSERT_EQ(tree.count("PUT", kInventory), 1u);
    EXPECT_EQ(tree.of("PUT")[0].json()["Devices"], Json::Value(Json::arrayValue));
    EXPECT_EQ(tree.of("PUT")[0].json()["Scan"].asString(), "done");
    ASSERT_EQ(tree.count("PATCH", kXJ), 1u);
    EXPECT_TRUE(tree.of("PATCH")[0].json().isMember("TaskSettings"));
    ASSERT_EQ(tree.count("PATCH", kTasks), 1u);
    EXPECT_EQ(tree.of("PATCH")[1].body, "{\"Note\":\"t\"}");
}

TEST_F(Cache, RefusedWriteLeavesTheCacheAsItWasSoTheSameSetIsSentAgain)
{
    EXPECT_EQ(hox->getString("Settings", "RequestStatus"), "Idle");
    tree.fail("PATCH", kSettings, 500, 3);
    EXPECT_EQ(hox->setString("Settings", "RequestStatus", "Staged"), 17);
    EXPECT_EQ(hox->getString("Settings", "RequestStatus"), "Idle");
    EXPECT_EQ(hox->setString("Settings", "RequestStatus", "Staged"), 0);
    EXPECT_EQ(tree.count("PATCH", kSettings), 4u);
    EXPECT_EQ(tree.doc(kSettings)["RequestStatus"].asString(), "Staged");

    // A member that was absent is absent again.
    tree.fail("PATCH", kSettings, 400, 3);
    EXPECT_EQ(hox->setBool("Settings", "NewFlag", true), 20);
    EXPECT_FALSE(hox->hasMember("Settings", "NewFlag"));
    tree.fail("PATCH", kSettings, 400, 3);
    EXPECT_NE(hox->setHIntent("Settings", "Schedule", HSharedPtr(new CHIntent())), 0);
    EXPECT_TRUE(hox->getHIntent("Settings", "Schedule")->hasMember("DateTime"));

    // A whole document is put back.
    tree.fail("PUT", kInventory, 500, 3);
    CYXToolsSystemInventoryNS inventory;
    inventory.amm("Scan", QStringLiteral("new"));
    EXPECT_EQ(hox->setYXToolsSystemInventoryNS(inventory), 17);
    EXPECT_FALSE(hox->hasMember("SystemInventory", "Scan"));
    EXPECT_TRUE(hox->hasMember("SystemInventory", "Devices"));
    CYXToolsNS invalid;
    EXPECT_EQ(hox->setYXToolsNS(invalid), 1);
    EXPECT_EQ(hox->getString("YXVOB", "Mode"), "AutoStage");

    // A value of another type than the member holds is not stored and not sent.
    tree.sent.clear();
    EXPECT_EQ(hox->setString("YXVOB", "IsSelfUpdate", "yes"), 1);
    EXPECT_TRUE(tree.sent.empty());
    EXPECT_FALSE(hox->getBool("YXVOB", "IsSelfUpdate"));
}

TEST_F(Cache, WholeDocumentSettersReplaceWithoutLoading)
{
    CYXToolsSettingsNS settings;
    ASSERT_EQ(adapter->getHIntentFromJSONFile(schema("VOBSettings_Bry10.json"), settings), 0);
    settings.amm("RequestStatus", QStringLiteral("Staged"));
    EXPECT_EQ(hox->setYXToolsSettingsNS(settings), 0);
    EXPECT_EQ(tree.count("GET"), 0u);
    EXPECT_EQ(tree.doc(kSettings)["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(hox->clearYXToolsSystemInventoryNS(), 0);
    EXPECT_EQ(tree.doc(kInventory).getMemberNames(), (std::vector<std::string>{"@odata.context", "@odata.id"}));
    CYXToolsSystemInventoryNS inventory;
    EXPECT_EQ(hox->getYXToolsSystemInventoryNS(inventory), 0);
    EXPECT_FALSE(inventory.hasMember("Devices")) << "the cache replaced, the namespace then loaded over it";
}

TEST_F(Cache, FirstTaskSettingsLoadCopiesTheApplianceList)
{
    tree.put(kTasks, R"({"TaskSettings":[{"Old":1}],"Extra":true})");
    EXPECT_TRUE(hox->getHIntentList("tasksettings", "TaskSettings").isEmpty());
    EXPECT_TRUE(tree.doc(kTasks)["TaskSettings"].isArray());
    EXPECT_EQ(tree.doc(kTasks)["TaskSettings"].size(), 0u);
    EXPECT_FALSE(tree.doc(kTasks).isMember("Extra"));

    // Without a list the appliance's document fails its checks: nothing is written.
    tree.put(kXJ, R"({"Other":1})");
    CHOXInterface fresh(*adapter, true);
    LogCapture log;
    tree.sent.clear();
    EXPECT_EQ(fresh.syncTaskSettingsFromXJ(), 1);
    EXPECT_GE(recordIndex(log, "[WARN]", "Invalid data found in yxserversetting/tasksettings"), 0);
    EXPECT_EQ(tree.count("PUT"), 0u);
}

} // namespace

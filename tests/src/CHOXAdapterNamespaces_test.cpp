// Namespace access over a small Redfish tree: URIs, readers and their results,
// validated writes and the defaults files.
#include "CMOXTaskQueueNS.h"
#include "COperatingSystemSettingsNS.h"
#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "LogCapture.h"
#include "LogRecords.h"
#include "NamespaceFixture.h"

namespace {

using Namespaces = NamespaceFixture;

const char kQueueDoc[] = R"({"Members":[],"Members@odata.count":0})";

TEST_F(Namespaces, NamespaceAndSubPathToUri)
{
    const struct
    {
        const char* ns;
        const char* sub;
        std::string uri;
    } cases[] = {
        {"", "", kAgent},
        {"settings", "", kSettings},
        {"systeminventory", "", kInventory},
        {"tasksettings", "", kTasks},
        {"yxserversettings", "", "/redfish/v1/systems/1/yxserversettings/"},
        {"yxserversettings", "firmwaredriverbaselinesettings", kOs},
        {"yxserversettings", "xjtasksettings", kXJ},
        {"yxserversettings", "XJTaskSettings", kXJ},
        {"yxserversettings", "other", "/redfish/v1/systems/1/yxserversettings/other/"},
        // Only a read knows the task queue.
        {"updatetaskqueue", "", "/redfish/v1/systems/1/yxvob/updatetaskqueue/"},
        // The appliance's root is named in lower case only.
        {"YxServerSettings", "", "/redfish/v1/systems/1/yxvob/YxServerSettings/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ns) + " " + c.sub);
        CHIntent body;
        body.amm("A", 1);
        tree.put(c.uri, "{}");
        tree.sent.clear();
        EXPECT_EQ(adapter->putPatch(&body, c.ns, "rawpatch", c.sub), 0);
        ASSERT_EQ(tree.sent.size(), 1u);
        EXPECT_EQ(tree.sent[0].method, "PATCH");
        EXPECT_EQ(tree.sent[0].path, c.uri);
        EXPECT_EQ(tree.sent[0].body, "{\"A\":1}");
    }
    tree.put(kQueue, kQueueDoc);
    tree.sent.clear();
    CHIntent out;
    EXPECT_EQ(adapter->get("updatetaskqueue", out, ""), 0);
    ASSERT_EQ(tree.sent.size(), 1u);
    EXPECT_EQ(tree.sent[0].path, std::string(kQueue));
}

TEST_F(Namespaces, ReadersPassZeroAndNineteenAndTurnOtherFailuresIntoOne)
{
    const char valid[] = R"({"Mode":"AutoDeploy","PollingIntervalInMinutes":30,"StagingDirectory":"/s",)"
                         R"("OperationRequestor":"YXLumet"})";
    const char invalid[] = R"({"Mode":"Sometimes","PollingIntervalInMinutes":30,"StagingDirectory":"/s",)"
                           R"("OperationRequestor":"YXLumet"})";
    const struct
    {
        const char* doc; // null: the status below answers
        int status;
        RetCode result;
    } cases[] = {
        {valid, 0, 0}, {invalid, 0, 1}, {"", 0, 19}, {nullptr, 500, 1}, {nullptr, 400, 1}, {nullptr, 412, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.doc ? c.doc : "") + " " + std::to_string(c.status));
        if (c.doc)
            c.doc[0] ? tree.put(kAgent, c.doc) : tree.empty(kAgent);
        else
            tree.fail("GET", kAgent, c.status, 3);
        LogCapture log;
        CYXToolsNS document;
        document.amm("Mode", QStringLiteral("before"));
        EXPECT_EQ(adapter->getYXToolsNS(document), c.result);
        bool ok = false;
        EXPECT_EQ(document.gs("Mode", ok), c.result == 0 ? "AutoDeploy" : "before");
        EXPECT_EQ(recordIndex(log, "[INFO]", "Failed to get data from vob name space") >= 0, c.result != 0);
    }
}

TEST_F(Namespaces, PlainReadersReturnCodesUnchangedAndTheApplianceTreeNeverRegisters)
{
    tree.fail("GET", kOs, 500, 3);
    COperatingSystemSettingsNS os;
    os.amm("Kept", true);
    EXPECT_EQ(adapter->getOperatingSystemSettingsNS(os), 17);
    EXPECT_TRUE(os.hasMember("Kept"));
    CXJTaskSettingsNS xj;
    EXPECT_EQ(adapter->getXJTaskSettingsNS(xj), 71); // absent
    tree.empty(kXJ);
    EXPECT_EQ(adapter->getXJTaskSettingsNS(xj), 19);
    EXPECT_EQ(tree.count("POST"), 0u);

    tree.put(kXJ, R"({"TaskSettings":[{"Name":"t"}]})");
    EXPECT_EQ(adapter->getXJTaskSettingsNS(xj), 0);
    EXPECT_EQ(xj.lcount("TaskSettings"), 1);
}

// A 404 on the task queue runs the registration as one on the agent's own
// namespaces does, whether or not the agent's root still answers, and the
// queue is read once more; the second answer stands.
TEST_F(Namespaces, TaskQueueMissingRunsTheRegistration)
{
    const struct
    {
        const char* what;
        bool agentRoot;  // the agent's root answers before the registration
        bool queueAfter; // the queue answers after it
        RetCode result;
    } cases[] = {
        {"root answers, queue stays missing", true, false, 71},
        {"root answers, queue comes", true, true, 0},
        {"root missing, queue comes", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.clear();
        adapter.reset(new CHOXAdapter(m_dir.filePath("bin"), false, true));
        if (c.agentRoot)
            placeAgentNamespaces();
        if (c.queueAfter) {
            tree.put(kQueue, kQueueDoc);
            tree.fail("GET", kQueue, 404, 3);
        }
        LogCapture log;
        CMOXTaskQueueNS queue;
        EXPECT_EQ(adapter->getMOXTaskQueueNS(queue), c.result);
        EXPECT_EQ(tree.count("POST", "/redfish/v1/Providers/"), 1u);
        EXPECT_EQ(tree.count("GET", kQueue), c.result == 0 ? 4u : 6u);
        EXPECT_EQ(recordIndex(log, "[INFO]", "Failed to get data from mox task queue name space") >= 0, c.result != 0);
        EXPECT_EQ(queue.hasMember("Members@odata.count"), c.result == 0);
    }
}

TEST_F(Namespaces, ValidatedPutsSendNothingForAnInvalidDocument)
{
    CYXToolsNS agent;
    agent.amm("Mode", QStringLiteral("Never"));
    LogCapture log;
    EXPECT_EQ(adapter->putYXToolsNS(agent), 1);
    EXPECT_TRUE(tree.sent.empty());
    EXPECT_GE(recordIndex(log, "[INFO]", "Failed to put into yxvob name space"), 0);
}

TEST_F(Namespaces, DefaultsWriterSetsStagingDirectoryAndVersionWhateverTheFileSays)
{
    writeSchema("VOB.json", R"({"Mode":"ondemand","PollingIntervalInMinutes":60,"OperationRequestor":"OS Administrator",)"
                            R"("StagingDirectory":7,"ServiceVersion":"1.0.0.0","Verify":"noVerify"})");
    CYXToolsNS document;
    EXPECT_EQ(adapter->initYXToolsNS(document), 0);
    ASSERT_EQ(tree.count("PUT", kAgent), 1u);
    const Json::Value sent = tree.of("PUT")[0].json();
    EXPECT_EQ(sent["StagingDirectory"].asString(), "/tmp/vob/stagingdirectory");
    EXPECT_EQ(sent["ServiceVersion"].asString(), "2.4.0.0");
    EXPECT_EQ(sent["Verify"].asString(), "noVerify");
    bool ok = false;
    EXPECT_EQ(document.gs("StagingDirectory", ok), "/tmp/vob/stagingdirectory") << "left filled for the caller";
}

TEST_F(Namespaces, DefaultsFileThatGivesNoDocumentSendsNothing)
{
    const struct
    {
        const char* name;
        const char* text; // null: no file
    } cases[] = {{"missing", nullptr}, {"empty", ""}, {"not JSON", "{\"Mode\":"}, {"empty object", "{}"},
                 {"array", "[1,2]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(schema("VOBSettings_Bry10.json"));
        if (c.text)
            writeSchema("VOBSettings_Bry10.json", c.text);
        LogCapture log;
        CYXToolsSettingsNS settings;
        EXPECT_EQ(adapter->initYXToolsSettingsNS(settings), 1);
        EXPECT_GE(recordIndex(log, "[INFO]", "Failed to read initial values from " + m_dir.filePath("bin/../schemas/VOBSettings_Bry10.json")),
                  0);
    }
    EXPECT_TRUE(tree.sent.empty());
}

TEST_F(Namespaces, ShippedDefaultsPassTheirChecksAndGoOut)
{
    CYXToolsNS agent;
    CYXToolsSettingsNS settings;
    CTaskSettingsNS tasks;
    EXPECT_EQ(adapter->initYXToolsNS(agent), 0);
    EXPECT_EQ(adapter->initYXToolsSettingsNS(settings), 0);
    EXPECT_EQ(adapter->initYXToolsTasksettingsNS(tasks), 0);
    EXPECT_EQ(tree.count("PUT", kAgent), 1u);
    EXPECT_EQ(tree.count("PUT", kSettings), 1u);
    EXPECT_EQ(tree.count("PUT", kTasks), 1u);
    EXPECT_TRUE(tree.doc(kTasks)["TaskSettings"].isArray());
}

} // namespace

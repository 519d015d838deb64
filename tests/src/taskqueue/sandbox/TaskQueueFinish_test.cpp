// The deploy-finish hand-over of direct task-queue mode: the new agent ends
// the entry of its own update from the installer's return code, against the
// simulated processor's task queue.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXTOOLSApplication.h"
#include "MoxsimControl.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QString kWork = QStringLiteral("/var/tmp/vob");

// Installed as the sleep hook in SetUp, so a pause asked for through the hook returns at once
// whatever its length.
void noSleep(int) {}

class TaskQueueFinish : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Json::Value preset(Json::objectValue);
        preset["name"] = "ondemand-mode-85";
        mox.require("preset", preset);
        mox.setKnob("redfish_require_session", false);
        ASSERT_TRUE(QDir().mkpath(kWork));
        // The mode is set on its own because mkpath leaves an existing folder's mode as it is. The
        // path is spelled out a second time here and has to stay equal to kWork.
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath(kWork);
        CGlobal::setSleepHook(noSleep);

        Json::Value entry(Json::objectValue);
        entry["State"] = "InProgress";
        entry["Command"] = "ApplyUpdate";
        entry["UpdatableBy"].append("RuntimeAgent");
        entry["Filename"] = "vob-tools.zip";
        entry["ResultLog"] = "!VOB!";
        Json::Value place(Json::objectValue);
        // Appending to the still absent "entries" member makes it an array, here with a single
        // entry.
        place["entries"].append(entry);
        mox.require("taskqueue_place", place);

        Json::Value members(Json::objectValue);
        members["namespace"] = "YXVOB";
        // Both members start out different from the false and 0 expected after a finish, so the
        // checks can tell a real clearing from a value that was never set.
        members["members"]["IsSelfUpdate"] = true;
        members["members"]["YXRYXPID"] = 4711;
        mox.require("agent_members", members);

        QDir().mkpath(QStringLiteral("/var/kwo"));
        QFile log(KWO_LOG_FILE);
        // Truncating leaves exactly one tagged line in the log, which the test later compares with
        // the whole ResultLog.
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        log.write((LOG_ENTRY_TAG + QStringLiteral("new agent in place\n")).toUtf8());
    }
    // The hook is static state of CGlobal and would otherwise stay in force after this test.
    void TearDown() override { CGlobal::setSleepHook(nullptr); }

    // Reads one member back from the simulated processor. The request names only the namespace
    // and, unlike the one in SetUp, carries no members to write.
    Json::Value agentMember(const char* name)
    {
        Json::Value a(Json::objectValue);
        a["namespace"] = "YXVOB";
        return mox.require("agent_members", a)["document"][name];
    }

    MoxsimControl mox;
};

// "93" is an installation that failed: reported as such, never as a success.
TEST_F(TaskQueueFinish, ReturnCodeDecidesTheEntrysEnd)
{
    const struct Row {
        const char* returnCode;
        const char* state;
        const char* messageId;
    } rows[] = {{"93", "Exception", "UpdateFailed"}, {"1", "Complete", "Success"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.returnCode);
        // The fixture is prepared again for each row, because the finish of the row before has
        // patched the entry and cleared the agent members. The second row again expects exactly
        // one patch.
        SetUp();
        CHOXAdapter adapter(QStringLiteral("/opt/vob/bin"), false, true);
        CHOXInterface hox(adapter, false);
        // The expected 0 is the same for both rows, even for "93": the outcome of the installation
        // shows in the patched entry, not in this result.
        EXPECT_EQ(CYXTOOLSApplication::deployFinishForTindra(true, hox, adapter, false, row.returnCode), 0);
        const Json::Value patches = mox.require("taskqueue_patches")["patches"];
        ASSERT_EQ(patches.size(), 1u);
        const Json::Value body = patches[0]["body"];
        EXPECT_EQ(body["State"].asString(), row.state);
        EXPECT_EQ(body["Result"]["MessageId"].asString(), row.messageId);
        // The entry was placed with "!VOB!" as its ResultLog, so a match shows that the finish
        // replaced it with the log's text.
        EXPECT_EQ(body["ResultLog"].asString(), (LOG_ENTRY_TAG + "new agent in place\n").toStdString());
        EXPECT_FALSE(agentMember("IsSelfUpdate").asBool());
        EXPECT_EQ(agentMember("YXRYXPID").asInt(), 0);
    }
}

// Without the task-queue mode nothing is built and nothing is written.
TEST_F(TaskQueueFinish, OutsideTaskQueueModeNothingRuns)
{
    CHOXAdapter adapter(QStringLiteral("/opt/vob/bin"), false, true);
    CHOXInterface hox(adapter, false);
    // The return code "1" would complete the entry in task-queue mode, so only the first argument
    // accounts for the different result and the missing patch.
    EXPECT_EQ(CYXTOOLSApplication::deployFinishForTindra(false, hox, adapter, false, "1"), 1);
    EXPECT_EQ(mox.require("taskqueue_patches")["patches"].size(), 0u);
    EXPECT_TRUE(agentMember("IsSelfUpdate").asBool());
}

} // namespace

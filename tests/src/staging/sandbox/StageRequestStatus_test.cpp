// The stage command's request-state report against the simulated processor: what
// the schedule and failed-dependency rules make of a state, as the processor holds it.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CStageCommandExecutor.h"
#include "ProcessorStatusFixture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The second row of the test spells this option in lower case and still gets the retry message, so
// the comparison it exercises ignores case.
const char kRetryAll[] = "StageImmediatelyAndRetryAtDeployTime";

class StageRequestStatusMoxsim : public ProcessorStatusTest
{
protected:
    // The baseline request of an appliance, as the status report finds it.
    void baselineRequest()
    {
        ProcessorStatusTest::preset("ondemand-mode-82");
        Json::Value a(Json::objectValue);
        a["name"] = "baseline-pending";
        mox.require("appliance_scenario", a);
    }

    // The agent's settings as the processor holds them.
    Json::Value settings() { return get("/redfish/v1/systems/1/yxvob/settings/"); }
    // The additional message ids held, empty records left out: "id|arg,arg".
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        const Json::Value held = settings();
        for (const Json::Value& r : held["AdditionalMessageIDs"]) {
            if (r["MessageID"].asString().empty())
                continue;
            std::string line = r["MessageID"].asString();
            // The first argument finds no bar in the line yet and gets one, later arguments get a
            // comma: FailedDependencyComponent with a.rpm and b.rpm ends in "|a.rpm,b.rpm".
            for (const Json::Value& arg : r["MessageArgs"])
                line += (line.find('|') == std::string::npos ? "|" : ",") + arg.asString();
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(StageRequestStatusMoxsim, ScheduleAndFailedDependencyRulesOverTheWrittenState)
{
    // additional is the extra message code handed in, held the request status expected afterwards.
    // 109 adds no record of its own, while 44 adds VOB.2.4.0.FileCopyError with the argument x.
    // StageFailed or Staged turns into Scheduled in the rows with schedule 2, 4, 5 or 6; with 1 or
    // 7 the state is held as given, and so is Activated under 4.
    struct Case {
        int schedule;
        const char* option;
        const char* state;
        bool failedDependency;
        RetCode additional;
        const char* held;
        std::vector<std::string> records;
    } const cases[] = {
        {4, kRetryAll, "StageFailed", false, 109, "Scheduled", {"VOB.2.4.0.RetryStageAtScheduleTime"}},
        {2, "stageimmediatelyandretryatdeploytime", "stagefailed", true, 44, "Scheduled",
         {"VOB.2.4.0.RetryStageAtScheduleTime", "VOB.2.4.0.FileCopyError|x"}},
        {6, "StageImmediately", "StageFailed", false, 109, "Scheduled", {}},
        {5, kRetryAll, "Staged", false, 44, "Scheduled", {"VOB.2.4.0.FileCopyError|x"}},
        {7, kRetryAll, "StageFailed", false, 109, "StageFailed", {}},
        {4, kRetryAll, "Activated", false, 109, "Activated", {}},
        {1, kRetryAll, "StageFailed", true, 109, "StageFailed", {"VOB.2.4.0.FailedDependencyComponent|a.rpm,b.rpm"}},
        {1, kRetryAll, "Staged", true, 109, "Staged", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " schedule " + std::to_string(c.schedule));
        // Each row sets the baseline again, since the row before has written its own status and
        // records into the processor.
        baselineRequest();
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        CHOXInterface hox(adapter, false);
        ASSERT_EQ(hox.syncFromHOX(true, true, false, false), 0);
        // The option and the schedule state go in after the sync, so the row's values lie over
        // whatever the sync read.
        QSharedPointer<CHIntent> schedule(new CHIntent());
        schedule->amm("ScheduleOptions", c.option);
        ASSERT_EQ(hox.setHIntent("Settings", "Schedule", schedule), 0);
        hox.setScheduleState(c.schedule);

        CStageCommandExecutor stage(false, false, adapter, hox, {}, {}, false, false);
        // The failed components reach the records only where StageFailed is held: the row with
        // schedule 1 lists both, while the retry under schedule 2 and the Staged row leave them
        // out.
        if (c.failedDependency) {
            HIntentList components;
            for (const char* name : {"a.rpm", "b.rpm"}) {
                QSharedPointer<CHIntent> r(new CHIntent());
                r->amm("ComponentFileName", name);
                components << r;
            }
            stage.setFailedDependency(true, components);
        }
        testing::internal::CaptureStdout();
        // The code 44 passed in comes back unchanged in every row, even where the held state
        // becomes Scheduled, and the message id is FileCopyError each time.
        EXPECT_EQ(stage.updateRequestStatus(c.state, "Copy failed", 44, false, c.additional, {"x"}, QString()), 44);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Copy failed\n");
        const Json::Value held = settings();
        EXPECT_EQ(held["RequestStatus"].asString(), c.held);
        EXPECT_EQ(held["MessageID"].asString(), "FileCopyError");
        EXPECT_EQ(records(), c.records);
    }
}

// A write the processor refuses: the write's own failure comes back (never the
// success code it failed to write), the message is not shown and the state
// held stays.
TEST_F(StageRequestStatusMoxsim, RefusedWriteIsReturnedUnannounced)
{
    baselineRequest();
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, true, false, false), 0);
    const std::string before = settings()["RequestStatus"].asString();
    // The session requirement starts only after the sync and the first read, so the status write
    // is the step that meets it.
    mox.setKnob("redfish_require_session", true);
    CStageCommandExecutor stage(false, false, adapter, hox, {}, {}, false, false);
    testing::internal::CaptureStdout();
    const int result = stage.updateRequestStatus("Staged", "Staged well", 33, false, 109, {}, QString());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // 21: the processor answered 401
    EXPECT_EQ(result, 21);
    // Lifted before the read back, so that the comparison is made on the held state and not on
    // another refusal.
    mox.setKnob("redfish_require_session", false);
    EXPECT_EQ(settings()["RequestStatus"].asString(), before);
}

} // namespace

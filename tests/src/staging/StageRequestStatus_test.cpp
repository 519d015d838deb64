// The stage command's request-state report: schedule and failed-dependency rules over the written state.
#include "CGlobal.h"
#include "CStageCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

// The namespace cache with a schedule state and option as the synchronisation leaves them.
class ScheduledInterface : public CHOXInterface
{
public:
    using CHOXInterface::CHOXInterface;
    // Writes the inherited members directly, which is why a subclass is needed. The option sits in
    // a nested Schedule record inside the settings, while the state is a plain number beside it.
    void schedule(int state, const QString& option)
    {
        m_scheduleState = state;
        QSharedPointer<CHIntent> s(new CHIntent());
        s->amm(QStringLiteral("ScheduleOptions"), option);
        m_settings.amm(QStringLiteral("Schedule"), s);
    }
};

class StageRequestStatus : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        // The base class has to set up first, since the interface is built on its adapter.
        m_interface.reset(new ScheduledInterface(*m_adapter, false));
        // An activated state looks up the inventory's failed dependencies.
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
    }
    void TearDown() override
    {
        // Released before the base class tears down the adapter beneath it.
        m_interface.reset();
        CommandTestBase::TearDown();
    }

    FakeNamespaces m_ns;
    std::unique_ptr<ScheduledInterface> m_interface;
};

// The second case spells this option in lower case and expects the same result, so letter case
// must not matter.
const char kRetryAll[] = "StageImmediatelyAndRetryAtDeployTime";

TEST_F(StageRequestStatus, StateWrittenAndAdditionalCodes)
{
    // Schedule states 2, 4, 5 and 6 turn Staged or StageFailed into Scheduled; 1, 3 and 7 leave
    // the state alone, and Activated stands even under 4. The retry record needs a failed stage
    // and the retry option. The dependency record appears only where StageFailed itself is
    // written, so the second case drops it. An additional code of 109 adds no record, while 44
    // adds FileCopyError.
    struct Case {
        int schedule;
        const char* option;
        const char* state;
        bool failedDependency;
        RetCode additional;
        const char* written;
        QStringList records; // additional message ids written, in order
    } const cases[] = {
        {4, kRetryAll, "StageFailed", false, 109, "Scheduled", {"YXVOB.2.4.0.RetryStageAtScheduleTime"}},
        {2, "stageimmediatelyandretryatdeploytime", "stagefailed", true, 44, "Scheduled",
         {"YXVOB.2.4.0.RetryStageAtScheduleTime", "YXVOB.2.4.0.FileCopyError|x"}},
        {5, kRetryAll, "Staged", false, 109, "Scheduled", {}},
        {6, "StageImmediately", "StageFailed", true, 109, "Scheduled", {}},
        // In progress: no longer waiting, the state stands.
        {7, kRetryAll, "StageFailed", false, 109, "StageFailed", {}},
        {4, kRetryAll, "Activated", false, 109, "Activated", {}},
        {1, kRetryAll, "StageFailed", true, 109, "StageFailed", {"YXVOB.2.4.0.FailedDependencyComponent|a.rpm,,b.rpm"}},
        {1, kRetryAll, "StageFailed", true, 44, "StageFailed",
         {"YXVOB.2.4.0.FailedDependencyComponent|a.rpm,,b.rpm", "YXVOB.2.4.0.FileCopyError|x"}},
        {3, kRetryAll, "StageFailed", false, 44, "StageFailed", {"YXVOB.2.4.0.FileCopyError|x"}},
        {1, kRetryAll, "Staged", true, 109, "Staged", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " schedule " + std::to_string(c.schedule));
        m_interface->schedule(c.schedule, c.option);
        // Built anew for each case, because a failed dependency set on one executor must not reach
        // the next case.
        CStageCommandExecutor stage(false, false, *m_adapter, *m_interface, {}, {}, false, false);
        if (c.failedDependency) {
            HIntentList records;
            // The middle record gets no file name and must still keep its place, giving
            // "a.rpm,,b.rpm". The cast gives the list one element type, which a bare nullptr would
            // prevent.
            for (const char* name : {"a.rpm", static_cast<const char*>(nullptr), "b.rpm"}) {
                QSharedPointer<CHIntent> r(new CHIntent());
                if (name)
                    r->amm("ComponentFileName", name);
                records << r;
            }
            stage.setFailedDependency(true, records);
        }
        // Leaves only the calls made by the update itself for the checks below.
        m_ns.calls.clear();
        testing::internal::CaptureStdout();
        // The code passed in comes back unchanged, even in the cases where Scheduled is written
        // instead of the given state.
        EXPECT_EQ(44, stage.updateRequestStatus(c.state, "Copy failed", 44, false, c.additional, {"x"}, QString()));
        const std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ("Copy failed\n", shown);
        EXPECT_TRUE(m_ns.calls.contains(QStringLiteral("set Settings.RequestStatus=") + c.written))
            << m_ns.calls.join(" | ").toStdString();
        EXPECT_TRUE(m_ns.calls.contains(QStringLiteral("set Settings.MessageID=FileCopyError")));
        QStringList records = m_ns.additionalRecords();
        // Empty entries are dropped before comparing; the order of the remaining records still
        // counts.
        records.removeAll(QString());
        EXPECT_EQ(c.records, records);
    }
}

TEST_F(StageRequestStatus, FailedWriteIsReturnedAndNothingShown)
{
    CStageCommandExecutor stage(false, false, *m_adapter, *m_interface, {}, {}, false, false);
    // Makes the fake refuse writes to this one member. The 33 passed below differs from the
    // expected 1, so the two results cannot be confused.
    m_ns.failing = QStringList{QStringLiteral("RequestStatus")};
    testing::internal::CaptureStdout();
    const int result = stage.updateRequestStatus("Staged", "Staged well", 33, false, 109, {}, QString());
    const std::string shown = testing::internal::GetCapturedStdout();
    // The write's own failure comes back, unannounced: never the success
    // code it failed to write.
    EXPECT_EQ(1, result);
    EXPECT_EQ("", shown);
    // The step that follows a successful write must not have been reached.
    EXPECT_FALSE(m_ns.calls.contains(QStringLiteral("mirror")));
}

} // namespace

// The service's pacing: when the polling steps run automatic mode, under a
// clock that moves only when the waits sleep.
#include "CYXTOOLSApplication.h"
#include "LogCapture.h"
#include "ServiceNamespaces.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Static state, since the wait hooks are plain function pointers. Each sleep moves the time by
// exactly what was asked, so hours of service time pass at once and the expected times are exact.
struct Clock
{
    static int64_t now;
    static std::vector<int64_t> sleeps;
    static int64_t nowMs() { return now; }
    static void sleepMs(int64_t ms)
    {
        sleeps.push_back(ms);
        now += ms;
    }
};
int64_t Clock::now = 0;
std::vector<int64_t> Clock::sleeps;

// Kept static because Qt needs argc and argv to stay valid during the life of each application
// built from them.
int g_argc = 1;
char g_arg0[] = "/opt/vob/bin/vob";
char* g_argv[] = {g_arg0, nullptr};

// Counts the automatic-mode passes instead of running them.
class PacedApplication : public CYXTOOLSApplication
{
public:
    PacedApplication() : CYXTOOLSApplication(g_argc, g_argv, false, true) {}
    // Notes the fake time at which automatic mode would start. It takes no time itself, so the
    // expected lists depend on the pacing alone.
    void executeAutoMode() override { runs.push_back(Clock::now); }
    std::vector<int64_t> runs;
};

// Each test gets a new application, a clock at zero and namespaces that report no self-update, and
// then changes only what it needs.
class ServicePolling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::now = 0;
        Clock::sleeps.clear();
        // The hooks go in before the application is built, so any time it reads while being
        // constructed is already the fake one.
        CYXTOOLSApplication::setWaitHooks(&Clock::nowMs, &Clock::sleepMs);
        m_ns.docs.clear();
        m_ns.scheduleState = 1;
        // The old application has to be gone before the new one is built, as Qt allows one at a
        // time; assigning over it would construct the new one first.
        m_app.reset();
        {
            LogCapture quiet;
            m_app = std::make_unique<PacedApplication>();
        }
        m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "None");
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
        m_ns.doc("YXVOB")->amm("OperationRequestor", "OS Administrator");
        m_ns.doc("Settings")->amm("RequestStatus", "Idle");
    }
    void TearDown() override
    {
        // Destroys the application while the fake hooks are still in place.
        m_app.reset();
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }

    void setInterval(qlonglong minutes) { m_ns.doc("YXVOB")->amm("PollingIntervalInMinutes", minutes); }

    // The service loop's body until the clock reaches untilMs.
    void runFor(int64_t untilMs)
    {
        // The time is absolute, so a second call goes on from where the first one stopped. The
        // clock moves only in the wait, and with passes of 5 s the steps fall at 0, 5000, 10000
        // and so on. The step at untilMs itself is not run: runFor(130000) ends with the one at
        // 125000.
        while (Clock::now < untilMs) {
            m_app->doPolling();
            m_app->waitForPollingInterval();
        }
    }

    ServiceNamespaces m_ns;
    std::unique_ptr<PacedApplication> m_app;
};

TEST_F(ServicePolling, AutomaticModeAtStartThenOnTheFirstStepPastTheThreshold)
{
    // A run comes one step after its interval is reached, and the next interval counts from that
    // run: 2 minutes give 125000, then 250000. With a schedule pending (states 2 and 6 here),
    // intervals from 15 minutes up are cut to 10, so 600000 becomes 605000. An interval of 14
    // minutes is left alone and runs at 845000.
    const struct
    {
        const char* name;
        qlonglong interval; // < 0: member missing
        int scheduleState;
        int64_t until;
        std::vector<int64_t> runs;
    } cases[] = {
        // 2 minutes: the stored elapsed time reaches 120,000 ms at the end of
        // the step at 120 s, so the run comes one step later.
        {"interval 2", 2, 1, 380000, {0, 125000, 250000, 375000}},
        {"missing interval counts as 2", -1, 1, 260000, {0, 125000, 250000}},
        {"15 with a schedule pending runs every 10 minutes", 15, 2, 1300000, {0, 605000, 1210000}},
        {"30 with a schedule pending runs every 10 minutes", 30, 6, 1300000, {0, 605000, 1210000}},
        {"14 with a schedule pending keeps its own pace", 14, 2, 1700000, {0, 845000, 1690000}},
        {"30 without a schedule", 30, 1, 1900000, {0, 1805000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so that each case starts at time zero with a new application; otherwise
        // the timers of the case before would shift its runs.
        SetUp();
        // A negative interval removes the member instead of setting it, to show the default that
        // applies when it is missing.
        if (c.interval >= 0)
            setInterval(c.interval);
        else
            m_ns.doc("YXVOB")->removeMember("PollingIntervalInMinutes");
        m_ns.scheduleState = c.scheduleState;
        runFor(c.until);
        EXPECT_EQ(m_app->runs, c.runs);
        // The wait is one 5-second pass for every interval up to 83 minutes.
        for (int64_t s : Clock::sleeps)
            ASSERT_EQ(s, 5000);
        TearDown();
    }
}

TEST_F(ServicePolling, TheLongestIntervalWaitsAboutNinetySeconds)
{
    // The result fits a wait of 60 ms for each minute of the interval: 1440 minutes give 86400 ms,
    // rounded up to 18 passes of 5 s. At 83 minutes it is 4980 ms, still a single pass.
    setInterval(1440);
    m_app->waitForPollingInterval();
    EXPECT_EQ(Clock::sleeps.size(), 18u);
}

TEST_F(ServicePolling, SelfUpdateAtStartIsWatchedAndAutomaticModeRunsInTheStepItEnds)
{
    setInterval(2);
    // Set before the first step, so the run that normally comes at time 0 is held back.
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "InProgress");
    std::vector<int64_t> syncs;
    // The cached namespace changes only when it is synchronised again.
    m_ns.onSync = [&]() {
        // Records when the namespace is refreshed and ends the update at the first refresh from
        // 100 s on, which is the one at 105 s.
        syncs.push_back(Clock::now);
        if (Clock::now >= 100000)
            m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "Completed");
    };
    LogCapture log;
    runFor(240000);
    // Re-checked once the polling timer shows 30 s, which the 5-second pace
    // makes every 35 s; the update ends before the third re-check.
    EXPECT_EQ(syncs, (std::vector<int64_t>{35000, 70000, 105000}));
    // Guards front(), which must not be called on an empty vector.
    ASSERT_FALSE(m_app->runs.empty());
    EXPECT_EQ(m_app->runs.front(), 105000);
    // Automatic mode runs in the very step that sees the update completed. The normal interval
    // then counts from there: 105000 + 125000 = 230000.
    EXPECT_EQ(m_app->runs, (std::vector<int64_t>{105000, 230000}));
    const QStringList messages = log.messages();
    EXPECT_TRUE(messages.contains("Self update is in progress; skipping automode execution\n"));
    // Two of the three re-checks, those at 35 s and 70 s, still find the update in progress; the
    // third finds it completed.
    EXPECT_EQ(messages.count("Self update is in progress; waiting for completion before resuming normal auto mode "
                             "execution.\n"),
              2);
    EXPECT_TRUE(messages.contains(
        "Self update process is completed and VOB Service is going to resume the normal mode of operation"));
}

TEST_F(ServicePolling, SelfUpdateStillReportedAfterSixHoursIsGivenUp)
{
    setInterval(2);
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "InProgress");
    int syncs = 0;
    m_ns.onSync = [&]() { ++syncs; };
    // Six hours are 21600000 ms, so the last step here is at 21595000, which is also the 617th
    // multiple of the 35 s re-check pace.
    runFor(6 * 3600 * 1000);
    EXPECT_TRUE(m_app->runs.empty());
    // The status stays InProgress to the end, so an unchanged count after five more minutes shows
    // that the watch does not start again.
    const int watched = syncs;
    runFor(6 * 3600 * 1000 + 300000);
    // The last re-check at 21,595,000 ms restarted the polling timer; the
    // watch ends at the step past 21,599,999 ms and the normal interval runs
    // from that re-check, without watching again.
    EXPECT_EQ(m_app->runs, (std::vector<int64_t>{21720000, 21845000}));
    EXPECT_EQ(syncs, watched);
}

TEST_F(ServicePolling, SelfUpdateNoLongerReportedResumesTheNormalInterval)
{
    setInterval(2);
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "InProgress");
    // Leaves the clock at 40000, after the one re-check at 35 s.
    runFor(40000);
    EXPECT_TRUE(m_app->runs.empty());
    // Seen without a re-check (another reader refreshed the cache).
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "None");
    runFor(200000);
    // The timer was restarted by the re-check at 35 s, so the run comes at 35000 + 125000 =
    // 160000. Unlike an update seen as completed, this end does not cause a run at once.
    EXPECT_EQ(m_app->runs, (std::vector<int64_t>{160000}));
}

TEST_F(ServicePolling, SelfUpdateInProgressAsTheStatusOrTheRunningDeploymentManager)
{
    // The test's own process id is certain to belong to a running process.
    const qlonglong live = ::getpid();
    // Any status other than None decides alone, so Completed and even an empty one give false
    // whatever the other values say. With None, the self-update flag must be set, the recorded
    // process must be alive, and there must be either a queued task from the OS Administrator or a
    // request status of Installing. The gone pid is larger than any that Linux hands out.
    const struct
    {
        const char* name;
        const char* status;
        bool isSelfUpdate;
        const char* requestor;
        qlonglong queueCount;
        const char* requestStatus;
        qlonglong pid;
        bool inProgress;
    } cases[] = {
        {"status in progress, any case", "inprogress", false, "YXLumet", 0, "Idle", 0, true},
        {"status completed", "Completed", true, "OS Administrator", 1, "Installing", live, false},
        {"status empty is not None", "", true, "OS Administrator", 1, "Installing", live, false},
        {"none, not a self-update", "NONE", false, "OS Administrator", 1, "Installing", live, false},
        {"queue and administrator, live pid", "None", true, "os administrator", 1, "Idle", live, true},
        {"queue and administrator, pid 0", "None", true, "OS Administrator", 1, "Installing", 0, false},
        {"queue and administrator, gone pid", "None", true, "OS Administrator", 1, "Installing", 999999999, false},
        {"appliance installing, live pid", "None", true, "YXLumet", 1, "installing", live, true},
        {"empty queue installing, live pid", "None", true, "OS Administrator", 0, "Installing", live, true},
        {"empty queue staged", "None", true, "OS Administrator", 0, "Staged", live, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The application and its documents are shared by all cases, so every case sets all six
        // values and none is left over from the one before.
        m_ns.doc("YXVOB")->amm("SelfUpdateStatus", c.status);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", c.isSelfUpdate);
        m_ns.doc("YXVOB")->amm("OperationRequestor", c.requestor);
        m_ns.doc("YXVOB")->amm("YXRYXPID", c.pid);
        m_ns.doc("updatetaskqueue")->amm("Members@odata.count", c.queueCount);
        m_ns.doc("Settings")->amm("RequestStatus", c.requestStatus);
        EXPECT_EQ(m_app->isSelfUpdateInProgress(), c.inProgress);
    }
}

TEST_F(ServicePolling, FailuresInTheWatchAndTheRunAreLoggedAndThePacingGoesOn)
{
    setInterval(2);
    // Without the member the self-update state cannot be read. That must not hold back automatic
    // mode: the runs come at 0 and 125000, as with no update at all.
    m_ns.doc("YXVOB")->removeMember("SelfUpdateStatus");
    LogCapture log;
    runFor(130000);
    EXPECT_EQ(m_app->runs, (std::vector<int64_t>{0, 125000}));
    EXPECT_TRUE(log.messages().contains("Application error: Unable to read SelfUpdateStatus from YXVOB name space\n"));
}

} // namespace

// The schedule executor's transition table over fake stage and deploy
// children, the processor's clock held still around the scheduled time.
#include "CScheduleCommandExecutor.h"
#include "CommandFixture.h"
#include "ServiceNamespaces.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>

namespace {

const QDateTime kAt = QDateTime::fromString(QStringLiteral("2026-12-26T12:00:00Z"), Qt::ISODate);
const int kNoClock = 1 << 30; // the processor's time cannot be read

// A child that records its run and returns what it is told.
class Child : public CCommandExecutor
{
public:
    Child(CHOXInterface& hox, QString name, QStringList& ran) : CCommandExecutor(true, false, hox), m_name(name), m_ran(ran) {}
    int execute() override
    {
        m_ran << m_name;
        if (onRun)
            onRun();
        return result;
    }
    int result = 33;
    std::function<void()> onRun;

private:
    QString m_name;
    QStringList& m_ran;
};

QString timeAt(int secondsAfterSchedule)
{
    return secondsAfterSchedule == kNoClock ? QString() : kAt.addSecs(secondsAfterSchedule).toString(Qt::ISODate);
}

// The name part of each additional message id, with its arguments after "|";
// the list's empty fillers left out.
QStringList shortIds(const QStringList& records)
{
    QStringList out;
    for (const QString& r : records) {
        if (r.isEmpty())
            continue;
        const int bar = r.indexOf(QLatin1Char('|'));
        const QString id = bar < 0 ? r : r.left(bar);
        out << id.mid(id.lastIndexOf(QLatin1Char('.')) + 1) + (bar < 0 ? QString() : r.mid(bar));
    }
    return out;
}

class ScheduleTest : public CommandTestBase
{
public:
    void prepare(int state, const QString& option, const QString& mode, const QString& requestStatus, int clock)
    {
        m_ns.docs.clear();
        m_ns.calls.clear();
        m_ran.clear();
        m_ns.scheduleState = state;
        m_ns.scheduleOption = option;
        m_ns.scheduleTime = kAt.toString(Qt::ISODate);
        m_ns.moxTime = timeAt(clock);
        auto agent = m_ns.doc("YXVOB");
        agent->amm("Mode", mode);
        agent->amm("SelfUpdateStatus", "None");
        agent->amm("IsSelfUpdate", false);
        agent->amm("OperationRequestor", "OS Administrator");
        auto settings = m_ns.doc("Settings");
        settings->amm("RequestStatus", requestStatus);
        settings->amm("MessageID", "Before");
        settings->amm("UriBaseline", "http://repo/b.iso");
        auto os = m_ns.doc("YxServerSettings");
        os->amm("BaselineUri", "HTTP://repo/b.iso");
        QSharedPointer<CHIntent> install(new CHIntent());
        install->amm("State", "Scheduled");
        os->amm("InstallState", install);
        m_stage.reset(new Child(*m_hox, "stage", m_ran));
        m_deploy.reset(new Child(*m_hox, "deploy", m_ran));
    }

    int run()
    {
        CScheduleCommandExecutor executor(true, false, *m_hox, m_stage, m_deploy, false);
        return executor.execute();
    }

    QString setting(const char* name)
    {
        bool ok = false;
        return m_ns.doc("Settings")->gs(name, ok);
    }

    ServiceNamespaces m_ns;
    QStringList m_ran;
    QSharedPointer<Child> m_stage;
    QSharedPointer<Child> m_deploy;
};

const char* const kRetry = "StageImmediatelyAndRetryAtDeployTime";
const char* const kNow = "StageImmediately";
const char* const kAlong = "StageAlongWithDeploy";
const int kAhead61 = -61, kAhead59 = -59, kLate15 = 15 * 60, kLate16 = 16 * 60;

TEST_F(ScheduleTest, TransitionTable)
{
    struct Row
    {
        const char* row;
        int state;
        const char* option;
        const char* mode;
        const char* requestStatus;
        int clock; // processor time, seconds after the scheduled time
        std::function<void(ScheduleTest&)> tweak;
        QStringList ran;
        int next;
        QString requestStatusAfter; // empty: unchanged
        QString messageId;          // empty: unchanged
        QStringList additional;
        int result;
    };
    auto stageResult = [](int r) { return [r](ScheduleTest& t) { t.m_stage->result = r; }; };
    auto deployResult = [](int r) { return [r](ScheduleTest& t) { t.m_deploy->result = r; }; };
    auto installState = [](const char* s) {
        return [s](ScheduleTest& t) {
            if (!s) {
                t.m_ns.doc("YxServerSettings")->removeMember("InstallState");
                return;
            }
            QSharedPointer<CHIntent> r(new CHIntent());
            r->amm("State", s);
            t.m_ns.doc("YxServerSettings")->amm("InstallState", r);
        };
    };
    auto selfUpdate = [](ScheduleTest& t) { t.m_ns.doc("YXVOB")->amm("IsSelfUpdate", true); };
    auto changedBaseline = [](ScheduleTest& t) {
        t.m_ns.doc("YxServerSettings")->amm("BaselineUri", "http://user:pw@repo/other.iso");
    };
    const QString missed = "ScheduleMissed";
    const Row rows[] = {
        {"G.1", 4, kRetry, "autostage", "Scheduled", kLate16, nullptr, {}, 3, "ScheduleFailed", missed, {missed}, 0},
        {"G.2", 6, kRetry, "OnDemand", "Staged", kAhead61, nullptr, {}, 6, "", "", {"UnsupportedModeForSchedule"}, 0},
        {"G.2 at the window's end", 2, kNow, "autostage", "Pending", kLate15, nullptr, {}, 2, "", "",
         {"UnsupportedModeForSchedule"}, 0},
        {"1.1 idle", 1, kRetry, "autodeploy", "Idle", kAhead59, nullptr, {}, 1, "", "", {}, 0},
        {"1.1 could not honour", 3, kRetry, "autodeploy", "Idle", kAhead59, nullptr, {}, 3, "", "", {}, 0},
        {"1.1 completed", 8, kRetry, "AutoDeployReboot", "Activated", kAhead59, nullptr, {}, 8, "", "", {}, 0},
        {"2.1", 2, kRetry, "autodeploy", "Pending", kAhead61, [](ScheduleTest& t) { t.m_ns.scheduleTime = "soon"; },
         {}, 3, "ScheduleFailed", "InvalidScheduleTime", {"InvalidScheduleTime|soon"}, 1},
        {"2.1 empty time", 2, kNow, "autodeploy", "Pending", kAhead61, [](ScheduleTest& t) { t.m_ns.scheduleTime = ""; },
         {}, 3, "ScheduleFailed", "InvalidScheduleTime", {"InvalidScheduleTime|"}, 1},
        {"2.2", 2, kNow, "autodeploy", "Pending", kLate16, nullptr, {}, 3, "ScheduleFailed", missed, {missed}, 1},
        {"2.3", 2, kNow, "autodeploy", "Pending", kAhead61,
         [](ScheduleTest& t) {
             t.m_stage->onRun = [&t]() { t.m_ns.doc("Settings")->amm("RequestStatus", "activated"); };
         },
         {"stage"}, 8, "activated", "", {}, 33},
        {"2.4", 2, kRetry, "autodeploy", "Pending", kAhead61, nullptr, {"stage"}, 6, "", "", {}, 33},
        {"2.4 without a clock", 2, kNow, "autodeploy", "Pending", kNoClock, nullptr, {"stage"}, 6, "", "", {}, 33},
        {"2.5 stage ending late", 2, kRetry, "autodeploy", "Pending", kAhead61,
         [](ScheduleTest& t) { t.m_stage->onRun = [&t]() { t.m_ns.moxTime = timeAt(20 * 60); }; }, {"stage", "deploy"},
         8, "", "", {}, 33},
        {"2.5 self-update", 2, kNow, "autodeploy", "Pending", kAhead59,
         [&](ScheduleTest& t) {
             selfUpdate(t);
             t.m_deploy->result = 45;
         },
         {"stage", "deploy"}, 7, "", "", {}, 45},
        {"2.6 deployment manager running", 2, kNow, "autodeploy", "Pending", kAhead61, stageResult(49), {"stage"}, 2, "",
         "", {}, 49},
        {"2.6 refused", 2, kRetry, "autodeploy", "Pending", kAhead61, stageResult(14), {"stage"}, 2, "", "", {}, 14},
        {"2.7", 2, kNow, "autodeploy", "Pending", kAhead61, stageResult(45), {"stage"}, 3, "ScheduleFailed",
         convertRetCodeToMessageID(45), {convertRetCodeToMessageID(45)}, 45},
        {"2.8", 2, kRetry, "autodeploy", "Pending", kAhead61, stageResult(45), {"stage"}, 5, "", "", {}, 45},
        {"2.9", 2, kAlong, "autodeploy", "Pending", kAhead61, nullptr, {}, 4, "", "", {}, 1},
        {"2.10", 2, kAlong, "autodeploy", "Pending", kAhead59, nullptr, {"deploy"}, 8, "", "", {}, 33},
        {"2.10 other option, 15 late", 2, "Later", "autodeployreboot", "Pending", kLate15, deployResult(45), {"deploy"},
         8, "", "", {}, 45},
        {"4.1 appliance's pending in lower case", 4, kRetry, "autodeploy", "Scheduled", kAhead61, installState("pending"),
         {}, 3, "", "", {missed}, 1},
        {"4.1 no install state", 6, kRetry, "autodeploy", "Staged", kAhead61, installState(nullptr), {}, 3, "", "",
         {missed}, 1},
        {"4.1 baseline changed", 5, kRetry, "autodeploy", "Scheduled", kLate16, changedBaseline, {}, 3, "", "", {missed},
         1},
        {"4.2", 5, kRetry, "autodeploy", "Scheduled", kLate16, installState("Pending"), {}, 3, "ScheduleFailed", missed,
         {missed}, 1},
        {"4.2 waiting state 6", 6, kRetry, "autodeploy", "Staged", kLate16, nullptr, {}, 3, "ScheduleFailed", missed,
         {missed}, 1},
        {"4.3", 4, kAlong, "autodeploy", "Scheduled", kAhead61, nullptr, {}, 4, "", "", {}, 1},
        {"4.3 without a clock", 6, kRetry, "autodeploy", "Staged", kNoClock, nullptr, {}, 6, "", "", {}, 1},
        {"4.4", 5, kRetry, "autodeploy", "Staged", kAhead59, deployResult(49), {"deploy"}, 4, "", "", {}, 49},
        {"4.5", 4, kAlong, "autodeploy", "pending", kLate15, nullptr, {"deploy"}, 8, "", "", {}, 33},
        {"4.5 malformed time counts as arrived", 4, kAlong, "autodeploy", "Scheduled", kAhead61,
         [](ScheduleTest& t) { t.m_ns.scheduleTime = "later"; }, {"deploy"}, 8, "", "", {}, 33},
        {"4.6", 4, kAlong, "autodeploy", "Installing", kAhead59, nullptr, {}, 3, "", "", {missed}, 1},
        {"6.1", 6, kRetry, "autodeploy", "Staged", kAhead59, changedBaseline, {}, 3, "ScheduleFailed", missed, {missed},
         1},
        {"6.1 not for the appliance", 6, kRetry, "autodeploy", "Staged", kAhead59,
         [&](ScheduleTest& t) {
             changedBaseline(t);
             t.m_ns.doc("YXVOB")->amm("OperationRequestor", "yxlumet");
         },
         {"deploy"}, 8, "", "", {}, 33},
        {"6.2", 6, kRetry, "autodeploy", "Staged", kAhead59, deployResult(14), {"deploy"}, 6, "", "", {}, 14},
        {"6.3 self-update", 6, kRetry, "autodeploy", "Scheduled", kLate15, selfUpdate, {"deploy"}, 7, "", "", {}, 33},
        {"6.4", 6, kRetry, "autodeploy", "Idle", kAhead59, nullptr, {}, 3, "", "", {missed}, 1},
        {"7.1", 7, kRetry, "autodeploy", "staged",
         kAhead61,
         [](ScheduleTest& t) {
             t.m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "completed");
             t.m_deploy->result = 45;
         },
         {"deploy"}, 8, "", "", {}, 45},
        {"7.2", 7, kRetry, "autodeploy", "Installing", kAhead61,
         [](ScheduleTest& t) { t.m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "Completed"); }, {}, 7, "", "", {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        prepare(r.state, r.option, r.mode, r.requestStatus, r.clock);
        if (r.tweak)
            r.tweak(*this);
        LogCapture log;
        EXPECT_EQ(run(), r.result);
        EXPECT_EQ(m_ran, r.ran);
        EXPECT_EQ(m_ns.scheduleState, r.next);
        EXPECT_EQ(setting("RequestStatus"), r.requestStatusAfter.isEmpty() ? QString(r.requestStatus) : r.requestStatusAfter);
        EXPECT_EQ(setting("MessageID"), r.messageId.isEmpty() ? QString("Before") : r.messageId);
        EXPECT_EQ(shortIds(m_ns.additionalRecords()), r.additional);
    }
}

TEST_F(ScheduleTest, WindowRecordsAtItsEdges)
{
    const struct
    {
        int clock;
        const char* record; // of the state-4 step
    } cases[] = {
        {kAhead61, "Waiting .... 1 minutes left for schedule time."},
        {kAhead59, "Schedule time arrived with 0 minutes difference in scheduled time."},
        {kLate15 + 59, "Schedule time arrived with -15 minutes difference in scheduled time."},
        {kLate16, "Scheduled time passed by 16 minutes."},
        {kNoClock, "Mox DateTime [] is not valid at this moment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        prepare(4, kAlong, "autodeploy", "Scheduled", c.clock);
        LogCapture log;
        run();
        EXPECT_TRUE(joinedMessages(log).contains(c.record)) << joinedMessages(log).join('|').toStdString();
    }
}

TEST_F(ScheduleTest, SchedulesCenturiesAwayKeepTheirSide)
{
    const struct
    {
        const char* scheduled;
        const char* now;
        int next;
    } cases[] = {
        // About 3.2e9 minutes: beyond an int, still waiting, or long missed.
        {"6000-01-01T00:00:00Z", "0001-01-01T00:00:00Z", 4},
        {"0001-01-01T00:00:00Z", "6000-01-01T00:00:00Z", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheduled);
        prepare(4, kAlong, "autodeploy", "Scheduled", 0);
        m_ns.scheduleTime = c.scheduled;
        m_ns.moxTime = c.now;
        LogCapture log;
        run();
        EXPECT_EQ(m_ns.scheduleState, c.next);
        EXPECT_TRUE(m_ran.isEmpty());
    }
}

TEST_F(ScheduleTest, ChangedBaselineIsLoggedMasked)
{
    prepare(6, kRetry, "autodeploy", "Staged", kAhead59);
    m_ns.doc("YxServerSettings")->amm("BaselineUri", "http://user:secret@repo/other.iso");
    LogCapture log;
    run();
    EXPECT_FALSE(log.mentions("secret"));
    EXPECT_TRUE(log.records().contains("Baseline URI has been changed from"));
}

TEST_F(ScheduleTest, RequiredInputsAreReadFirst)
{
    for (const char* missing : {"RequestStatus", "SelfUpdateStatus", "Mode", "OperationRequestor"}) {
        SCOPED_TRACE(missing);
        prepare(1, kRetry, "autodeploy", "Idle", kAhead59);
        m_ns.doc("Settings")->removeMember(missing);
        m_ns.doc("YXVOB")->removeMember(missing);
        EXPECT_THROW(run(), std::runtime_error);
    }
}

} // namespace

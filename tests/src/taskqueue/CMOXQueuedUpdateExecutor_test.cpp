/*
 * Drives the queue walk of CMOXQueuedUpdateExecutor against a simulated processor whose resources,
 * namespace documents and clock belong to the QueuedWalk fixture. A test fills the queue and the
 * documents, gets an executor from make, runs it, and then compares the PATCHes sent, the last
 * values written to the namespaces, the time slept and how often a reboot or a clearing of the
 * staging folder was started. That state outlasts a single executor, so table rows call resetState
 * before their own setup. The stop signal is a static flag of the application class, and the tests
 * that raise it lower it again themselves.
 */
#include "CMOXQueuedUpdateExecutor.h"
#include "CInstall.h"
#include "CYXTOOLSApplication.h"
#include "QueuedWalkFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The first text means that the walk ended without a reboot outstanding, not that the entries
// succeeded: it is also written when an entry is still waiting for its start time and when the
// walk returns 93.
const char* const kCompleted = "MoxQueuedUpdateCompleted";
const char* const kRebootRequired = "MoxQueuedUpdateRebootRequired";

// "RuntimeAgent" marks an entry that the walk carries out itself. Entries for "Bmc" are waited
// for, and one for "Uefi" leads to a reboot being required.
Json::Value agentEntry(const char* state, const char* command)
{
    return QueuedWalk::entry(state, command, "RuntimeAgent");
}

// One walk per row: the queue as the processor holds it, what the walk
// PATCHes, the request's message, whether the host was rebooted and the
// walk's resul Long waits run on the fake clock.
TEST_F(QueuedWalk, DecisionTableScenarios)
{
    // A patch is written as entry number, state, marker in the log and message, so "1
    // InProgress|!VOB!|-" is entry 1 being taken with the agent's marker and no result yet. A null
    // messageId expects that no MessageID is written at all.
    struct Scenario {
        const char* name;
        std::function<void()> setUp;
        bool rebootAllowed;
        std::vector<std::string> patches;
        const char* messageId;
        int reboots;
        int result;
    };
    // A null bound leaves the member out of the entry instead of writing an empty time. The
    // processor's time is 12:00:00, and both bounds are inclusive: a start at 12:00:00 runs the
    // entry, a start at 12:00:01 leaves it waiting, and an expiry at 12:00:00 still lets it run.
    auto windowed = [this](const char* start, const char* expire) {
        return [=] {
            Json::Value e = agentEntry("Pending", "Wait");
            if (start)
                e["StartAfter"] = start;
            if (expire)
                e["Expire"] = expire;
            putEntries({e});
        };
    };
    // The queue holds just one plain success, so a reboot in these rows can come from the
    // administrator's option alone. The option's text is compared with its exact case.
    auto successesWithAction = [this](const char* action) {
        return [=] {
            putEntries({done("Success")});
            bool ok = false;
            ns.doc(YXTOOLS_SETTINGS_NS)->gh("RebootOptions", ok)->amm("Action", action);
        };
    };
    // In these rows a result of 93 goes with an entry that this walk ended as Exception or
    // Canceled, and a result of 1 with an entry that did not finish within the hour. The setup
    // lambdas run when their row's turn comes, after the reset, and so write into fresh documents.
    const std::vector<Scenario> scenarios = {
        {"empty queue", [this] { setQueue(0); }, false, {}, nullptr, 0, 0},
        {"start equal to the processor's time opens the window", windowed("2026-01-06T12:00:00Z", nullptr), false,
         {"1 InProgress|!VOB!|-", "1 Complete|!VOB!|Success"}, kCompleted, 0, 0},
        {"expiry equal to the processor's time does not close it", windowed(nullptr, "2026-01-06T12:00:00Z"), false,
         {"1 InProgress|!VOB!|-", "1 Complete|!VOB!|Success"}, kCompleted, 0, 0},
        {"start one second ahead: not reached, nothing written", windowed("2026-01-06T12:00:01Z", nullptr), false, {},
         kCompleted, 0, 0},
        {"start ahead and expiry passed: expired", windowed("2026-01-06T13:00:00Z", "2026-01-06T11:59:59Z"), false,
         {"1 Expired|!VOB!|-"}, kCompleted, 0, 0},
        {"a time that is not ISO 8601 keeps the entry waiting", windowed("tomorrow", nullptr), false, {}, kCompleted, 0,
         0},
        {"only successes, no reboot asked", [this] { putEntries({done("Success"), done("AlreadyUpToDate")}); },
         false, {}, kCompleted, 0, 0},
        {"only successes, the administrator's reboot option Always", successesWithAction("Always"), true, {},
         kRebootRequired, 1, 0},
        {"the same word in lower case does not count", successesWithAction("always"), true, {}, kCompleted, 0, 0},
        {"a reset asked for, then a plain success: the later answer replaces the flag",
         [this] { putEntries({done("SystemResetRequired"), done("Success")}); }, true, {}, kCompleted, 0, 0},
        {"a reset asked for and not yet done",
         [this] { putEntries({done("SystemResetRequired")}); }, true, {}, kRebootRequired, 1, 0},
        {"a reset asked for and done since",
         [this] {
             putEntries({done("SystemResetRequired")});
             // The host's boot time after a reset of the fixture is 10:00:00. A recorded 09:59:54
             // lies six seconds before it, which is past the five-second margin, so the requested
             // reset counts as done and is not started a second time.
             ns.doc(YXTOOLS_NS)->amm("LastBootUptime", "20260106095954");
         },
         true, {}, kCompleted, 0, 0},
        {"a result record without a MessageId counts as failed",
         [this] {
             Json::Value e = done("x");
             // The record is emptied, not removed, because the two cases differ: an empty record
             // counts as a failure and cancels the reset behind it, while an entry with no record
             // at all leaves the result at 0.
             e["Result"] = Json::Value(Json::objectValue);
             putEntries({e, agentEntry("Pending", "ResetServer")});
         },
         true, {"2 InProgress|!VOB!|-", "2 Canceled|!VOB!|UpdateCancelled"}, kCompleted, 0, 93},
        {"no result record counts neither as failed nor as a reboot",
         [this] { putEntries({agentEntry("Complete", "ApplyUpdate")}); }, true, {}, kCompleted, 0, 0},
        {"an entry up to date is a success: the agent's reset behind it runs",
         [this] { putEntries({done("AlreadyUpToDate"), agentEntry("Pending", "ResetServer")}); }, true,
         {"2 InProgress|!VOB!|-", "2 InProgress|!VOB!|-"}, kCompleted, 1, 0},
        {"a failed entry cancels the agent's reset",
         [this] { putEntries({done("UpdateFailed"), agentEntry("Pending", "ResetServer")}); }, true,
         {"2 InProgress|!VOB!|-", "2 Canceled|!VOB!|UpdateCancelled"}, kCompleted, 0, 93},
        {"ResetBmc is not carried out",
         [this] { putEntries({agentEntry("Pending", "ResetBmc"), agentEntry("Pending", "Wait")}); }, true,
         {"1 InProgress|!VOB!|-", "1 Exception|!VOB!|UpdateNotApplicable"}, kCompleted, 0, 93},
        {"HardPowerCycle is not carried out",
         [this] { putEntries({agentEntry("Pending", "HardPowerCycle")}); }, false,
         {"1 InProgress|!VOB!|-", "1 Exception|!VOB!|UpdateNotApplicable"}, kCompleted, 0, 93},
        {"an Expired entry ends the walk as failed",
         [this] { putEntries({agentEntry("Expired", "ApplyUpdate"), agentEntry("Pending", "Wait")}); },
         true, {}, kCompleted, 0, 0},
        {"UEFI-only: reboot needed, the reset runs whatever came before",
         [this] { putEntries({done("UpdateFailed"), entry("Pending", "ApplyUpdate", "Uefi")}); }, true,
         {}, kRebootRequired, 1, 0},
        {"UEFI-only without the reboot-allowed flag: reboot needed, no reset",
         [this] { putEntries({entry("Pending", "ApplyUpdate", "uefi")}); }, false, {}, kRebootRequired, 0,
         0},
        {"a marked InProgress entry is written off and the walk goes on",
         [this] {
             Json::Value e = agentEntry("InProgress", "ApplyUpdate");
             // The marker is recognised after leading blanks and in any case. It tells that an
             // earlier walk had taken this update and not finished it, so the entry is closed as
             // failed and not run again.
             e["ResultLog"] = "  !vob! taken";
             putEntries({e, done("Success")});
         },
         false, {"1 Exception|-|UpdateFailed"}, kCompleted, 0, 93},
        {"an InProgress entry without the marker at its head keeps its state",
         [this] {
             Json::Value e = agentEntry("InProgress", "ApplyUpdate");
             // The same marker further inside the text does not make the entry the agent's own, so
             // it is not written off: the PATCH carries no state and the walk returns 1.
             e["ResultLog"] = "taken by !VOB!";
             putEntries({e});
         },
         false, {"1 -|-|-"}, kCompleted, 0, 1},
        {"the agent's reset found in progress without a recorded boot time: not rebooted yet",
         [this] {
             // With no recorded time there is nothing to compare the boot with, so no reboot is
             // detected. The entry keeps its state and the walk still goes on to the next one.
             ns.doc(YXTOOLS_NS)->removeMember("LastBootUptime");
             putEntries({agentEntry("InProgress", "ResetServer"), agentEntry("Pending", "Wait")});
         },
         false, {"1 -|-|-", "2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"}, kCompleted, 0, 0},
        {"the agent's reset found in progress after the boot",
         [this] {
             // This is the counterpart to the row before: the boot is six seconds later than the
             // recorded time, so the reset found in progress is completed.
             ns.doc(YXTOOLS_NS)->amm("LastBootUptime", "20260106095954");
             putEntries({agentEntry("InProgress", "ResetServer")});
         },
         false, {"1 Complete|!VOB!|Success"}, kCompleted, 0, 0},
        {"Wait: the entry's seconds, then Complete",
         [this] {
             Json::Value e = agentEntry("Pending", "Wait");
             e["WaitTimeSeconds"] = "7";
             putEntries({e});
         },
         false, {"1 InProgress|!VOB!|-", "1 Complete|!VOB!|Success"}, kCompleted, 0, 0},
        {"others' entry finishing after ten minutes",
         [this] {
             putEntries({entry("Pending", "ApplyUpdate", "Bmc"), agentEntry("Pending", "Wait")});
             // Changes are scheduled on the fake clock, which the walk's own pauses move forward.
             // 600000 ms are ten minutes, or twenty polls of 30 seconds, so the walk must keep
             // reading the entry anew to notice that it has finished.
             at(600000, [this] {
                 Json::Value e = entry("Complete", "ApplyUpdate", "Bmc");
                 e["Result"]["MessageId"] = "Success";
                 putEntry(1, e);
             });
         },
         false, {"2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"}, kCompleted, 0, 0},
        {"others' entry not finished within the hour",
         [this] { putEntries({entry("InProgress", "ApplyUpdate", "Bmc"), agentEntry("Pending", "Wait")}); },
         false, {}, kCompleted, 0, 1},
        {"others' reset: the boot time is recorded, nothing written",
         [this] { putEntries({entry("Pending", "ResetServer", "Bmc"), agentEntry("Pending", "Wait")}); },
         true, {}, kCompleted, 0, 0},
        {"an entry answering 404 is waited for an hour",
         [this] {
             putEntries({agentEntry("Pending", "Wait")});
             // The item is removed after the queue was filled, so the queue still refers to it and
             // the walk meets a missing entry, not an empty queue.
             tree.remove(item(1));
         },
         true, {}, kCompleted, 0, 1},
        {"an entry that turns up again in a final state",
         [this] {
             putEntries({done("Success"), agentEntry("Pending", "Wait")});
             tree.remove(item(1));
             // The entry comes back after one minute. A missing entry is therefore polled like an
             // unfinished one, and the walk continues once it can be read in a final state.
             at(60000, [this] { putEntry(1, done("Success")); });
         },
         false, {"2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"}, kCompleted, 0, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        resetState();
        s.setUp();
        const size_t before = tree.of("PATCH").size();
        // PATCHes left over from the previous row would be taken for this walk's own, so the row
        // must start with none.
        ASSERT_EQ(before, 0u);
        LogCapture log;
        CMOXQueuedUpdateExecutor& walk = make(s.rebootAllowed);
        EXPECT_EQ(walk.execute(), s.result);
        EXPECT_EQ(patches(), s.patches);
        // The text "(unwritten)" tells a value that was not set from one that was set to an empty
        // string.
        EXPECT_EQ(lastSet(YXTOOLS_SETTINGS_NS, "MessageID"),
                  s.messageId ? QString::fromLatin1(s.messageId) : QStringLiteral("(unwritten)"));
        EXPECT_EQ(reboot->runs, s.reboots);
        EXPECT_EQ(clearStaging->runs, 0) << "update mode 84 leaves the staging folder alone";
    }
}

} // namespace

namespace {

// Who may have the agent reboot the server, and in which request state.
// The appliance names are plain texts of the processor's "OperationRequestor";
// any processor user able to write the agent's namespace could claim one, and
// all that buys is the 30-second wait for the appliance's state.
TEST_F(QueuedWalk, ResetServerRequestorTable)
{
    // For an ordinary requestor the reboot-allowed flag decides alone. An appliance also needs the
    // state InstalledPendingReboot, for which the walk waits once. Names and states match in any
    // case, but names are not trimmed: with a blank at its end, "Mox Corbex Pack " is an ordinary
    // requestor and the reboot starts at once, without a wait.
    const struct Row {
        const char* requestor;
        bool rebootAllowed;
        const char* state;       // RequestStatus when the reset starts
        const char* laterState;  // after the one 30-second wait (null: unchanged)
        int reboots;
        int waits;
        const char* messageId;  // the Settings "MessageID" written, or "(unwritten)"
        const char* requestStatus;
    } rows[] = {
        {"OS Administrator", true, "Idle", nullptr, 1, 0, kRebootRequired, "(unwritten)"},
        {"os administrator", false, "Idle", nullptr, 0, 0, kRebootRequired, "(unwritten)"},
        {"ZAM Lumet", false, "InstalledPendingReboot", nullptr, 0, 0, kRebootRequired, "(unwritten)"},
        {"zam lumet", true, "installedpendingreboot", nullptr, 1, 0, "(unwritten)", "(unwritten)"},
        {"YXLumet", true, "Installing", "InstalledPendingReboot", 1, 1, "(unwritten)", "(unwritten)"},
        {"Mox Corbex Pack", true, "Installing", nullptr, 0, 1, "RebootCouldNotBeHonored", "Installing"},
        {"Mox Corbex Pack ", true, "Installing", nullptr, 1, 0, kRebootRequired, "(unwritten)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.requestor) + (row.rebootAllowed ? " allowed" : " not allowed"));
        resetState();
        ns.doc(YXTOOLS_NS)->amm("OperationRequestor", row.requestor);
        ns.doc(YXTOOLS_SETTINGS_NS)->amm("RequestStatus", row.state);
        // The change falls due exactly when the single wait of 30000 ms ends, so it is seen only
        // if the state is read again after the wait. The row is captured by reference, which holds
        // because the table outlives the walk.
        if (row.laterState)
            at(30000, [this, &row] { ns.doc(YXTOOLS_SETTINGS_NS)->amm("RequestStatus", row.laterState); });
        CMOXQueuedUpdateExecutor& walk = make(row.rebootAllowed);
        walk.resetServer();
        // The boot time is recorded in all rows, including those where the reboot is then not
        // allowed.
        EXPECT_EQ(lastSet(YXTOOLS_NS, "LastBootUptime"), QStringLiteral("20260106100000"));
        EXPECT_EQ(reboot->runs, row.reboots);
        EXPECT_EQ(sleptMs(30000), 30000 * row.waits);
        // One synchronisation goes with the wait, and without a wait there is none.
        EXPECT_EQ(ns.calls.count(QStringLiteral("syncFromHOX")), row.waits);
        // A reboot that is not allowed still leaves the message that one is required. An appliance
        // whose state was reached is rebooted without a message. One whose state was not reached
        // gets "RebootCouldNotBeHonored", and its request status is written once more.
        EXPECT_EQ(lastSet(YXTOOLS_SETTINGS_NS, "MessageID"), QString::fromLatin1(row.messageId));
        EXPECT_EQ(lastSet(YXTOOLS_SETTINGS_NS, "RequestStatus"), QString::fromLatin1(row.requestStatus));
    }

    // Without a readable boot time nothing is rebooted and the recorded time is emptied.
    resetState();
    s_bootReadable = false;
    make(true).resetServer();
    // A null string equals an empty one here, so this expects that an empty time was really
    // written; with no write the answer would be "(unwritten)".
    EXPECT_EQ(lastSet(YXTOOLS_NS, "LastBootUptime"), QString());
    EXPECT_EQ(reboot->runs, 0);
    // The fixture keeps the executor that make built, so it can still be asked after the call
    // above has dropped the reference.
    EXPECT_EQ(executor->messageCode(), 1);
}

// The host's boot must come more than five seconds after the recorded time;
// a recorded time that is missing or unreadable is never a reboot.
TEST_F(QueuedWalk, RebootDetectionEdges)
{
    // The margin is strict: a boot at 10:00:05 against a recorded 10:00:00 is exactly five seconds
    // later and does not count, while 10:00:06 does. The last three rows use a boot a full hour
    // later, so that nothing but the unusable recorded text can explain the refusal.
    const struct Row {
        const char* recorded;
        QTime boot;
        bool bootReadable;
        bool detected;
    } rows[] = {
        {"20260106100000", QTime(10, 0, 4), true, false},
        {"20260106100000", QTime(10, 0, 5), true, false},
        {"20260106100000", QTime(10, 0, 6), true, true},
        {"20260106100000", QTime(10, 0, 6), false, false},
        {"NONE", QTime(11, 0, 0), true, false},
        {"", QTime(11, 0, 0), true, false},
        {"2026-01-06 10:00", QTime(11, 0, 0), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.recorded) + " / " + row.boot.toString().toStdString());
        resetState();
        ns.doc(YXTOOLS_NS)->amm("LastBootUptime", row.recorded);
        s_boot = QDateTime(QDate(2026, 1, 6), row.boot);
        // The row with an unreadable boot time uses 10:00:06, which would count as a reboot if it
        // could be read.
        s_bootReadable = row.bootReadable;
        LogCapture log;
        EXPECT_EQ(make().requiredRebootDetected(), row.detected);
        // An empty text and "NONE" count as not set and are logged as such. The text "2026-01-06
        // 10:00" has the wrong form and is refused too, but without that message.
        const bool unset = QString::fromLatin1(row.recorded).isEmpty() || QString::fromLatin1(row.recorded) == "NONE";
        EXPECT_EQ(log.messages().contains("Last reboot time is not set, reboot is not yet performed"), unset);
        if (row.detected) {
            EXPECT_TRUE(log.messages().contains("Actual last boot time   : 20260106100006"));
        }
    }
}

// The new agent finishes its own update entry from the installer's return code.
TEST_F(QueuedWalk, SelfUpdateCompletionFromTheReturnCode)
{
    // The code 93 fails the entry, while 0 and 1 complete it. An empty code or one that is not a
    // number is treated as success as well.
    const struct Row {
        const char* returnCode;
        const char* state;
        const char* messageId;
    } rows[] = {
        {"93", "Exception", "UpdateFailed"}, {"1", "Complete", "Success"}, {"0", "Complete", "Success"},
        {"", "Complete", "Success"},        {"x", "Complete", "Success"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.returnCode);
        resetState();
        // The settings say true while make is given false below, so the check at the end of the
        // row shows which of the two wins.
        ns.doc(YXTOOLS_SETTINGS_NS)->amm("RebootAllowed", true);
        ns.doc(YXTOOLS_NS)->amm("IsSelfUpdate", true);
        QSharedPointer<CHIntent> item(new CHIntent());
        item->amm("Filename", "vob-tools.zip");
        CMOXQueuedUpdateExecutor& walk = make(false, false, QString::fromLatin1(row.returnCode));
        EXPECT_EQ(walk.completeSelfUpdate(item), 0);
        bool ok = false;
        // The outcome is read from the body that the executor prepared, not from the PATCHes
        // recorded by the tree.
        EXPECT_EQ(walk.body()->gs("State", ok), QString::fromLatin1(row.state));
        EXPECT_EQ(walk.body()->gh("Result", ok)->gs("MessageId", ok), QString::fromLatin1(row.messageId));
        EXPECT_EQ(walk.body()->gs("ResultLog", ok), CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(CInstall::getCompUpdateLog()));
        // Both marks of a running self-update are taken back whatever the outcome, also in the row
        // that ends in an Exception.
        EXPECT_EQ(lastSet(YXTOOLS_NS, "IsSelfUpdate"), QStringLiteral("false"));
        EXPECT_EQ(lastSet(YXTOOLS_NS, "YXRYXPID"), QStringLiteral("0"));
        EXPECT_TRUE(walk.rebootAllowed()) << "taken from the settings";
    }
}

TEST_F(QueuedWalk, ResultLogTailIsUtf8CutAtACharacterAndAtTheFirstNul)
{
    // 5000 characters of one byte each: the limit of 2048 bytes keeps exactly the block of b and
    // drops all 2952 a.
    const QString ascii = QString(2952, 'a') + QString(2048, 'b');
    EXPECT_EQ(CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(ascii), QString(2048, 'b'));
    EXPECT_EQ(CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(QStringLiteral("short")), QStringLiteral("short"));
    // 2201 bytes: the last 2048 begin inside a two-byte character, which is dropped.
    const QString accented = QString(1100, QChar(0xE9)) + QLatin1Char('a');
    // The cut leaves out the first 153 of the 2201 bytes, an odd number, and so falls on the
    // second byte of a character. Dropping that byte leaves 2047: 1023 accented characters of two
    // bytes each and the final a.
    EXPECT_EQ(CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(accented), QString(1023, QChar(0xE9)) + 'a');
    QString withNul = QString(3000, 'x');
    withNul[2000] = QChar(0);
    // The tail is cut first and ends at the NUL afterwards: it begins at character 952, and from
    // there to the NUL at 2000 are 1048 characters.
    EXPECT_EQ(CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(withNul), QString(1048, 'x'));
    EXPECT_EQ(CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(QString()), QStringLiteral(""));
}

TEST_F(QueuedWalk, VersionComparisonOfTheAgentsPackage)
{
    // The parts are compared as numbers from left to right against 2019.03.00, so "2019.3.1" is
    // newer despite its missing zero, and "2019.02.99" is older despite its large last part. A
    // text with a missing part or without numbers is not an upgrade.
    const struct Row {
        const char* available;
        bool newer;
    } rows[] = {{"2019.03.00", false}, {"2019.03.01", true}, {"2019.04.00", true}, {"2020.01.00", true},
                {"2019.02.99", false}, {"2019.03", false},    {"2019.3.1", true},   {"x.y.z", false},
                {"", false}};
    CMOXQueuedUpdateExecutor& walk = make();
    for (const Row& row : rows)
        EXPECT_EQ(walk.checkForUpgrade(row.available, "2019.03.00", "/nowhere"), row.newer) << row.available;
}

// A Wait entry lasts the seconds the processor's entry gives, however long; the
// stop signal ends it early and then the entry stays in progress, unwritten, and
// the walk ends there.
TEST_F(QueuedWalk, WaitEntryLength)
{
    const std::vector<std::string> served = {"1 InProgress|!VOB!|-", "1 Complete|!VOB!|Success",
                                             "2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"};
    const std::vector<std::string> stopped = {"1 InProgress|!VOB!|-"};
    // The length may come as a text or as a number. Negative, unreadable and missing lengths wait
    // for no time at all, yet the entry is still completed. The two huge values are stopped at
    // 3601000 ms, one second past an hour, which shows that the limit for others' entries does not
    // apply to the agent's own wait.
    const struct Row {
        Json::Value seconds;
        qint64 stopAtMs;  // 0: no stop signal
        int sleptMs;
        bool complete;
    } rows[] = {
        {"2", 0, 2000, true},
        {7, 0, 7000, true},
        {"2.5", 0, 2500, true},
        {"7200", 0, 7200000, true},
        {"-5", 0, 0, true},
        {"soon", 0, 0, true},
        {Json::Value(), 0, 0, true},
        {"600", 4000, 4000, false},
        {"99999999999999999999", 3601000, 3601000, false},
        {Json::Value(1e30), 3601000, 3601000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Json::FastWriter().write(row.seconds));
        resetState();
        Json::Value e = agentEntry("Pending", "Wait");
        if (!row.seconds.isNull())
            e["WaitTimeSeconds"] = row.seconds;
        // The second entry has no length and adds nothing to the time slept, so the total belongs
        // to the first entry. Its PATCHes show whether the walk went on.
        putEntries({e, agentEntry("Pending", "Wait")});
        if (row.stopAtMs > 0)
            at(row.stopAtMs, [] { CYXTOOLSApplication::killSignalReceived = 1; });
        LogCapture log;
        // A walk ended by the stop signal also returns 0 and leaves the same message as one that
        // ran to its end, so the PATCHes and the time slept are what tell the two apart.
        EXPECT_EQ(make().execute(), 0);
        // The flag is static, so if it stayed set it would stop the walk of the next row too.
        CYXTOOLSApplication::killSignalReceived = 0;
        // With 0 as its argument the sum covers pauses of any length, where 30000 picks out the
        // polling pauses.
        EXPECT_EQ(sleptMs(0), row.sleptMs);
        EXPECT_EQ(patches(), row.complete ? served : stopped);
        EXPECT_EQ(lastSet(YXTOOLS_SETTINGS_NS, "MessageID"), QString::fromLatin1(kCompleted));
    }
}

// A wait that the stop signal cut short is the agent's own and nobody else
// ends it: the next walk serves it again from its start, in its full length,
// completes it and goes on; stopped again, it is left as it is. A Wait in
// progress without the marker at the head of its log is someone else's and
// is polled for the hour.
TEST_F(QueuedWalk, StoppedWaitIsServedAgainByTheNextWalk)
{
    // The first row sleeps 600 s and then the 5 s of the next entry, 605000 ms in all, so the four
    // seconds already waited by the stopped walk are not credited. In the last row 121 polls of 30
    // s replace the 600 s, and the walk still goes on to the second entry.
    const struct Row {
        const char* what;
        const char* resultLog;  // nullptr: as the stopped walk left it
        qint64 stopSecondAtMs;  // 0: the second walk runs undisturbed
        std::vector<std::string> patches;
        int sleptMs;
        int result;
    } rows[] = {
        {"served in full, then the next entry", nullptr, 0,
         {"1 Complete|!VOB!|Success", "2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"}, 605000, 0},
        {"the marker in another case, after blanks", "  !vob!", 0,
         {"1 Complete|!VOB!|Success", "2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"}, 605000, 0},
        {"stopped again: left as it is, the walk ends", nullptr, 599000, {}, 599000, 0},
        {"the marker not at the head: polled for the hour", "waited by !VOB!", 0,
         {"1 -|-|-", "2 InProgress|!VOB!|-", "2 Complete|!VOB!|Success"}, 121 * 30000 + 5000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        resetState();
        Json::Value wait = agentEntry("Pending", "Wait");
        wait["WaitTimeSeconds"] = "600";
        Json::Value next = agentEntry("Pending", "Wait");
        next["WaitTimeSeconds"] = "5";
        putEntries({wait, next});
        at(4000, [] { CYXTOOLSApplication::killSignalReceived = 1; });
        {
            LogCapture log;
            EXPECT_EQ(make().execute(), 0);
        }
        // The signal must be lowered between the walks, or the second would be stopped before it
        // has served anything.
        CYXTOOLSApplication::killSignalReceived = 0;
        // The second walk depends on this state: entry 1 was taken and marked but not completed,
        // and entry 2 was not touched.
        ASSERT_EQ(patches(), std::vector<std::string>{"1 InProgress|!VOB!|-"});
        if (row.resultLog) {
            // The entry keeps its 600 seconds and differs from what the stopped walk left just in
            // its log text, so any change in behaviour comes from the marker's place or case.
            Json::Value left = wait;
            left["State"] = "InProgress";
            left["ResultLog"] = row.resultLog;
            putEntry(1, left);
        }

        // Just the records of requests and pauses are emptied. A full reset would also remove the
        // entry in progress that the second walk has to find.
        tree.sent.clear();
        s_sleeps.clear();
        // Scheduled times are absolute, and the clock has already moved during the first walk, so
        // its present value is added.
        if (row.stopSecondAtMs > 0)
            at(s_clock + row.stopSecondAtMs, [] { CYXTOOLSApplication::killSignalReceived = 1; });
        LogCapture log;
        EXPECT_EQ(make().execute(), row.result);
        CYXTOOLSApplication::killSignalReceived = 0;
        EXPECT_EQ(patches(), row.patches);
        EXPECT_EQ(sleptMs(0), row.sleptMs);
        EXPECT_EQ(lastSet(YXTOOLS_SETTINGS_NS, "MessageID"), QString::fromLatin1(kCompleted));
    }
}

// The seconds as milliseconds at the edges of the clock's count: the last
// length that fits, then the longest count for anything larger.
TEST_F(QueuedWalk, WaitLengthSaturatesAtTheLongestCount)
{
    const qint64 longest = std::numeric_limits<qint64>::max();
    // 9223372036854775 seconds give 9223372036854775000 ms, just below the largest 64-bit value of
    // 9223372036854775807; one second more would overflow and gives the longest count instead.
    // That number is odd and above 2 to the power 53, so a double could not hold it exactly.
    // Fractions of a millisecond are cut off: 0.0015 s are 1.5 ms and give 1. Blanks around the
    // number and a plus sign are accepted, a unit behind it is not.
    const struct Row {
        const char* seconds;
        qint64 ms;
    } rows[] = {
        {"0", 0},
        {" 12 ", 12000},
        {"+3", 3000},
        {"0.0015", 1},
        {"9223372036854775", 9223372036854775000LL},
        {"9223372036854776", longest},
        {"99999999999999999999", longest},
        {"1e30", longest},
        {"-5", 0},
        {"-99999999999999999999", 0},
        {"", 0},
        {"12s", 0},
        {"inf", 0},
        {"nan", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CMOXQueuedUpdateExecutor::waitLengthMs(QString::fromLatin1(row.seconds)), row.ms) << row.seconds;
}

// Others' entries are polled every 30 s with a message every 20 polls; after
// the hour the walk gives up with the entry's name.
TEST_F(QueuedWalk, WaitForOthersReportsProgressAndGivesUpAfterTheHour)
{
    putEntries({entry("InProgress", "ApplyUpdate", "Bmc")});
    LogCapture log;
    EXPECT_EQ(make().execute(), 1);
    // 120 pauses of 30 s make up the hour exactly, and the walk gives up after one more.
    EXPECT_EQ(s_sleeps.size(), 121u);
    EXPECT_EQ(sleptMs(30000), 121 * 30000);
    QStringList progress;
    for (const QString& m : log.messages())
        if (m.startsWith("Waited for the Mox task queue"))
            progress << m;
    // Twenty polls of 30 s are ten minutes. The list is compared as a whole, so the 121st poll
    // must not add a message of its own.
    EXPECT_EQ(progress, QStringList({"Waited for the Mox task queue for 10 minutes",
                                     "Waited for the Mox task queue for 20 minutes",
                                     "Waited for the Mox task queue for 30 minutes",
                                     "Waited for the Mox task queue for 40 minutes",
                                     "Waited for the Mox task queue for 50 minutes",
                                     "Waited for the Mox task queue for 60 minutes"}));
    EXPECT_TRUE(log.messages().contains("Component file-ApplyUpdate.zip not completed within one hour timeout period"));
    // Every pause is told before it starts, with its poll (read without the records' line cuts).
    QStringList pauses;
    // The message is taken by value because remove changes it. Without blanks and line breaks the
    // place where a record was wrapped no longer matters, and the part after the first parenthesis
    // is the poll number with its limit.
    for (QString m : log.messages())
        if (m.remove(QRegularExpression(QStringLiteral("\\s"))).startsWith("Waiting30secondsfortaskqueueentry"))
            pauses << m.section(QLatin1Char('('), 1);
    ASSERT_EQ(pauses.size(), 121);
    EXPECT_EQ(pauses.first(), "poll1,foratmostonehour)");
    EXPECT_EQ(pauses.last(), "poll121,foratmostonehour)");
}

// In update modes 83 and 85 the staging folder is settled before the queue is
// read: the Windows profile path becomes the working folder, a missing folder
// is made for root alone, an existing one is checked and cleared; 84 and 86
// neither examine nor clear it.
TEST_F(QueuedWalk, StagingFolderBeforeTheWalk)
{
    const QString work = CGlobal::g_engineTmpDir.path();
    // Two levels are missing below the working folder, so the parent has to be made as well.
    const QString missing = work + QStringLiteral("/fresh/staging");
    // A folder that was just made is not cleared, so the second row expects no clearing. The
    // profile path is recognised although its case differs from the usual spelling, and in mode 86
    // such a path is left exactly as configured.
    const struct Row {
        int mode;
        QString configured;
        QString used;
        bool made;
        int clears;
    } rows[] = {
        {83, QStringLiteral("C:\\WINDOWS\\system32\\Config\\SystemProfile\\AppData\\Local\\VOB\\staging"), work, false, 1},
        {85, missing, missing, true, 0},
        {84, missing, missing, false, 0},
        {86, QStringLiteral("D:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\vob"),
         QStringLiteral("D:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\vob"), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.configured.toStdString());
        resetState();
        // This also removes the folder that the row for mode 85 made, which the row for mode 84
        // would otherwise find and report as made.
        QDir(work).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(work));
        // The permissions left by mkpath depend on the process's umask, and in modes 83 and 85 a
        // folder that others may write into would end the walk before it begins.
        ASSERT_TRUE(QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ns.updateMode = row.mode;
        ns.doc(YXTOOLS_NS)->amm("StagingDirectory", row.configured);
        CMOXQueuedUpdateExecutor& walk = make();
        EXPECT_EQ(walk.execute(), 0);
        EXPECT_EQ(walk.stagingDirectory(), row.used);
        EXPECT_EQ(clearStaging->runs, row.clears);
        EXPECT_EQ(QFileInfo(missing).isDir(), row.made);
        struct stat st {};
        if (row.made && ::stat(QFile::encodeName(missing).constData(), &st) == 0) {
            // The mask leaves out the file type, so the permission bits alone are compared: full
            // access for the owner and none for group or others.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }

    // In 83 and 85 a folder that others may write into is refused before anything is
    // cleared or any entry taken; 84 and 86 walk as usual. The same folder for root
    // alone is used in every mode.
    const QString shared = work + QStringLiteral("/shared");
    for (int mode : {83, 84, 85, 86}) {
        for (bool others : {true, false}) {
            SCOPED_TRACE(std::to_string(mode) + (others ? " writable by others" : " root's alone"));
            resetState();
            ns.updateMode = mode;
            QDir(shared).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(shared));
            QFileDevice::Permissions modes = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
            if (others)
                modes |= QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther;
            ASSERT_TRUE(QFile::setPermissions(shared, modes));
            ns.doc(YXTOOLS_NS)->amm("StagingDirectory", shared);
            // The pending entry gives the walk something to PATCH, so an empty list below proves
            // that it was refused before any entry was taken.
            putEntries({agentEntry("Pending", "Wait")});
            const bool settled = mode == 83 || mode == 85;
            // Of the eight combinations just two are refused, modes 83 and 85 with a folder
            // writable by others. Those return 1, clear nothing, send no PATCH and log the
            // folder's path.
            const bool refused = others && settled;
            LogCapture log;
            EXPECT_EQ(make().execute(), refused ? 1 : 0);
            EXPECT_EQ(clearStaging->runs, !others && settled ? 1 : 0);
            EXPECT_EQ(patches().empty(), refused);
            EXPECT_EQ(log.records().contains(QStringLiteral("Staging directory %1 cannot be used").arg(shared)), refused);
        }
    }
}

// Logged records never carry a component's configuration, only its length.
TEST_F(QueuedWalk, LoggedRecordsShowTheConfigurationAsItsLength)
{
    const QString secret = QStringLiteral("eyJJbERiOijvPtdzVTMwMdYgrpFcrsYlXhVsSLSbn07bXB5hN4FbN9HpiN==");
    Json::Value e = agentEntry("Pending", "ApplyUpdate");
    e["Component"] = componentPath(1);
    putEntries({e});
    // The configuration is part of the component's own resource, to which the entry merely points,
    // so the walk has to fetch it first. The text contains no quote or backslash and can be put
    // between the JSON quotes as it is.
    tree.put(componentPath(1), std::string(R"({"Filename":"fw.zip","UpdatableBy":"RuntimeAgent","Configuration":")") +
                                   secret.toStdString() + "\"}");
    LogCapture log;
    // The return value does not matter here; the walk just has to read the component and log it.
    make().execute();
    EXPECT_FALSE(log.mentions(secret));
    // Records are wrapped at a width, wherever the text falls.
    EXPECT_TRUE(log.records().remove('\n').contains(QStringLiteral("(%1 characters)").arg(secret.size())));
    EXPECT_EQ(patches().back(), "1 Exception|!VOB!|UpdateRepositoryUnavailable") << "no channel to download over here";
}

// The gate: the environment against OperationMode, then who asks in which state.
TEST_F(QueuedWalk, GateRefusesBeforeAnythingIsRead)
{
    // The value 14 is the refusal. OperationMode must match the environment in its exact case, so
    // "offline" is refused even when the agent is offline, while the request state "staged" passes
    // in lower case. An ordinary requestor may start in Idle, an appliance may not. "Installed" is
    // refused although "InstalledPendingReboot" is accepted, so the whole state counts and not its
    // beginning.
    const struct Row {
        bool offline;
        const char* mode;
        const char* requestor;
        const char* state;
        int result;
    } rows[] = {
        {false, "Online", "OS Administrator", "Idle", 0},
        {false, "Offline", "OS Administrator", "Idle", 14},
        {true, "Online", "OS Administrator", "Idle", 14},
        {true, "offline", "OS Administrator", "Idle", 14},
        {true, "Offline", "OS Administrator", "Idle", 0},
        {false, "Online", "ZAM Lumet", "Idle", 14},
        {false, "Online", "ZAM Lumet", "staged", 0},
        {false, "Online", "ZAM Lumet", "InstalledPendingReboot", 0},
        {false, "Online", "ZAM Lumet", "Scheduled", 0},
        {false, "Online", "ZAM Lumet", "Installed", 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.requestor + " " + row.state);
        resetState();
        ns.doc(YXTOOLS_SETTINGS_NS)->amm("OperationMode", row.mode);
        ns.doc(YXTOOLS_SETTINGS_NS)->amm("RequestStatus", row.state);
        ns.doc(YXTOOLS_NS)->amm("OperationRequestor", row.requestor);
        // The entry is already finished, so a walk that passes the gate has nothing to carry out
        // and returns 0.
        putEntries({done("Success")});
        EXPECT_EQ(make(false, row.offline).execute(), row.result);
        // Asking for the update mode serves as the sign that the walk got past the gate, so a
        // refused walk must not have made that call.
        EXPECT_EQ(ns.calls.contains("updateMode"), row.result == 0);
    }
}

} // namespace

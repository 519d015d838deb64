#include "CGlobal.h"
#include "CLoggerPrivate.h"
#include "CRebootCommandExecutor.h"
#include "CommandFixture.h"
#include "Dwex.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "MoxsimControl.h"
#include "SyslogRecords.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const QString kKnobs = QStringLiteral("/var/run/testbed/esxcli/");
// Compared character by character with the console output, where the next message follows on the
// same line because the prompt has no line end.
const char kPrompt[] = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:";

void knob(const QString& name, const QByteArray& text)
{
    QDir().mkpath(kKnobs);
    QFile f(kKnobs + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Every esxcli call since the last clear, its arguments joined by "|".
QStringList esxcliCalls()
{
    // One JSON object per line. A missing file gives an empty list, which callers read as "esxcli
    // was not called".
    QFile f(kKnobs + QStringLiteral("calls.jsonl"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue& v : QJsonDocument::fromJson(line).object().value("args").toArray())
            args << v.toString();
        out << args.join('|');
    }
    return out;
}

// Leaves out the "system stats" calls, with which the command asks for the uptime, so that a test
// can compare the remaining calls exactly.
QStringList rebootCalls()
{
    QStringList out;
    for (const QString& c : esxcliCalls())
        if (!c.startsWith(QLatin1String("system|stats")))
            out << c;
    return out;
}

// The state writes and the pushes, in order, as the fake recorded them.
QStringList writes(const QStringList& calls)
{
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(QLatin1String("set ")) || c == QLatin1String("mirror") || c.startsWith("granular"))
            out << c;
    return out;
}

// What one run gave: the command's result, its text on standard output, and the calls the fake
// namespaces recorded.
struct Outcome {
    int result;
    std::string shown;
    QStringList calls;
};

// Holds the namespaces and the starting state shared by the tests. The defaults describe an update
// that awaits its reboot on a host that has not restarted since.
class Reboot : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(QDir().mkpath(kStaging));
        ::chmod("/var/tmp/vob", 0700);
        ::chmod(QFile::encodeName(kStaging).constData(), 0700);
        // The record of an owed reboot is kept in this working folder, so it must point at the one
        // created above.
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
        m_ns.doc("YXVOB")->amm("OperationRequestor", "YXLumet");
        // Equal to the host's own boot time, so that no restart is detected by default.
        m_ns.doc("YXVOB")->amm("LastBootUptime", bootStamp(0));
        m_ns.doc("YXVOB")->amm("StagingDirectory", kStaging);
        m_ns.doc("Settings")->amm("RequestStatus", "InstalledPendingReboot");
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        options("IfNeeded", 90, "Rebooting for firmware");
    }

    // The host's boot time (one day ago, as the stand-in's uptime says) moved by seconds.
    static QString bootStamp(int seconds)
    {
        // Cuts the time to whole seconds, as the stamp has no smaller unit. A shift of 3600 gives
        // a boot time 23 hours ago, and one of -7 a time seven seconds before the host's.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        return now.addSecs(-86400 + seconds).toString(QStringLiteral("yyyyMMddhhmmss"));
    }

    // Replaces the reboot options as a whole. A null action, a negative delay or a null message
    // leaves that member out, which is how tests ask for a missing value.
    void options(const char* action, int delay, const char* message)
    {
        // A new object each time, so that a member left out is really absent and not carried over
        // from an earlier call.
        QSharedPointer<CHIntent> o(new CHIntent());
        if (action)
            o->amm("Action", action);
        if (delay >= 0)
            o->amm("DelaySeconds", delay);
        if (message)
            o->amm("RebootMessage", message);
        m_ns.doc("Settings")->amm("RebootOptions", o);
    }

    // Performs one command from a known start. With resumed set it takes the path that finishes an
    // owed reboot instead of the normal one.
    Outcome run(bool serviceMode, bool confirm, bool noStateUpdate, const QByteArray& answer = "yes\n",
                long* unread = nullptr, bool resumed = false)
    {
        // Otherwise the calls of an earlier run in the same test would be counted with this one's.
        QFile::remove(kKnobs + QStringLiteral("calls.jsonl"));
        // Each run starts from the case's state, whatever the last one wrote.
        m_ns.doc("Settings")->amm("RequestStatus", m_state);
        // Cleared after the status is set, so that the list holds the command's own calls.
        m_ns.calls.clear();
        // The stream reads straight from this buffer, so it needs a writable copy that lives until
        // the stream is closed.
        QByteArray input = answer;
        FILE* in = fmemopen(input.data(), static_cast<size_t>(input.size()), "r");
        CRebootCommandExecutor::setAnswerInput(in);
        CRebootCommandExecutor executor(serviceMode, false, *m_hox, confirm, noStateUpdate);
        testing::internal::CaptureStdout();
        Outcome o;
        // The executor reads its answer from the stream set above and prints to the captured
        // output, so both must be in place before this call.
        o.result = resumed ? executor.resumeReboot() : executor.execute();
        std::fflush(stdout);
        o.shown = testing::internal::GetCapturedStdout();
        o.calls = m_ns.calls;
        // The position tells how much of the answer was consumed, and 0 means that nobody read it.
        if (unread)
            *unread = std::ftell(in);
        // The answer stream is set for the class, not for one executor, so it is withdrawn before
        // it is closed. A later executor would otherwise hold a closed stream.
        CRebootCommandExecutor::setAnswerInput(nullptr);
        std::fclose(in);
        return o;
    }

    FakeNamespaces m_ns;
    // The request status each run starts from. Tests change this member, because run() would
    // overwrite a status set directly in the document.
    QString m_state = QStringLiteral("InstalledPendingReboot");
};

// The call that follows from the options in SetUp: 90 seconds and the firmware message, each as an
// argument of its own.
const QString kRebootLine = QStringLiteral("system|shutdown|reboot|-d|90|-r|Rebooting for firmware");

// The plain successful path. The order of the writes is part of the check: message id, then
// status, then the push, and after them the RebootingSystem notice.
TEST_F(Reboot, ScheduledRebootWithStateUpdates)
{
    const Outcome o = run(false, false, false);
    EXPECT_EQ(o.result, 33);
    EXPECT_EQ(o.shown, "System is going to be rebooted in 90 seconds\n");
    EXPECT_EQ(rebootCalls(), QStringList{kRebootLine});
    EXPECT_EQ(writes(o.calls), QStringList({"set Settings.MessageID=Success", "set Settings.RequestStatus=Activating",
                                            "mirror", "granular YXVOB.2.4.0.RebootingSystem () whole"}));
    // The state must be fetched before the options are read, or the command would decide on old
    // values.
    EXPECT_LT(o.calls.indexOf("syncFromHOX"), o.calls.indexOf("get Settings.RebootOptions"));
}

// A delay the processor could not have offered falls back to 60 s.
TEST_F(Reboot, DelayOutsideItsRangeGivesTheDefault)
{
    // The range is 60 to 3600, both ends included. A value outside is not moved to the nearest
    // end: 3601 gives 60, not 3600.
    const struct {
        int given;
        const char* passed;
    } cases[] = {{59, "60"}, {60, "60"}, {3600, "3600"}, {3601, "60"}, {0, "60"}, {-5, "60"}, {-1, "60"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Built by hand because options() drops a negative delay, so -5 and -1 would arrive as a
        // missing member.
        QSharedPointer<CHIntent> o(new CHIntent());
        o->amm("Action", "IfNeeded");
        o->amm("DelaySeconds", c.given);
        o->amm("RebootMessage", "Rebooting for firmware");
        m_ns.doc("Settings")->amm("RebootOptions", o);
        const Outcome out = run(false, false, true);
        EXPECT_EQ(out.result, 33);
        EXPECT_EQ(rebootCalls(),
                  QStringList{QStringLiteral("system|shutdown|reboot|-d|%1|-r|Rebooting for firmware").arg(c.passed)});
        EXPECT_EQ(out.shown, "System is going to be rebooted in " + std::string(c.passed) + " seconds\n");
    }
}

// Only the four words, exactly, permit the reboot.
TEST_F(Reboot, ActionDecidesWhetherTheCommandMayReboot)
{
    // "No" permits the reboot as well as "Yes". The word does not change the call, which is the
    // same for the four of them.
    for (const char* action : {"Always", "IfNeeded", "Yes", "No"}) {
        SCOPED_TRACE(action);
        options(action, 90, "Rebooting for firmware");
        const Outcome o = run(false, false, true);
        EXPECT_EQ(o.result, 33);
        EXPECT_EQ(rebootCalls(), QStringList{kRebootLine});
    }
    // The comparison heeds case and spaces, so "always" and " No" are refused just like an empty
    // or missing action.
    for (const char* action : std::initializer_list<const char*>{"Never", "always", "IFNEEDED", "", " No", nullptr}) {
        SCOPED_TRACE(action ? action : "(missing)");
        options(action, 90, "Rebooting for firmware");
        // Confirmation is on, yet the expected text has no prompt: the action is checked before
        // the operator is asked.
        const Outcome o = run(false, true, false);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.shown, "Manual reboot is required as Operation requestor requested a manual reboot\n");
        EXPECT_TRUE(rebootCalls().isEmpty());
        EXPECT_TRUE(writes(o.calls).isEmpty());
    }
}

TEST_F(Reboot, OperatorsAnswer)
{
    // An answer and whether the reboot goes ahead after it.
    struct Case {
        QByteArray answer;
        bool proceeds;
    };
    // The first line must contain "yes" in any case, even inside a sentence. A NUL byte ends the
    // text: "yes", NUL, "no" passes, while "ye", NUL, "s" is read as "ye" and aborts.
    const Case cases[] = {
        {"yes\n", true},
        {"YES", true},
        {"well, Yes I am sure\n", true},
        {QByteArray("yes\0no\n", 7), true},
        {"no\nyes\n", false},  // one line only
        {QByteArray("ye\0s\n", 5), false},
        {"y\n", false},
        {"\n", false},
        {"", false},
        {"ye s\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        const Outcome o = run(false, true, false, c.answer);
        if (c.proceeds) {
            EXPECT_EQ(o.result, 33);
            EXPECT_EQ(o.shown, std::string(kPrompt) + "System is going to be rebooted in 90 seconds\n");
        } else {
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.shown, std::string(kPrompt) + "Activate aborted\n");
            // An abort happens before anything is written, so the deployment keeps its status and
            // the command can be run again.
            EXPECT_TRUE(rebootCalls().isEmpty());
            EXPECT_TRUE(writes(o.calls).isEmpty());
        }
    }
    // In service mode nothing is asked and nothing is read.
    long unread = -1;
    // The waiting "no" would abort the command if it were read. Result 33 and a stream position of
    // 0 show that it was not.
    const Outcome o = run(true, true, false, "no\n", &unread);
    EXPECT_EQ(o.result, 33);
    EXPECT_EQ(o.shown, "");
    EXPECT_EQ(unread, 0);
}

// Checks the conditions in front of the reboot: who asked for the operation, the deployment
// status, and whether the host has restarted since the recorded boot time.
TEST_F(Reboot, Gate)
{
    struct Case {
        const char* requestor;
        const char* state;
        int bootShift;  // recorded boot time against the host's, seconds
        bool noStateUpdate;
        int result;
        std::string shown;
        bool writesState;
    };
    const std::string scheduled = "System is going to be rebooted in 90 seconds\n";
    const std::string restarted = "Reboot detected. Use -verify command to move the state to activated\n";
    // A small difference between the boot times is tolerated: 3 seconds earlier still schedules, 7
    // seconds earlier counts as a restart. A recorded time an hour later than the host's is no
    // restart. The status is compared without regard to case, and it is judged before the restart,
    // as the Activated row shows.
    const Case cases[] = {
        {"YXLumet", "InstalledPendingReboot", 0, false, 33, scheduled, true},
        {"YXLumet", "installedpendingreboot", -3, false, 33, scheduled, true},
        {"YXLumet", "InstalledPendingReboot", -7, false, 1, restarted, false},
        {"YXLumet", "InstalledPendingReboot", -7, true, 1, restarted, false},
        {"YXLumet", "InstalledPendingReboot", 3600, false, 33, scheduled, true},
        {"YXLumet", "Staged", 0, false, 1, "Current deploy status is Staged. Activation cannot be performed.\n", false},
        {"YXLumet", "Activated", -7, true, 1, "Current deploy status is Activated. Activation cannot be performed.\n",
         false},
        // The administrator's own request without state updates passes in any state.
        {"os administrator", "Staged", -7, true, 33, scheduled, false},
        {"OS Administrator", "Idle", 0, true, 33, scheduled, false},
        {"OS Administrator", "Idle", 0, false, 1, "Current deploy status is Idle. Activation cannot be performed.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestor) + " " + c.state + " " + std::to_string(c.bootShift) +
                     (c.noStateUpdate ? " no-update" : ""));
        m_ns.doc("YXVOB")->amm("OperationRequestor", c.requestor);
        // Goes through the member, since run() writes the status into the document itself.
        m_state = c.state;
        m_ns.doc("YXVOB")->amm("LastBootUptime", bootStamp(c.bootShift));
        const Outcome o = run(false, false, c.noStateUpdate);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.shown, c.shown);
        // A refused command must not have asked the host at all, whatever it printed.
        EXPECT_EQ(rebootCalls().size(), c.result == 33 ? 1 : 0);
        EXPECT_EQ(o.calls.join(',').contains("RequestStatus=Activating"), c.writesState);
    }
}

// Without both boot times nothing shows a restart.
TEST_F(Reboot, UnreadableBootTimesCountAsNoRestart)
{
    // An empty stamp, one in another format, one with month 13 and a missing one are each treated
    // as unknown, and the reboot goes ahead.
    for (const char* recorded : std::initializer_list<const char*>{"", "2026-01-01 10:00:00", "20261399250000", nullptr}) {
        SCOPED_TRACE(recorded ? recorded : "(missing)");
        if (recorded)
            m_ns.doc("YXVOB")->amm("LastBootUptime", recorded);
        else
            m_ns.doc("YXVOB")->removeMember("LastBootUptime");
        EXPECT_EQ(run(false, false, false).result, 33);
    }
    // The counter-check: a well-formed stamp from long ago is read, and stops the command as a
    // detected restart.
    m_ns.doc("YXVOB")->amm("LastBootUptime", "20000101000000");
    EXPECT_EQ(run(false, false, false).result, 1);
    // The old stamp is still in place, but now the uptime query fails. With the host's side
    // unknown the command schedules again.
    knob("fail", "system stats uptime get\n");
    EXPECT_EQ(run(false, false, false).result, 33);
}

TEST_F(Reboot, MessageReachesEsxcliAsOneArgumentAndDefaultsFillGaps)
{
    // Quotes, a variable, backticks and an ampersand would be altered or run by a shell. They must
    // arrive unchanged.
    const char* message = "Firmware \"2.1\" 'now'; $HOME `id` & reboot";
    options("No", 600, message);
    EXPECT_EQ(run(false, false, true).result, 33);
    EXPECT_EQ(rebootCalls(), QStringList{QStringLiteral("system|shutdown|reboot|-d|600|-r|") + message});
    // Both members are left out here, which gives the default delay of 60 seconds and the default
    // message.
    options("No", -1, nullptr);
    const Outcome o = run(false, false, true);
    EXPECT_EQ(o.shown, "System is going to be rebooted in 60 seconds\n");
    EXPECT_EQ(rebootCalls(), QStringList{"system|shutdown|reboot|-d|60|-r|Rebooting this server"});
}

TEST_F(Reboot, RefusedRebootRecordsTheMaintenanceMode)
{
    knob("reboot_status", "1");
    struct Case {
        const char* mode;
        bool noStateUpdate;
        QStringList written;
    };
    // The three lists are pieces from which the rows below build the full order of writes.
    const QStringList failed = {"set Settings.MessageID=RebootError", "set Settings.RequestStatus=ActivateFailed",
                                "mirror"};
    const QStringList activating = {"set Settings.MessageID=Success", "set Settings.RequestStatus=Activating", "mirror",
                                    "granular YXVOB.2.4.0.RebootingSystem () whole"};
    const QStringList notInMaintenance = {"set Settings.MessageID=SystemNotInMaintenanceMode", "mirror"};
    // With the mode disabled its own message is pushed first, and the failure status follows.
    // Without state updates the status writes drop out, but the maintenance message is still
    // pushed. The "disabled" row with its line end shows that case and surrounding space do not
    // matter.
    const Case cases[] = {
        {"Disabled", false, activating + notInMaintenance + failed},
        {"disabled\n", true, QStringList{"granular YXVOB.2.4.0.RebootingSystem () whole"} + notInMaintenance},
        {"Enabled", false, activating + failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        knob("maintenance", c.mode);
        LogCapture log;
        const Outcome o = run(false, false, c.noStateUpdate);
        EXPECT_EQ(o.result, 55);
        EXPECT_EQ(o.shown, "Reboot Failed\n");
        // The mode is queried after the refusal, once, and the reboot is not tried a second time.
        EXPECT_EQ(rebootCalls(), QStringList({kRebootLine, "system|maintenanceMode|get"}));
        EXPECT_EQ(writes(o.calls), c.written);
        const QStringList messages = joinedMessages(log);
        EXPECT_TRUE(messages.contains(
            "Rebooting the system using command (esxcli system shutdown reboot -d 90 -r Rebooting for firmware) failed"));
        EXPECT_TRUE(messages.filter("Console log content for the command is : [Unable to reboot").size() == 1)
            << messages.join('\n').toStdString();
        EXPECT_TRUE(messages.contains("Console log content for the command (esxcli system maintenanceMode get) is : " +
                                      QString::fromLatin1(c.mode).trimmed() + "\n") ||
                    messages.contains("Console log content for the command (esxcli system maintenanceMode get) is : " +
                                      QString::fromLatin1(c.mode).trimmed()));
    }
    // A failed push is logged and the result stays the reboot's.
    knob("maintenance", "Disabled");
    // This run makes no status updates, so the failing push can be none other than the one for the
    // maintenance message.
    m_ns.mirrorResult = 3;
    LogCapture log;
    EXPECT_EQ(run(false, false, true).result, 55);
    EXPECT_TRUE(joinedMessages(log).contains("Failed to patch Maintenance mode information to XJ"));
}

// The console files go only into a staging folder that passes the check; the
// reboot itself goes on either way.
TEST_F(Reboot, ConsoleFilesOnlyInAnAcceptedStagingFolder)
{
    // The first run uses the folder with mode 0700 from SetUp, and both commands leave their
    // output there.
    knob("reboot_status", "1");
    EXPECT_EQ(run(false, false, true).result, 55);
    QFile rebootLog(kStaging + "/vobsystemreboot.log");
    ASSERT_TRUE(rebootLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rebootLog.readAll().startsWith("Unable to reboot"));
    QFile maintenanceLog(kStaging + "/vobmaintenancemode.log");
    ASSERT_TRUE(maintenanceLog.open(QIODevice::ReadOnly));
    EXPECT_EQ(maintenanceLog.readAll(), "Disabled\n");

    ::chmod(QFile::encodeName(kStaging).constData(), 0770);
    // The files of the first run are removed, so that finding none afterwards proves the second
    // run wrote none.
    QFile::remove(kStaging + "/vobsystemreboot.log");
    QFile::remove(kStaging + "/vobmaintenancemode.log");
    const Outcome o = run(false, false, true);
    EXPECT_EQ(o.result, 55);
    // Both commands ran although their output could not be kept in the folder.
    EXPECT_EQ(rebootCalls(), QStringList({kRebootLine, "system|maintenanceMode|get"}));
    EXPECT_FALSE(QFile::exists(kStaging + "/vobsystemreboot.log"));
    EXPECT_FALSE(QFile::exists(kStaging + "/vobmaintenancemode.log"));
    // Without the query's output nothing says the host is outside maintenance mode.
    EXPECT_FALSE(o.calls.join(',').contains("SystemNotInMaintenanceMode"));

    // The folder still has the mode that was not accepted, and a reboot the host takes succeeds
    // all the same.
    QFile::remove(kKnobs + "reboot_status");
    EXPECT_EQ(run(false, false, true).result, 33);
}

// A state write that fails ends the command before anything reboots, and
// never as success.
TEST_F(Reboot, FailedStateWritesEndTheCommand)
{
    // The fake refuses to write the named member, so the command ends with 1 at the "Activating"
    // step.
    m_ns.failing = QStringList{"RequestStatus"};
    Outcome o = run(false, false, false);
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(rebootCalls().isEmpty());

    m_ns.failing.clear();
    // Here the write works and the push fails. The result of the push, 16, becomes the command's
    // result.
    m_ns.mirrorResult = 16;
    o = run(false, false, false);
    EXPECT_EQ(o.result, 16);
    EXPECT_TRUE(rebootCalls().isEmpty());

    // After a refused reboot the failed write's own result is returned.
    m_ns.mirrorResult = 0;
    knob("reboot_status", "1");
    knob("maintenance", "Enabled");
    // Lets the first push through and fails the second. With maintenance mode enabled no push
    // comes in between, so the first belongs to "Activating" and the second to "ActivateFailed".
    struct FailSecond : FakeNamespaces {
        RetCode syncYXToolstoOS(CHOXInterface& hox, bool a, bool b) override
        {
            // The base call keeps the push in the record. Its own result is dropped in favour of
            // the one chosen below.
            FakeNamespaces::syncYXToolstoOS(hox, a, b);
            return ++pushes == 2 ? 16 : 0;
        }
        int pushes = 0;
    };
    // This part does not use run(), so the status and the call log have to be reset by hand.
    m_ns.doc("Settings")->amm("RequestStatus", m_state);
    FailSecond second;
    second.docs = m_ns.docs;
    QFile::remove(kKnobs + QStringLiteral("calls.jsonl"));
    CRebootCommandExecutor executor(false, true, *m_hox, false, false);
    // The result is 16 and not 55: the failed write outranks the refused reboot.
    EXPECT_EQ(executor.execute(), 16);
    // The reboot and the maintenance query, so the failure came after the host had been asked.
    EXPECT_EQ(rebootCalls().size(), 2);
}

// Returns the boot time stored in the owed-reboot record, or "(none)" if no record can be read.
QString owedRebootText()
{
    QString text;
    return CRebootCommandExecutor::owedReboot().read(text) ? text : QStringLiteral("(none)");
}

// From just before "Activating" until the host has been asked, the reboot is
// owed in the working folder, naming the deployment's boot time; a run that
// ends in between (a namespace that cannot be read ends it, as a kill would)
// leaves it, and the resumed reboot asks the host without a prompt or a
// second "Activating".
TEST_F(Reboot, TheRebootIsOwedFromActivatingUntilTheHostIsAsked)
{
    const QString deployed = bootStamp(0);
    EXPECT_EQ(owedRebootText(), "(none)");
    // Without this member the command throws after it has written "Activating" and before it asks
    // the host.
    m_ns.doc("YXVOB")->removeMember("StagingDirectory");
    {
        CRebootCommandExecutor executor(false, true, *m_hox, false, false);
        EXPECT_THROW(executor.execute(), std::runtime_error);
    }
    // The throw left the status as it was: no "ActivateFailed" was written, so the deployment
    // still counts as being activated.
    EXPECT_EQ(m_ns.calls.filter("set Settings.RequestStatus="), QStringList{"set Settings.RequestStatus=Activating"});
    EXPECT_TRUE(rebootCalls().isEmpty());
    // The record has outlived its executor, which was destroyed at the end of the block, and it
    // holds the boot time the deployment was made under.
    EXPECT_EQ(owedRebootText(), deployed);

    m_ns.doc("YXVOB")->amm("StagingDirectory", kStaging);
    // The status the interrupted run left behind. The normal path would refuse it, the resumed one
    // must accept it.
    m_state = QStringLiteral("Activating");
    // Confirming, with a "no" waiting: a prompt would abort.
    Outcome o = run(false, true, false, "no\n", nullptr, true);
    EXPECT_EQ(o.result, 33);
    EXPECT_EQ(o.shown, "System is going to be rebooted in 90 seconds\n");
    EXPECT_EQ(rebootCalls(), QStringList{kRebootLine});
    // The notice alone is written. The status and its push were done by the first run and are not
    // repeated.
    EXPECT_EQ(writes(o.calls), QStringList{"granular YXVOB.2.4.0.RebootingSystem () whole"});
    EXPECT_EQ(owedRebootText(), "(none)");

    // Refused by the host: "ActivateFailed", and nothing is owed any more.
    CRebootCommandExecutor::owedReboot().write(deployed);
    knob("reboot_status", "1");
    o = run(false, true, false, "no\n", nullptr, true);
    EXPECT_EQ(o.result, 55);
    // A single status write, the failure. The resumed run does not write "Activating" before it.
    EXPECT_EQ(o.calls.filter("set Settings.RequestStatus="), QStringList{"set Settings.RequestStatus=ActivateFailed"});
    EXPECT_EQ(owedRebootText(), "(none)");
    QFile::remove(kKnobs + "reboot_status");

    // Nothing is owed after a request the host took, nor after an "Activating" that was not written.
    m_state = QStringLiteral("InstalledPendingReboot");
    EXPECT_EQ(run(false, false, false).result, 33);
    EXPECT_EQ(owedRebootText(), "(none)");
    // The failed write must also take back a record made just before it, or a later start would
    // resume a reboot that was never activated.
    m_ns.failing = QStringList{"RequestStatus"};
    EXPECT_EQ(run(false, false, false).result, 1);
    EXPECT_EQ(owedRebootText(), "(none)");
    // Without state updates (the task queue's reboot) nothing is ever owed.
    m_ns.failing.clear();
    m_ns.doc("YXVOB")->removeMember("StagingDirectory");
    {
        // Ends at the same point as the first block, but with state updates off, so the throw
        // leaves no record.
        CRebootCommandExecutor executor(false, true, *m_hox, false, true);
        EXPECT_THROW(executor.execute(), std::runtime_error);
    }
    EXPECT_EQ(owedRebootText(), "(none)");
}

// With the agent's logger the reboot request is audited in the system log and
// the health log before esxcli runs.
TEST_F(Reboot, RequestIsAuditedInBothLogs)
{
    // Brings the simulator to a known start, so that the records decoded at the end stem from this
    // test.
    MoxsimControl mox;
    mox.require("reset");
    DwexInitialize(nullptr);
    CGlobal::isAuto = false;
    ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("vob")));
    CGlobal::gp_logger->postLogsToKYD();
    // Asserted before the run, since a logger that is not ready would make the missing record look
    // like a fault of the command.
    ASSERT_TRUE(CGlobal::gp_logger->writer()->auditLog()->isReady());
    // The system log may hold audit records of earlier tests, so the test counts them and expects
    // exactly one more.
    const size_t before = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog").size();

    // Service mode, so nothing is printed or asked, and no state updates, so the audit record does
    // not depend on them.
    EXPECT_EQ(run(true, false, true).result, 33);

    std::vector<Json::Value> sys;
    // The record may reach the system log a little after the command returns. The loop looks every
    // 10 ms, stops as soon as a new record shows, and gives up after 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        sys = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog");
        if (sys.size() > before)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(sys.size(), before + 1);
    EXPECT_EQ(sys.back()["message"].asString(), "VOB is requesting system reboot");
    QStringList events;
    const Json::Value decoded = mox.require("kyd_decoded");
    // Records with codes outside 1 to 4 are passed over, so other entries do not disturb the exact
    // comparison below.
    for (const Json::Value& r : decoded["records"])
        if (r["code"].asInt() >= 1 && r["code"].asInt() <= 4)
            events << QString::fromStdString(r["fields"]["Event Data"].asString());
    EXPECT_EQ(events, QStringList{"VOB is requesting system reboot"});
    // The logger is shut down before the library that was initialised ahead of it, in the reverse
    // of the order above.
    CGlobal::unInitializeVOBLogger();
    DwexTerminate();
}

} // namespace

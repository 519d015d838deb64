// Automatic mode's pass over the update mode, the agent's Mode, the requestor
// and the request state, with namespaces in memory and recorded executors;
// and the baseline-driven pass with the same fakes.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXTOOLSApplication.h"
#include "LogCapture.h"
#include "ServiceNamespaces.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QThread>
#include <QFile>
#include <QRegularExpression>

#include <memory>

namespace {

// Removed and created again for each test, so every test starts without log files from the one
// before.
const QString kWork = QStringLiteral("/var/tmp/vob");
// This is a fixed path outside the work folder, so wiping kWork does not remove it. SetUp and
// TearDown each delete it, because a marker left over would make the next pass ask for executor 16
// first.
const QString kMarker = QStringLiteral("/usr/local/vob/vob_recovery.dat");

void noSleep(int) {}

// Every executor the pass asks for, and what each returns when run.
struct Executors
{
    // An entry is added before refuse is looked at, so refused requests are listed too. The text
    // is the id followed by the flags that were set: create(4, true, true, out) adds "4 service
    // queue", and create(18, false, false, out) adds just "18".
    static QStringList built;
    static QMap<int, int> results; // by command id; 33 when not given
    // Holds the ids of executors whose execute was called, in call order, whereas built holds
    // those asked for. An executor that is created but not run shows up only in built.
    static QStringList ran;
    static bool refuse;
    // Borrowed from the fixture's m_hox. makeApp must set it before the application asks for an
    // executor, because the Fake constructor dereferences it.
    static CHOXInterface* hox;

    class Fake : public CCommandExecutor
    {
    public:
        Fake(int id, bool serviceMode) : CCommandExecutor(serviceMode, false, *hox), m_id(id) {}
        int execute() override
        {
            ran << QString::number(m_id);
            return results.value(m_id, 33);
        }
        int m_id;
    };

    // Installed through setExecutorHook in place of the real factory. Returning false leaves out
    // untouched, which is how a test plays a factory that refuses.
    static bool create(int id, bool serviceMode, bool taskQueueMode, QSharedPointer<CCommandExecutor>& out)
    {
        built << QStringLiteral("%1%2%3").arg(id).arg(serviceMode ? " service" : "").arg(taskQueueMode ? " queue" : "");
        if (refuse)
            return false;
        out.reset(new Fake(id, serviceMode));
        return true;
    }
};
QStringList Executors::built;
QMap<int, int> Executors::results;
QStringList Executors::ran;
bool Executors::refuse = false;
CHOXInterface* Executors::hox = nullptr;

// These have static storage, so the argument count and array stay valid for every application
// object that makeApp builds from them.
int g_argc = 1;
char g_arg0[] = "vob";
char* g_argv[] = {g_arg0, nullptr};

// "[INFO] message" for each record of the service's log from offset on.
QStringList logSince(qint64 offset)
{
    QFile f(CGlobal::g_gLogFilepath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.seek(offset);
    const QString text = QString::fromUtf8(f.readAll());
    // A record opens at the start of a line with "[LEVEL] :: text :: [text] :: ". The multiline
    // option lets ^ match after each line break, and excluding line breaks inside the pattern
    // keeps one match from running on into the next record.
    static const QRegularExpression prefix(
        QStringLiteral("^(\\[[A-Z]+\\]) :: [^\\n]*? :: \\[[^\\]\\n]*\\] :: "), QRegularExpression::MultilineOption);
    QStringList out;
    QList<QRegularExpressionMatch> starts;
    auto it = prefix.globalMatch(text);
    while (it.hasNext())
        starts << it.next();
    // A message may span several lines, so its body runs from the end of its own prefix to the
    // start of the next one. The last record has no successor and runs to the end of the text.
    for (int i = 0; i < starts.size(); ++i) {
        const int from = starts[i].capturedEnd();
        const int to = i + 1 < starts.size() ? starts[i + 1].capturedStart() : text.size();
        QString body = text.mid(from, to - from);
        if (body.endsWith(QStringLiteral("\n\n")))
            body.chop(2);
        // Line breaks inside the message are dropped without a space in their place, so a body of
        // "a\nb" at level INFO comes out as "[INFO] ab". Expected records in the tests must be
        // written that way.
        out << starts[i].captured(1) + QLatin1Char(' ') + body.remove(QLatin1Char('\n'));
    }
    return out;
}

// Runs the real application object against namespaces held in m_ns and executors from Executors. A
// test sets document members and updateMode, calls pass or one of the execute methods, then
// compares what was built, what the namespaces recorded and what was logged.
class AutoModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(kWork).removeRecursively();
        QDir().mkpath(kWork);
        QFile::setPermissions(kWork, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        CGlobal::g_engineTmpDir = QDir(kWork);
        // Waits that go through the sleep hook return at once, so a pass takes no real waiting
        // time.
        CGlobal::setSleepHook(noSleep);
        QFile::remove(kMarker);
        Executors::built.clear();
        Executors::results.clear();
        Executors::ran.clear();
        Executors::refuse = false;
        // The hook and the counters are static and outlive a test, so they are set here for each
        // one, and TearDown takes the hook out again.
        CYXTOOLSApplication::setExecutorHook(&Executors::create);
        makeApp(false);
        // Cleared only after makeApp, so that nothing stored or recorded while the application was
        // being built counts towards a test's expectations. The members set below are the common
        // starting point; Mode, OperationRequestor and RequestStatus are left out on purpose for
        // each test to supply.
        m_ns.docs.clear();
        m_ns.calls.clear();
        m_ns.providerType = QStringLiteral("#VOB.v2_4_0.VOB");
        m_ns.doc("Settings")->amm("OperationMode", "Online");
        m_ns.doc("YXVOB")->amm("ServiceState", "Running");
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
    }
    void TearDown() override
    {
        CYXTOOLSApplication::setExecutorHook(nullptr);
        m_app.reset();
        CGlobal::unInitializeVOBLogger();
        QFile::remove(kMarker);
    }

    void makeApp(bool appliance)
    {
        // The old application has to go first. Assigning a new make_unique result would build the
        // second object before the first was destroyed, and the adapter and interface would be
        // replaced while the old application still existed.
        m_app.reset();
        LogCapture quiet;
        m_adapter = std::make_unique<CHOXAdapter>(QStringLiteral("/opt/vob/bin"), false, true);
        m_hox = std::make_unique<CHOXInterface>(*m_adapter, false);
        Executors::hox = m_hox.get();
        m_app = std::make_unique<CYXTOOLSApplication>(g_argc, g_argv, appliance, true);
    }

    // One pass; the records it wrote.
    QStringList pass()
    {
        // Size and path are read before the pass because the pass may switch to a new log file. If
        // the path is unchanged, reading resumes at the old size, say byte 500; if it changed, the
        // new file is read from 0.
        const qint64 offset = QFileInfo(CGlobal::g_gLogFilepath).size();
        const QString before = CGlobal::g_gLogFilepath;
        m_app->executeAutoMode();
        return logSince(before == CGlobal::g_gLogFilepath ? offset : 0);
    }

    // Members are destroyed in reverse order, so the application goes before the interface, the
    // interface before the adapter, and the namespaces last. Keep this order when adding members
    // that the application uses.
    ServiceNamespaces m_ns;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_hox;
    std::unique_ptr<CYXTOOLSApplication> m_app;
};

// The two places are filled by QString::arg with the requestor and the request state, giving the
// full record a refused row expects.
const char kRefusal[] = "[INFO] Operation Requestor is %1 and Request state is %2, not starting deployment";

// Each row sets the update mode and three document members, runs a whole pass and checks three
// results: the executors asked for, one record, and the calls made on the namespaces. Several rows
// change the letter case of Mode, requestor or state to show that these are compared without
// regard to it.
TEST_F(AutoModeTest, UpdateModeModeRequestorAndStateDecideTheGraph)
{
    const struct
    {
        const char* name;
        int updateMode;
        const char* mode;
        const char* requestor;
        const char* state;
        // An empty list means the pass must not ask for any executor at all. The reboot mode leads
        // to 5 and the plain deploy mode to 4, both in service and queue mode.
        QStringList built; // executors asked for
        QString record;    // a record the pass must write
        // True just for the rows that pair update mode 83 with OS Administrator, including the
        // autostage row that deploys nothing. Mode 83 with YXLumet, and the administrator in other
        // update modes, expect no such call.
        bool clearsNonQueued;
    } cases[] = {
        {"administrator deploys in any state", 83, "autodeploy", "OS Administrator", "Idle", {"4 service queue"},
         "[INFO] Performing deployment", true},
        {"any letter case", 83, "AutoDeploy", "os administrator", "ActivateFailed", {"4 service queue"},
         "[INFO] Performing deployment", true},
        {"reboot graph", 85, "AUTODEPLOYREBOOT", "OS Administrator", "Idle", {"5 service queue"},
         "[INFO] Performing deployment", false},
        {"appliance waiting for its reboot, reboot mode", 84, "autodeployreboot", "YXLumet", "InstalledPendingReboot",
         {"5 service queue"}, "[INFO] Performing deployment", false},
        {"appliance waiting for its reboot, deploy mode", 84, "autodeploy", "YXLumet", "InstalledPendingReboot", {},
         QString(kRefusal).arg("YXLumet", "InstalledPendingReboot"), false},
        {"appliance staged", 84, "autodeploy", "YXLumet", "staged", {"4 service queue"},
         "[INFO] Performing deployment", false},
        {"appliance installing", 85, "autodeploy", "YXLumet", "Installing", {"4 service queue"},
         "[INFO] Performing deployment", false},
        {"appliance scheduled", 83, "autodeployreboot", "YXLumet", "SCHEDULED", {"5 service queue"},
         "[INFO] Performing deployment", false},
        {"appliance idle", 83, "autodeploy", "YXLumet", "Idle", {}, QString(kRefusal).arg("YXLumet", "Idle"), false},
        {"autostage", 83, "AutoStage", "OS Administrator", "Idle", {}, "[INFO] auto mode is AutoStage : nothing to be done",
         true},
        {"manualauto holds auto", 84, "manualauto", "OS Administrator", "Idle", {},
         "[ERROR] Unknown Auto mode : manualauto", false},
        {"ondemand", 85, "ondemand", "OS Administrator", "Idle", {}, "[ERROR] Mode is not auto mode, exiting", false},
        {"empty queue", 81, "autodeploy", "OS Administrator", "Idle", {},
         "[INFO] No action needed, firmware deployment request is empty and Mox queue is empty.", false},
        {"baseline request", 82, "autodeploy", "OS Administrator", "Pending", {},
         "[INFO] A legacy update is initiated on a VMWare system. Skipping the request", false},
        {"undetermined", 1, "autodeploy", "OS Administrator", "Idle", {}, "[ERROR] Not able to determine the update mode",
         false},
        {"other value", 33, "autodeploy", "OS Administrator", "Idle", {}, "[INFO] Mode of update is detected as 33.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Executors::built.clear();
        m_ns.calls.clear();
        m_ns.updateMode = c.updateMode;
        m_ns.doc("YXVOB")->amm("Mode", c.mode);
        m_ns.doc("YXVOB")->amm("OperationRequestor", c.requestor);
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        const QStringList records = pass();
        EXPECT_EQ(Executors::built, c.built);
        // Looks for one record among all those written, since a pass logs other things as well. On
        // failure the whole list is printed, joined by bars.
        EXPECT_TRUE(records.contains(c.record)) << records.join('|').toStdString();
        EXPECT_EQ(m_ns.calls.contains("clearNonTindraMode"), c.clearsNonQueued);
        // Every mode but the legacy request and the undetermined one brings
        // the appliance's request into the agent first.
        const bool mirrored = c.updateMode >= 81 && c.updateMode != 82 && c.updateMode <= 86;
        // By this range 81 and 83 to 86 expect the call, while 82, 1 and 33 expect it to be
        // absent.
        EXPECT_EQ(m_ns.calls.contains("syncOStoYXTools 1"), mirrored);
        EXPECT_TRUE(m_ns.calls.contains("syncFromHOX"));
        // SetUp built the application with appliance set to false, so these settings must not be
        // fetched in any row. The test that passes true to makeApp covers the other case.
        EXPECT_FALSE(m_ns.calls.contains("syncTaskSettingsFromXJ"));
    }
}

TEST_F(AutoModeTest, TheDeployGraphsResultAndAFactoryRefusal)
{
    m_ns.updateMode = 83;
    m_ns.doc("YXVOB")->amm("Mode", "autodeploy");
    m_ns.doc("YXVOB")->amm("OperationRequestor", "OS Administrator");
    m_ns.doc("Settings")->amm("RequestStatus", "Idle");
    // 45 differs from the default 33, so getting it back shows that the value comes from executor
    // 4 itself.
    Executors::results[4] = 45;
    EXPECT_EQ(m_app->executeTindraAutoMode(), 45);
    Executors::refuse = true;
    // When the factory gives no executor there is nothing to run, and the method reports 1 rather
    // than the 45 still stored in results.
    EXPECT_EQ(m_app->executeTindraAutoMode(), 1);
    m_ns.doc("YXVOB")->amm("Mode", "autostage");
    // refuse is still set, yet the result is 0, because autostage never gets as far as asking the
    // factory.
    EXPECT_EQ(m_app->executeTindraAutoMode(), 0);
}

TEST_F(AutoModeTest, ApplianceTaskSettingsAreBroughtInEachPass)
{
    // Replaces the application from SetUp with an appliance one. Update mode 82 is a request the
    // pass skips, which shows the settings are brought in even when no deployment follows.
    makeApp(true);
    m_ns.updateMode = 82;
    pass();
    EXPECT_TRUE(m_ns.calls.contains("syncTaskSettingsFromXJ"));
}

// The Action value is compared exactly: "ifneeded" is reset although "IfNeeded" is kept. A reset
// replaces Action, DelaySeconds and RebootMessage, for example 900 seconds becoming 60, and leaves
// other members alone.
TEST_F(AutoModeTest, CompletedQueueResetsTheRebootOptionsUnlessIfNeededOrNo)
{
    const struct
    {
        const char* action;
        bool reset;
    } cases[] = {{"Always", true}, {"Never", true},   {"Yes", true}, {"ifneeded", true},
                 {"", true},       {"IfNeeded", false}, {"No", false}};
    m_ns.updateMode = 86;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Each row gets its own object, so values a previous pass reset cannot leak into the next
        // row.
        QSharedPointer<CHIntent> options(new CHIntent());
        options->amm("Action", c.action);
        options->amm("DelaySeconds", 900);
        options->amm("RebootMessage", "m");
        options->amm("Extra", "kept");
        m_ns.doc("Settings")->amm("RebootOptions", options);
        m_ns.calls.clear();
        const QStringList records = pass();
        EXPECT_TRUE(records.contains(
            "[INFO] No action needed, Mox queued firmware/software update is completed."));
        bool ok = false;
        const QSharedPointer<CHIntent> now = m_ns.doc("Settings")->gh("RebootOptions", ok);
        ASSERT_TRUE(ok && now);
        EXPECT_EQ(now->gs("Action", ok), c.reset ? QString("IfNeeded") : QString(c.action));
        EXPECT_EQ(now->gll("DelaySeconds", ok), c.reset ? 60 : 900);
        EXPECT_EQ(now->gs("RebootMessage", ok), c.reset ? QString("Rebooting this server") : QString("m"));
        EXPECT_EQ(now->gs("Extra", ok), QString("kept"));
        // Counts the writes, not just the values: a reset is stored in a single write, and options
        // that are kept are not written back at all.
        EXPECT_EQ(m_ns.calls.filter("set Settings.RebootOptions").size(), c.reset ? 1 : 0);
    }
}

TEST_F(AutoModeTest, RecoveryMarkerRunsTheRecoveryFirstAndItsFailureEndsThePass)
{
    QDir().mkpath("/usr/local/vob");
    QFile marker(kMarker);
    // The file is left empty, because its presence alone is enough to make the pass recover.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    m_ns.updateMode = 81;

    // Result 1 counts as a failed recovery. The pass must then end before it reads the provider
    // type, syncs or asks for the update mode, which the absent calls below show.
    Executors::results[16] = 1;
    pass();
    EXPECT_EQ(Executors::built, QStringList{"16 service"});
    EXPECT_FALSE(m_ns.calls.contains("providerType"));
    EXPECT_FALSE(m_ns.calls.contains("syncFromHOX"));
    EXPECT_FALSE(m_ns.calls.contains("checkUpdateMode"));

    // built is compared as a whole and must be cleared, whereas calls can stay, since the checks
    // above proved that the entries looked for next were not there yet.
    Executors::built.clear();
    // The recorded executor does not delete the marker, so the second pass finds it and asks for
    // 16 again. With result 0 it carries on to update mode 81, an empty queue, which builds
    // nothing more.
    Executors::results[16] = 0;
    const QStringList records = pass();
    EXPECT_EQ(Executors::built, QStringList{"16 service"});
    EXPECT_TRUE(m_ns.calls.contains("providerType"));
    EXPECT_TRUE(m_ns.calls.contains("checkUpdateMode"));
    EXPECT_TRUE(records.contains("[INFO] Mode of update is detected as 81."));
}

TEST_F(AutoModeTest, ServiceStartRecoveryIsLeftToTheQueueInItsModes)
{
    // The queue's modes 83 to 86 own the request's state; the modes on either side recover it.
    const struct
    {
        int updateMode;
        bool recovers;
    } cases[] = {{82, true}, {83, false}, {84, false}, {85, false}, {86, false}, {87, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updateMode);
        // A service started anew, its recovery still due.
        m_app.reset();
        // The logger is shared by the whole process and does not go away with the application, so
        // it is closed separately before the service is started anew.
        CGlobal::unInitializeVOBLogger();
        makeApp(false);
        Executors::built.clear();
        m_ns.updateMode = c.updateMode;
        // With ondemand the queue modes end without a deployment, so the row is about recovery
        // alone.
        m_ns.doc("YXVOB")->amm("Mode", "ondemand");
        m_ns.doc("YXVOB")->amm("OperationRequestor", "OS Administrator");
        m_ns.doc("Settings")->amm("RequestStatus", "Staging");
        // The row for mode 86 reads these options and would throw without them. IfNeeded is the
        // value that mode leaves as it is.
        QSharedPointer<CHIntent> options(new CHIntent());
        options->amm("Action", "IfNeeded");
        m_ns.doc("Settings")->amm("RebootOptions", options);
        // Each row reads only its own pass's records.
        for (const QString& log : QDir(kWork).entryList({QStringLiteral("*.log")}, QDir::Files))
            QFile::remove(kWork + QLatin1Char('/') + log);
        // With the old files gone the starting size is 0, so even a log opened again under the
        // same name is read from its beginning.
        const QStringList records = pass();
        EXPECT_EQ(records.contains("[INFO] Request state Staging is left from a run that did not end; recovering it"),
                  c.recovers)
            << records.join('|').toStdString();
    }
}

TEST_F(AutoModeTest, EachPassStartsANewLoggerAndPublishesTheRunningState)
{
    m_ns.updateMode = 82;
    m_ns.doc("YXVOB")->amm("ServiceState", "Stopped");
    pass();
    CLogger* first = CGlobal::gp_logger;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(CGlobal::g_gLogFilepath.startsWith(kWork + "/vobservice_"));
    EXPECT_TRUE(m_ns.calls.contains("set YXVOB.ServiceState=Running"));
    m_ns.calls.clear();
    pass();
    // The first pass already changed Stopped to Running, so the second finds nothing to change and
    // must not write the state again.
    EXPECT_FALSE(m_ns.calls.contains("set YXVOB.ServiceState=Running"));
}

TEST_F(AutoModeTest, MissingMembersLeaveThePassUncaught)
{
    m_ns.updateMode = 83;
    m_ns.doc("YXVOB")->amm("OperationRequestor", "OS Administrator");
    // No Mode: the polling step's handler deals with it.
    EXPECT_THROW(m_app->executeAutoMode(), std::runtime_error);
    // A pass in mode 86 works without Mode, as the reboot options test shows, so the member missed
    // here is RebootOptions, which SetUp does not provide.
    m_ns.updateMode = 86;
    EXPECT_THROW(m_app->executeAutoMode(), std::runtime_error);
}

} // namespace

namespace {

const QString kBin = QStringLiteral("/tmp/legacy-bin");

// Adds to the base fixture what the baseline-driven pass needs: a program folder of its own and a
// recorded boot time. The folder starts empty, so a test that wants the agent's program there
// calls placeProgram.
class LegacyPassTest : public AutoModeTest
{
protected:
    void SetUp() override
    {
        // The base goes first because it clears the documents; a boot time stored before that call
        // would be lost.
        AutoModeTest::SetUp();
        QDir(kBin).removeRecursively();
        QDir().mkpath(kBin);
        CGlobal::g_vobBinDir = QDir(kBin);
        // The host has been up one day (the esxcli stand-in's default).
        m_ns.doc("YXVOB")->amm("LastBootUptime",
                               QDateTime::currentDateTime().addSecs(-60).toString("yyyyMMddhhmmss"));
    }

    // The agent's program beside the service: records its arguments and folder.
    static void placeProgram()
    {
        QFile f(kBin + "/vob");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // "$*" is the argument list and pwd the working folder, so a start with -verify in that
        // folder leaves the line "-verify /tmp/legacy-bin" in the file ran.
        f.write("#!/bin/sh\necho \"$* $(pwd)\" > /tmp/legacy-bin/ran\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

TEST_F(LegacyPassTest, RecoveryModeStateAndScheduleDecideWhatRuns)
{
    // The host booted one day ago. A recorded boot of two days ago is older than that and counts
    // as a reboot, while the default of one minute ago does not.
    const QString twoDaysAgo = QDateTime::currentDateTime().addDays(-2).toString("yyyyMMddhhmmss");
    const struct
    {
        const char* name;
        // What executor 18 returns; it runs first in every row. 0 and 33 end the pass there, while
        // 27, 56 and 57 let it go on to mode, state and schedule.
        int recovered;
        const char* mode;
        const char* state;
        int schedule;
        const char* bootRecorded; // null: a minute ago
        QStringList ran;
        QString record;
        // Usually the result of the last executor, 33 by default, or the recovery's own result
        // when nothing else ran. The schedule row is the exception: executor 21 runs, yet the pass
        // still returns the recovery's 27.
        int result;
    } cases[] = {
        {"recovery 0 stops", 0, "autodeploy", "pending", 1, nullptr, {"18"}, "[INFO] VOB Recovery failed", 0},
        {"recovery 33 stops", 33, "autodeploy", "pending", 1, nullptr, {"18"}, "[INFO] VOB Recovery failed", 33},
        {"marked stage failed goes on", 56, "OnDemand", "Staged", 1, nullptr, {"18"},
         "[INFO] Mode is set to ondemand; nothing to do", 56},
        {"stage", 27, "AutoStage", "PENDING", 1, nullptr, {"18", "3"}, "[INFO] Performing staging", 33},
        {"staged is not staged again", 27, "autostage", "Staged", 1, nullptr, {"18"}, "[INFO] mode=autostage", 27},
        {"deploy any case", 57, "AutoDeploy", "STAGED", 1, nullptr, {"18", "4"}, "[INFO] Performing deployment", 33},
        {"deploy and reboot", 27, "autodeployreboot", "Scheduled", 1, nullptr, {"18", "5"},
         "[INFO] Performing deployment followed by reboot if needed", 33},
        {"a pending schedule wins", 27, "autodeploy", "pending", 4, nullptr, {"18", "21"},
         "[INFO] requestStatus=pending", 27},
        {"a schedule is not the ondemand mode's", 27, "ondemand", "pending", 2, nullptr, {"18"},
         "[INFO] Mode is set to ondemand; nothing to do", 27},
        {"waiting for the operator's reboot", 27, "autodeploy", "InstalledPendingReboot", 1, nullptr, {"18"},
         "[INFO] mode=autodeploy", 27},
        {"reboots itself", 27, "autodeployreboot", "InstalledPendingReboot", 1, nullptr, {"18", "12"},
         "[INFO] Performing reboot", 33},
        {"rebooted: verify", 27, "autodeploy", "Activating", 1, "old", {"18", "17"},
         "[INFO] Current boot uptime is more than last boot uptime; Reboot detected", 33},
        {"no recorded boot time is no reboot", 27, "autodeployreboot", "activating", 1, "", {"18", "12"},
         "[INFO] Performing reboot", 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only ran is cleared for each row. built keeps growing on purpose, since the check after
        // the loop goes over the requests of all rows.
        Executors::ran.clear();
        Executors::results.clear();
        Executors::results[18] = c.recovered;
        m_ns.scheduleState = c.schedule;
        m_ns.doc("YXVOB")->amm("Mode", c.mode);
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        // A null leaves the stored time as it was and does not restore the default. The rows that
        // set a time therefore stand last; a null row placed after "old" would see two days ago
        // and detect a reboot.
        if (c.bootRecorded)
            m_ns.doc("YXVOB")->amm("LastBootUptime", QString(c.bootRecorded) == "old" ? twoDaysAgo : QString());
        LogCapture log;
        EXPECT_EQ(m_app->executeLegacyAutoMode(), c.result);
        EXPECT_EQ(Executors::ran, c.ran);
        // Captured messages carry no level, so the record is cut after its first space: "[INFO]
        // Performing reboot" becomes "Performing reboot". Some messages end in a line break, hence
        // the second form.
        EXPECT_TRUE(log.messages().contains(c.record.mid(c.record.indexOf(' ') + 1)) ||
                    log.messages().contains(c.record.mid(c.record.indexOf(' ') + 1) + "\n"))
            << log.messages().join('|').toStdString();
    }
    // Every executor of the pass comes from a service-mode factory outside
    // the task-queue mode.
    for (const QString& b : Executors::built)
        EXPECT_TRUE(b.endsWith(" service")) << b.toStdString();
}

TEST_F(LegacyPassTest, OnDemandModeWaitingForItsRebootStartsTheDetachedVerify)
{
    Executors::results[18] = 27;
    m_ns.doc("YXVOB")->amm("Mode", "ondemand");
    m_ns.doc("Settings")->amm("RequestStatus", "activating");
    {
        LogCapture log;
        // The program folder is still empty, so the start fails and the pass returns 1, but the
        // path it tried is logged.
        EXPECT_EQ(m_app->executeLegacyAutoMode(), 1);
        EXPECT_FALSE(log.messages().contains("detached verify process is performed successfully\n"));
        EXPECT_TRUE(log.records().contains(":: In verify; programName=" + kBin + "/vob"));
    }
    placeProgram();
    LogCapture log;
    EXPECT_EQ(m_app->executeLegacyAutoMode(), 0);
    EXPECT_TRUE(log.messages().contains("detached verify process is performed successfully\n"));
    QFile ran(kBin + "/ran");
    // The program runs detached and the pass does not wait for it, so the test polls for its
    // output file, at most 200 times 10 ms, or about two seconds.
    for (int i = 0; i < 200 && !ran.exists(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll(), "-verify " + kBin.toUtf8() + "\n");
    // Two passes each ran 18 and nothing else, so this verify goes through the separate program
    // and not through executor 17.
    EXPECT_EQ(Executors::ran, (QStringList{"18", "18"}));
}

TEST_F(LegacyPassTest, RecoverAndScheduleThroughTheFactoryAndThePlaceholders)
{
    Executors::results[18] = 57;
    EXPECT_EQ(m_app->recover(false), 57);
    m_app->executeSchedule();
    // recover hands its argument on as the service flag, so false gives a plain "18", while the
    // schedule is always asked for in service mode.
    EXPECT_EQ(Executors::built, (QStringList{"18", "21 service"}));
    Executors::refuse = true;
    EXPECT_EQ(m_app->recover(true), 1);
    EXPECT_EQ(m_app->executeLegacyOnDemandMode(), 1);
    // Capturing starts only here, so the list compared below holds the messages of this one call.
    LogCapture log;
    EXPECT_EQ(m_app->executeTindraOnDemandMode(), 1);
    EXPECT_EQ(log.messages(), QStringList{"On Demand command for Tindra has not been implemented"});
}

} // namespace

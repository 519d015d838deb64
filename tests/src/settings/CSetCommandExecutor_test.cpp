/*
 * Feeds parameter lists to the SET executor and checks its result, its console text, the members
 * of the settings and agent documents, and the order of writes and child runs. The documents live
 * in a fake store, and the register, deregister and backup children log into that store's call
 * list, so one list shows the order across all of them. The first tests cover setters, state
 * gates, mode changes and write-back. The staging tests add real folders and the deployment lock
 * file, since a move of the staging folder copies and deletes on disk. Process-wide settings are
 * saved before each test and put back after it, and tables that run many cases in one test reset
 * what they depend on themselves.
 */
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CSetCommandExecutor.h"
#include "CommandFixture.h"
#include "LogCapture.h"
#include "LogRecords.h"
#include "SettingsNamespaces.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>
#include <vector>

namespace {

// A child executor that records its run in the namespace calls and answers
// what it is told.
class RecordingChild : public CCommandExecutor
{
public:
    RecordingChild(CHOXInterface& hox, FakeNamespaces& ns, const char* name)
        : CCommandExecutor(false, true, hox), m_ns(ns), m_name(name)
    {
    }
    int execute() override
    {
        m_ns.calls << QStringLiteral("run %1").arg(QLatin1String(m_name));
        // Logged in the same list as the document writes, so a test can prove that a write came
        // before a child run.
        return result;
    }
    bool isCommandAllowed() override { return true; }
    // What execute() returns. A test sets it to make the child fail, as
    // ModeChangesDriveTheServiceChildren does with 5.
    int result = 0;

private:
    FakeNamespaces& m_ns;
    // Only the pointer is kept, so the name has to outlive the child; the fixture passes string
    // literals.
    const char* m_name;
};

// Builds one SET parameter. The name is the same "P" in each record, so a test chooses the setter
// by the index alone.
QSharedPointer<CHIntent> rec(int id, const QString& value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", "P");
    r->amm("parameter_value", value);
    r->amm("parameter_index", id);
    return r;
}

using Records = QList<QSharedPointer<CHIntent>>;

// A member of a document by "Member" or "Object.Member", as text.
QString member(FakeNamespaces& ns, const QString& name, const QString& path)
{
    bool ok = false;
    QSharedPointer<CHIntent> d = ns.doc(name);
    QStringList parts = path.split('.');
    // All parts but the last name nested objects. "InstallationOptions.FirmwareOnly" steps into
    // InstallationOptions once and leaves FirmwareOnly for the read below; a plain "Mode" skips
    // the loop.
    while (parts.size() > 1)
        d = d->gh(parts.takeFirst(), ok);
    const QString v = d ? d->gs(parts.first(), ok) : QString();
    // An absent member gets a text of its own, so a test can tell it from an empty value and can
    // prove that a member was not written.
    return ok ? v : QStringLiteral("<missing>");
}

// Holds the fake documents, the three recording children and the saved process-wide values. Tests
// change the documents, build an executor with make() or run(), then look at the console text,
// member() and effects().
class SetTest : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        fillSettingsNamespaces(m_ns);
        // New children for each test, so a result that one test sets does not reach the next.
        m_register.reset(new RecordingChild(*m_hox, m_ns, "register"));
        m_deregister.reset(new RecordingChild(*m_hox, m_ns, "deregister"));
        m_backup.reset(new RecordingChild(*m_hox, m_ns, "backup"));
        m_bry10 = CGlobal::g_isBry10orHigher;
        // Set to true whatever the host is, so that the queued-update flag can be stored; the test
        // for older servers sets it to false itself.
        CGlobal::g_isBry10orHigher = true;
        m_isAuto = CGlobal::isAuto;
        // A move of the staging folder takes the deployment lock: each test its own.
        m_savedWork = CGlobal::g_engineTmpDir;
        ASSERT_TRUE(m_work.isValid());
        // The lock file lies in this folder, so a lock held elsewhere on the machine cannot turn a
        // move in these tests into a busy refusal.
        CGlobal::g_engineTmpDir.setPath(m_work.path());
    }
    void TearDown() override
    {
        // Has to happen here: m_work deletes its folder when the fixture is destroyed, and the
        // global must not name it any longer by then.
        CGlobal::g_engineTmpDir = m_savedWork;
        CGlobal::g_isBry10orHigher = m_bry10;
        CGlobal::isAuto = m_isAuto;
        CommandTestBase::TearDown();
    }

    std::unique_ptr<CSetCommandExecutor> make(const Records& records, bool imported = false)
    {
        return std::make_unique<CSetCommandExecutor>(false, false, *m_hox, records, m_register, m_deregister, m_backup,
                                                     imported);
    }
    // Runs a SET; its result, with the console text.
    int run(CSetCommandExecutor& executor, std::string& shown)
    {
        // Only one capture can be open at a time, so each start needs its GetCapturedStdout(). The
        // flush pushes buffered text into the capture before it is read.
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        std::fflush(stdout);
        shown = testing::internal::GetCapturedStdout();
        return result;
    }
    // For a single SET: the executor is gone on return. Tests that run one executor twice or
    // question it afterwards use make() and the other overload.
    int run(const Records& records, std::string& shown, bool imported = false)
    {
        auto executor = make(records, imported);
        return run(*executor, shown);
    }
    // The writes, child runs and the backup, in order.
    QStringList effects() const
    {
        // Other entries of the call list are dropped, so the expected lists stay independent of
        // calls that change nothing.
        return m_ns.calls.filter(QRegularExpression("^(put|set|run) "));
    }

    FakeNamespaces m_ns;
    QSharedPointer<RecordingChild> m_register;
    QSharedPointer<RecordingChild> m_deregister;
    QSharedPointer<RecordingChild> m_backup;
    bool m_bry10 = true;
    bool m_isAuto = false;
    QTemporaryDir m_work;
    QDir m_savedWork;
};

// Each setter: what it stores and the report text SET prints, settings
// text first; lines that lack a line break run into the next one.
TEST_F(SetTest, SettersStoreTheirValueAndReportTheirLine)
{
    using Check = std::tuple<const char*, const char*, const char*>;
    // One SET run: rs is the request status it starts in, console the exact text it prints, and
    // each check names a document, a member path and the expected text.
    struct Case {
        const char* name;
        const char* rs;
        Records records;
        std::string console;
        std::vector<Check> checks;
    };
    const std::string later = "Force options will take effect during next stage/deploy operation\n";
    const std::string reboot = "RebootOptions settings will take effect during the next activation operation\n";
    // Many rows show an edge. 2 and 1440 are stored, while 1441 leaves the interval at 30. Force
    // words apply from left to right, so "FIRMWARE,None" ends with FirmwareOnly false. The word
    // "yes" stores false for index 23 but is a failure for index 11. A baseline keeps its
    // credentials in the document and loses them on the console. Index 24 set to true also turns
    // the baseline to None.
    const Case cases[] = {
        {"interval at its edges", "Idle", {rec(1, "2"), rec(1, "1440")},
         "Set PollingIntervalInMinutes : 2\nSet PollingIntervalInMinutes : 1440\n\n",
         {{"YXVOB", "PollingIntervalInMinutes", "1440"}}},
        {"interval out of range", "Idle", {rec(1, "1441")},
         "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)\n\n",
         {{"YXVOB", "PollingIntervalInMinutes", "30"}}},
        {"force words in order, None last clears", "Idle", {rec(4, "FIRMWARE,None")},
         "Set ForceOptions: FIRMWARE,None\n" + later + "\n", {{"Settings", "InstallationOptions.FirmwareOnly", "false"}}},
        {"force keeps members no word names", "Staged", {rec(4, "software"), rec(4, "firmware")},
         "Set ForceOptions: software\nCurrent deploy status is staged. For force options to take effect reissue the "
         "stage command\nSet ForceOptions: firmware\nCurrent deploy status is staged. For force options to take effect "
         "reissue the stage command\n\n",
         {{"Settings", "InstallationOptions.SoftwareOnly", "true"},
          {"Settings", "InstallationOptions.FirmwareOnly", "true"},
          {"Settings", "InstallationOptions.Rewrite", "false"}}},
        {"force ALL while pending", "Pending", {rec(4, "ALL")}, "Set ForceOptions: ALL\n\n",
         {{"Settings", "InstallationOptions.Downgrade", "true"}, {"Settings", "InstallationOptions.Rewrite", "true"}}},
        {"optional components while staged", "Staged", {rec(6, "SNMP,WBEM")},
         "Set OptionalComponents: SNMP,WBEM\nCurrent deploy status is staged. For OptionalComponents to take effect "
         "reissue the stage command\n\n",
         {{"Settings", "OptionalComponents.SNMP", "true"}, {"Settings", "OptionalComponents.WBEM", "true"},
          {"Settings", "OptionalComponents.VIZ", "false"}}},
        // Each component word sets the member of its own name, whatever the
        // letter case; no other member is ever written.
        {"optional components by the schema's words", "Idle", {rec(6, "viz,WBEM")},
         "Set OptionalComponents: viz,WBEM\nOptionalComponents settings will take effect during next stage/deploy "
         "operation\n\n",
         {{"Settings", "OptionalComponents.VIZ", "true"}, {"Settings", "OptionalComponents.WBEM", "true"},
          {"Settings", "OptionalComponents.SNMP", "false"}, {"Settings", "OptionalComponents.ZUV", "<missing>"}}},
        {"optional components None clears all three", "Pending", {rec(6, "VIZ"), rec(6, "None")},
         "Set OptionalComponents: VIZ\nSet OptionalComponents: None\n\n",
         {{"Settings", "OptionalComponents.VIZ", "false"}, {"Settings", "OptionalComponents.ZUV", "<missing>"}}},
        {"reboot delay alone", "Idle", {rec(9, "120")}, "Set RebootDelay: 120\n" + reboot + "\n",
         {{"Settings", "RebootOptions.DelaySeconds", "120"}, {"Settings", "RebootOptions.Action", "IfNeeded"}}},
        {"reboot action and message", "Idle", {rec(7, "Always"), rec(8, "Back soon")},
         "Set RebootAction: Always\n" + reboot + "Set RebootMessage: Back soon\n" + reboot + "\n",
         {{"Settings", "RebootOptions.Action", "Always"}, {"Settings", "RebootOptions.RebootMessage", "Back soon"},
          {"Settings", "RebootOptions.DelaySeconds", "60"}}},
        {"flags; the reboot line has no line break", "Idle",
         {rec(23, "True"), rec(11, "true"), rec(5, "FALSE"), rec(13, "true"), rec(23, "yes")},
         "Successfully set reboot allowed flag to : trueSet SaveLogs: True\nSet IgnoreWarnings: False\nSet "
         "TpmByPassFlag: True\nSuccessfully set reboot allowed flag to : false\n",
         {{"Settings", "RebootAllowed", "false"}, {"Settings", "SaveLogs", "true"},
          {"Settings", "TpmByPassFlag", "true"}}},
        {"a flag word the setter does not know", "Idle", {rec(11, "yes")}, "Failed to set SaveLogs\n\n",
         {{"Settings", "SaveLogs", "false"}}},
        {"retry count reports with the agent's lines", "Idle", {rec(12, "0"), rec(12, "11"), rec(1, "5")},
         "Set StageRetryCount: 0\nFailed to set StageRetryCount: Value given is out of range (0-10)\nSet "
         "PollingIntervalInMinutes : 5\n\n",
         {{"Settings", "StageRetryCount", "0"}}},
        {"baseline with credentials, masked on the console only", "Idle", {rec(10, "https://root:pw@depot/b.iso")},
         "Set Baseline URI: https://<********>depot/b.iso\nIssue stage/deploy/deployreboot command for the new "
         "baseline setting to take effect\n\n",
         {{"Settings", "UriBaseline", "https://root:pw@depot/b.iso"}, {"Settings", "RequestStatus", "Pending"},
          {"YXVOB", "OperationRequestor", "OS Administrator"}, {"Settings", "DirectDeploy", "false"}}},
        {"queued updates reset the baseline", "Idle", {rec(24, "TRUE")},
         "Successfully set Enable Mox queued update to : true\nSet Baseline URI: None\n\n",
         {{"Settings", "EnableMoxQueuedUpdates", "true"}, {"Settings", "UriBaseline", "None"},
          {"Settings", "RequestStatus", "Idle"}}},
        {"internal values once self-update is seen", "Idle",
         {rec(15, "TRUE"), rec(18, "abc"), rec(16, "Installing"), rec(17, "vob.vib"), rec(19, "Idle"),
          rec(20, "2024.1"), rec(22, "noAutoVerify"), rec(14, "Mox Corbex Pack"), rec(27, "true"), rec(15, "yes")},
         "",
         {{"YXVOB", "IsSelfUpdate", "true"}, {"YXVOB", "YXRYXPID", "0"}, {"YXVOB", "SelfUpdateStatus", "Installing"},
          {"YXVOB", "VOBCompName", "vob.vib"}, {"Settings", "UriBaselineVersion", "2024.1"},
          {"YXVOB", "Verify", "noAutoVerify"}, {"YXVOB", "OperationRequestor", "Mox Corbex Pack"},
          {"Settings", "DirectDeploy", "true"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows compare against the filled-in values, such as the interval of 30 or the delay of
        // 60, so the changes of the row before have to go.
        m_ns.docs.clear();
        fillSettingsNamespaces(m_ns);
        m_ns.doc("Settings")->amm("RequestStatus", c.rs);
        std::string shown;
        // The result is 0 also in the rows that print "Failed to set": a value refused inside its
        // setter is reported on the console but does not fail the SET.
        EXPECT_EQ(run(c.records, shown), 0);
        EXPECT_EQ(shown, c.console);
        for (const Check& check : c.checks)
            EXPECT_EQ(member(m_ns, std::get<0>(check), std::get<1>(check)), std::get<2>(check)) << std::get<1>(check);
    }
}

// The Mode setter: the service lines, the process's automatic flag and the
// audit line; a change between two automatic modes touches the service not.
TEST_F(SetTest, ModeChangesDriveTheServiceChildren)
{
    struct Case {
        const char* current;
        const char* value;
        std::string console;
        QStringList effects;
        bool isAuto;
    };
    // Going from on demand to automatic registers the service, the way back deregisters it, and
    // automatic to automatic only writes the agent document. An equal mode, compared without
    // regard to letter case, writes nothing, yet the backup still runs.
    const Case cases[] = {
        {"ondemand", "AutoDeploy", "Set Mode: AutoDeploy\nService will be registered and started\n",
         {"put YXVOB", "run register", "run backup"}, true},
        {"autodeploy", "OnDemand", "Set Mode: OnDemand\nService will be stopped and unregistered\n",
         {"put YXVOB", "run deregister", "run backup"}, false},
        {"autostage", "autodeploy", "Set Mode: autodeploy\n\n", {"put YXVOB", "run backup"}, false},
        {"OnDemand", "ondemand", "Mode already set to ondemand\n", {"run backup"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        m_ns.calls.clear();
        m_ns.doc("YXVOB")->amm("Mode", c.current);
        m_ns.doc("Settings")->amm("RequestStatus", "Idle");
        // Reset for each row, so the false expected for autostage to autodeploy shows that such a
        // change leaves the flag alone.
        CGlobal::isAuto = false;
        std::string shown;
        LogCapture log;
        EXPECT_EQ(run({rec(2, c.value)}, shown), 0);
        EXPECT_EQ(shown, c.console);
        // Order counts: the new mode is written before the service child runs, and the backup
        // comes last.
        EXPECT_EQ(effects(), c.effects);
        EXPECT_EQ(CGlobal::isAuto, c.isAuto);
    }
    // The register child's failure is SET's result, and no backup is written.
    m_ns.calls.clear();
    m_ns.doc("YXVOB")->amm("Mode", "ondemand");
    // The child fails after the agent document was written, so the put stays in the effects while
    // the backup is missing.
    m_register->result = 5;
    std::string shown;
    LogCapture log;
    EXPECT_EQ(run({rec(2, "autostage")}, shown), 5);
    EXPECT_EQ(effects(), QStringList({"put YXVOB", "run register"}));
    // The value was autostage; the audit line names it only as Automatic. The index is -1 when no
    // such record exists.
    EXPECT_NE(recordIndex(log, "[INFO]", "VOB's mode of operation is changing from OnDemand to Automatic"), -1);
}

// The state gate of every parameter, with the message each refusal prints.
TEST_F(SetTest, GateByParameterRequestStateAndRequestor)
{
    // One question to the gate: queue tells whether the task queue holds entries, and message is
    // the text printed with the answer, empty where the gate is silent.
    struct Case {
        int id;
        const char* value;
        const char* rs;
        const char* requestor;
        bool queue;
        bool allowed;
        std::string message;
    };
    // Neighbouring rows differ in the one thing that decides. Index 10 with a filled queue passes
    // for None but not for an address. Index 3 passes in Staged but not in Activating. Index 24
    // passes in Installing for the OS administrator, in any letter case, but not for Mox Corbex
    // Pack. Indexes 12, 19, 21, 0 and 28 are refused without a message.
    const Case cases[] = {
        {1, "5", "Staging", "YXLumet", true, true, ""},
        {27, "true", "Installing", "YXLumet", false, true, ""},
        {3, "/x", "Pending", "OS Administrator", false, true, ""},
        {3, "/x", "Staged", "OS Administrator", false, true, ""},
        {3, "/x", "Activating", "OS Administrator", false, false,
         "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory cannot be changed in "
         "this state.\n"},
        {4, "ALL", "staging", "OS Administrator", false, false,
         "Failed to set ForceOptions: ForceOptions cannot be set in the staging state\n"},
        {4, "ALL", "Installing", "OS Administrator", false, true, ""},
        {6, "SNMP", "Staging", "OS Administrator", false, false,
         "Failed to set OptionalComponents: OptionalComponents cannot be set in the Staging state\n"},
        {12, "3", "Staging", "OS Administrator", false, false, ""},
        {21, "None", "Installing", "OS Administrator", false, false, ""},
        {21, "None", "Staged", "OS Administrator", false, true, ""},
        {19, "Idle", "Idle", "OS Administrator", false, false, ""},
        {24, "true", "Installing", "os administrator", false, true, ""},
        {24, "true", "Idle", "Zam Lumet", false, false,
         "Setting enable Mox queued update flag is not allowed when system is under Zam Lumet control. Contact your "
         "Lumet administrator to change the flag\n"},
        {24, "true", "Installing", "Mox Corbex Pack", false, false,
         "Setting enable Mox queued update flag is not allowed in state Installing\n"},
        {10, "None", "Idle", "OS Administrator", true, true, ""},
        {10, "http://d/b.iso", "Idle", "OS Administrator", true, false,
         "Set baselineuri can be set only when Mox task queue is empty\n"},
        {10, "None", "Staging", "OS Administrator", false, false,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
        {10, "http://d/b.iso", "Idle", "Mox Corbex Pack", false, true, ""},
        {10, "http://d/b.iso", "Idle", "YXLumet", false, false,
         "Failed to set Baseline URI: Server is under Lumet control, Baseline URI cannot be changed. Contact your Lumet "
         "administrator to change baseline\n"},
        {0, "x", "Idle", "OS Administrator", false, false, ""},
        {28, "x", "Idle", "OS Administrator", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.rs + " " + c.requestor);
        m_ns.doc("Settings")->amm("RequestStatus", c.rs);
        m_ns.doc("YXVOB")->amm("OperationRequestor", c.requestor);
        m_ns.taskQueueNonEmpty = c.queue;
        // The list is empty because the gate is asked directly: no setter runs, and each row sets
        // the three inputs it depends on.
        auto executor = make({});
        testing::internal::CaptureStdout();
        EXPECT_EQ(executor->isCommandAllowed(c.id, c.value), c.allowed);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
}

// ISSELFUPDATE=true opens the internal parameters for itself and every later
// parameter, also in a later run of the same executor; the Lumet requestor
// then no longer keeps BASELINEURI out.
TEST_F(SetTest, SelfUpdateOpensTheInternalParameters)
{
    m_ns.doc("YXVOB")->amm("OperationRequestor", "YXLumet");
    std::string shown;
    // 14 is the result of a parameter refused by the gate. The value false does not open the
    // internal parameters, not even index 15 itself.
    EXPECT_EQ(run({rec(15, "false")}, shown), 14);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(effects().isEmpty()) << "nothing written, no backup";

    // Order matters in the list: index 15 comes first, and index 19, which the gate test shows
    // refused on its own, passes after it.
    auto executor = make({rec(15, "true"), rec(19, "Idle")});
    EXPECT_EQ(run(*executor, shown), 0);
    EXPECT_TRUE(executor->selfUpdateSeen());
    // A new list for the same executor. With a fresh one, this address would be refused, as the
    // requestor is still YXLumet.
    executor->setParameterList({rec(10, "http://d/b.iso")});
    m_ns.calls.clear();
    EXPECT_EQ(run(*executor, shown), 0);
    EXPECT_EQ(member(m_ns, "Settings", "UriBaseline"), "http://d/b.iso");
}

// The Mode transition rule beyond an unchanged mode and an on-demand start.
TEST_F(SetTest, ModeTransitionTable)
{
    struct Case {
        const char* current;
        const char* next;
        const char* rs;
        bool selfUpdate;
        bool allowed;
    };
    // Returning to on demand is the strict direction: in Staged it is allowed from autostage but
    // not from autodeploy, and in Staging not even from autostage. A change between automatic
    // modes passes in the states tried here. During a self-update, manual may go to on demand
    // while Installing, but autodeploy may not.
    const Case cases[] = {
        {"AutoDeploy", "autodeploy", "Staging", false, true},
        {"ondemand", "autostage", "Staging", false, true},
        {"autodeploy", "ondemand", "IDLE", false, true},
        {"autostage", "ondemand", "Staged", false, true},
        {"autostage", "ondemand", "Staging", false, false},
        {"autostage", "AutoDeployReboot", "Staging", false, true},
        {"autodeploy", "ondemand", "Staged", false, false},
        {"autodeploy", "autostage", "InstalledPendingReboot", false, true},
        {"autodeploy", "AutoDeployReboot", "ScheduleFailed", false, true},
        {"autodeployreboot", "ondemand", "InstalledPendingReboot", false, false},
        {"autodeployreboot", "AutoDeploy", "Activated", false, true},
        {"manual", "ondemand", "Installing", true, true},
        {"manual", "ondemand", "Installing", false, false},
        {"autodeploy", "ondemand", "Installing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.next + " in " + c.rs);
        m_ns.doc("YXVOB")->amm("Mode", c.current);
        // The flag comes from the agent document here, not from an index 15 parameter in the list.
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        m_ns.doc("Settings")->amm("RequestStatus", c.rs);
        auto executor = make({});
        testing::internal::CaptureStdout();
        EXPECT_EQ(executor->isModeChangeAllowed(c.next), c.allowed);
        std::fflush(stdout);
        const std::string shown = testing::internal::GetCapturedStdout();
        // A refusal quotes both modes and the state in the letter case they were given in; a
        // permitted change prints nothing.
        EXPECT_EQ(shown, c.allowed ? "" : QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state\n")
                                                  .arg(c.current, c.next, c.rs).toStdString());
    }
}

// The write-back: settings before the agent; each event sets the result, so
// a refusal in the loop gives way to a later write's result; the requestor
// follows a new baseline whatever the writes gave; the backup follows a 0.
TEST_F(SetTest, WriteBackOrderAndResults)
{
    struct Case {
        const char* name;
        Records records;
        // Names what the fake store refuses to write: a whole document by its name, such as
        // "Settings", or a single member, such as "RequestStatus". Refused writes still show up in
        // the effects.
        QStringList failing;
        int result;
        QStringList effects;
    };
    // Index 11 changes the settings document, indexes 1 and 2 the agent's. Take the failed
    // settings write with a new baseline: "put Settings" fails, so neither RequestStatus=Pending
    // nor "put YXVOB" follows, the requestor and DirectDeploy are set all the same, the result is
    // 1 and there is no backup. A refusal's 14 survives only when no write comes after it.
    const Case cases[] = {
        {"empty list", {}, {}, 0, {"run backup"}},
        {"both documents", {rec(1, "10"), rec(11, "true")}, {}, 0, {"put Settings", "put YXVOB", "run backup"}},
        {"a bad value gives way to the write after it", {rec(2, "autodeploy\n"), rec(1, "10")}, {}, 0,
         {"put YXVOB", "run backup"}},
        {"a gate refusal gives way to the write after it", {rec(15, "false"), rec(11, "true")}, {}, 0,
         {"put Settings", "run backup"}},
        {"a refusal after the applied value too", {rec(11, "true"), rec(1, "10"), rec(19, "Idle")}, {}, 0,
         {"put Settings", "put YXVOB", "run backup"}},
        {"a refusal with nothing written stays", {rec(15, "false"), rec(2, "ondemand")}, {}, 14, {}},
        {"a refusal gives way to a failed write", {rec(15, "false"), rec(11, "true")}, {"Settings"}, 1,
         {"put Settings"}},
        {"a new baseline", {rec(10, "http://d/b.iso")}, {}, 0,
         {"put Settings", "set Settings.RequestStatus=Pending", "set YXVOB.OperationRequestor=OS Administrator",
          "set Settings.DirectDeploy=false", "run backup"}},
        {"a failed settings write skips the agent, not the requestor",
         {rec(10, "http://d/b.iso"), rec(2, "autostage")}, {"Settings"}, 1,
         {"put Settings", "set YXVOB.OperationRequestor=OS Administrator", "set Settings.DirectDeploy=false"}},
        {"a failed agent write leaves the requestor too", {rec(10, "http://d/b.iso"), rec(2, "autostage")}, {"YXVOB"},
         1,
         {"put Settings", "set Settings.RequestStatus=Pending", "put YXVOB",
          "set YXVOB.OperationRequestor=OS Administrator", "set Settings.DirectDeploy=false"}},
        {"a failed agent write", {rec(2, "autostage"), rec(11, "true")}, {"YXVOB"}, 1, {"put Settings", "put YXVOB"}},
        {"the pending write never changes the result", {rec(10, "http://d/b.iso")}, {"RequestStatus"}, 0,
         {"put Settings", "set Settings.RequestStatus=Pending", "set YXVOB.OperationRequestor=OS Administrator",
          "set Settings.DirectDeploy=false", "run backup"}},
        {"an imported baseline is a setting only", {}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ns.docs.clear();
        fillSettingsNamespaces(m_ns);
        m_ns.calls.clear();
        m_ns.failing = c.failing;
        std::string shown;
        // This row gives only the name: the other rows run without the import flag, so its records
        // and expectations stand in this branch. The comparison goes through QString because two
        // char pointers would compare as addresses.
        if (QString(c.name) == "an imported baseline is a setting only") {
            EXPECT_EQ(run({rec(10, "http://d/b.iso")}, shown, true), 0);
            EXPECT_EQ(effects(), QStringList({"put Settings", "run backup"}));
            // An imported address is stored as a setting but starts nothing: the request status
            // stays Idle, and the requestor is not touched.
            EXPECT_EQ(member(m_ns, "Settings", "RequestStatus"), "Idle");
            continue;
        }
        EXPECT_EQ(run(c.records, shown), c.result);
        EXPECT_EQ(effects(), c.effects);
    }
}

// The queued-update reset of the baseline follows any settings change this
// SET made up to the flag, the flag's own or an earlier one's; not a later
// one, not "false", not an import.
TEST_F(SetTest, BaselineResetFollowsTheSettingsChangedSoFar)
{
    // This text has no line break at its end, so the next output runs straight on; the reset text
    // therefore opens with one.
    const std::string older = "Set enable Mox queued flag is valid only on systems Bry10 and above";
    const std::string stored = "Successfully set Enable Mox queued update to : ";
    const std::string reset = "\nSet Baseline URI: None\n";
    struct Case {
        const char* name;
        bool bry10;
        bool imported;
        Records records;
        std::string console;
        const char* baseline;
        const char* flag;
    };
    // In the first row SaveLogs has already changed the settings when index 24 is reached. The
    // older server does not store the flag, yet the baseline becomes None. With the flag alone, or
    // before SaveLogs, nothing has changed by then and the address stays.
    const Case cases[] = {
        {"an earlier change on an older server", false, false, {rec(11, "true"), rec(24, "true")},
         "Set SaveLogs: True\n" + older + reset + "\n", "None", "false"},
        {"the flag alone on an older server", false, false, {rec(24, "true")}, older + "\n", "http://d/b.iso",
         "false"},
        {"a later change on an older server", false, false, {rec(24, "True"), rec(11, "true")},
         older + "Set SaveLogs: True\n\n", "http://d/b.iso", "false"},
        {"false after an earlier change", true, false, {rec(11, "true"), rec(24, "false")},
         "Set SaveLogs: True\n" + stored + "false\n", "http://d/b.iso", "false"},
        {"an import stores the flag only", true, true, {rec(11, "true"), rec(24, "true")},
         "Set SaveLogs: True\n" + stored + "true\n", "http://d/b.iso", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ns.docs.clear();
        fillSettingsNamespaces(m_ns);
        // Starts from a real address, so that a reset to None can be seen.
        m_ns.doc("Settings")->amm("UriBaseline", "http://d/b.iso");
        // Left as it is at the end of the loop; TearDown puts the saved value back.
        CGlobal::g_isBry10orHigher = c.bry10;
        std::string shown;
        EXPECT_EQ(run(c.records, shown, c.imported), 0);
        EXPECT_EQ(shown, c.console);
        EXPECT_EQ(member(m_ns, "Settings", "UriBaseline"), c.baseline);
        EXPECT_EQ(member(m_ns, "Settings", "EnableMoxQueuedUpdates"), c.flag);
    }
}

// Values that would break a configuration file, or carry the mask an export
// writes, never become settings; the rest of the list is still applied.
TEST_F(SetTest, ValuesThatCannotRoundTripAreRefused)
{
    const char* bad[] = {"line\nbreak", "carriage\rreturn", "[<MODE>]", "https://<********>depot/b.iso"};
    for (const char* value : bad) {
        SCOPED_TRACE(value);
        m_ns.calls.clear();
        // The masked address is tried as a baseline, index 10, and the other texts as a reboot
        // message, index 8, which takes free text.
        const int id = QString(value).startsWith("https") ? 10 : 8;
        std::string shown;
        // The interval after the refused value is still stored, and its write turns the result to
        // 0.
        EXPECT_EQ(run({rec(id, value), rec(1, "9")}, shown), 0);
        EXPECT_EQ(shown, QStringLiteral("Argument value provided is invalid %1\nSet PollingIntervalInMinutes : 9\n\n")
                             .arg(id)
                             .toStdString());
        EXPECT_EQ(effects(), QStringList({"put YXVOB", "run backup"}));
        // Alone, the refusal is the result and nothing is written.
        m_ns.calls.clear();
        // 15 marks an invalid value, unlike the gate's 14. As the result is not 0, the backup is
        // left out as well.
        EXPECT_EQ(run({rec(id, value)}, shown), 15);
        EXPECT_EQ(shown, QStringLiteral("Argument value provided is invalid %1\n").arg(id).toStdString());
        EXPECT_TRUE(effects().isEmpty());
    }
    auto executor = make({});
    // None, the scheme and the file ending are matched without regard to letter case; another
    // scheme or another ending is refused.
    EXPECT_TRUE(executor->isArgumentsValueValid(10, "NONE"));
    EXPECT_TRUE(executor->isArgumentsValueValid(10, "HTTPS://d/B.ISO"));
    EXPECT_FALSE(executor->isArgumentsValueValid(10, "ftp://d/b.iso"));
    EXPECT_FALSE(executor->isArgumentsValueValid(10, "http://d/b.img"));
    // An opening bracket alone is harmless text; the closed form "[<MODE>]" in the list above is
    // not.
    EXPECT_TRUE(executor->isArgumentsValueValid(8, "[ <not a name"));

    // A record without an index or a value is passed over in silence.
    m_ns.calls.clear();
    // Each of the two records lacks one half. They count neither as refused nor as failed, so the
    // result is 0 and the backup runs.
    QSharedPointer<CHIntent> noValue(new CHIntent());
    noValue->amm("parameter_index", 1);
    QSharedPointer<CHIntent> noIndex(new CHIntent());
    noIndex->amm("parameter_value", "5");
    std::string shown;
    EXPECT_EQ(run({noValue, noIndex}, shown), 0);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(effects(), QStringList({"run backup"}));
}

} // namespace

namespace {

void plantFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Adds a real staging folder to the fixture and enters it in the agent document as the one in use.
// Tests that move it on have to update m_old themselves.
class StagingTest : public SetTest
{
protected:
    void SetUp() override
    {
        SetTest::SetUp();
        ASSERT_TRUE(m_root.isValid());
        // The temporary folder may be reached through a link. The canonical path keeps links out
        // of the tested paths and lets the printed names match exactly.
        m_base = QDir(m_root.path()).canonicalPath();
        m_old = m_base + "/old";
        // The mode is set explicitly afterwards: a previous folder that others may write to is
        // neither copied from nor deleted, as the last test shows.
        QDir().mkpath(m_old);
        ::chmod(QFile::encodeName(m_old).constData(), 0700);
        m_ns.doc("YXVOB")->amm("StagingDirectory", m_old);
    }
    QTemporaryDir m_root;
    QString m_base;
    QString m_old;
};

// A move: the new folder is made for root alone, staged content is copied
// over in the states that keep it, and the old folder goes only after the
// agent document was written.
TEST_F(StagingTest, MovesCopyStagedContentAndRemoveTheOldFolderLast)
{
    // Planted once for both rounds. The Staged round copies it to new-Staged, which then becomes
    // the old folder, so the Idle round also starts with content and shows that it is not carried
    // over.
    plantFile(m_old + "/bundle/comp.zip", "staged");
    for (const char* rs : {"Staged", "Idle"}) {
        SCOPED_TRACE(rs);
        const QString fresh = m_base + "/new-" + rs;
        m_ns.doc("Settings")->amm("RequestStatus", rs);
        m_ns.calls.clear();
        std::string shown;
        EXPECT_EQ(run({rec(3, fresh)}, shown), 0);
        const bool staged = QString(rs) == "Staged";
        // The "moved" line appears only when content was copied. The deletion is reported after
        // the settings and agent text, in step with the old folder going last.
        EXPECT_EQ(shown, (staged ? "Staged components moved to " + fresh.toStdString() + "\n" : std::string())
                             + "Set StagingDirectory: " + fresh.toStdString() + "\n\nPrevious staging directory "
                             + m_old.toStdString() + " deleted\n");
        EXPECT_EQ(QFile::exists(fresh + "/bundle/comp.zip"), staged);
        EXPECT_FALSE(QFile::exists(m_old));
        struct stat st;
        // Reads the mode from disk: the new folder must be open to its owner only, whatever the
        // umask of the test run is.
        ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), fresh);
        EXPECT_EQ(effects(), QStringList({"put YXVOB", "run backup"}));
        m_old = fresh;
    }

    // A failed agent write keeps the old folder.
    m_ns.failing = QStringList{"YXVOB"};
    std::string shown;
    EXPECT_EQ(run({rec(3, m_base + "/third")}, shown), 1);
    EXPECT_TRUE(QFile::exists(m_old));
}

// Where the staging folder may not go; each refusal names its reason, and
// nothing is written or removed.
TEST_F(StagingTest, RefusedTargets)
{
    const QString link = m_base + "/link";
    QDir().mkpath(m_base + "/real");
    // The link leads to a good, empty folder, so the link itself is the only reason left for the
    // refusal.
    ASSERT_EQ(::symlink(QFile::encodeName(m_base + "/real").constData(), QFile::encodeName(link).constData()), 0);
    const QString foreign = m_base + "/foreign";
    QDir().mkpath(foreign);
    // Giving a folder to another user takes root rights, so this test has to run as root.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString full = m_base + "/full";
    plantFile(full + "/file");
    const QString hidden = m_base + "/hidden";
    // The one entry starts with a dot. This folder is accepted further down, where hidden entries
    // do not make a folder count as filled.
    plantFile(hidden + "/.keep");
    ::chmod(QFile::encodeName(hidden).constData(), 0700);
    // A parent others may write to: what is refused below it names why,
    // whether it is there already or would have to be made.
    const QString shared = m_base + "/shared";
    // The inner folder gets mode 0700, so the refusal can only come from the parent, which is
    // opened to everybody.
    QDir().mkpath(shared + "/there");
    ::chmod(QFile::encodeName(shared + "/there").constData(), 0700);
    ::chmod(QFile::encodeName(shared).constData(), 0777);
    const QString sharedCause = "the folder " + shared + " above it is writable by group or others";

    const struct {
        QString value;
        // The text after "Failed to set StagingDirectory: ". Two rows fail while the folder is
        // made: "no/such" lacks its parent, as only the last level is created, and "file/below"
        // has a plain file as its parent.
        QString reason;
    } cases[] = {
        {m_old + "/inner", "Target directory lies inside the previous staging directory"},
        {m_base, "Target directory holds the previous staging directory"},
        {"/", "Target directory holds the previous staging directory"},
        {link, "it is a symbolic link"},
        {foreign, "it is not owned by root"},
        {full, "Target directory is not empty"},
        {m_base + "/no/such", "Target directory could not be created"},
        {full + "/file/below", "Target directory could not be created"},
        {shared + "/new", sharedCause},
        {shared + "/there", sharedCause},
        {"\\\\server\\share", "Target directory cannot be a UNC path"},
        {"relative/dir", "the path is not absolute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        m_ns.calls.clear();
        std::string shown;
        // The refusal comes from the setter, so the result stays 0 and the backup runs, but no
        // document is written.
        EXPECT_EQ(run({rec(3, c.value)}, shown), 0);
        EXPECT_EQ(shown, "Failed to set StagingDirectory: " + c.reason.toStdString() + "\n\n");
        EXPECT_EQ(effects(), QStringList({"run backup"}));
        EXPECT_TRUE(QFile::exists(m_old));
    }
    // A refused target leaves no part of its path behind.
    EXPECT_FALSE(QFile::exists(m_base + "/no"));
    EXPECT_FALSE(QFileInfo::exists(shared + "/new"));

    // Hidden entries do not count; the same folder, however written, is no
    // move: its line at once, the stored name kept, nothing made or removed,
    // and still a change.
    std::string shown;
    EXPECT_EQ(run({rec(3, hidden)}, shown), 0);
    EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), hidden);
    // The folder in use is written with a trailing slash, with its last part in capitals, and all
    // in capitals. On a file system that tells letter case apart, the latter two name nothing, so
    // the match is made on the text of the path.
    for (const QString& same : {hidden + "/", m_base + "/HIDDEN", hidden.toUpper() + "/"}) {
        SCOPED_TRACE(same.toStdString());
        m_ns.calls.clear();
        EXPECT_EQ(run({rec(3, same)}, shown), 0);
        // The console repeats the value as it was typed, while the document keeps the spelling it
        // had.
        EXPECT_EQ(shown, "Set StagingDirectory: " + same.toStdString() + "\n");
        EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), hidden);
        EXPECT_EQ(effects(), QStringList({"put YXVOB", "run backup"}));
        EXPECT_TRUE(QFile::exists(hidden + "/.keep"));
        EXPECT_FALSE(QFileInfo::exists(m_base + "/HIDDEN"));
    }

    // An import checks too, unless it restores the agent's own backup, which
    // finds the folder in use.
    EXPECT_EQ(run({rec(3, full)}, shown, true), 0);
    EXPECT_EQ(shown, "Failed to set StagingDirectory: Target directory is not empty\n\n");
    auto restore = make({rec(3, full)}, true);
    // Without this the filled folder is refused, as the import just above shows. With it the
    // folder is taken as it is, and its file stays.
    restore->setRestoringOwnBackup(true);
    EXPECT_EQ(run(*restore, shown), 0);
    EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), full);
    EXPECT_TRUE(QFile::exists(full + "/file"));
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The deployment lock as another run holds it: a descriptor of its own.
class OtherRunsLock
{
public:
    // flock() ties a lock to the opened file, not to the process. A second open() therefore
    // conflicts with the executor's own lock just as another process would. The file is looked up
    // in g_engineTmpDir, so the object has to be made after SetUp.
    OtherRunsLock()
        : m_fd(::open(QFile::encodeName(CGlobal::g_engineTmpDir.absoluteFilePath("deployment.lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // LOCK_NB makes a lock that is already taken fail at once, where the test would otherwise
        // hang.
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor gives the lock up, so the lock lasts exactly as long as the
    // object.
    ~OtherRunsLock() { ::close(m_fd); }

private:
    int m_fd;
};

// Whether a run other than this one could take the deployment lock now.
bool lockFree()
{
    // Tries the lock through a descriptor of its own, so a lock held by this very process counts
    // as taken too. A lock won here is given back by the close below.
    const int fd = ::open(QFile::encodeName(CGlobal::g_engineTmpDir.absoluteFilePath("deployment.lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A backup child that notes whether the lock was free when it ran, after the previous folder went.
class LockProbe : public CCommandExecutor
{
public:
    explicit LockProbe(CHOXInterface& hox) : CCommandExecutor(false, true, hox) {}
    int execute() override
    {
        // The backup child is the last step of a run, so this tells whether the lock is still held
        // when the old folder has already gone.
        freeAtTheEnd = lockFree();
        return 0;
    }
    bool isCommandAllowed() override { return true; }
    // Starts as true, so the test that expects false also fails when the child never ran.
    bool freeAtTheEnd = true;
};

// While another run holds the deployment lock, a move of the staging folder
// is refused with the busy text, as that run's own refusal of a second run
// reads: nothing copied, made or removed; the other parameters are applied.
// A free lock is held by the move until the previous folder is gone.
TEST_F(StagingTest, AMoveWaitsForNoOtherRun)
{
    plantFile(m_old + "/bundle/comp.zip", "staged");
    // In this state staged content has to be carried along, so the move would copy, create and
    // delete if it were let through.
    m_ns.doc("Settings")->amm("RequestStatus", "InstalledPendingReboot");
    const QString fresh = m_base + "/moved";
    const std::string busy = CDeploymentRunLock::busyText().toStdString();
    {
        // Holds the lock to the end of this block; the moves after it find the lock free.
        const OtherRunsLock other;
        std::string shown;
        // A busy lock gives 14 like a gate refusal, unlike the folder refusals, which leave the
        // result at 0. With nothing written, there is no backup either.
        EXPECT_EQ(run({rec(3, fresh)}, shown), 14);
        EXPECT_EQ(shown, busy + "\n");
        EXPECT_EQ(effects(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(fresh));
        EXPECT_EQ(contentOf(m_old + "/bundle/comp.zip"), QByteArray("staged"));

        m_ns.calls.clear();
        // The interval's write replaces the 14 with 0, while the staging folder stays where it
        // was.
        EXPECT_EQ(run({rec(3, fresh), rec(1, "30")}, shown), 0);
        EXPECT_EQ(shown, busy + "\nSet PollingIntervalInMinutes : 30\n\n");
        EXPECT_EQ(effects(), QStringList({"put YXVOB", "run backup"}));
        EXPECT_EQ(member(m_ns, "YXVOB", "PollingIntervalInMinutes"), "30");
        EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), m_old);
        EXPECT_FALSE(QFileInfo::exists(fresh));
        EXPECT_TRUE(QFileInfo::exists(m_old + "/bundle/comp.zip"));

        // The folder in use, however written, is no move.
        m_ns.calls.clear();
        // Passes although the lock is taken: the same folder needs no move, and so no lock.
        EXPECT_EQ(run({rec(3, m_old + "/")}, shown), 0);
        EXPECT_EQ(shown, "Set StagingDirectory: " + m_old.toStdString() + "/\n");
    }

    // Takes the place of the usual backup child; the test keeps its own pointer to read the answer
    // after the run.
    QSharedPointer<LockProbe> probe(new LockProbe(*m_hox));
    CSetCommandExecutor move(false, false, *m_hox, {rec(3, fresh)}, m_register, m_deregister, probe, false);
    std::string shown;
    EXPECT_EQ(run(move, shown), 0);
    EXPECT_FALSE(probe->freeAtTheEnd) << "held through the removal of the previous folder";
    // The executor still exists at this point, so the lock is released by the end of the run and
    // not by its destructor.
    EXPECT_TRUE(lockFree()) << "and given up with the run";
    EXPECT_EQ(contentOf(fresh + "/bundle/comp.zip"), QByteArray("staged"));
    EXPECT_FALSE(QFileInfo::exists(m_old));
    EXPECT_FALSE(CDeploymentRunLock::heldHere());

    // Inside a run that holds it already (an import during a deploy): moved, and still held.
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    // This process took the lock just above. The move has to work under it and must not release
    // what it did not take.
    const QString again = m_base + "/again";
    EXPECT_EQ(run({rec(3, again)}, shown), 0);
    EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), again);
    EXPECT_TRUE(CDeploymentRunLock::heldHere());
    // heldHere() gives the lock class's own view; this asks the file itself, through another
    // descriptor.
    EXPECT_FALSE(lockFree());
    // The lock belongs to the process, not to the fixture, so it has to be released by hand before
    // the next test.
    CDeploymentRunLock::release();
}

// Staged content is carried over only from a folder that passes the check
// itself; otherwise the move is refused and the old folder stays.
TEST_F(StagingTest, StagedContentOnlyFromACheckedFolder)
{
    ::chmod(QFile::encodeName(m_old).constData(), 0777);
    // A state that carries staged content over, so the old folder, now writable by everybody, has
    // to be read from and is checked.
    m_ns.doc("Settings")->amm("RequestStatus", "InstalledPendingReboot");
    std::string shown;
    EXPECT_EQ(run({rec(3, m_base + "/new")}, shown), 0);
    // The reason names the previous folder, not the target, which has nothing wrong with it.
    EXPECT_EQ(shown, "Failed to set StagingDirectory: the previous staging directory " + m_old.toStdString()
                         + " is refused: it is writable by group or others\n\n");
    EXPECT_TRUE(QFile::exists(m_old));
    EXPECT_EQ(member(m_ns, "YXVOB", "StagingDirectory"), m_old);

    // Without content to carry the move goes ahead and leaves that folder alone.
    m_ns.doc("Settings")->amm("RequestStatus", "Idle");
    LogCapture log;
    EXPECT_EQ(run({rec(3, m_base + "/new2")}, shown), 0);
    // The same check decides about the deletion: the folder stays, and the log gives the reason as
    // an error although the SET returned 0.
    EXPECT_TRUE(QFile::exists(m_old));
    EXPECT_NE(recordIndex(log, "[ERROR]", "Previous staging directory " + m_old +
                                               " is left in place: it is writable by group or others"),
              -1);
}

} // namespace

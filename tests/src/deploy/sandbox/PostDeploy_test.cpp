// The post-deploy state machine in the private root, from install-details
// reports laid out as the deployment manager leaves them: states, message
// ids, the children run, the offline pause and the results, with and
// without a failing write.
#include "CInstallCommandExecutor.h"
#include "CRebootCommandExecutor.h"
#include "CWorkingFolderRecord.h"
#include "DeployFixture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>

using namespace deploytest;

namespace {

const QString kDetails = QStringLiteral("/var/log/ryx/localhost/RYX_InstallDetails.xml");
const QString kBrandedDetails = QStringLiteral("/var/yx/log/localhost/YXRYX_InstallDetails.xml");

// Drives the state machine with scripted children that append their names to the shared m_trail,
// so a test checks the order of the children as well as which of them ran. A test lays out the
// report and the namespaces, sets the members below where it needs other answers, and then calls
// run().
class PostDeploy : public DeployTestBase
{
public:
    // Pairs the returned code with the console text, because some outcomes differ in one but not
    // in the other: a failed verification still prints the success line of the deployment.
    struct Run {
        int result;
        QString shown;
    };
    // Both flags go to the executor and again to the static postRYXExecute, so the owner and the
    // call agree on them. The offline flag does not touch the namespaces; a test that depends on
    // OperationMode sets it before calling.
    Run run(bool offline, bool rebootAfterDeploy)
    {
        // The records are emptied here, after the test has prepared its documents, so that what is
        // checked later comes from this run and not from the preparation.
        m_ns.calls.clear();
        m_trail.clear();
        SleepRecord::clear();
        QSharedPointer<ScriptedExecutor> registerChild(new ScriptedExecutor(*m_hox, "register", m_trail, 0));
        // The hook is copied into the child now, so m_onRegister has to be set before run() is
        // called. An empty function means that registering does nothing beyond leaving its name in
        // the trail.
        registerChild->onRun = m_onRegister;
        QSharedPointer<CCommandExecutor> reboot(new ScriptedExecutor(*m_hox, "reboot", m_trail, m_rebootResult));
        QSharedPointer<CCommandExecutor> verify(new ScriptedExecutor(*m_hox, "verify", m_trail, m_verifyResult));
        testing::internal::CaptureStdout();
        Run r;
        {
            // The inner block ends the executor first and the log capture second, both before the
            // console text is collected, so output written while they are destroyed still lands in
            // the captured text.
            LogCapture quiet;
            // The owner prints on the console as the deploy executor would.
            CInstallCommandExecutor executor(false, false, *m_hox, *m_adapter, {}, reboot, registerChild, verify, {},
                                             rebootAfterDeploy, offline);
            r.result = CInstallCommandExecutor::postRYXExecute(&executor, *m_hox, *m_adapter, offline, false,
                                                               rebootAfterDeploy, registerChild, reboot, verify);
        }
        std::fflush(stdout);
        r.shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        return r;
    }
    // These are the codes the scripted children answer with. 55 comes back unchanged as the result
    // when the reboot step ran. A verification answer of 33 leads to "Activated" and is returned
    // too, while 75 becomes 73 with its own message id.
    int m_rebootResult = 55;
    int m_verifyResult = 33;
    // Runs inside the register step, which lets a test look at the states and records as they are
    // at that moment instead of after the run.
    std::function<void()> m_onRegister;
};

// Outcome (by node code) x offline x reboot flag x a failing write.
TEST_F(PostDeploy, TransitionsTable)
{
    const QList<ReportComponent> twoOk{{"fw_bios_u30.exe", true, "SuccessRebootRequired"}, {"sw_mgmt_tool.rpm", true, "Success"}};
    const QList<ReportComponent> oneFailed{{"fw_bios_u30.exe", true, "Success"}, {"sw_mgmt_tool.rpm", false, "Failed"}};
    // One row is one complete run. The first fields are the input: node code, components, mode,
    // reboot flag and the answers to the state writes and the verification. From result on, the
    // fields are what the run must leave behind.
    struct Row {
        const char* name;
        int node; // -100: no report
        QList<ReportComponent> components;
        bool offline;
        bool reboot;
        // A non-zero answer does not keep the attempt out of the recorded states. With node code 1
        // and 16 here, "InstalledPendingReboot" is still listed, but no child runs and 16 is the
        // result.
        RetCode mirror; // the synchronisation's answer to every state write
        int verifyResult;
        int result;
        // Lists the states in the order written. An online run with node code 0 or 3 passes
        // through "Activating" before the verification decides between "Activated" and
        // "ActivateFailed"; offline, "Activated" is written directly and no child runs.
        QStringList states;
        QStringList children;
        // True for the rows with node code 1, offline and failing writes included, so the boot
        // time does not depend on the state write succeeding.
        bool bootTimeWritten;
        // In milliseconds. The setting is 7 seconds in each row, so an offline run must show 7000,
        // also when the deployment failed, and an online run 0.
        int pauseMs;
        const char* messageId;
        // A failed component is added as the id, a bar and its name, for example
        // "VOB.2.4.0.ComponentFailedToDeploy|sw_mgmt_tool.rpm". When the report names none as
        // failed, the bare id remains. The other failures take the code from the execution details
        // file.
        QStringList additional;
    };
    const QString failedToDeploy = QStringLiteral("VOB.2.4.0.ComponentFailedToDeploy");
    const std::vector<Row> rows = {
        {"1 online", 1, twoOk, false, false, 0, 33, 33, {"InstalledPendingReboot"}, {"register"}, true, 0, "Success", {}},
        {"1 online, reboot", 1, twoOk, false, true, 0, 33, 55, {"InstalledPendingReboot"}, {"register", "reboot"}, true,
         0, "Success", {}},
        {"1 online, write fails", 1, twoOk, false, true, 16, 33, 16, {"InstalledPendingReboot"}, {}, true, 0, "Success",
         {}},
        {"1 offline", 1, twoOk, true, false, 0, 33, 33, {"Activated"}, {}, true, 7000, "Success", {}},
        {"1 offline, write fails", 1, twoOk, true, false, 16, 33, 16, {"Activated"}, {}, true, 7000, "Success", {}},
        {"0 offline", 0, twoOk, true, false, 0, 33, 0, {"Activated"}, {}, false, 7000, "Success", {}},
        {"3 offline", 3, twoOk, true, false, 0, 33, 0, {"Activated"}, {}, false, 7000, "Success", {}},
        {"0 offline, write fails", 0, twoOk, true, false, 16, 33, 16, {"Activated"}, {}, false, 7000, "Success", {}},
        {"0 online", 0, twoOk, false, false, 0, 33, 33, {"Activating", "Activated"}, {"verify"}, false, 0, "Success", {}},
        {"3 online, reboot flag", 3, twoOk, false, true, 0, 33, 33, {"Activating", "Activated"}, {"verify"}, false, 0,
         "Success", {}},
        {"0 online, verify 75", 0, twoOk, false, false, 0, 75, 73, {"Activating", "ActivateFailed"}, {"verify"}, false, 0,
         "ActivationFailedDueToMissingFiles", {}},
        {"0 online, verify 73", 3, twoOk, false, false, 0, 73, 73, {"Activating", "ActivateFailed"}, {"verify"}, false, 0,
         "ActivationFailed", {}},
        {"0 online, write fails", 0, twoOk, false, false, 16, 33, 16, {"Activating", "Activated"}, {"verify"}, false, 0,
         "Success", {}},
        {"255 online", 255, twoOk, false, true, 0, 33, 100, {"InstallFailed"}, {}, false, 0, "RYXDeploymentFailed",
         {"RYX.1.0.DeployAborted"}},
        {"254 offline", 254, twoOk, true, false, 0, 33, 100, {"InstallFailed"}, {}, false, 7000, "RYXDeploymentFailed",
         {"RYX.1.0.DeployAborted"}},
        {"253 with a failed component", 253, oneFailed, false, false, 0, 33, 100, {"InstallFailed"}, {}, false, 0,
         "RYXDeploymentFailed", {failedToDeploy + "|sw_mgmt_tool.rpm"}},
        {"253 without failed components", 253, twoOk, false, false, 0, 33, 100, {"InstallFailed"}, {}, false, 0,
         "RYXDeploymentFailed", {failedToDeploy}},
        {"253, write fails", 253, oneFailed, true, false, 16, 33, 16, {"InstallFailed"}, {}, false, 7000,
         "RYXDeploymentFailed", {failedToDeploy + "|sw_mgmt_tool.rpm"}},
        {"no report", -100, {}, false, false, 0, 33, 100, {"InstallFailed"}, {}, false, 0, "RYXDeploymentFailed",
         {"RYX.1.0.DeployAborted"}},
        {"unknown node code", 7, twoOk, false, false, 0, 33, 100, {"InstallFailed"}, {}, false, 0, "RYXDeploymentFailed",
         {"RYX.1.0.DeployAborted"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a fresh fixture and tears it down at its end. GoogleTest calls both
        // methods around the body as well, so they run twice in a row before the first row and
        // after the last one and have to bear that.
        SetUp();
        installStandIn(true);
        // The report has to go even for rows that write a new one, because node -100 stands for an
        // absent report and must not find an earlier one.
        QFile::remove(kDetails);
        if (r.node != -100)
            writeFile(kDetails, installDetails(r.node, r.components));
        // This file is present in all rows, including the successful ones, so the empty lists
        // expected there also show that its error code is not picked up after a success or a 253.
        writeFile("/var/log/ryx/RYX_Execution_Details_1.xml",
                  "<report><noderesults><node><name>localhost</name><error><code>RYX.1.0.DeployAborted</code></error>"
                  "</node></noderesults></report>");
        m_ns.doc("Settings")->amm("RequestStatus", "Installing");
        m_ns.doc("Settings")->amm("OperationMode", r.offline ? "Offline" : "Online");
        m_ns.doc("Settings")->amm("WaitTimeInSeconds", 7);
        // Emptied so that a value found after the run was written by the run. The clock set below,
        // 1 December 2026 at 09:30:00, must then appear as "20261201093000".
        m_ns.doc("YXVOB")->amm("LastBootUptime", "");
        bootClock() = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0));
        m_ns.mirrorResult = r.mirror;
        m_verifyResult = r.verifyResult;
        const Run out = run(r.offline, r.reboot);
        EXPECT_EQ(out.result, r.result);
        EXPECT_EQ(states(), r.states);
        EXPECT_EQ(m_trail, r.children);
        EXPECT_EQ(agent("LastBootUptime"), r.bootTimeWritten ? "20261201093000" : "");
        EXPECT_EQ(SleepRecord::total(), r.pauseMs);
        EXPECT_EQ(settings("MessageID"), QString(r.messageId));
        QStringList additional = m_ns.additionalRecords();
        // Empty entries are dropped before comparing, since a record may be set to nothing as well
        // as to an id.
        additional.removeAll(QString());
        EXPECT_EQ(additional, r.additional);
        // The success line concerns the deployment and not the activation. With node code 0 or 3
        // online it is expected even when verification answers 75 or a write answers 16. With node
        // code 1 it depends on the write, and offline with 0 or 3 it is not printed.
        const bool succeeded = (r.node == 1 && r.mirror == 0) || (!r.offline && (r.node == 0 || r.node == 3));
        EXPECT_EQ(out.shown.contains("Deployment successful"), succeeded);
        // The failure line needs the "InstallFailed" write to have succeeded. In the row "253,
        // write fails" the state is attempted, 16 is returned and the console stays without this
        // line.
        EXPECT_EQ(out.shown.contains("Deployment Failed"), r.states == QStringList{"InstallFailed"} && r.mirror == 0);
        TearDown();
    }
}

// What the inventory gets: the report over the stored inventory, or the
// report alone for a direct deploy; the failed names are never published;
// an unreadable inventory publishes nothing.
TEST_F(PostDeploy, InventoryAfterTheDeploy)
{
    installStandIn(true);
    writeFile(kDetails, installDetails(1, {{"fw_bios_u30.exe", true, "SuccessRebootRequired"},
                                           {"sw_mgmt_tool.rpm", false, "Failed"}}));
    struct Row {
        bool directDeploy;
        bool unreadable;
        QStringList inventory;
        bool published;
        const char* message;
    };
    const Row rows[] = {
        {false, false, {"fw_bios_u30.exe=SuccessRebootRequired", "sw_mgmt_tool.rpm=Failed"}, true, ""},
        {true, false, {"fw_bios_u30.exe=SuccessRebootRequired", "sw_mgmt_tool.rpm=Failed"}, true, ""},
        {false, true, {"fw_bios_u30.exe=SuccessRebootRequired", "sw_mgmt_tool.rpm=Success"}, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.directDeploy) + std::to_string(r.unreadable));
        // Both entries start as "Pending", which none of the expected results contains, so a
        // result found later has come from the report.
        setInventory({inventoryRecord("fw_bios_u30.exe", "Pending"), inventoryRecord("sw_mgmt_tool.rpm", "Pending")});
        m_ns.doc("Settings")->amm("DirectDeploy", r.directDeploy);
        m_ns.unreadableInventory = r.unreadable;
        // Cleared after the inventory was stored, so that a "set SystemInventory" found below
        // belongs to the update.
        m_ns.calls.clear();
        QString message;
        QStringList failed;
        // The code is 3 in all three rows, the unreadable inventory included, so a caller cannot
        // tell from it whether the inventory was published. The failed names come back through the
        // last argument.
        EXPECT_EQ(CInstallCommandExecutor::updateDeployResults(kStaging, false, *m_hox, *m_adapter, message, failed), 3);
        // Without the stored inventory there is nothing to match the report with.
        EXPECT_EQ(failed, r.unreadable ? QStringList() : QStringList{"sw_mgmt_tool.rpm"});
        EXPECT_EQ(m_ns.calls.contains("set SystemInventory"), r.published);
        EXPECT_EQ(message, QString(r.message));
        if (r.published) {
            EXPECT_EQ(inventoryResults(), r.inventory);
            // The failed names go to the caller alone; the published document must not carry them
            // as a member.
            EXPECT_FALSE(m_ns.doc("SystemInventory")->hasMember("FailedComponents"));
        }
    }
    // No report: nothing published, and the user is told.
    QFile::remove(kDetails);
    m_ns.unreadableInventory = false;
    m_ns.calls.clear();
    QString message;
    QStringList failed;
    EXPECT_EQ(CInstallCommandExecutor::updateDeployResults(kStaging, false, *m_hox, *m_adapter, message, failed), 1);
    EXPECT_EQ(message, "Failed to update deploy results");
    EXPECT_FALSE(m_ns.calls.contains("set SystemInventory"));
}

// The service is registered for the verification only for an on-demand
// deploy that waits for it; the status file is named once it was written.
TEST_F(PostDeploy, RegistrationAndStatusFile)
{
    struct Row {
        const char* mode;
        const char* verify;
        const char* state;
        bool registers;
    };
    // Mode, verify option and state must all fit, and case does not matter: "OnDemand",
    // "AUTOVERIFY" and "activating" still register. Each of the last four rows changes one of the
    // three values and must leave both the trail and the message empty.
    const Row rows[] = {
        {"ondemand", "autoVerify", "InstalledPendingReboot", true},
        {"OnDemand", "AUTOVERIFY", "activating", true},
        {"ondemand", "noAutoVerify", "InstalledPendingReboot", false},
        {"ondemand", "noVerify", "InstalledPendingReboot", false},
        {"ondemand", "autoVerify", "Activated", false},
        {"autodeploy", "autoVerify", "InstalledPendingReboot", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + r.verify + r.state);
        m_ns.doc("YXVOB")->amm("Mode", r.mode);
        m_ns.doc("YXVOB")->amm("Verify", r.verify);
        m_ns.doc("Settings")->amm("RequestStatus", r.state);
        m_trail.clear();
        QString message;
        CInstallCommandExecutor::registerServiceForVerification(
            *m_hox, message, QSharedPointer<CCommandExecutor>(new ScriptedExecutor(*m_hox, "register", m_trail, 0)));
        EXPECT_EQ(m_trail.size(), r.registers ? 1 : 0);
        EXPECT_EQ(message, r.registers ? "Registering VOB service for autoVerification" : "");
    }

    QString message;
    // The message is replaced and not extended. The second call below reuses the same string and
    // must end up with the short text alone.
    CInstallCommandExecutor::printStatusToFile(*m_hox, *m_adapter, message);
    EXPECT_EQ(message, "For more details use vob -status command or review /var/tmp/vob/logs/vob_deploy_results.txt");
    QFile report("/var/tmp/vob/logs/vob_deploy_results.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_FALSE(report.readAll().isEmpty());
    // A folder the report cannot be written into: the file is not named.
    QDir("/var/tmp/vob/logs").removeRecursively();
    // A plain file in the place of the folder makes creating the report fail whatever rights the
    // test runs with, which removing write permission would not do for root.
    writeFile("/var/tmp/vob/logs", "not a folder");
    CInstallCommandExecutor::printStatusToFile(*m_hox, *m_adapter, message);
    EXPECT_EQ(message, "For more details use vob -status command");
}

// The registration a deploy that needs a reboot owes is kept in the working
// folder from before "InstalledPendingReboot" is written until its step ran;
// any other outcome, or a state that could not be written, owes nothing, and
// a deployment replaces what an earlier activation still owed.
TEST_F(PostDeploy, TheRegistrationIsOwedUntilItsStepRan)
{
    // Both records are looked at because a new deployment settles two debts of an earlier
    // activation: the registration is replaced or dropped, and the reboot is dropped.
    const CWorkingFolderRecord registration = CInstallCommandExecutor::owedRegistration();
    const CWorkingFolderRecord reboot = CRebootCommandExecutor::owedReboot();
    struct Row {
        const char* name;
        int node;
        bool offline;
        RetCode mirror;
    };
    const Row rows[] = {
        {"reboot needed", 1, false, 0},
        {"reboot needed, state not written", 1, false, 16},
        {"reboot needed, offline", 1, true, 0},
        {"no reboot needed", 0, false, 0},
        {"failed", 254, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        installStandIn(true);
        writeFile(kDetails, installDetails(r.node, {{"fw_bios_u30.exe", true, "SuccessRebootRequired"}}));
        m_ns.doc("Settings")->amm("RequestStatus", "Installing");
        m_ns.doc("Settings")->amm("OperationMode", r.offline ? "Offline" : "Online");
        m_ns.mirrorResult = r.mirror;
        // What an earlier activation left owed.
        ASSERT_TRUE(registration.write(QStringLiteral("InstalledPendingReboot")));
        ASSERT_TRUE(reboot.write(QStringLiteral("20261130100000")));
        QString owedWhileRegistering = QStringLiteral("(not registered)");
        // Captures this row's locals by reference, so it is reset at the end of the row before
        // they go out of scope. Inside the step the record must still be readable while the state
        // has already been written, which fixes the order: record, state, step, removal.
        m_onRegister = [&] {
            QString text;
            owedWhileRegistering = registration.read(text) ? text : QStringLiteral("(none)");
            EXPECT_EQ(states(), QStringList{"InstalledPendingReboot"}) << "registered after the state";
        };
        // The reboot flag is false, so no reboot step runs. That the reboot record is gone
        // afterwards is therefore the work of the deployment itself.
        run(r.offline, false);
        // Only the first row registers. With node code 1 and a write answering 16, the step is
        // skipped and the placeholder text stays, yet both records must be gone as well.
        EXPECT_EQ(owedWhileRegistering,
                  r.node == 1 && !r.offline && r.mirror == 0 ? "InstalledPendingReboot" : "(not registered)");
        EXPECT_FALSE(QFileInfo::exists(registration.path()));
        EXPECT_FALSE(QFileInfo::exists(reboot.path()));
        m_onRegister = nullptr;
        TearDown();
    }
}

// The pause waits only for a positive setting, however large.
TEST_F(PostDeploy, OfflinePause)
{
    // The setting is in seconds and the sleep record in milliseconds: 3600 becomes 3600000, and -1
    // and 0 must not sleep at all.
    const struct {
        int seconds;
        qint64 slept;
    } rows[] = {{-1, 0}, {0, 0}, {1, 1000}, {3600, 3600000}};
    for (const auto& r : rows) {
        m_ns.doc("Settings")->amm("WaitTimeInSeconds", r.seconds);
        SleepRecord::clear();
        CInstallCommandExecutor::waitForOffline(*m_hox);
        EXPECT_EQ(SleepRecord::total(), r.slept) << r.seconds;
    }
}

// The time-out failure and the branded layout's code.
TEST_F(PostDeploy, TimeOutAndBrandedFailureCodes)
{
    // The child slots stay empty, as the time-out path is expected to run none of them. The owner
    // is there for its access to the namespaces and the console.
    QSharedPointer<CCommandExecutor> owner(
        new CInstallCommandExecutor(false, false, *m_hox, *m_adapter, {}, {}, {}, {}, {}, false, false));
    for (bool debranded : {true, false}) {
        SCOPED_TRACE(debranded);
        m_ns.mirrorResult = 0;
        testing::internal::CaptureStdout();
        const int result = CInstallCommandExecutor::updateRYXTimeOut(owner.data(), debranded);
        const std::string shown = testing::internal::GetCapturedStdout();
        // The layout decides both the code and the message id, 100 with "RYXDeploymentFailed" or
        // 47 with the YX prefix, while the state and the console text are the same for both.
        EXPECT_EQ(result, debranded ? 100 : 47);
        EXPECT_EQ(settings("RequestStatus"), "InstallFailed");
        EXPECT_EQ(settings("MessageID"), debranded ? "RYXDeploymentFailed" : "YXRYXDeploymentFailed");
        EXPECT_EQ(shown, "RYX process is still running after 6 hour; timeout happened\nDeployment Failed\n");
        m_ns.mirrorResult = 16;
        // A failing state write takes precedence over the layout's own code, so both layouts
        // return 16.
        EXPECT_EQ(CInstallCommandExecutor::updateRYXTimeOut(owner.data(), debranded), 16);
    }
    // The branded deployment manager's report lies in its own folder.
    m_ns.mirrorResult = 0;
    installStandIn(false);
    // A node code of -1 takes the failure path, where this layout answers 47 and not the 100
    // expected in the transitions table.
    writeFile(kBrandedDetails, installDetails(-1, {}));
    m_ns.doc("Settings")->amm("RequestStatus", "Installing");
    EXPECT_EQ(run(false, false).result, 47);
}

} // namespace

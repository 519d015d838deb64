// DEPLOY and DEPLOYREBOOT of a baseline in the private root, with the
// stand-in deployment manager staged and the children scripted: admission,
// the staging decision, the staged-file and version checks, the old
// reports, the self-update hand-over and a full run into the state machine.
#include "CInstallCommandExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "DeployFixture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QThread>

#include <csignal>

using namespace deploytest;

namespace {

// Two tests plant something at this path before the run: a plain file that must not stop the
// deploy, and a folder that does.
const QString kDetails = QStringLiteral("/var/log/ryx/localhost/RYX_InstallDetails.xml");

// Answers the signature questions from two flags, so a test can have a good signature without a
// known signer. Only verifyComponent and checkComponentForKnownKey can refuse; the rest return 0,
// which stands for success.
class ScriptedVerifier : public CSecurityUtility
{
public:
    RetCode verifyComponents(QString) override { return 0; }
    RetCode verifyComponent(QString path) override
    {
        // Noted before the answer is given, so a refused package counts as checked too. An empty
        // list means the deploy turned the package down before asking about its signature.
        checked << path;
        return signatureGood ? 0 : 1;
    }
    RetCode verifyYXRYXFiles(QString) override { return 0; }
    RetCode importKnownComponentKeys() override { return 0; }
    RetCode checkComponentForKnownKey(QString) override { return knownSigner ? 0 : 1; }
    bool signatureGood = true;
    bool knownSigner = true;
    QStringList checked;
};

// Runs the real CInstallCommandExecutor with scripted children. Tests arrange documents and the
// staging folder, call run(), then read the result, the printed text, the recorded writes and the
// trail of children.
class DeployCommand : public DeployTestBase
{
public:
    struct Run {
        int result;
        QString shown;
    };
    // Tests that loop over cases also call this by hand, so it has to work more than once on the
    // same fixture object. It does not reset the stage result, the state after staging or the
    // verifier's flags.
    void SetUp() override
    {
        DeployTestBase::SetUp();
        m_ns.doc("Settings")->amm("RequestStatus", "Staged");
        m_ns.doc("YXVOB")->amm("LastBootUptime", "");
        // bootClock() hands back a reference, so this fixes the boot time for the code under test;
        // FullRunIntoThePendingReboot expects it back as 20261201093000.
        bootClock() = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0));
    }
    // Builds a new executor with new children for each call, so one test can run many cases. What
    // a test set in the documents beforehand stays in force; only the recorded calls and the trail
    // start empty.
    Run run(bool rebootAfterDeploy = false, bool offline = false)
    {
        // Cleared here and not in the tests, so writes made while arranging a case are not taken
        // for writes of the deploy.
        m_ns.calls.clear();
        m_trail.clear();
        QSharedPointer<ScriptedExecutor> stage(new ScriptedExecutor(*m_hox, "stage", m_trail, m_stageResult));
        const QString afterStage = m_stateAfterStage;
        ReportNamespaces* ns = &m_ns;
        // Staging's effect on the request is imitated by this write, since the deploy looks at the
        // state again after the child returns. With "Staged" and result 33 it goes on; with
        // "Pending" and 33 it ends.
        stage->onRun = [ns, afterStage] { ns->doc("Settings")->amm("RequestStatus", afterStage); };
        // The children return different numbers, so a result of 55 can be traced to the reboot
        // child, as in the last row of Admission.
        QSharedPointer<CCommandExecutor> reboot(new ScriptedExecutor(*m_hox, "reboot", m_trail, 55));
        QSharedPointer<CCommandExecutor> registerChild(new ScriptedExecutor(*m_hox, "register", m_trail, 0));
        QSharedPointer<CCommandExecutor> verify(new ScriptedExecutor(*m_hox, "verify", m_trail, 33));
        CInstallCommandExecutor deploy(false, false, *m_hox, *m_adapter, stage, reboot, registerChild, verify,
                                       m_verifier, rebootAfterDeploy, offline);
        testing::internal::CaptureStdout();
        Run r;
        {
            // The inner scope ends the log capture right after the run; the records are copied out
            // first so that a failing check can print them.
            LogCapture capture;
            r.result = deploy.execute();
            m_log = capture.records();
        }
        // Pushes out what stdio still buffers before the captured text is collected. Each capture
        // must be ended this way, as gtest allows one stdout capture at a time.
        std::fflush(stdout);
        r.shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        return r;
    }
    QStringList granular() { return writesOf("granular "); }

    // 33 together with "Staged" is the pair that lets the deploy continue, so a test that does not
    // care about staging can leave both defaults alone.
    int m_stageResult = 33;
    QString m_stateAfterStage = QStringLiteral("Staged");
    // Shared with the executor, so flags changed by a test before run() take effect in it and the
    // checked list can be read afterwards.
    QSharedPointer<ScriptedVerifier> m_verifier{new ScriptedVerifier};
    QString m_log;
};

// Who may deploy: the mode must agree with the environment ("Offline" exactly),
// the request must be in a deployable state, no deployment manager may run.
TEST_F(DeployCommand, Admission)
{
    struct Row {
        bool offline;
        const char* mode;
        const char* state;
        bool reboot;
        int result;
        const char* shown;
        bool verifyOff;
        QStringList children;
    };
    // The order of the checks shows in the rows. A mode that disagrees with the environment is
    // refused first, even for a "Staged" request; rows with "Installing" get as far as the state
    // message, which proves that their mode was accepted.
    const Row rows[] = {
        {false, "Offline", "Staged", false, 14,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n", false, {}},
        {true, "Online", "Staged", false, 14,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed\n", false, {}},
        // Only "Offline" as written is offline: another letter case is online, both ways.
        {false, "OFFLINE", "Installing", false, 14, "Current deploy status is Installing. Deployment not allowed\n",
         false, {}},
        {false, "offline", "Installing", false, 14, "Current deploy status is Installing. Deployment not allowed\n",
         false, {}},
        {true, "offline", "Staged", false, 14,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed\n", false, {}},
        {true, "OFFLINE", "Staged", false, 14,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed\n", false, {}},
        {true, "Offline", "Installing", false, 14, "Current deploy status is Installing. Deployment not allowed\n", true,
         {}},
        {false, "Online", "InstalledPendingReboot", false, 14,
         "Current deploy status is InstalledPendingReboot. Deployment not allowed\n", false, {}},
        {false, "Online", "Activated", true, 14, "Current deploy status is Activated. Deployment not allowed\n", false,
         {}},
        // A repeated DEPLOYREBOOT only reboots.
        {false, "Online", "installedpendingreboot", true, 55, "", false, {"reboot"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + r.state);
        m_ns.doc("Settings")->amm("OperationMode", r.mode);
        m_ns.doc("Settings")->amm("RequestStatus", r.state);
        // Set again for every row because an accepted offline run changes it to "noVerify". That
        // change comes before the state check: the offline row with "Installing" is refused with
        // 14 and still ends with "noVerify".
        m_ns.doc("YXVOB")->amm("Verify", "autoVerify");
        const Run o = run(r.reboot, r.offline);
        EXPECT_EQ(o.result, r.result);
        EXPECT_EQ(o.shown, QString(r.shown));
        EXPECT_EQ(agent("Verify"), r.verifyOff ? "noVerify" : "autoVerify");
        EXPECT_EQ(m_trail, r.children);
        // A refusal must leave the request's own state alone, and so must the repeated
        // DEPLOYREBOOT, which hands over to the reboot child.
        EXPECT_TRUE(writesOf("set Settings").isEmpty()) << m_ns.calls.join("\n").toStdString();
    }
}

// A deployment manager of ours that runs refuses the deploy with 49.
TEST_F(DeployCommand, RunningDeploymentManagerRefuses)
{
    installStandIn(true);
    const QString program = kStaging + "/x64/ryx_service_x64";
    // QFile::copy does not overwrite an existing file, so the installed program has to go first.
    // The copy of sleep then gives a real process whose executable lies at the deployment
    // manager's path.
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    QProcess running;
    running.start(program, {"30"});
    ASSERT_TRUE(running.waitForStarted());
    // The deploy has to run while the process is alive. It is killed before the checks, so a
    // failed expectation does not leave it behind.
    const Run o = run();
    running.kill();
    running.waitForFinished();
    EXPECT_EQ(o.result, 49);
    EXPECT_EQ(o.shown, "An instance of RYX is already running. Deployment not allowed\n");
    EXPECT_EQ(m_ns.additionalRecords().first(), "VOB.2.4.0.RyxRunningInstanceFound");
    EXPECT_TRUE(states().isEmpty());
}

// Staging runs for a pending request, or a scheduled one whose earlier
// staging is to be retried now; a staging that leaves the request anywhere
// else ends the command with the staging's result.
TEST_F(DeployCommand, StagingDecision)
{
    installStandIn(true, QString(), QJsonObject{{"exit", 1}});
    struct Row {
        const char* state;
        QStringList additional;
        int stageResult;
        const char* afterStage;
        bool staged;
        int result;
        bool deployed;
    };
    // Both the result and the state after staging must fit. Result 0 with "Staged" ends the
    // command, and so does 33 with "Pending"; in each case the command returns the staging's own
    // number. An already "Staged" request is not staged again, even with the retry id present.
    const Row rows[] = {
        {"Pending", {}, 33, "Staged", true, 33, true},
        // Only 33 (and 2, 3, 4) let the deploy go on.
        {"pending", {}, 0, "Staged", true, 0, false},
        {"Scheduled", {"vob.2.4.0.retrystageatscheduletime"}, 33, "Staged", true, 33, true},
        {"Scheduled", {"VOB.2.4.0.StagedInOnDemandMode"}, 33, "Staged", false, 33, true},
        {"Staged", {"VOB.2.4.0.RetryStageAtScheduleTime"}, 33, "Staged", false, 33, true},
        {"Pending", {}, 1, "StageFailed", true, 1, false},
        {"Pending", {}, 2, "Activated", true, 2, false},
        {"Pending", {}, 33, "Pending", true, 33, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + r.afterStage + " " + std::to_string(r.stageResult));
        HIntentList records;
        for (const QString& id : r.additional) {
            HSharedPtr record(new CHIntent());
            record->amm("MessageID", id);
            records << record;
        }
        // Written for every row, also with an empty list, so ids from the row before do not
        // influence the decision.
        m_ns.doc("Settings")->amm("AdditionalMessageIDs", records, true);
        m_ns.doc("Settings")->amm("RequestStatus", r.state);
        m_stageResult = r.stageResult;
        m_stateAfterStage = r.afterStage;
        // Run records outlive a row; without this a deploy from an earlier row would make a later
        // one look deployed.
        QFile::remove(kRuns);
        const Run o = run();
        EXPECT_EQ(o.result, r.result);
        EXPECT_EQ(m_trail.contains("stage"), r.staged);
        EXPECT_EQ(granular().contains("granular VOB.2.4.0.PendingRequestAccepted () split"), r.staged);
        EXPECT_EQ(ryxRunKinds().contains("deploy"), r.deployed);
        // The message belongs to results 0 and 1 only. The rows that stop with 2 or 33 end without
        // it, although they do not deploy either.
        EXPECT_EQ(o.shown.contains("Staging failed; could not proceed to deploy"), r.stageResult < 2);
        if (!r.deployed) {
            EXPECT_FALSE(states().contains("Installing"));
        }
    }
}

// A full DEPLOY: "Installing", the checks, the run and the state machine.
TEST_F(DeployCommand, FullRunIntoThePendingReboot)
{
    installStandIn(true, QString(), QJsonObject{{"exit", 1}});
    writeFile(kDetails, "left from the last deploy");
    writeFile("/var/log/ryx/RYX_Execution_Details_old.xml", "<report/>");
    const Run o = run();
    EXPECT_EQ(o.result, 33) << m_log.toStdString();
    EXPECT_EQ(states(), QStringList({"Installing", "InstalledPendingReboot"}));
    EXPECT_EQ(granular(), QStringList({"granular VOB.2.4.0.VerifyStagedFiles () split",
                                       "granular VOB.2.4.0.LaunchRYXInstall () split"}));
    // The version is asked for in a separate run of the program, before the one that deploys.
    EXPECT_EQ(ryxRunKinds(), QStringList({"version", "deploy"}));
    // The request was already "Staged" and no reboot was asked for, so of the four children only
    // the register one may run.
    EXPECT_EQ(m_trail, QStringList{"register"});
    EXPECT_EQ(agent("LastBootUptime"), "20261201093000");
    EXPECT_FALSE(QFile::exists("/var/log/ryx/RYX_Execution_Details_old.xml"));
    EXPECT_TRUE(o.shown.contains("Deploying using baseline 2026.12\n"));
    EXPECT_TRUE(o.shown.contains("Reboot required\n"));
}

// What stops the deploy before the run, each with its state and message.
TEST_F(DeployCommand, FailuresBeforeTheRun)
{
    struct Row {
        const char* name;
        // Damages an otherwise good setup in one place. It gets the fixture as an argument because
        // the lambdas capture nothing.
        std::function<void(DeployCommand&)> arrange;
        int result;
        const char* messageId;
        QStringList additional;
        const char* shown;
    };
    const QString detail = QStringLiteral("VOB.2.4.0.StagingDirectoryValidationFailedDetail|") + kStaging;
    // The rows follow the deploy's checks: staging folder, files and components, version, then old
    // reports. A version that cannot be read gives the same result, 48, as one that is too low,
    // such as 7.3.9 against 7.4.
    const std::vector<Row> rows = {
        {"staging folder missing", [](DeployCommand&) { QDir(kStaging).removeRecursively(); }, 50,
         "StagingDirectoryValidationFailed", {detail}, "Staging directory does not exists; deploy failed"},
        {"staging folder open to others",
         [](DeployCommand&) { ::chmod(QFile::encodeName(kStaging).constData(), 0770); }, 50,
         "StagingDirectoryValidationFailed", {detail}, "Staging directory does not exists; deploy failed"},
        {"required file missing", [](DeployCommand&) { QFile::remove(kStaging + "/gatherlogs.sh"); }, 78,
         "InstallFailedDueToMissingFiles", {}, "Deployment failed due to missing RYX files/components"},
        {"component missing", [](DeployCommand&) { QFile::remove(kStaging + "/fw_bios_u30.exe"); }, 78,
         "InstallFailedDueToMissingFiles", {}, "Deployment failed due to missing RYX files/components"},
        {"inventory unreadable", [](DeployCommand& t) { t.m_ns.unreadableInventory = true; }, 78,
         "InstallFailedDueToMissingFiles", {}, "Deployment failed due to missing RYX files/components"},
        {"version too low",
         [](DeployCommand& t) { t.installStandIn(true, QString(), QJsonObject{{"version", "7.3.9"}}); }, 48,
         "YXRYXVersionMismatch", {}, "Version of RYX in the baseline ISO is lower than 7.4; Deploy Failed"},
        {"version query fails",
         [](DeployCommand& t) { t.installStandIn(true, QString(), QJsonObject{{"version", QJsonValue()}}); }, 48,
         "YXRYXVersionMismatch", {}, "lower than 7.4"},
        {"deployment manager's program refused",
         [](DeployCommand&) { ::chmod(QFile::encodeName(kStaging + "/x64/ryx_bin_x64").constData(), 0777); }, 98,
         "RYXExecutionError", {}, "Unable to execute RYX to verify RYX version; Deploy Failed"},
        {"old install details cannot be removed",
         [](DeployCommand&) {
             // A folder with something in it cannot be removed as a file, not even by root, so the
             // clean-up of old details is sure to fail.
             QFile::remove(kDetails);
             QDir().mkpath(kDetails + "/held");
         },
         // The old execution reports are gone by then: no id of the deployment manager's.
         100, "RYXDeploymentFailed", {}, "Deployment Failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // gtest has already called SetUp once for this test and calls TearDown once more at the
        // end, so both have to bear being repeated around each row.
        SetUp();
        installStandIn(true, QString(), QJsonObject{{"exit", 1}});
        r.arrange(*this);
        const Run o = run();
        EXPECT_EQ(o.result, r.result) << m_log.toStdString();
        // "Installing" is written before the first check, so even a missing staging folder leaves
        // a trace of both states.
        EXPECT_EQ(states(), QStringList({"Installing", "InstallFailed"}));
        EXPECT_EQ(settings("MessageID"), QString(r.messageId));
        QStringList additional = m_ns.additionalRecords();
        // Blank records are dropped, so a row without additional ids can be compared with an empty
        // list.
        additional.removeAll(QString());
        EXPECT_EQ(additional, r.additional);
        EXPECT_TRUE(o.shown.contains(r.shown)) << o.shown.toStdString();
        // The version query may have run by then, so only the absence of a deploy run is checked.
        EXPECT_FALSE(ryxRunKinds().contains("deploy"));
        // The last row leaves a folder where later tests expect a plain file or nothing.
        QDir(kDetails).removeRecursively();
        TearDown();
    }
}

// A direct deploy does not look for the inventory's components; a
// completed self-update's package is left out of the check.
TEST_F(DeployCommand, ComponentCheckExemptions)
{
    installStandIn(true, QString(), QJsonObject{{"exit", 1}}, {"fw_bios_u30.exe"});
    // With this set the run reaches 33 although the same kind of gap stops a normal deploy with
    // 78.
    m_ns.doc("Settings")->amm("DirectDeploy", true);
    EXPECT_EQ(run().result, 33) << m_log.toStdString();
    // The report listed no components: the published inventory still says
    // whether dependencies failed, which the state writes read.
    EXPECT_EQ(states(), QStringList({"Installing", "InstalledPendingReboot"}));
    EXPECT_TRUE(m_ns.doc("SystemInventory")->hasMember("HasFailedDependencies"));

    SetUp();
    installStandIn(true, QString(), QJsonObject{{"exit", 1}}, {"fw_bios_u30.exe"});
    // The exemption needs both values: the status, here in capitals, and the package name below
    // it. DirectDeploy is not set in this half, so the component check does take place.
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "COMPLETED");
    m_ns.doc("YXVOB")->amm("VOBCompName", "sw_mgmt_tool.rpm");
    EXPECT_EQ(run().result, 33) << m_log.toStdString();
}

// The agent's own package: handed over only when it is a file of the
// staging folder signed by a known key; nothing runs either way.
TEST_F(DeployCommand, SelfUpdateHandOver)
{
    struct Row {
        const char* name;
        const char* status;
        const char* file;
        bool signatureGood;
        bool knownSigner;
        int result;
        const char* statusAfter;
        bool checked;
    };
    // The name is judged before the signature. Paths that leave the folder, links, missing files
    // and an empty name are refused with the verifier never asked. A signature that is good but
    // from no known signer is refused as well, after the check.
    const Row rows[] = {
        {"handed over", "pending", "vob-2.5.0-1.linux.x86_64.rpm", true, true, 0, "InProgress", true},
        {"already in progress", "InProgress", "vob-2.5.0-1.linux.x86_64.rpm", true, true, 0, "InProgress", false},
        {"unsigned", "Pending", "vob-2.5.0-1.linux.x86_64.rpm", false, true, 79, "Pending", true},
        {"good digests, no signer", "Pending", "vob-2.5.0-1.linux.x86_64.rpm", true, false, 79, "Pending", true},
        {"outside the staging folder", "Pending", "../vob-2.5.0-1.linux.x86_64.rpm", true, true, 79, "Pending", false},
        {"absolute name", "Pending", "/var/tmp/vob/stagingdirectory/vob-2.5.0-1.linux.x86_64.rpm", true, true, 79,
         "Pending", false},
        {"link to the package", "Pending", "link.rpm", true, true, 79, "Pending", false},
        {"missing package", "Pending", "vob-9.rpm", true, true, 79, "Pending", false},
        {"empty name", "Pending", "", true, true, 79, "Pending", false},
    };
    installStandIn(true);
    writeFile(kStaging + "/vob-2.5.0-1.linux.x86_64.rpm", "package");
    QFile::link(kStaging + "/vob-2.5.0-1.linux.x86_64.rpm", kStaging + "/link.rpm");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The staging folder is shared by all rows, but these values are set anew each time,
        // because a run leaves "InProgress" or "InstallFailed" behind.
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        m_ns.doc("YXVOB")->amm("SelfUpdateStatus", r.status);
        m_ns.doc("YXVOB")->amm("VOBCompName", r.file);
        m_ns.doc("Settings")->amm("RequestStatus", "Staged");
        m_verifier->signatureGood = r.signatureGood;
        m_verifier->knownSigner = r.knownSigner;
        m_verifier->checked.clear();
        const Run o = run();
        EXPECT_EQ(o.result, r.result);
        // A refusal keeps the status as it was; only a successful hand-over moves "Pending" to
        // "InProgress".
        EXPECT_EQ(agent("SelfUpdateStatus"), QString(r.statusAfter));
        // The announcement goes with a new hand-over. A package already in progress also returns
        // 0, but prints nothing of the kind and is not verified again.
        EXPECT_EQ(o.shown.contains("Another version of VOB is about to get deployed"), r.checked && r.result == 0);
        EXPECT_EQ(!m_verifier->checked.isEmpty(), r.checked);
        if (r.result == 79) {
            EXPECT_EQ(states(), QStringList{"InstallFailed"});
            EXPECT_EQ(settings("MessageID"), "CompSecurityVerficationFailed");
            EXPECT_TRUE(o.shown.contains("Signature verification of components failed; Staging Failed"));
        } else {
            EXPECT_TRUE(states().isEmpty());
            EXPECT_EQ(settings("RequestStatus"), "Staged");
        }
        EXPECT_TRUE(ryxRuns().isEmpty());
    }

    // The shipped verifier refuses a package rpm does not take as signed.
    m_verifier.reset();
    // The package file holds only the word "package", which rpm cannot accept as a signed package.
    QSharedPointer<CSecurityUtility> real(new CSecurityUtilityLinux());
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "Pending");
    m_ns.doc("YXVOB")->amm("VOBCompName", "vob-2.5.0-1.linux.x86_64.rpm");
    // The children may be null here because runSelfUpdate is called directly and none of them is
    // needed. Its own refusal code is 32, while the full command reports a refused package as 79.
    CInstallCommandExecutor deploy(false, true, *m_hox, *m_adapter, {}, {}, {}, {}, real, false, false);
    EXPECT_EQ(deploy.runSelfUpdate(kStaging), 32);
}

} // namespace

namespace {

// Each node code of the stand-in's deploy presets, through the real run.
TEST_F(DeployCommand, DeployRunsByNodeCode)
{
    struct Row {
        const char* preset;
        int result;
        QStringList states;
        QString additional;
    };
    // Both failed components belong to one record, parted by a comma; separate records would be
    // joined by a semicolon in the check below.
    const QString failed = QStringLiteral("VOB.2.4.0.ComponentFailedToDeploy|fw_nic_q5.exe,sw_mgmt_tool.rpm");
    // Result 33 alone does not tell the outcomes apart: codes 0 and 3 go through "Activating" to
    // "Activated", while code 1 stops at the pending reboot. A run without a report counts as
    // failed and gives 100.
    const Row rows[] = {
        {"deploy_node_0", 33, {"Installing", "Activating", "Activated"}, QString()},
        {"deploy_node_1", 33, {"Installing", "InstalledPendingReboot"}, QString()},
        {"deploy_node_3", 33, {"Installing", "Activating", "Activated"}, QString()},
        {"deploy_node_255", 100, {"Installing", "InstallFailed"}, QString()},
        {"deploy_node_253_failed", 100, {"Installing", "InstallFailed"}, failed},
        {"deploy_no_report", 100, {"Installing", "InstallFailed"}, QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.preset);
        SetUp();
        // Skips the search for the inventory's components, so the outcome depends on the preset
        // alone.
        m_ns.doc("Settings")->amm("DirectDeploy", true);
        installStandIn(true, r.preset);
        // Starts the row without install details from an earlier run, so old content cannot be
        // taken for this run's.
        QFile::remove(kDetails);
        const Run o = run();
        EXPECT_EQ(o.result, r.result) << m_log.toStdString();
        EXPECT_EQ(states(), r.states);
        QStringList additional = m_ns.additionalRecords();
        additional.removeAll(QString());
        // A null QString equals an empty one, so rows without an additional id match the empty
        // join.
        EXPECT_EQ(additional.join(";"), r.additional);
        TearDown();
    }
}

} // namespace

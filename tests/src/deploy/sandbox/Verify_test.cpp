// VERIFY in the private root: the gate, the on-demand service's removal,
// reboot detection on the test clock, the staged-file checks and the verify
// run of the stand-in deployment manager, and the force path.
#include "CDeploymentRunLock.h"
#include "CVerifyCommandExecutor.h"
#include "CWorkingFolderRecord.h"
#include "DeployFixture.h"
#include "DeploymentLockHolder.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <memory>
#include <stdexcept>
#include <sys/stat.h>

using namespace deploytest;

namespace {

struct Outcome {
    int result;
    QString shown;
};

class Verify : public DeployTestBase
{
protected:
    Outcome run(bool afterDeploy = false, bool force = false)
    {
        m_ns.calls.clear();
        m_trail.clear();
        QSharedPointer<ScriptedExecutor> deregister(new ScriptedExecutor(*m_hox, "deregister", m_trail, m_deregisterResult));
        CYXToolsServiceManagerSharedPtr manager(m_manager);
        CVerifyCommandExecutor verify(false, false, *m_hox, *m_adapter, deregister, manager, afterDeploy, force);
        testing::internal::CaptureStdout();
        Outcome o;
        o.result = verify.execute();
        std::fflush(stdout);
        o.shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        return o;
    }
    QSharedPointer<ScriptedServiceManager> m_manager{new ScriptedServiceManager};
    int m_deregisterResult = 0;
};

// Refusals write nothing; an activated request only loses the service that
// the deploy registered, and only in on-demand mode.
TEST_F(Verify, GateAndTheActivatedRequest)
{
    struct Row {
        const char* verify;
        const char* state;
        const char* mode;
        RetCode status;
        int result;
        bool deregistered;
        const char* shown;
    };
    const Row rows[] = {
        {"noVerify", "InstalledPendingReboot", "ondemand", 8, 14, false,
         "Verify command is not allowed as verification is already performed\n"},
        {"NOVERIFY", "Activating", "ondemand", 8, 14, false,
         "Verify command is not allowed as verification is already performed\n"},
        {"autoVerify", "Staged", "ondemand", 8, 14, false,
         "Current deploy status is Staged. Verify command is not allowed\n"},
        {"autoVerify", "InstallFailed", "ondemand", 8, 14, false,
         "Current deploy status is InstallFailed. Verify command is not allowed\n"},
        {"autoVerify", "activated", "OnDemand", 8, 0, true,
         "Stopping and deregistering the service used for autoverification\n"},
        {"autoVerify", "Activated", "ondemand", 9, 0, true,
         "Stopping and deregistering the service used for autoverification\n"},
        {"autoVerify", "Activated", "ondemand", 10, 10, false, ""},
        {"autoVerify", "Activated", "ondemand", 12, 12, false, ""},
        {"autoVerify", "Activated", "autodeploy", 8, 8, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.verify) + " " + r.state + " " + r.mode + " " + std::to_string(r.status));
        m_ns.doc("YXVOB")->amm("Verify", r.verify);
        m_ns.doc("YXVOB")->amm("Mode", r.mode);
        m_ns.doc("Settings")->amm("RequestStatus", r.state);
        m_manager->status = r.status;
        const Outcome o = run();
        EXPECT_EQ(o.result, r.result);
        EXPECT_EQ(o.shown, QString(r.shown));
        EXPECT_EQ(m_trail, r.deregistered ? QStringList{"deregister"} : QStringList());
        EXPECT_TRUE(writesOf("set ").isEmpty()) << m_ns.calls.join("\n").toStdString();
    }
    // The deregistration's own result is what the command returns.
    m_deregisterResult = 5;
    m_manager->status = 8;
    m_ns.doc("YXVOB")->amm("Mode", "ondemand");
    EXPECT_EQ(run().result, 5);
}

// "verifying" is a verification in progress only while another run holds the
// deployment lock (the agent, or the deployment manager it started); without
// one it was killed half-way, and this run verifies, as it does inside the
// run that holds the lock.
TEST_F(Verify, VerifyingIsInProgressOnlyWhileAnotherRunHoldsTheLock)
{
    enum Holder { Nobody, Elsewhere, Here };
    for (Holder holder : {Elsewhere, Nobody, Here}) {
        SCOPED_TRACE(holder);
        SetUp();
        installStandIn(true, "verify_nothing_left");
        m_ns.doc("YXVOB")->amm("Verify", "Verifying");
        m_ns.doc("YXVOB")->amm("LastBootUptime", "20261201100000");
        m_ns.doc("Settings")->amm("RequestStatus", "InstalledPendingReboot");
        bootClock() = QDateTime(QDate(2026, 12, 1), QTime(10, 3, 0));
        QProcess other;
        if (holder == Elsewhere) {
            holdDeploymentLockElsewhere(other);
            if (HasFatalFailure())
                return;
        } else if (holder == Here) {
            ASSERT_TRUE(CDeploymentRunLock::acquire());
        }
        const Outcome o = run();
        CDeploymentRunLock::release();
        other.kill();
        other.waitForFinished();
        if (holder == Elsewhere) {
            EXPECT_EQ(o.result, 14);
            EXPECT_EQ(o.shown, QString("Verify command is not allowed when verification is in progress\n"));
            EXPECT_TRUE(writesOf("set ").isEmpty()) << m_ns.calls.join("\n").toStdString();
            EXPECT_TRUE(ryxRuns().isEmpty());
        } else {
            EXPECT_TRUE(o.shown.contains("Verification successful")) << o.shown.toStdString();
            EXPECT_EQ(settings("RequestStatus"), "Activated");
            EXPECT_EQ(agent("Verify"), "noVerify");
            EXPECT_TRUE(ryxRunKinds().contains("verify"));
        }
        TearDown();
    }
}

QString replacedVerify()
{
    QString text;
    return CWorkingFolderRecord(QStringLiteral("verify_replaced.dat")).read(text) ? text : QStringLiteral("(none)");
}

// The value that "verifying" replaces is kept in the working folder from
// before that write until the field has its final value: a run that ends in
// between (a namespace that cannot be read ends it, as a kill would) leaves
// it, and the next VERIFY puts it back; a record that is not the agent's own
// is no record, and the field then stays as a killed run left it.
TEST_F(Verify, AVerificationThatDidNotEndRestoresTheValueItReplaced)
{
    installStandIn(true, "verify_nothing_left");
    m_ns.doc("YXVOB")->amm("Verify", "autoVerify");
    // The host has not rebooted since the deployment.
    bootClock() = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 0));
    m_ns.doc("YXVOB")->removeMember("LastBootUptime");
    {
        CVerifyCommandExecutor verify(false, true, *m_hox, *m_adapter,
                                      QSharedPointer<CCommandExecutor>(new ScriptedExecutor(*m_hox, "d", m_trail, 0)),
                                      CYXToolsServiceManagerSharedPtr(m_manager), false, false);
        EXPECT_THROW(verify.execute(), std::runtime_error);
    }
    EXPECT_EQ(agent("Verify"), "verifying");
    EXPECT_EQ(replacedVerify(), "autoVerify");

    m_ns.doc("YXVOB")->amm("LastBootUptime", "20261201100000");
    Outcome o = run();
    EXPECT_TRUE(o.shown.contains("Requires reboot to activate some of the components")) << o.shown.toStdString();
    EXPECT_EQ(writesOf("set YXVOB.Verify"), QStringList({"set YXVOB.Verify=verifying", "set YXVOB.Verify=autoVerify"}));
    EXPECT_EQ(replacedVerify(), "(none)");

    // A restore the processor refuses keeps the record for the next run.
    m_ns.doc("YXVOB")->amm("Verify", "verifying");
    CWorkingFolderRecord(QStringLiteral("verify_replaced.dat")).write(QStringLiteral("noAutoVerify"));
    m_ns.failing << "Verify";
    run();
    EXPECT_EQ(replacedVerify(), "noAutoVerify");
    m_ns.failing.clear();
    run();
    EXPECT_EQ(agent("Verify"), "noAutoVerify");
    EXPECT_EQ(replacedVerify(), "(none)");

    // A record another user could have written is passed over.
    m_ns.doc("YXVOB")->amm("Verify", "verifying");
    CWorkingFolderRecord(QStringLiteral("verify_replaced.dat")).write(QStringLiteral("autoVerify"));
    ::chmod("/var/tmp/vob/verify_replaced.dat", 0644);
    run();
    EXPECT_EQ(writesOf("set YXVOB.Verify"), QStringList({"set YXVOB.Verify=verifying", "set YXVOB.Verify=verifying"}));

    // A verification that runs ends with the record gone too, forced or not.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        m_ns.doc("Settings")->amm("RequestStatus", "InstalledPendingReboot");
        m_ns.doc("YXVOB")->amm("Verify", "verifying");
        CWorkingFolderRecord(QStringLiteral("verify_replaced.dat")).write(QStringLiteral("autoVerify"));
        bootClock() = QDateTime(QDate(2026, 12, 1), QTime(10, 3, 0));
        o = run(false, force);
        EXPECT_EQ(o.result, 33) << o.shown.toStdString();
        EXPECT_EQ(agent("Verify"), force ? "verifying" : "noVerify");
        EXPECT_EQ(replacedVerify(), "(none)");
    }
}

// Five seconds either way of the recorded time, to the millisecond, is no
// reboot; a time that cannot be compared is reported, never taken as one.
TEST_F(Verify, RebootDetectionOnTheBootClock)
{
    installStandIn(true, "verify_nothing_left");
    const QDateTime recorded(QDate(2026, 12, 1), QTime(10, 0, 0));
    enum Seen { Rebooted, Within, Failed };
    struct Row {
        const char* name;
        const char* stored;
        qint64 offsetMs;
        bool readable;
        Seen seen;
    };
    const Row rows[] = {
        {"5.000 s later", "20261201100000", 5000, true, Within},
        {"5.001 s later", "20261201100000", 5001, true, Rebooted},
        {"6 s later", "20261201100000", 6000, true, Rebooted},
        {"same time", "20261201100000", 0, true, Within},
        {"5.000 s earlier", "20261201100000", -5000, true, Within},
        {"5.001 s earlier", "20261201100000", -5001, true, Failed},
        {"6 s earlier", "20261201100000", -6000, true, Failed},
        {"stored text invalid", "2026-12-01 10:00", 60000, true, Failed},
        {"stored text empty", "", 60000, true, Failed},
        {"boot time unreadable", "20261201100000", 60000, false, Failed},
    };
    m_ns.doc("YXVOB")->amm("Mode", "autodeploy");
    m_manager->status = 10;
    m_ns.mirrorResult = 16;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_ns.doc("YXVOB")->amm("Verify", "autoVerify");
        m_ns.doc("YXVOB")->amm("LastBootUptime", r.stored);
        m_ns.doc("Settings")->amm("RequestStatus", "InstalledPendingReboot");
        m_ns.doc("Settings")->amm("MessageID", "");
        bootClock() = r.readable ? recorded.addMSecs(r.offsetMs) : QDateTime();
        QFile::remove(kRuns);
        const Outcome o = run();
        if (r.seen == Rebooted) {
            // The mirror's answer of the final write is the result here.
            EXPECT_EQ(o.result, 16);
            EXPECT_EQ(states(), QStringList({"Activated", "Activated"}));
            EXPECT_EQ(agent("Verify"), "noVerify");
            EXPECT_EQ(agent("LastBootUptime"), bootClock().toString("yyyyMMddhhmmss"));
            EXPECT_TRUE(ryxRunKinds().contains("verify"));
            continue;
        }
        EXPECT_EQ(o.result, r.seen == Failed ? 16 : 10);
        EXPECT_EQ(settings("MessageID"), r.seen == Failed ? "RebootDetectionFailed" : "");
        EXPECT_EQ(writesOf("set YXVOB.Verify"),
                  QStringList({"set YXVOB.Verify=verifying", "set YXVOB.Verify=autoVerify"}));
        EXPECT_TRUE(states().isEmpty());
        EXPECT_EQ(settings("RequestStatus"), "InstalledPendingReboot");
        EXPECT_EQ(agent("LastBootUptime"), QString(r.stored));
        EXPECT_TRUE(o.shown.contains("Requires reboot to activate some of the components. Use -activate command to reboot"));
        EXPECT_TRUE(ryxRuns().isEmpty());
    }
}

// After the reboot (or right after a deploy): the staged files decide first,
// then the layout: the older deployment manager has no verify run.
TEST_F(Verify, VerificationByLayoutAndStagedFiles)
{
    struct Row {
        const char* name;
        bool debranded;
        const char* preset;
        std::function<void(Verify&)> arrange;
        int result;
        const char* state;
        QStringList additional; // additional records other than the empty ones
        QStringList inventory;
        bool verifyRun;
    };
    const QStringList marked{"fw_bios_u30.exe=Success", "sw_mgmt_tool.rpm=Success"};
    const QStringList untouched{"fw_bios_u30.exe=SuccessRebootRequired", "sw_mgmt_tool.rpm=Success"};
    const QString detail = QStringLiteral("VOB.2.4.0.ActivationFailedDetail");
    const std::vector<Row> rows = {
        {"debranded, nothing left", true, "verify_nothing_left", nullptr, 33, "Activated", {}, marked, true},
        {"branded: marked without a run", false, nullptr, nullptr, 33, "Activated", {}, marked, false},
        {"debranded, components left", true, "verify_two_left", nullptr, 73, "ActivateFailed",
         {detail + "|fw_bios_u30.exe,sata_raid_11.exe,sw_mgmt_tool.rpm"}, untouched, true},
        {"verify run fails", true, nullptr,
         [](Verify& t) { t.installStandIn(true, QString(), QJsonObject{{"exit", 254}}); }, 73, "ActivateFailed",
         {detail + "|"}, untouched, true},
        {"staging folder missing", true, "verify_nothing_left",
         [](Verify&) { QDir(kStaging).removeRecursively(); }, 75, "ActivateFailed", {}, untouched, false},
        {"staging folder open to others", true, "verify_nothing_left",
         [](Verify&) { ::chmod(QFile::encodeName(kStaging).constData(), 0777); }, 75, "ActivateFailed", {}, untouched,
         false},
        {"required file missing", true, "verify_nothing_left",
         [](Verify&) { QFile::remove(kStaging + "/x64/ryx_service_x64"); }, 75, "ActivateFailed", {}, untouched, false},
        {"component missing", true, "verify_nothing_left",
         [](Verify&) { QFile::remove(kStaging + "/sw_mgmt_tool.rpm"); }, 75, "ActivateFailed", {}, untouched, false},
        {"version too low", true, nullptr,
         [](Verify& t) { t.installStandIn(true, QString(), QJsonObject{{"version", "7.3.0"}}); }, 75,
         "ActivateFailed", {}, untouched, false},
        {"inventory unreadable", true, "verify_nothing_left", [](Verify& t) { t.m_ns.unreadableInventory = true; },
         75, "ActivateFailed", {}, untouched, false},
        {"agent package gone after its self-update", true, "verify_nothing_left",
         [](Verify& t) {
             t.setInventory({inventoryRecord("fw_bios_u30.exe", "SuccessRebootRequired"),
                             inventoryRecord("vob-2.5.0-1.linux.x86_64.rpm", "Success")});
             t.m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "completed");
             t.m_ns.doc("YXVOB")->amm("VOBCompName", "vob-2.5.0-1.linux.x86_64.rpm");
         },
         33, "Activated", {}, {"fw_bios_u30.exe=Success", "vob-2.5.0-1.linux.x86_64.rpm=Success"}, true},
        {"agent package gone, self-update not completed", true, "verify_nothing_left",
         [](Verify& t) {
             t.setInventory({inventoryRecord("vob-2.5.0-1.linux.x86_64.rpm", "Success")});
             t.m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "InProgress");
             t.m_ns.doc("YXVOB")->amm("VOBCompName", "vob-2.5.0-1.linux.x86_64.rpm");
         },
         75, "ActivateFailed", {}, {"vob-2.5.0-1.linux.x86_64.rpm=Success"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        installStandIn(r.debranded, r.preset ? QString(r.preset) : QString());
        if (r.arrange)
            r.arrange(*this);
        m_ns.doc("YXVOB")->amm("LastBootUptime", "20261201100000");
        bootClock() = QDateTime(QDate(2026, 12, 1), QTime(10, 3, 0));
        LogCapture capture;
        const Outcome o = run();
        EXPECT_EQ(o.result, r.result) << capture.records().toStdString();
        EXPECT_EQ(settings("RequestStatus"), QString(r.state));
        QStringList additional = m_ns.additionalRecords();
        additional.removeAll(QString());
        EXPECT_EQ(additional, r.additional);
        EXPECT_EQ(inventoryResults(), r.inventory);
        EXPECT_EQ(ryxRunKinds().contains("verify"), r.verifyRun) << ryxRunKinds().join(",").toStdString();
        // Every verification ends the same way, whatever its outcome.
        EXPECT_EQ(agent("Verify"), "noVerify");
        EXPECT_EQ(agent("LastBootUptime"), "20261201100300");
        EXPECT_EQ(agent("VOBCompName"), "");
        EXPECT_EQ(o.shown.contains("Verification successful"), r.result == 33);
        TearDown();
    }
}

// Force: no boot time, no staged files, no run; Verify stays "verifying".
TEST_F(Verify, ForceActivatesWithoutDetectionOrRun)
{
    m_ns.doc("Settings")->amm("RequestStatus", "Activating");
    for (bool afterDeploy : {false, true}) {
        SCOPED_TRACE(afterDeploy);
        m_ns.doc("Settings")->amm("RequestStatus", "Activating");
        m_ns.doc("YXVOB")->amm("Verify", "autoVerify");
        bootClock() = QDateTime();
        const Outcome o = run(afterDeploy, true);
        EXPECT_EQ(o.result, 33);
        EXPECT_TRUE(o.shown.contains("Force Verification successful"));
        EXPECT_EQ(states(), QStringList({"Activated", "Activated"}));
        EXPECT_EQ(agent("Verify"), "verifying");
        EXPECT_EQ(agent("LastBootUptime"), "20261201100000");
        EXPECT_TRUE(writesOf("set YXVOB.LastBootUptime").isEmpty());
        EXPECT_TRUE(ryxRuns().isEmpty());
    }
    // A state that cannot be written skips the report: the result stays the
    // service status.
    m_ns.doc("Settings")->amm("RequestStatus", "Activating");
    m_ns.doc("YXVOB")->amm("Verify", "autoVerify");
    m_ns.failing << "RequestStatus";
    m_manager->status = 10;
    const Outcome o = run(false, true);
    EXPECT_EQ(o.result, 10);
    EXPECT_TRUE(writesOf("set Settings.MessageID").isEmpty());
}

// Right after a deploy nothing is compared: the run decides at once.
TEST_F(Verify, AfterDeployVerifiesWithoutTheBootTime)
{
    installStandIn(true, "verify_nothing_left");
    m_ns.doc("Settings")->amm("RequestStatus", "Activating");
    m_ns.doc("YXVOB")->amm("LastBootUptime", "20261201100000");
    bootClock() = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 1));
    const Outcome o = run(true, false);
    EXPECT_EQ(o.result, 33);
    EXPECT_EQ(settings("RequestStatus"), "Activated");
    EXPECT_EQ(agent("Verify"), "noVerify");
    // No boot time was taken, so none is left.
    EXPECT_EQ(agent("LastBootUptime"), "");
}

} // namespace

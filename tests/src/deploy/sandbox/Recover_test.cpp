// Recovery of an interrupted stage or deploy: the state written, the ids
// added, the eject asked for and the result, row by row; and the steps of an
// activation that a killed run left undone.
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CInstallCommandExecutor.h"
#include "CRebootCommandExecutor.h"
#include "CRecoverCommandExecutor.h"
#include "CVerifyCommandExecutor.h"
#include "CWorkingFolderRecord.h"
#include "CYXRYXAdapter.h"
#include "CommandFixture.h"
#include "DeployFixture.h"
#include "DeploymentLockHolder.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "RecordingExecutor.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <climits>

namespace {

using CountingChild = RecordingExecutor;

// Fixture for the recovery. It holds the fake namespaces the recovery reads and writes, a child
// that counts its runs, and the path of the install report, whose mere presence changes the
// outcome of an interrupted self-update.
class Recover : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        // The child answers 5, a code that no row expects. The row in which it runs wants 27, so a
        // child's answer passed on as the recovery's result would be noticed.
        m_child.reset(new CountingChild(*m_hox, 5));
        m_report = CYXRYXAdapter::getPathToInstallDetailsXML(false);
    }
    void TearDown() override
    {
        // The probes are static and would otherwise reach into the next test. The lock test below
        // installs none and relies on the built-in check being back in place.
        CRecoverCommandExecutor::setProbes(nullptr, nullptr);
        // A report left on disk would turn a later "nothing to carry on" self-update into one that
        // has a report.
        QFile::remove(m_report);
        CommandTestBase::TearDown();
    }

    // A request in state, as the namespaces hold it before a recovery.
    void request(const char* state, bool selfUpdate = false)
    {
        m_ns.calls.clear();
        m_ns.docs.clear();
        m_ns.doc("Settings")->amm("RequestStatus", state);
        m_ns.doc("Settings")->amm("MessageID", "");
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", selfUpdate);
        m_ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
    }

    FakeNamespaces m_ns;
    QSharedPointer<CountingChild> m_child;
    QString m_report;
};

TEST_F(Recover, StatesSchedulesSelfUpdatesAndInstances)
{
    // The fields up to otherInstance describe what the killed run left and what the probes answer;
    // those from result on are what the recovery must do about it.
    struct Case {
        const char* name;
        const char* state;
        bool scheduled;
        const char* status;
        const char* option;
        bool appliance;
        bool selfUpdate;
        bool report;
        bool ryxRunning;
        bool otherInstance;
        // 27 goes with rows where no state is written, 56 with an interrupted stage and 57 with an
        // interrupted deploy, whichever failure state is chosen.
        int result;
        const char* written; // RequestStatus written, or nullptr
        const char* additional;
        // Asked for in one row: a stage waiting for its schedule with the retry option. The same
        // request on the appliance is put back to "Scheduled" too, but without the eject.
        bool eject;
        // The child runs when an installing self-update finds its report. The pending-reboot row
        // also has the flag and a report and must not start it.
        int childRuns;
        // The flag is cleared when a self-update has neither a report nor a running deployment
        // manager, that is, when the deploy is given up as "InstallFailed".
        bool selfUpdateReset;
    };
    const char* retry = "StageImmediatelyAndRetryAtDeployTime";
    // The states and options are mixed in case on purpose of the comparison: "staging",
    // "INSTALLING", "waiting" and the lower-case option must count as their usual spellings. Among
    // waiting schedules the option decides, "Scheduled" for the retry option and "ScheduleFailed"
    // for another.
    const Case cases[] = {
        {"staged", "Staged", false, "Idle", retry, false, false, false, false, false, 27, nullptr, "", false, 0, false},
        {"pending-reboot", "InstalledPendingReboot", false, "Idle", retry, false, true, true, false, false, 27, nullptr,
         "", false, 0, false},
        {"staging-plain", "staging", false, "Idle", retry, false, false, false, false, false, 56, "StageFailed", "",
         false, 0, false},
        {"staging-in-progress", "Staging", true, "In Progress", retry, false, false, false, false, false, 56,
         "StageFailed", "", false, 0, false},
        {"staging-waiting-retry", "Staging", true, "waiting", "stageimmediatelyandretryatdeploytime", false, false,
         false, false, false, 56, "Scheduled", "RetryStageAtScheduleTime", true, 0, false},
        {"staging-waiting-retry-appliance", "Staging", true, "Waiting", retry, true, false, false, false, false, 56,
         "Scheduled", "RetryStageAtScheduleTime", false, 0, false},
        {"staging-waiting-other-option", "Staging", true, "Waiting", "StageAndDeployAtScheduleTime", false, false,
         false, false, false, 56, "ScheduleFailed", "ScheduleMissed", false, 0, false},
        {"staging-missed", "Staging", true, "Missed", retry, false, false, false, false, false, 56, "ScheduleFailed",
         "ScheduleMissed", false, 0, false},
        {"staging-other-instance", "Staging", false, "Idle", retry, false, false, false, false, true, 27, nullptr, "",
         false, 0, false},
        {"installing-plain", "Installing", false, "Idle", retry, false, false, true, true, false, 57, "InstallFailed",
         "", false, 0, false},
        {"installing-self-report", "INSTALLING", false, "Idle", retry, false, true, true, false, false, 27, nullptr, "",
         false, 1, false},
        {"installing-self-ryx-running", "Installing", false, "Idle", retry, false, true, false, true, false, 27,
         nullptr, "", false, 0, false},
        {"installing-self-nothing", "Installing", false, "Idle", retry, false, true, false, false, false, 57,
         "InstallFailed", "", false, 0, true},
        {"installing-other-instance", "Installing", false, "Idle", retry, false, false, false, false, true, 27,
         nullptr, "", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request(c.state, c.selfUpdate);
        m_ns.scheduleRequest = c.scheduled;
        m_ns.scheduleStatus = c.status;
        m_ns.scheduleOption = c.option;
        // Removed first because an earlier row may have created it.
        QFile::remove(m_report);
        if (c.report) {
            QDir().mkpath(QFileInfo(m_report).path());
            // The file is created empty, so it is the report's existence that counts here and not
            // its content.
            QFile f(m_report);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // The probes stay installed after this iteration has ended, until they are replaced or
        // TearDown clears them, so they hold copies of the values and no reference to the row.
        const bool ryx = c.ryxRunning;
        const bool other = c.otherInstance;
        CRecoverCommandExecutor::setProbes([other] { return other; }, [ryx] { return ryx; });
        // The one child serves all rows, so its count is set back here.
        m_child->runs = 0;
        LogCapture log;
        CRecoverCommandExecutor recover(false, true, *m_hox, *m_adapter, m_child, c.appliance);
        EXPECT_EQ(recover.execute(), c.result);
        // Comparing the filtered list as a whole also catches a second state write, not just a
        // wrong one.
        const QStringList states = m_ns.calls.filter("set Settings.RequestStatus=");
        if (c.written)
            EXPECT_EQ(states, QStringList{QStringLiteral("set Settings.RequestStatus=%1").arg(c.written)});
        else
            EXPECT_TRUE(states.isEmpty()) << states.join(',').toStdString();
        // The common prefix is cut off to keep the table short: "YXVOB.2.4.0.ScheduleMissed" is
        // compared as "ScheduleMissed". Joining the ids means that an unexpected additional id
        // fails the row as well.
        QStringList ids;
        for (QString id : m_ns.additionalRecords())
            if (!id.isEmpty())
                ids << id.remove(QStringLiteral("YXVOB.2.4.0."));
        EXPECT_EQ(ids.join(','), QString::fromLatin1(c.additional));
        EXPECT_EQ(!joinedMessages(log).filter("Dismounting ISO").isEmpty(), c.eject);
        EXPECT_EQ(m_child->runs, c.childRuns);
        EXPECT_EQ(m_ns.calls.contains("set YXVOB.IsSelfUpdate=false"), c.selfUpdateReset);
    }
}

// A failed state write ends the recovery there: no success line, IsSelfUpdate kept.
TEST_F(Recover, AFailedStateWriteIsTheResult)
{
    // No other instance and no running deployment manager: together with the missing report this
    // leads the self-update to the branch that would clear IsSelfUpdate, so the flag being kept is
    // due to the failed write.
    CRecoverCommandExecutor::setProbes([] { return false; }, [] { return false; });
    for (const char* state : {"Staging", "Installing"}) {
        SCOPED_TRACE(state);
        m_ns.calls.clear();
        m_ns.doc("Settings")->amm("RequestStatus", state);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        m_ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        m_ns.failing = QStringList{"RequestStatus"};
        LogCapture log;
        CRecoverCommandExecutor recover(false, true, *m_hox, *m_adapter, m_child, false);
        // The usual codes stay, 56 for the stage and 57 for the deploy, so the exit code alone
        // does not reveal that the write failed.
        EXPECT_EQ(recover.execute(), state[0] == 'S' ? 56 : 57);
        EXPECT_TRUE(joinedMessages(log).filter("Successfully recovered").isEmpty());
        EXPECT_FALSE(m_ns.calls.contains("set YXVOB.IsSelfUpdate=false"));
    }
}

// The other-instance rule through the deployment lock: a run that holds it
// (or what it started) carries the request on, whichever kind it is; an
// agent process that merely runs, the service included, does not.
TEST_F(Recover, AnotherRunHoldingTheDeploymentLock)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    const QString program = QStringLiteral("/opt/fake/vob");
    QDir().mkpath(QFileInfo(program).path());
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\nsleep 60\n");
    // Closed before it is started, since Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // ThisProcess is the case where the lock is held by the process doing the recovery. It must
    // not count as another run, or a run that took the lock first could never recover anything.
    enum Other { None, IdleAgent, LockHolder, ThisProcess };
    struct Case {
        bool serviceMode;
        Other other;
        const char* argument; // of the idle agent process
        int result;
    };
    // The service flag makes no difference: both values give 56 without a holder and 27 with one.
    // An idle agent process gives 56 with either argument.
    const Case cases[] = {
        {true, None, nullptr, 56},         {false, None, nullptr, 56},      {false, IdleAgent, "/svc", 56},
        {true, IdleAgent, "-status", 56},  {true, LockHolder, nullptr, 27}, {false, LockHolder, nullptr, 27},
        {false, ThisProcess, nullptr, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.serviceMode) + " " + std::to_string(c.other));
        request("Staging");
        m_ns.scheduleRequest = false;
        QProcess other;
        if (c.other == IdleAgent) {
            other.start(program, {QString::fromLatin1(c.argument)});
            ASSERT_TRUE(other.waitForStarted());
        } else if (c.other == LockHolder) {
            holdDeploymentLockElsewhere(other);
            // A fatal assertion inside a helper returns from the helper alone, so the test has to
            // ask for it and stop here itself.
            if (HasFatalFailure())
                return;
        } else if (c.other == ThisProcess) {
            ASSERT_TRUE(CDeploymentRunLock::acquire());
        }
        LogCapture log;
        CRecoverCommandExecutor recover(c.serviceMode, true, *m_hox, *m_adapter, m_child, false);
        EXPECT_EQ(recover.execute(), c.result);
        EXPECT_EQ(m_ns.calls.filter("set Settings.RequestStatus=").isEmpty(), c.result == 27);
        // Done in every row so that a lock held by this process cannot reach the next one. The
        // helper process is then ended and waited for, for the same reason.
        CDeploymentRunLock::release();
        other.kill();
        other.waitForFinished();
    }
}

} // namespace

namespace {

const QString kWork = QStringLiteral("/var/tmp/vob");
const QString kEsxcliCalls = QStringLiteral("/var/run/testbed/esxcli/calls.jsonl");
// The deployment time as the namespaces keep it, yyyyMMddhhmmss: 1 December 2026, 10:00:00. A
// reboot record with the same text belongs to this deployment.
const char kDeployedAt[] = "20261201100000";

int hostReboots()
{
    QFile f(kEsxcliCalls);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count("\"shutdown\", \"reboot\"") : 0;
}

// What a DEPLOYREBOOT or ACTIVATE killed between its steps left, and what the
// recovery before the next such run (or at the service's start) completes:
// the verification service the deploy owed, registered as the deploy would
// have; the reboot owed since "Activating", asked without a prompt or a
// second "Activating", unless the host restarted since the deployment or its
// boot time cannot tell. Nothing that is not owed is done.
TEST_F(Recover, ActivationStepsAKilledRunLeft)
{
    // RebootOfAnother writes a record whose time differs from LastBootUptime. Such a record is
    // dropped without a reboot, while a matching one leads to the comparison with the host's boot
    // time.
    enum Owed { Nothing, Registration, Reboot, RebootOfAnother };
    struct Case {
        const char* name;
        const char* state;
        Owed owed;
        RetCode service;
        const char* verify;
        // The boot time may differ by up to 5000 ms and still count as the same boot: 5000 asks
        // for the reboot, 5001 takes the host as restarted and drops the record. An unreadable
        // time does neither, and the record stays for a later recovery.
        int bootOffsetMs; // of the host's boot from the recorded one; INT_MIN: unreadable
        bool serviceMode;
        bool completes;    // the recovery was asked to complete activations
        bool otherRun;     // another run holds the deployment lock
        const char* rebootStatus;
        int result;
        int registered;
        int reboots;
        const char* written; // RequestStatus written, or nullptr
        // A record stays when the step could not be decided or was not this run's to do:
        // registration inside the service, an unreadable boot time, another run holding the lock,
        // or a plain recovery. A refused reboot does not keep it; the request ends in
        // "ActivateFailed" with 55.
        bool recordLeft;
    };
    const Case cases[] = {
        {"registration owed, service missing", "InstalledPendingReboot", Registration, 10, "autoVerify", 0, false,
         true, false, "0", 27, 1, 0, nullptr, false},
        {"registration owed, service installed", "InstalledPendingReboot", Registration, 9, "autoVerify", 0, false,
         true, false, "0", 27, 0, 0, nullptr, false},
        {"registration owed, not verified automatically", "InstalledPendingReboot", Registration, 10, "noAutoVerify", 0,
         false, true, false, "0", 27, 0, 0, nullptr, false},
        {"registration owed, in the service", "InstalledPendingReboot", Registration, 10, "autoVerify", 0, true, true,
         false, "0", 27, 0, 0, nullptr, true},
        {"nothing owed, service missing", "InstalledPendingReboot", Nothing, 10, "autoVerify", 0, false, true, false,
         "0", 27, 0, 0, nullptr, false},
        {"registration owed, Activating", "Activating", Registration, 10, "autoVerify", 0, false, true, false, "0", 27,
         1, 0, nullptr, false},
        {"reboot owed, same boot", "Activating", Reboot, 10, "autoVerify", 0, false, true, false, "0", 33, 0, 1,
         nullptr, false},
        {"reboot owed, boot 5.000 s later", "Activating", Reboot, 10, "autoVerify", 5000, false, true, false, "0", 33, 0,
         1, nullptr, false},
        {"reboot owed, in the service", "Activating", Reboot, 8, "autoVerify", 0, true, true, false, "0", 33, 0, 1,
         nullptr, false},
        {"reboot owed, host refuses", "Activating", Reboot, 10, "autoVerify", 0, false, true, false, "1", 55, 0, 1,
         "ActivateFailed", false},
        {"reboot owed, boot 5.001 s later", "Activating", Reboot, 10, "autoVerify", 5001, false, true, false, "0", 27, 0,
         0, nullptr, false},
        {"reboot owed, boot time unreadable", "Activating", Reboot, 10, "autoVerify", INT_MIN, false, true, false, "0",
         27, 0, 0, nullptr, true},
        {"reboot owed to another deployment", "Activating", RebootOfAnother, 10, "autoVerify", 0, false, true, false,
         "0", 27, 0, 0, nullptr, false},
        {"nothing owed, Activating", "Activating", Nothing, 10, "autoVerify", 0, false, true, false, "0", 27, 0, 0,
         nullptr, false},
        {"reboot owed, another run holds the lock", "Activating", Reboot, 10, "autoVerify", 0, false, true, true, "0",
         27, 0, 0, nullptr, true},
        {"reboot owed, plain recovery", "Activating", Reboot, 10, "autoVerify", 0, false, false, false, "0", 27, 0, 0,
         nullptr, true},
    };
    // Folders made by mkpath get their mode from the process umask, so the owner-only mode is set
    // explicitly afterwards.
    ASSERT_TRUE(QDir().mkpath(kWork + "/stagingdirectory"));
    ::chmod("/var/tmp/vob", 0700);
    ::chmod("/var/tmp/vob/stagingdirectory", 0700);
    CGlobal::g_engineTmpDir.setPath(kWork);
    // The recovery compares the boot time it gets from here, so the rows can move the boot by a
    // single millisecond. The source is static and is taken back after the loop.
    CVerifyCommandExecutor::setBootTimeSource(deploytest::readBootClock);
    const QDateTime deployed = QDateTime::fromString(kDeployedAt, "yyyyMMddhhmmss");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request(c.state);
        QSharedPointer<CHIntent> options(new CHIntent());
        options->amm("Action", "IfNeeded");
        options->amm("DelaySeconds", 90);
        options->amm("RebootMessage", "Rebooting for firmware");
        m_ns.doc("Settings")->amm("RebootOptions", options);
        m_ns.doc("YXVOB")->amm("Mode", "ondemand");
        m_ns.doc("YXVOB")->amm("Verify", c.verify);
        m_ns.doc("YXVOB")->amm("OperationRequestor", "YXLumet");
        m_ns.doc("YXVOB")->amm("LastBootUptime", kDeployedAt);
        // A null date stands for a boot time that cannot be read. The other rows shift the
        // recorded time, so an offset of 0 is exactly the boot the deployment saw.
        deploytest::bootClock() = c.bootOffsetMs == INT_MIN ? QDateTime() : deployed.addMSecs(c.bootOffsetMs);
        const CWorkingFolderRecord registration = CInstallCommandExecutor::owedRegistration();
        const CWorkingFolderRecord reboot = CRebootCommandExecutor::owedReboot();
        // Some rows are meant to leave their record behind, so both are removed before this row
        // writes its own.
        registration.remove();
        reboot.remove();
        if (c.owed == Registration) {
            ASSERT_TRUE(registration.write("InstalledPendingReboot"));
        } else if (c.owed != Nothing) {
            ASSERT_TRUE(reboot.write(c.owed == Reboot ? kDeployedAt : "20261130100000"));
        }
        QDir().mkpath("/var/run/testbed/esxcli");
        QFile status("/var/run/testbed/esxcli/reboot_status");
        ASSERT_TRUE(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        status.write(c.rebootStatus);
        status.close();
        // The call log grows across calls, so it is removed to let hostReboots() count this row
        // alone.
        QFile::remove(kEsxcliCalls);
        const bool other = c.otherRun;
        CRecoverCommandExecutor::setProbes([other] { return other; }, [] { return false; });

        QSharedPointer<RecordingExecutor> registerChild(new RecordingExecutor(*m_hox, 0));
        QSharedPointer<deploytest::ScriptedServiceManager> manager(new deploytest::ScriptedServiceManager);
        // With 10 the service counts as missing and may be registered; with 9 it is installed, and
        // the owed record is removed without running the child.
        manager->status = c.service;
        // The prompting kind: a resumed reboot never asks.
        QSharedPointer<CRebootCommandExecutor> rebootChild(new CRebootCommandExecutor(c.serviceMode, true, *m_hox, true,
                                                                                      false));
        LogCapture log;
        CRecoverCommandExecutor recover(c.serviceMode, true, *m_hox, *m_adapter, m_child, false);
        // Without this call the recovery has no means to finish an activation, so the last row
        // must neither reboot nor touch the record.
        if (c.completes)
            recover.completeActivationsWith(registerChild, rebootChild, manager);
        EXPECT_EQ(recover.execute(), c.result);
        EXPECT_EQ(registerChild->runs, c.registered);
        EXPECT_EQ(hostReboots(), c.reboots);
        const QStringList states = m_ns.calls.filter("set Settings.RequestStatus=");
        // For a resumed reboot that the host accepts the list must be empty, which shows that
        // "Activating" is not written a second time.
        EXPECT_EQ(states, c.written ? QStringList{QStringLiteral("set Settings.RequestStatus=%1").arg(c.written)}
                                    : QStringList());
        // A row writes one record at most, so testing for either file is enough to tell whether
        // its own was kept.
        EXPECT_EQ(QFileInfo::exists(registration.path()) || QFileInfo::exists(reboot.path()), c.recordLeft);
    }
    CVerifyCommandExecutor::setBootTimeSource(nullptr);
    QFile::remove("/var/run/testbed/esxcli/reboot_status");
}

} // namespace

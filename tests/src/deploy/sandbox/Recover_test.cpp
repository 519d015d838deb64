// Recovery of an interrupted stage or deploy: the state written, the ids
// added, the eject asked for and the result, row by row.
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CRecoverCommandExecutor.h"
#include "CYXRYXAdapter.h"
#include "CommandFixture.h"
#include "DeploymentLockHolder.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "RecordingExecutor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

using CountingChild = RecordingExecutor;

class Recover : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        m_child.reset(new CountingChild(*m_hox, 5));
        m_report = CYXRYXAdapter::getPathToInstallDetailsXML(false);
    }
    void TearDown() override
    {
        CRecoverCommandExecutor::setProbes(nullptr, nullptr);
        QFile::remove(m_report);
        CommandTestBase::TearDown();
    }

    FakeNamespaces m_ns;
    QSharedPointer<CountingChild> m_child;
    QString m_report;
};

TEST_F(Recover, StatesSchedulesSelfUpdatesAndInstances)
{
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
        int result;
        const char* written; // RequestStatus written, or nullptr
        const char* additional;
        bool eject;
        int childRuns;
        bool selfUpdateReset;
    };
    const char* retry = "StageImmediatelyAndRetryAtDeployTime";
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
        m_ns.calls.clear();
        m_ns.docs.clear();
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        m_ns.doc("Settings")->amm("MessageID", "");
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        m_ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
        m_ns.scheduleRequest = c.scheduled;
        m_ns.scheduleStatus = c.status;
        m_ns.scheduleOption = c.option;
        QFile::remove(m_report);
        if (c.report) {
            QDir().mkpath(QFileInfo(m_report).path());
            QFile f(m_report);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const bool ryx = c.ryxRunning;
        const bool other = c.otherInstance;
        CRecoverCommandExecutor::setProbes([other] { return other; }, [ryx] { return ryx; });
        m_child->runs = 0;
        LogCapture log;
        CRecoverCommandExecutor recover(false, true, *m_hox, *m_adapter, m_child, c.appliance);
        EXPECT_EQ(recover.execute(), c.result);
        const QStringList states = m_ns.calls.filter("set Settings.RequestStatus=");
        if (c.written)
            EXPECT_EQ(states, QStringList{QStringLiteral("set Settings.RequestStatus=%1").arg(c.written)});
        else
            EXPECT_TRUE(states.isEmpty()) << states.join(',').toStdString();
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
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    enum Other { None, IdleAgent, LockHolder, ThisProcess };
    struct Case {
        bool serviceMode;
        Other other;
        const char* argument; // of the idle agent process
        int result;
    };
    const Case cases[] = {
        {true, None, nullptr, 56},         {false, None, nullptr, 56},      {false, IdleAgent, "/svc", 56},
        {true, IdleAgent, "-status", 56},  {true, LockHolder, nullptr, 27}, {false, LockHolder, nullptr, 27},
        {false, ThisProcess, nullptr, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.serviceMode) + " " + std::to_string(c.other));
        m_ns.calls.clear();
        m_ns.docs.clear();
        m_ns.doc("Settings")->amm("RequestStatus", "Staging");
        m_ns.doc("Settings")->amm("MessageID", "");
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
        m_ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
        m_ns.scheduleRequest = false;
        QProcess other;
        if (c.other == IdleAgent) {
            other.start(program, {QString::fromLatin1(c.argument)});
            ASSERT_TRUE(other.waitForStarted());
        } else if (c.other == LockHolder) {
            holdDeploymentLockElsewhere(other);
            if (HasFatalFailure())
                return;
        } else if (c.other == ThisProcess) {
            ASSERT_TRUE(CDeploymentRunLock::acquire());
        }
        LogCapture log;
        CRecoverCommandExecutor recover(c.serviceMode, true, *m_hox, *m_adapter, m_child, false);
        EXPECT_EQ(recover.execute(), c.result);
        EXPECT_EQ(m_ns.calls.filter("set Settings.RequestStatus=").isEmpty(), c.result == 27);
        CDeploymentRunLock::release();
        other.kill();
        other.waitForFinished();
    }
}

} // namespace

// DEPLOYFINISH's wait for the recorded deployment manager, driven through to
// its outcome on the wait clock: a process that ends within the limit leads to
// the old folder's lock removal and the post-deploy state of its report; one
// that outlives the limit to the time-out's failure.
#include "CInstallFinishCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "DeployFixture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdio>

using namespace deploytest;

namespace {

const QString kDetails = QStringLiteral("/var/log/ryx/localhost/RYX_InstallDetails.xml");
const QString kOldStaging = QStringLiteral("/opt/yx/yxvob/stagingdirectory");
const QString kProgram = QStringLiteral("/var/tmp/ryxbin/ryx_bin_x64");
// Matched with QStringList::contains, so it has to equal a whole logged message; the path at its
// end must stay the same as kOldStaging.
const char kLockRemoval[] = "Removing the lock created on yxvob staging directory using chattr -R -i "
                            "/opt/yx/yxvob/stagingdirectory";
const char kTimeOut[] = "RYX process is still running after 6 hour; timeout happened";

// The wait clock: each 10-second wait moves it on and counts; once the given
// number of waits has passed, the recorded process is killed.
int64_t g_now = 0;
int g_waits = 0;
int g_killAfterWaits = -1;
// Points at the QProcess local to one pass of the case loop, so it has to be null again before
// that object is destroyed.
QProcess* g_child = nullptr;

int64_t nowMs()
{
    return g_now;
}

// Stands in for a real sleep: it only moves the clock that nowMs reads, so six hours pass at once.
// Sleeps of another length move the clock but are not counted in g_waits.
void sleepMs(int64_t ms)
{
    g_now += ms;
    if (ms == 10000)
        ++g_waits;
    if (g_child && g_killAfterWaits >= 0 && g_waits >= g_killAfterWaits &&
        g_child->state() != QProcess::NotRunning) {
        g_child->kill();
        // Reaps the killed child, so that its id no longer names a process when the code under
        // test next looks.
        g_child->waitForFinished();
    }
}

class DeployFinishWait : public DeployTestBase
{
protected:
    void SetUp() override
    {
        DeployTestBase::SetUp();
        CYXTOOLSApplication::setWaitHooks(nowMs, sleepMs);
        // A copy of /bin/sleep under the manager's path gives a harmless process whose executable
        // is the one waited for. QFile::copy does not overwrite, so a leftover copy is removed
        // first.
        QDir().mkpath(QFileInfo(kProgram).path());
        QFile::remove(kProgram);
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), kProgram));
        ASSERT_TRUE(QDir().mkpath(kOldStaging));
    }
    void TearDown() override
    {
        // The hooks are global to the application class and would otherwise stay in place for
        // later tests.
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
        g_child = nullptr;
        DeployTestBase::TearDown();
    }
};

TEST_F(DeployFinishWait, OutcomeOfTheWait)
{
    installStandIn(true);
    writeFile(kDetails, installDetails(1, {{"fw_bios_u30.exe", true, "SuccessRebootRequired"},
                                           {"sw_mgmt_tool.rpm", true, "Success"}}));
    struct Case {
        const char* name;
        QString program;
        int killAfterWaits; // -1: never ends
        bool offline;
        int waits;
        bool finished;
    };
    // With 10 seconds a wait, 2160 waits are 21600 seconds, six hours, and 360 waits are one hour.
    // A process killed on wait 2159 (21590 seconds) still counts as finished; one killed on wait
    // 2160 does not, so reaching the limit decides even when the process ends at that same moment.
    const Case cases[] = {
        {"ends-after-two-waits", kProgram, 2, false, 2, true},
        {"ends-on-the-last-wait-below-six-hours", kProgram, 2159, false, 2159, true},
        {"ends-on-the-wait-that-reaches-six-hours", kProgram, 2160, false, 2160, false},
        {"outlives-six-hours", kProgram, -1, false, 2160, false},
        {"offline-ends-on-the-last-wait-below-an-hour", kProgram, 359, true, 359, true},
        {"offline-outlives-an-hour", kProgram, -1, true, 360, false},
        // A reused id: another program is not waited for.
        {"not-the-deployment-manager", QStringLiteral("/bin/sleep"), -1, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        // Sleeps 600 real seconds, far longer than a case on the simulated clock needs, so the
        // child ends only when it is killed.
        child.start(c.program, {QStringLiteral("600")});
        // The process id recorded below is valid only once the child has started.
        ASSERT_TRUE(child.waitForStarted());
        g_child = &child;
        g_killAfterWaits = c.killAfterWaits;
        g_now = 0;
        g_waits = 0;
        m_ns.doc("Settings")->amm("RequestStatus", "Installing");
        m_ns.doc("Settings")->amm("MessageID", "");
        m_ns.doc("Settings")->amm("OperationMode", c.offline ? "Offline" : "Online");
        m_ns.doc("YXVOB")->amm("YXRYXPID", static_cast<int>(child.processId()));
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        m_ns.calls.clear();
        m_trail.clear();
        QSharedPointer<CCommandExecutor> registerChild(new ScriptedExecutor(*m_hox, "register", m_trail, 0));
        QSharedPointer<CCommandExecutor> reboot(new ScriptedExecutor(*m_hox, "reboot", m_trail, 55));
        QSharedPointer<CCommandExecutor> verify(new ScriptedExecutor(*m_hox, "verify", m_trail, 33));
        CInstallFinishCommandExecutor finisher(false, false, *m_hox, *m_adapter, reboot, registerChild, verify,
                                               nullptr, nullptr, QStringLiteral("1"), false, false, c.offline);
        LogCapture log;
        testing::internal::CaptureStdout();
        const int result = finisher.waitForRYXAndFinalize();
        std::fflush(stdout);
        const QString shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        const QStringList logged = joinedMessages(log);

        EXPECT_EQ(g_waits, c.waits);
        EXPECT_EQ(result, c.finished ? 33 : 100);
        if (c.finished) {
            // The report has one component that asks for a reboot, which leaves an online request
            // pending; the same report offline ends as activated, and without the register step.
            EXPECT_EQ(states(), QStringList{c.offline ? "Activated" : "InstalledPendingReboot"});
            EXPECT_EQ(settings("MessageID"), QString("Success"));
            EXPECT_TRUE(logged.contains("RYX process finished"));
            EXPECT_TRUE(logged.contains(kLockRemoval)) << logged.join('\n').right(2000).toStdString();
            EXPECT_TRUE(shown.contains("Deployment successful"));
            EXPECT_FALSE(shown.contains(kTimeOut));
            EXPECT_EQ(m_trail, c.offline ? QStringList() : QStringList{"register"});
        } else {
            EXPECT_EQ(states(), QStringList{"InstallFailed"});
            EXPECT_EQ(settings("MessageID"), QString("RYXDeploymentFailed"));
            EXPECT_FALSE(logged.contains("RYX process finished"));
            EXPECT_TRUE(logged.filter("lock created on yxvob staging directory").isEmpty());
            EXPECT_TRUE(shown.contains(QString(kTimeOut) + "\nDeployment Failed\n")) << shown.right(200).toStdString();
            EXPECT_FALSE(shown.contains("Deployment successful"));
            EXPECT_TRUE(m_trail.isEmpty());
        }
        // One dot per wait after the first notice.
        const QString progress = c.waits > 0 ? "Deployment in progress..." + QString(c.waits, '.') : QString();
        EXPECT_TRUE(shown.startsWith(progress));
        EXPECT_NE(shown.mid(progress.size(), 1), ".");
        // The recorded process is not waited for again, whatever the outcome.
        EXPECT_TRUE(m_ns.calls.contains("set YXVOB.IsSelfUpdate=false"));
        EXPECT_TRUE(m_ns.calls.contains("set YXVOB.YXRYXPID=0"));
        if (c.program != kProgram) {
            EXPECT_FALSE(logged.filter("not the deployment manager; taken as ended").isEmpty());
        }
        // Cleared first, so that the hook cannot reach a child about to go away. In the cases that
        // time out or run another program the child is still alive here and has to be killed.
        g_child = nullptr;
        child.kill();
        child.waitForFinished();
    }
}

} // namespace

// The start, stop, register and deregister commands over a scripted service
// manager (gates, branches, waits under the wait hooks) and over the real
// manager with the stand-in service program.
#include "CDeregisterCommandExecutor.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CRegisterCommandExecutor.h"
#include "CSetCommandExecutor.h"
#include "CStartCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "CYXToolsLinuxServiceManager.h"
#include "Dwex.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "SettingsNamespaces.h"
#include "SyslogRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kPidFile = QStringLiteral("/var/run/vobd.pid");
const QString kProgram = QStringLiteral("/opt/vob/bin/vob");
const QString kInitScript = QStringLiteral("/etc/init.d/vobd");
const QString kIgnoreUsr1 = QStringLiteral("/var/run/testbed/fakevob/ignore-usr1");

// The waits' clock: every sleep moves it on, and really waits g_realMs so
// that a real service has time to react.
int64_t g_now = 0;
// The real part is the same for each sleep, however long it is on the simulated clock: at 300, a
// sleep of 5000 ms and one of 20000 ms both take 0.3 s.
int g_realMs = 0;
int64_t hookNow()
{
    return g_now;
}
void hookSleep(int64_t ms)
{
    g_now += ms;
    if (g_realMs > 0)
        QThread::msleep(static_cast<unsigned long>(g_realMs));
}
// Sleeps that come through CGlobal's hook are listed here, apart from those through the wait
// hooks, so a test can count the 10 s polls without the 20 s wait before them.
std::vector<int> g_plainSleeps;
void plainSleep(int ms)
{
    g_plainSleeps.push_back(ms);
    // The same clock has to move on as well, or a time limit measured with hookNow would never
    // pass while a command polls with this kind of sleep.
    hookSleep(ms);
}

// A manager whose statuses a test lists in the order they are read; the last
// one repeats. Every call is recorded with the waits' clock.
class ScriptedManager : public CYXToolsServiceManager
{
public:
    // The last status stays in the list, so {8, 13} gives 8 once and then 13 on every later read.
    // A test must leave at least one entry, as front on an empty deque is undefined.
    RetCode getServiceStatus() override
    {
        // The time in the entry lets a test see on which side of a wait the read fell: after a 20
        // s wait from 1000000 it is status@1020000.
        calls << QStringLiteral("status@%1").arg(g_now);
        const RetCode s = statuses.front();
        if (statuses.size() > 1)
            statuses.pop_front();
        return s;
    }
    RetCode startService() override
    {
        calls << QStringLiteral("start");
        return startResult;
    }
    RetCode stopService() override
    {
        calls << QStringLiteral("stop");
        return 0;
    }
    RetCode installService(QString path) override
    {
        calls << QStringLiteral("install %1").arg(path);
        return installResult;
    }
    RetCode unInstallService() override
    {
        calls << QStringLiteral("uninstall");
        return unInstallResult;
    }
    virtual ~ScriptedManager() = default;

    // As the case names below use them, 8 is running, 9 stopped, 10 not registered, 12 start
    // pending and 13 stop pending. The default 9 is an installed service that is not running.
    std::deque<RetCode> statuses{9};
    RetCode startResult = 0;
    RetCode installResult = 0;
    RetCode unInstallResult = 0;
    QStringList calls;
};

// A child executor that answers what it is told.
class ChildStub : public CCommandExecutor
{
public:
    // In result(result) the outer name is the member and the inner one the parameter, so the stub
    // answers with the value given here until a test changes it.
    ChildStub(CHOXInterface& hox, int result) : CCommandExecutor(false, true, hox), result(result) {}
    int execute() override
    {
        ++runs;
        return result;
    }
    bool isCommandAllowed() override { return true; }
    int result;
    int runs = 0;
};

struct Outcome {
    int result;
    QString shown;
    QStringList logged;
};

// Each test gets a fresh fixture: namespaces answered by ns, the simulated clock under both sleep
// hooks, and a ScriptedManager. Tests that need a real service put a CYXToolsLinuxServiceManager
// into manager before they build an executor.
class ServiceCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob")));
        ::chmod("/var/tmp/vob", 0700);
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
        {
            LogCapture quiet;
            adapter = std::make_unique<CHOXAdapter>(QStringLiteral("/opt/vob/bin"), false, true);
            hox = std::make_unique<CHOXInterface>(*adapter, false);
        }
        // The clock, the real wait and the sleep list are globals that outlive a fixture, so they
        // start from the same values in each test.
        g_now = 1000000;
        g_realMs = 0;
        g_plainSleeps.clear();
        CYXTOOLSApplication::setWaitHooks(hookNow, hookSleep);
        CGlobal::setSleepHook(plainSleep);
        // These defaults get a command past the gates tested below: request idle, mode autodeploy,
        // no self-update. A test then changes the values it is about.
        ns.doc("Settings")->amm("RequestStatus", "Idle");
        ns.doc("YXVOB")->amm("Mode", "autodeploy");
        ns.doc("YXVOB")->amm("OperationRequestor", "YXLumet");
        ns.doc("YXVOB")->amm("IsSelfUpdate", false);
        ns.doc("YXVOB")->amm("Verify", "noAutoVerify");
        ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
        ns.updateMode = 0;
        // manager owns this object and scripted only points to it. Once a test puts another
        // manager in place, scripted may dangle and must not be used again.
        scripted = new ScriptedManager();
        manager = CYXToolsServiceManagerSharedPtr(scripted);
    }
    void TearDown() override
    {
        // The hooks are set through static functions and would otherwise stay in force, with their
        // simulated clock, for later tests in the same program.
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
        CGlobal::setSleepHook(nullptr);
        // These are real processes that can outlive the test. For one that has already ended kill
        // fails, and its result is not looked at.
        for (qint64 pid : children)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // Runs an executor with the console and the log captured.
    static Outcome run(CCommandExecutor& executor)
    {
        LogCapture log;
        testing::internal::CaptureStdout();
        Outcome o;
        o.result = executor.execute();
        std::fflush(stdout);
        o.shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        // remove edits the string in place, so the loop variable is a copy. With the line breaks
        // gone, tests can match whole entries with contains and count.
        for (QString m : log.messages())
            o.logged << m.remove(QLatin1Char('\n'));
        return o;
    }

    CStopCommandExecutor stop() { return CStopCommandExecutor(false, false, manager, *adapter, *hox); }
    CStartCommandExecutor start(bool taskQueueMode = false)
    {
        return CStartCommandExecutor(false, false, manager, *adapter, *hox, taskQueueMode);
    }

    static bool waitFor(const std::function<bool()>& condition, int ms = 10000)
    {
        // The steady clock is used since g_now stands still here: nothing in this loop calls a
        // hook, so a limit on it would never be reached. The condition is tested before the time,
        // so it is tried at least once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    // A process that has ended but has not been reaped is a zombie, state Z, and counts as not
    // alive; so does one with no stat file.
    static bool alive(qint64 pid)
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray stat = f.readAll();
        // The program name stands in brackets and may itself hold spaces or brackets, so the last
        // one is searched for. In "41 (a) b) S 1" it is at index 8, and the state is two further
        // on, at 10.
        const int close = stat.lastIndexOf(')');
        return close > 0 && stat.mid(close + 2, 1) != "Z";
    }
    static void writeFile(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        // The data is flushed when f closes at the end of this function, so the file is complete
        // once the caller continues.
        f.write(content);
    }
    // The shipped SysV script and the stand-in service program in place.
    static void shipService()
    {
        // QFile::copy refuses to overwrite, so a copy left by an earlier test has to go first, or
        // the assertion below fails.
        QFile::remove(kProgram);
        QDir().mkpath(QStringLiteral("/opt/vob/bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOB_FAKE_SERVICE), kProgram));
        QFile::setPermissions(kProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile script(QStringLiteral(VOB_SOURCE_SCRIPTS "/vobd"));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        writeFile(QStringLiteral("/opt/vob/scripts/vobd"), script.readAll());
        QFile::setPermissions(QStringLiteral("/opt/vob/scripts/vobd"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The real manager over the installed script, with the stand-in service
    // started through it; its pid, or 0.
    qint64 runningService()
    {
        shipService();
        if (!dynamic_cast<CYXToolsLinuxServiceManager*>(manager.data()))
            manager = CYXToolsServiceManagerSharedPtr(new CYXToolsLinuxServiceManager(*hox));
        // The three steps run left to right and end at the first failure: no start without an
        // install, no wait without a start. The wait is needed because the pid may not be known
        // yet when startService returns.
        if (manager->installService(QString()) != 0 || manager->startService() != 0 ||
            !waitFor([&] { return CYXToolsLinuxServiceManager::agentServicePid() > 0; }))
            return 0;
        children.push_back(CYXToolsLinuxServiceManager::agentServicePid());
        return children.back();
    }

    FakeNamespaces ns;
    // hox is built on *adapter, so adapter is declared first: members are destroyed in reverse
    // order, and hox goes before what it refers to.
    std::unique_ptr<CHOXAdapter> adapter;
    std::unique_ptr<CHOXInterface> hox;
    ScriptedManager* scripted = nullptr;
    CYXToolsServiceManagerSharedPtr manager;
    std::vector<qint64> children;
};

TEST_F(ServiceCommands, ConstructorsRefuseANullManager)
{
    const CYXToolsServiceManagerSharedPtr none;
    // The child is a valid one, so the null manager is the only null pointer a constructor can
    // object to.
    const QSharedPointer<CCommandExecutor> child(new ChildStub(*hox, 0));
    const std::vector<std::function<void()>> builds = {
        [&] { CStopCommandExecutor(false, false, none, *adapter, *hox); },
        [&] { CStartCommandExecutor(false, false, none, *adapter, *hox, false); },
        [&] { CRegisterCommandExecutor(false, false, none, child, QString(), *adapter, *hox, false, false); },
        [&] { CDeregisterCommandExecutor(false, false, none, child, *adapter, *hox, true); },
    };
    for (const auto& build : builds) {
        try {
            build();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Uninitialized pointer of type CYXToolsServiceManagerSharedPtr");
        }
    }
}

// The stop gate over request state, update mode, requestor, IsSelfUpdate,
// whether the processor is usable and whether the namespace exists.
TEST_F(ServiceCommands, StopGate)
{
    const QString accepted = QStringLiteral("VOB Service accepted the stop request successfully");
    // Reading the cases in pairs shows the rules. Staging is refused in mode 82 but accepted in
    // 83. In mode 85 the requestor, compared without regard to case, picks the message. Installing
    // in mode 85 is refused, unless IsSelfUpdate is true. Activating, PENDING and Staged do not
    // block.
    const struct {
        const char* state;
        int mode;
        const char* requestor;
        bool selfUpdate;
        // 0 is a usable processor. With 24, or with exists false, Staging in mode 82 no longer
        // blocks the stop, and the line about the accepted request is not printed either.
        RetCode processor;
        bool exists;
        int result;
        QString shown;
    } cases[] = {
        {"Staging", 82, "YXLumet", false, 0, true, 14, "Current deploy status is Staging. stop command is not allowed"},
        {"Staging", 85, "os administrator", false, 0, true, 14,
         "Stop command is not allowed when Mox queued update is in progress"},
        {"Staging", 85, "YXLumet", false, 0, true, 14, "Current deploy status is Staging. stop command is not allowed"},
        {"Installing", 85, "OS Administrator", true, 0, true, 0, accepted},
        {"Installing", 85, "OS Administrator", false, 0, true, 14,
         "Stop command is not allowed when Mox queued update is in progress"},
        {"Staging", 83, "YXLumet", false, 0, true, 0, accepted},
        {"Activating", 82, "YXLumet", false, 0, true, 0, accepted},
        {"PENDING", 82, "YXLumet", false, 0, true, 0, accepted},
        {"Staged", 82, "YXLumet", false, 0, true, 0, accepted},
        {"Staging", 82, "YXLumet", false, 24, true, 0, QString()},
        {"Staging", 82, "YXLumet", false, 0, false, 0, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.mode) + " " + c.requestor);
        ns.doc("Settings")->amm("RequestStatus", c.state);
        ns.doc("YXVOB")->amm("OperationRequestor", c.requestor);
        ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        ns.updateMode = c.mode;
        ns.processorCheck = c.processor;
        ns.namespaceExists = c.exists;
        // With the service already stopped, a request that passes the gate ends after one status
        // read, so the cases test the gate alone and need no wait.
        scripted->statuses = {9};
        scripted->calls.clear();
        ns.calls.clear();
        CStopCommandExecutor executor = stop();
        const Outcome o = run(executor);
        EXPECT_EQ(o.result, c.result);
        QString expected = c.shown.isEmpty() ? QString() : c.shown + QLatin1Char('\n');
        if (c.result == 0)
            expected += QStringLiteral("VOB is not running as a service\n");
        EXPECT_EQ(o.shown, expected);
        EXPECT_EQ(scripted->calls.isEmpty(), c.result == 14) << "a refusal reads no status";
        // The namespace is asked on every call, the usable processor or not.
        EXPECT_TRUE(ns.calls.contains(QStringLiteral("namespaceExists")));
    }
}

TEST_F(ServiceCommands, StopOfAScheduledRequestSaysSoFirst)
{
    ns.doc("Settings")->amm("RequestStatus", "Scheduled");
    ns.scheduleTime = QStringLiteral("2027-01-02T03:04:05Z");
    CStopCommandExecutor executor = stop();
    const Outcome o = run(executor);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.shown, QStringLiteral("A deploy request has been Scheduled at 2027-01-02T03:04:05Z. Scheduled deploy "
                                      "request will not be processed when the service is stopped.\n"
                                      "VOB Service accepted the stop request successfully\n"
                                      "VOB is not running as a service\n"));
}

// Every branch of the stop after the gate, with its waits on the hooks.
TEST_F(ServiceCommands, StopBranches)
{
    const struct {
        const char* name;
        // The first status decides the branch. Only 8 leads to a stop and to the waits; with 9
        // there is nothing to stop and the result is 0; 10, 12 and 13 end with 1.
        std::deque<RetCode> statuses;
        const char* mode;
        int result;
        QStringList shown;
        // The state is written just for the cases that end with 0: Disabled when the mode is
        // onDemand, Stopped otherwise. A stop that fails leaves ServiceState missing.
        const char* serviceState;  // null: not written
        // The number of 10 s polls. With {8, 13, 13, 13, 9} the read after the 20 s wait gives the
        // first 13, and three polls follow that read 13, 13 and 9, so it is 3.
        size_t plainSleeps;
    } cases[] = {
        {"stops within 20 s", {8, 9}, "autodeploy", 0,
         {"VOB Service is running; stopping it", "VOB Service stopped successfully"}, "Stopped", 0},
        {"stopped, onDemand", {9}, "onDemand", 0, {"VOB is not running as a service"}, "Disabled", 0},
        {"still running after 20 s", {8, 8}, "autodeploy", 1,
         {"VOB Service is running; stopping it", "VOB Service could not be stopped"}, nullptr, 0},
        {"pending, then stopped", {8, 13, 13, 13, 9}, "autostage", 0,
         {"VOB Service is running; stopping it", "Waiting for VOB Service to stop", "VOB Service stopped successfully"},
         "Stopped", 3},
        {"pending, then running", {8, 13, 8}, "autostage", 1,
         {"VOB Service is running; stopping it", "Waiting for VOB Service to stop", "VOB Service could not be stopped"},
         nullptr, 1},
        // 30 polls of 10 s: only the 30th is past 299,999 ms; the stop still
        // pending then counts as accepted.
        {"pending throughout", {8, 13}, "autodeploy", 0,
         {"VOB Service is running; stopping it", "Waiting for VOB Service to stop",
          "VOB Service is performing an operation, Check the service status after the operation is completed"},
         "Stopped", 30},
        {"pending throughout, onDemand", {8, 13}, "onDemand", 0,
         {"VOB Service is running; stopping it", "Waiting for VOB Service to stop",
          "VOB Service is performing an operation, Check the service status after the operation is completed"},
         "Disabled", 30},
        {"not registered", {10}, "autodeploy", 1, {}, nullptr, 0},
        {"not registered, onDemand", {10}, "ondemand", 1, {"This operation is not allowed as the mode is onDemand"},
         nullptr, 0},
        {"start pending, onDemand", {12}, "onDemand", 1, {"This operation is not allowed as the mode is onDemand"},
         nullptr, 0},
        {"stop pending", {13}, "autodeploy", 1, {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ns.doc("YXVOB")->amm("Mode", c.mode);
        // Taken out so that a state written in the case before cannot pass for one written in this
        // case.
        ns.doc("YXVOB")->removeMember("ServiceState");
        scripted->statuses = c.statuses;
        scripted->calls.clear();
        g_plainSleeps.clear();
        ns.calls.clear();
        const int64_t began = g_now;
        CStopCommandExecutor executor = stop();
        const Outcome o = run(executor);
        EXPECT_EQ(o.result, c.result);
        QString shown = QStringLiteral("VOB Service accepted the stop request successfully\n");
        for (const QString& line : c.shown)
            shown += line + QLatin1Char('\n');
        EXPECT_EQ(o.shown, shown);
        bool ok = false;
        const QString state = ns.doc("YXVOB")->gs("ServiceState", ok);
        EXPECT_EQ(ok, c.serviceState != nullptr);
        if (c.serviceState) {
            EXPECT_EQ(state, QString::fromLatin1(c.serviceState));
        }
        EXPECT_EQ(g_plainSleeps.size(), c.plainSleeps);
        for (int ms : g_plainSleeps)
            EXPECT_EQ(ms, 10000);
        // The 20 s wait comes before the second status read; polls follow it.
        if (c.statuses.front() == 8) {
            ASSERT_GE(scripted->calls.size(), 3);
            EXPECT_EQ(scripted->calls.mid(0, 3),
                      (QStringList{QStringLiteral("status@%1").arg(began), "stop",
                                   QStringLiteral("status@%1").arg(began + 20000)}));
            // One wait of 20 s plus 10 s a poll: "pending, then stopped" comes to 20000 + 3 *
            // 10000 = 50000 ms, "pending throughout" to 320000 ms.
            EXPECT_EQ(g_now - began, 20000 + 10000 * static_cast<int64_t>(c.plainSleeps));
        }
        // Every accepted stop gets the category 7 record, after the console
        // line where the service was seen to stop; a refused one none.
        const bool seenStopping = c.shown.contains(QStringLiteral("VOB Service stopped successfully"));
        // "stops within 20 s" logs the text twice, as console line and as record. "stopped,
        // onDemand" and "pending throughout" show other console lines and log it once.
        EXPECT_EQ(o.logged.count(QStringLiteral("VOB Service stopped successfully")),
                  c.serviceState ? (seenStopping ? 2 : 1) : 0);
        if (QString(c.name).startsWith("not registered")) {
            EXPECT_TRUE(o.logged.contains(
                QStringLiteral("Failed to get details of VOB Service; VOB may not be registered as a service")));
        }
    }
}

// The start gate and the mode check over request state, IsSelfUpdate, the
// task-queue flag, Mode, Verify and whether the processor is usable.
TEST_F(ServiceCommands, StartGateAndModeCheck)
{
    const QString notAllowed = QStringLiteral("This operation is not allowed as the mode is onDemand\n");
    // A refused start returns 1, not the 14 of a refused stop. Staging is refused unless the
    // task-queue flag is set; Installing passes here with IsSelfUpdate true, and Activating passes
    // without it.
    const struct {
        const char* state;
        bool selfUpdate;
        bool taskQueue;
        const char* mode;
        // In mode onDemand the value autoverify, compared without regard to case, lets the start
        // through, but not when the task-queue flag is set.
        const char* verify;
        RetCode processor;
        int result;
        QString shown;
    } cases[] = {
        {"Idle", false, false, "autodeploy", "noAutoVerify", 0, 0, "VOB Service is already running\n"},
        {"Staging", false, false, "autodeploy", "noAutoVerify", 0, 1,
         "Current deploy status is Staging. start command is not allowed\n"},
        {"Staging", false, true, "autodeploy", "noAutoVerify", 0, 0, "VOB Service is already running\n"},
        {"Installing", true, false, "autodeploy", "noAutoVerify", 0, 0, "VOB Service is already running\n"},
        {"Activating", false, false, "autodeploy", "noAutoVerify", 0, 0, "VOB Service is already running\n"},
        {"Idle", false, false, "onDemand", "autoverify", 0, 0, "VOB Service is already running\n"},
        {"Idle", false, true, "onDemand", "autoVerify", 0, 1, notAllowed},
        {"Idle", false, false, "onDemand", "noAutoVerify", 0, 1, notAllowed},
        {"Staging", false, false, "onDemand", "noAutoVerify", 1, 0, "VOB Service is already running\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.mode + " " + c.verify + (c.taskQueue ? " T" : ""));
        ns.doc("Settings")->amm("RequestStatus", c.state);
        ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        ns.doc("YXVOB")->amm("Mode", c.mode);
        ns.doc("YXVOB")->amm("Verify", c.verify);
        ns.processorCheck = c.processor;
        ns.calls.clear();
        // A running service ends a start that passes both checks at once, so "already running"
        // with 0 means passed, and no wait is involved.
        scripted->statuses = {8};
        CStartCommandExecutor executor = start(c.taskQueue);
        const Outcome o = run(executor);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.shown, c.shown);
        // Without the processor neither Mode nor the request state is read.
        if (c.processor != 0) {
            EXPECT_FALSE(ns.calls.contains(QStringLiteral("get YXVOB.Mode")));
            EXPECT_FALSE(ns.calls.contains(QStringLiteral("get Settings.RequestStatus")));
        }
    }
}

TEST_F(ServiceCommands, StartBranches)
{
    const struct {
        const char* name;
        // The second status, read 20 s after the start, decides the result: 8 is a success, 12
        // still counts as accepted with 0, and 9 is a failure though startService gave 0.
        std::deque<RetCode> statuses;
        RetCode startResult;
        int result;
        QString shown;
        bool audited7;
    } cases[] = {
        {"comes up", {9, 8}, 0, 0, "VOB Service started successfully\n", true},
        {"pid file not yet written", {9, 12}, 0, 0,
         "VOB Service accepted the start request successfully Check the service status after some time\n", true},
        {"gone again", {9, 9}, 0, 1, "Failed to start VOB Service\n", true},
        {"start fails", {9}, 1, 1, "Failed to start VOB Service\n", false},
        {"not registered", {10}, 0, 1, "Failed to get details of VOB Service; VOB may not be registered as a service\n",
         false},
        {"start pending", {12}, 0, 1, "", false},
        {"stop pending", {13}, 0, 1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->statuses = c.statuses;
        scripted->startResult = c.startResult;
        scripted->calls.clear();
        const int64_t began = g_now;
        CStartCommandExecutor executor = start();
        const Outcome o = run(executor);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.shown, c.shown);
        // Only the cases with two statuses get as far as the wait. In the first of them the reads
        // fall at 1000000 and 1020000.
        if (c.statuses.size() == 2) {
            EXPECT_EQ(scripted->calls, (QStringList{QStringLiteral("status@%1").arg(began), "start",
                                                    QStringLiteral("status@%1").arg(began + 20000)}));
        }
    }
}

// The register gate: "Activating" is refused, unlike for start and stop.
TEST_F(ServiceCommands, RegisterGateAndModes)
{
    const struct {
        const char* name;
        const char* state;
        bool selfUpdate;
        const char* mode;
        RetCode processor;
        // Lets an onDemand registration go on to the status read and the install. Without it
        // "onDemand" ends with 0 and a success message, having called neither the manager nor the
        // child.
        bool anyMode;
        // Leaves the start child out, so startRuns is 0 in both deploy graph cases.
        bool installOnly;
        // 8 and 9 count as registered and skip the install. Besides 10, the pending start 12 in
        // "start fails" also leads to an install.
        std::deque<RetCode> statuses;
        // A failing install is still followed by the 5 s wait, as "install fails" expects 5000 on
        // the clock.
        RetCode installResult;
        int startResult;
        int result;
        QStringList calls;
        // A failed install keeps the start child from running; a service that was already
        // registered is started all the same, unless installOnly is set.
        int startRuns;
        QString shown;
    } cases[] = {
        {"activating", "Activating", false, "autodeploy", 0, false, false, {10}, 0, 0, 14, {}, 0,
         "Current deploy status is Activating. Register command is not allowed\n"},
        {"self-update installing", "Installing", true, "autodeploy", 0, false, false, {9}, 0, 0, 0, {"status"}, 1,
         "Service already registered\nRegistration successful\n"},
        {"onDemand", "Idle", false, "onDemand", 0, false, false, {10}, 0, 0, 0, {}, 0, "Registration successful\n"},
        {"fresh install", "Idle", false, "autodeploy", 0, false, false, {10}, 0, 0, 0, {"status", "install /p"}, 1,
         "Registration successful\n"},
        {"install fails", "Idle", false, "autodeploy", 0, false, false, {10}, 1, 0, 1, {"status", "install /p"}, 0,
         "Registration failed\n"},
        {"start fails", "Idle", false, "autostage", 0, false, false, {12}, 0, 1, 1, {"status", "install /p"}, 1,
         "Registration failed\n"},
        {"deploy graph, installed", "Idle", false, "onDemand", 0, true, true, {8}, 0, 0, 0, {"status"}, 0,
         "Service already registered\nRegistration successful\n"},
        {"deploy graph, fresh", "Idle", false, "onDemand", 0, true, true, {10}, 0, 0, 0, {"status", "install /p"}, 0,
         "Registration successful\n"},
        {"no processor", "Staging", false, "onDemand", 1, false, false, {10}, 0, 0, 0, {"status", "install /p"}, 1,
         "Registration successful\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ns.doc("Settings")->amm("RequestStatus", c.state);
        ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        ns.doc("YXVOB")->amm("Mode", c.mode);
        ns.processorCheck = c.processor;
        scripted->statuses = c.statuses;
        scripted->installResult = c.installResult;
        scripted->calls.clear();
        auto* child = new ChildStub(*hox, c.startResult);
        const QSharedPointer<CCommandExecutor> startChild(child);
        CRegisterCommandExecutor executor(false, false, manager, startChild, QStringLiteral("/p"), *adapter, *hox,
                                          c.anyMode, c.installOnly);
        const int64_t began = g_now;
        const Outcome o = run(executor);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.shown, c.shown);
        QStringList calls;
        // The time is cut from the entry, status@1000000 becoming status, since here the order of
        // calls is compared and not when they came.
        for (QString call : scripted->calls)
            calls << call.remove(QRegularExpression(QStringLiteral("@.*")));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(child->runs, c.startRuns);
        // 5 s after an install, nothing otherwise.
        EXPECT_EQ(g_now - began, c.calls.contains(QStringLiteral("install /p")) ? 5000 : 0);
        // The line is looked for only where the gate was passed. It turns the return code round:
        // processor 0 gives 1, processor 1 gives 0.
        if (c.result != 14) {
            EXPECT_TRUE(o.logged.contains(QStringLiteral("Mox Accessibility = %1").arg(c.processor == 0 ? 1 : 0)));
        }
    }
}

// The staging folder is made only where the staging check allows one, and
// only with a usable processor.
TEST_F(ServiceCommands, RegisterMakesTheStagingFolderThroughTheCheck)
{
    const QString folder = QStringLiteral("/var/tmp/vob/stage/deeper");
    // A folder left by an earlier run would make the first check below fail, and with both levels
    // gone the test also shows that missing parents are made.
    QDir(QStringLiteral("/var/tmp/vob/stage")).removeRecursively();
    ns.doc("YXVOB")->amm("Mode", "onDemand");
    ns.doc("YXVOB")->amm("StagingDirectory", folder);
    const QSharedPointer<CCommandExecutor> child(new ChildStub(*hox, 0));

    ns.processorCheck = 1;
    // One executor serves all three runs and has to follow the processor and StagingDirectory as
    // they are changed in between, so it must read them in execute.
    CRegisterCommandExecutor executor(false, true, manager, child, QString(), *adapter, *hox, false, false);
    scripted->statuses = {8};
    EXPECT_EQ(run(executor).result, 0);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "no processor: no staging folder work";

    ns.processorCheck = 0;
    EXPECT_EQ(run(executor).result, 0);
    ASSERT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);

    // A folder below one anyone may write is refused, logged and passed over.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob/open")));
    ::chmod("/var/tmp/vob/open", 0777);
    ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/open/staging");
    const Outcome o = run(executor);
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/tmp/vob/open/staging")));
    EXPECT_TRUE(o.logged.join('\n').contains(QLatin1String("/var/tmp/vob/open/staging")));
}

TEST_F(ServiceCommands, DeregisterOutcomes)
{
    // After a successful removal the three cached namespaces are dropped in this order; the whole
    // list is compared, so order and number count.
    const QStringList forget = {"forget YXVOB", "forget Settings", "forget SystemInventory"};
    const struct {
        const char* name;
        int stopResult;
        RetCode unInstall;
        // False makes the command end with the service part: no call about the provider, and the
        // result comes from the stop and uninstall alone.
        bool removeProvider;
        // A missing namespace counts as a provider already gone: nothing is deregistered or
        // forgotten, and the result is 0 even where the stop gave 14.
        bool exists;
        RetCode deregister;
        int result;
        QString shown;
        QStringList providerCalls;
    } cases[] = {
        {"all well", 0, 0, true, true, 0, 0,
         "Service deregistration successful\nSuccessfully removed VOB HOX Provider\n",
         QStringList{"namespaceExists", "deregister"} + forget},
        // With the provider gone the command succeeds, whatever the service part gave.
        {"never installed", 1, 0, true, true, 0, 0,
         "Failed to stop service. Service deregistration failed\nSuccessfully removed VOB HOX Provider\n",
         QStringList{"namespaceExists", "deregister"} + forget},
        {"uninstall fails", 0, 1, true, true, 0, 0,
         "Service deregistration failed\nSuccessfully removed VOB HOX Provider\n",
         QStringList{"namespaceExists", "deregister"} + forget},
        {"no namespace", 0, 0, true, false, 0, 0, "Service deregistration successful\n", {"namespaceExists"}},
        {"no namespace, not stopped", 14, 0, true, false, 0, 0,
         "Failed to stop service. Service deregistration failed\n", {"namespaceExists"}},
        // The provider stays: 1 even after a clean service part, else the service part's result.
        {"provider stays", 0, 0, true, true, 1, 1,
         "Service deregistration successful\nFailed to remove the VOB HOX Provider\n",
         {"namespaceExists", "deregister"}},
        {"provider stays, not stopped", 14, 0, true, true, 1, 14,
         "Failed to stop service. Service deregistration failed\nFailed to remove the VOB HOX Provider\n",
         {"namespaceExists", "deregister"}},
        {"child of SET", 1, 0, false, true, 0, 1, "Failed to stop service. Service deregistration failed\n", {}},
        {"child of SET, stopped", 0, 0, false, true, 0, 0, "Service deregistration successful\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->unInstallResult = c.unInstall;
        scripted->calls.clear();
        ns.namespaceExists = c.exists;
        ns.deregisterResult = c.deregister;
        ns.calls.clear();
        const QSharedPointer<CCommandExecutor> child(new ChildStub(*hox, c.stopResult));
        CDeregisterCommandExecutor executor(false, false, manager, child, *adapter, *hox, c.removeProvider);
        const Outcome o = run(executor);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.shown, c.shown);
        // The uninstall depends on the stop child returning 0; after 1 or 14 the manager is not
        // called at all.
        EXPECT_EQ(scripted->calls, c.stopResult == 0 ? QStringList{"uninstall"} : QStringList{});
        EXPECT_EQ(ns.calls, c.providerCalls);
    }
}

// With the real manager and the stand-in service: register installs the
// script and starts the service, stop signals it, start brings it back and
// deregister removes the files.
TEST_F(ServiceCommands, RegisterStopStartDeregisterTheService)
{
    shipService();
    // A script left in place would make register report a service already registered and change
    // the expected output.
    QFile::remove(kInitScript);
    // The real process needs some time between the signal or start and the next status read; with
    // 0 the simulated 20 s would be over at once.
    g_realMs = 300;
    manager = CYXToolsServiceManagerSharedPtr(new CYXToolsLinuxServiceManager(*hox));
    const QSharedPointer<CCommandExecutor> startChild(
        new CStartCommandExecutor(false, false, manager, *adapter, *hox, false));
    CRegisterCommandExecutor reg(false, false, manager, startChild, QString(), *adapter, *hox, false, false);
    Outcome o = run(reg);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.shown, QStringLiteral("VOB Service started successfully\nRegistration successful\n"));
    EXPECT_TRUE(QFileInfo(kInitScript).isFile());
    const qint64 pid = CYXToolsLinuxServiceManager::agentServicePid();
    ASSERT_GT(pid, 0);
    children.push_back(pid);

    CStopCommandExecutor stopper(false, false, manager, *adapter, *hox);
    o = run(stopper);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.shown, QStringLiteral("VOB Service accepted the stop request successfully\n"
                                      "VOB Service is running; stopping it\nVOB Service stopped successfully\n"));
    EXPECT_TRUE(waitFor([&] { return !alive(pid); }));
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    bool ok = false;
    EXPECT_EQ(ns.doc("YXVOB")->gs("ServiceState", ok), QStringLiteral("Stopped"));

    CStartCommandExecutor starter(false, false, manager, *adapter, *hox, false);
    o = run(starter);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.shown, QStringLiteral("VOB Service started successfully\n"));
    const qint64 again = CYXToolsLinuxServiceManager::agentServicePid();
    ASSERT_GT(again, 0);
    children.push_back(again);

    const QSharedPointer<CCommandExecutor> stopChild(new CStopCommandExecutor(false, false, manager, *adapter, *hox));
    CDeregisterCommandExecutor dereg(false, false, manager, stopChild, *adapter, *hox, true);
    ns.calls.clear();
    o = run(dereg);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.shown.endsWith(QStringLiteral("Service deregistration successful\n"
                                                "Successfully removed VOB HOX Provider\n")));
    EXPECT_FALSE(QFileInfo::exists(kInitScript));
    EXPECT_TRUE(waitFor([&] { return !alive(again); }));
    EXPECT_TRUE(ns.calls.contains(QStringLiteral("forget SystemInventory")));

    // Nothing to deregister now: the provider is still removed, and that is a success.
    ns.calls.clear();
    o = run(dereg);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.shown.contains(QStringLiteral("Failed to stop service. Service deregistration failed\n")));
    EXPECT_TRUE(ns.calls.contains(QStringLiteral("deregister")));
}

// A pid file naming a live process that is not the agent's service is not
// signalled but removed, and the stop reports a service that is not running.
TEST_F(ServiceCommands, StopLeavesAStrangerAlone)
{
    shipService();
    manager = CYXToolsServiceManagerSharedPtr(new CYXToolsLinuxServiceManager(*hox));
    ASSERT_EQ(manager->installService(QString()), 0);
    qint64 sleeper = 0;
    // The sleep outlasts the test at 300 s, so if it is gone at the check below, something has
    // signalled it; TearDown ends it.
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}, QStringLiteral("/"),
                                        &sleeper));
    children.push_back(sleeper);
    writeFile(kPidFile, QByteArray::number(sleeper) + "\n");
    CStopCommandExecutor stopper(false, false, manager, *adapter, *hox);
    const Outcome o = run(stopper);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.shown.endsWith(QStringLiteral("VOB is not running as a service\n")));
    EXPECT_TRUE(alive(sleeper));
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    // Takes the start-up script away again, so that later tests do not find the service
    // registered.
    ASSERT_EQ(manager->unInstallService(), 0);
}

// A service still busy after the whole wait (it ignores the signal): the
// stop counts as accepted, with the state, the record and its audit event;
// the service is left to end its step. SET MODE=ondemand over such a service
// then completes: its deregister child removes the start-up script.
TEST_F(ServiceCommands, StopStillPendingAfterTheWaitIsAccepted)
{
    writeFile(kIgnoreUsr1, "");
    const qint64 pid = runningService();
    ASSERT_GT(pid, 0);

    DwexInitialize(nullptr);
    CGlobal::isAuto = false;
    ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("vob")));
    // The system log may hold events from before this test, so the new one is found by the
    // difference in number.
    const size_t before = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog").size();
    CStopCommandExecutor stopper(true, false, manager, *adapter, *hox);
    const int64_t began = g_now;
    EXPECT_EQ(stopper.execute(), 0);
    // The wait after the signal is 20 s and the polling must go past 299,999 ms. Since g_realMs is
    // 0, over five minutes on the simulated clock take hardly any real time.
    EXPECT_GT(g_now - began, 20000 + 299999);
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(QFileInfo::exists(kPidFile));
    bool ok = false;
    EXPECT_EQ(ns.doc("YXVOB")->gs("ServiceState", ok), QStringLiteral("Stopped"));
    std::vector<Json::Value> sys;
    // The event may reach the log a little later than execute returns, so it is awaited for up to
    // 5 s of real time; the loop reads at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        sys = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog");
        if (sys.size() > before)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(sys.size(), before + 1);
    EXPECT_EQ(sys.back()["message"].asString(), "VOB Service stopped successfully");
    CGlobal::unInitializeVOBLogger();
    DwexTerminate();

    // A later run (its own manager) of SET MODE=ondemand over the busy service.
    fillSettingsNamespaces(ns);
    // This line and the next follow the fill so that they have the last word, and ServiceState is
    // removed because the first stop left Stopped there.
    ns.doc("YXVOB")->amm("Mode", "autodeploy");
    ns.doc("YXVOB")->removeMember("ServiceState");
    manager = CYXToolsServiceManagerSharedPtr(new CYXToolsLinuxServiceManager(*hox));
    const QSharedPointer<CCommandExecutor> stopChild(new CStopCommandExecutor(false, false, manager, *adapter, *hox));
    // The last argument is false, as for the "child of SET" cases: the service part is removed and
    // the provider stays.
    const QSharedPointer<CCommandExecutor> deregister(
        new CDeregisterCommandExecutor(false, false, manager, stopChild, *adapter, *hox, false));
    const QSharedPointer<CCommandExecutor> unused(new ChildStub(*hox, 1));
    const QSharedPointer<ChildStub> backup(new ChildStub(*hox, 0));
    QSharedPointer<CHIntent> mode(new CHIntent());
    mode->amm("parameter_name", "MODE");
    mode->amm("parameter_value", "ondemand");
    mode->amm("parameter_index", 2);
    CSetCommandExecutor set(false, false, *hox, {mode}, unused, deregister, backup, false);
    const Outcome o = run(set);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.shown.contains(QStringLiteral("VOB Service is performing an operation, Check the service status "
                                                "after the operation is completed\n")));
    EXPECT_TRUE(o.shown.endsWith(QStringLiteral("Service deregistration successful\n"))) << o.shown.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kInitScript));
    // The first stop, in mode autodeploy, left Stopped; this one has to give Disabled, as onDemand
    // does in StopBranches.
    EXPECT_EQ(ns.doc("YXVOB")->gs("ServiceState", ok), QStringLiteral("Disabled"));
    EXPECT_EQ(ns.doc("YXVOB")->gs("Mode", ok), QStringLiteral("ondemand"));
    EXPECT_EQ(backup->runs, 1);
    EXPECT_TRUE(alive(pid)) << "the busy service ends its step by itself";
}

// The signal waits for another process's REST request to end.
TEST_F(ServiceCommands, StopSignalsOnlyOnceTheRestLockIsFree)
{
    const qint64 pid = runningService();
    ASSERT_GT(pid, 0);

    // Another process holds the lock for 2 s.
    const QString lock = CHOXAdapter::lockFilePath();
    ASSERT_FALSE(lock.isEmpty());
    QProcess holder;
    // flock holds the lock while its command runs. The word held is printed only after the lock is
    // taken, so waiting for output makes sure that the stop meets a locked file.
    holder.start(QStringLiteral("/usr/bin/flock"), {lock, QStringLiteral("-c"), QStringLiteral("echo held; sleep 2")});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    const auto began = std::chrono::steady_clock::now();
    // Read by the watcher thread while this one sets it, so it is atomic. It ends the watcher if
    // the service never goes.
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point gone;
    // execute blocks this thread, so a second one notes when the process ends. Until the join no
    // ASSERT may be used: it would return with the thread still joinable, which ends the program.
    std::thread watcher([&] {
        while (alive(pid) && !done)
            QThread::msleep(5);
        gone = std::chrono::steady_clock::now();
    });
    g_realMs = 300;
    CStopCommandExecutor stopper(true, false, manager, *adapter, *hox);
    EXPECT_EQ(stopper.execute(), 0);
    done = true;
    // gone is written by the watcher and has no lock of its own, so it may be read only after the
    // join.
    watcher.join();
    holder.waitForFinished(5000);
    // The lock has up to 2 s to run when began is taken, so 1500 ms leaves some room; a signal
    // sent at once would end the service far sooner.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gone - began).count(), 1500);
    ASSERT_EQ(manager->unInstallService(), 0);
}

} // namespace

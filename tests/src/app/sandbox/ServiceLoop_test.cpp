// The service loop's order and its ends, with the namespaces in memory and
// the waits on a clock that moves only when they sleep.
#include "CGlobal.h"
#include "CYXTOOLSApplication.h"
#include "LogCapture.h"
#include "ServiceNamespaces.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <stdexcept>

namespace {

const QString kPidFile = QStringLiteral("/var/run/vobd.pid");

// Simulated time in milliseconds. Only sleepMs moves it, so a polling interval of two minutes
// passes without any real waiting.
int64_t g_now = 0;
int64_t nowMs()
{
    return g_now;
}
void sleepMs(int64_t ms)
{
    g_now += ms;
}

int g_argc = 1;
char g_arg0[] = "/opt/vob/bin/vob";
char* g_argv[] = {g_arg0, nullptr};

// Sees, at each write of the service state, whether the pid file is there.
class LoopNamespaces : public ServiceNamespaces
{
public:
    RetCode setString(CHOXInterface& hox, const QString& ns, const QString& member, const QString& value) override
    {
        // The pid file is looked for before the write is passed on, so each entry shows the order
        // of the two steps at that very moment.
        if (member == QLatin1String("ServiceState"))
            states << value + (QFile::exists(kPidFile) ? " with pid file" : " without pid file");
        return ServiceNamespaces::setString(hox, ns, member, value);
    }
    bool isScheduleRequest(CHOXInterface& hox) override
    {
        // Makes the schedule check throw from inside the polling loop, which lets a test see how
        // the service ends on an exception.
        if (failSchedule)
            throw std::runtime_error("schedule unreadable");
        return ServiceNamespaces::isScheduleRequest(hox);
    }
    QStringList states;
    bool failSchedule = false;
};

// Automatic mode stands for a pass that asks the service to stop.
class LoopApplication : public CYXTOOLSApplication
{
public:
    LoopApplication() : CYXTOOLSApplication(g_argc, g_argv, false, true) {}
    void executeAutoMode() override
    {
        ++passes;
        // raise returns only after the handler has run in this thread, so the stop request is
        // already in place when the pass ends and no second pass should follow.
        if (stopInPass)
            std::raise(SIGUSR1);
    }
    int passes = 0;
    bool stopInPass = true;
};

class ServiceLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(QStringLiteral("/var/run"));
        // A pid file left by an earlier run would turn the expected "without pid file" into its
        // opposite.
        QFile::remove(kPidFile);
        CYXTOOLSApplication::setWaitHooks(&nowMs, &sleepMs);
        m_ns.doc("YXVOB")->amm("ServiceState", "Stopped");
        m_ns.doc("YXVOB")->amm("PollingIntervalInMinutes", qlonglong(2));
        m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "None");
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
        LogCapture quiet;
        m_app = std::make_unique<LoopApplication>();
    }
    void TearDown() override
    {
        m_app.reset();
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }

    LoopNamespaces m_ns;
    std::unique_ptr<LoopApplication> m_app;
};

// The stop flag never goes back, so each case runs in a child process.
TEST_F(ServiceLoop, RunningBeforeThePidFileAndStoppedAfterTheSignal)
{
    // Expectations that fail in the child would not reach the parent's report, so the findings are
    // packed into the exit code. The log must show the start before the polling loop.
    auto body = [&]() {
            LogCapture log;
            const int status = startOnLinuxAsService();
            const bool ordered = m_ns.states == QStringList{"Running without pid file", "Stopped with pid file"};
            const QStringList m = log.messages();
            const bool logged = m.indexOf("Service started\n") < m.indexOf("Starting polling loop\n") &&
                                m.contains("In killSignalHandler(); received kill signal\n") &&
                                m.contains("Service stopped\n");
            // A good run gives 0 * 100 + 10 + 1 = 11. A pid file left behind adds 50 and any
            // number of passes other than one adds 7, so the code tells which check failed. _Exit
            // skips destructors and exit handlers, which leaves the fixture to the parent.
            std::_Exit(status * 100 + (ordered ? 10 : 0) + (logged ? 1 : 0) + (QFile::exists(kPidFile) ? 50 : 0) +
                       (m_app->passes == 1 ? 0 : 7));
        };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(11), "");
}

TEST_F(ServiceLoop, AnErrorThatEndsTheLoopLeavesTheServiceStopped)
{
    auto body = [&]() {
            m_ns.failSchedule = true;
            // No signal is raised here, so the exception is the only thing that ends the loop.
            m_app->stopInPass = false;
            LogCapture log;
            const int status = startOnLinuxAsService();
            const bool ordered = m_ns.states == QStringList{"Running without pid file", "Stopped with pid file"};
            const bool logged = log.messages().contains("Application error: schedule unreadable\n");
            // Expected is 1 * 100 + 10 + 1 = 111: the service reports failure, yet the state still
            // goes to "Stopped" before the pid file is removed.
            std::_Exit(status * 100 + (ordered ? 10 : 0) + (logged ? 1 : 0) + (QFile::exists(kPidFile) ? 50 : 0));
        };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(111), "");
}

TEST_F(ServiceLoop, NoStateNoPidFile)
{
    auto body = [&]() {
            // Without this member the service cannot record its state. It has to give up with
            // status 1 before the first pass and without leaving a pid file: 100 + 0 + 1 = 101.
            m_ns.doc("YXVOB")->removeMember("ServiceState");
            LogCapture log;
            const int status = startOnLinuxAsService();
            std::_Exit(status * 100 + (QFile::exists(kPidFile) ? 50 : 0) + (m_app->passes == 0 ? 1 : 0));
        };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(101), "");
}

} // namespace

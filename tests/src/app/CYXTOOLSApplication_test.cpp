/*
 * Checks the application object's two waits, its stop signal, its arguments and its environment
 * flag without any real waiting. The waits read the time and sleep through two hooks, which the
 * tests point at a fake clock that records each requested sleep, so the number of passes can be
 * counted. One application object serves the whole suite. Whatever raises the stop signal runs in
 * a child process, because the flag it sets would change every wait that follows.
 */
#include "CGlobal.h"
#include "CYXTOOLSApplication.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

// A clock that moves only when the code under test sleeps.
struct FakeClock
{
    // The hooks are plain function pointers without an object, so the clock's state has to be
    // static; install() resets it.
    static int64_t now;
    static int64_t advancePerSleep; // <0: advance by what was asked
    static std::vector<int64_t> sleeps;
    static int signalOnPass;        // raise SIGUSR1 during this sleep (1-based)

    static int64_t nowMs() { return now; }
    static void sleepMs(int64_t ms)
    {
        // Recorded before the signal check, so the list's size is the 1-based number of the
        // current sleep.
        sleeps.push_back(ms);
        now += advancePerSleep < 0 ? ms : advancePerSleep;
        // raise() returns only after the handler has run, so the stop flag is already set when
        // this sleep ends.
        if (static_cast<int>(sleeps.size()) == signalOnPass)
            std::raise(SIGUSR1);
    }
    // Restarts the clock and puts the hooks in place. Tests that loop over cases call it again for
    // each one, to empty the list of sleeps.
    static void install(int64_t advance = -1)
    {
        now = 1000000;
        advancePerSleep = advance;
        sleeps.clear();
        signalOnPass = 0;
        CYXTOOLSApplication::setWaitHooks(&nowMs, &sleepMs);
    }
};
int64_t FakeClock::now = 0;
int64_t FakeClock::advancePerSleep = -1;
std::vector<int64_t> FakeClock::sleeps;
int FakeClock::signalOnPass = 0;

// Static storage keeps the count and the strings valid for as long as the application exists, as
// Qt demands for argc and argv.
int g_argc = 3;
char g_arg0[] = "/opt/vob/bin/vob";
char g_arg1[] = "/status";
char g_arg2[] = "caf\xc3\xa9";
char* g_argv[] = {g_arg0, g_arg1, g_arg2, nullptr};

// The application is created once for the suite, since Qt allows one application object at a time.
// The hooks are renewed before each test and taken out after it, so no fake clock stays behind.
class ApplicationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogCapture quiet; // the adapter logs that it has no working folder here
        s_app = new CYXTOOLSApplication(g_argc, g_argv, false, true);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }
    void SetUp() override { FakeClock::install(); }
    void TearDown() override { CYXTOOLSApplication::setWaitHooks(nullptr, nullptr); }

    static CYXTOOLSApplication* s_app;
};
CYXTOOLSApplication* ApplicationTest::s_app = nullptr;

TEST_F(ApplicationTest, KillSignalWaitRunsWholeFiveSecondPasses)
{
    // The wait goes in passes of 5000 ms until the time is reached, with at least one pass even
    // for zero or a negative time. 5001 needs 2 passes; 86400 needs 18, as 17 reach only 85000.
    const struct
    {
        int ms;
        size_t passes;
    } cases[] = {{0, 1}, {-5, 1}, {4999, 1}, {5000, 1}, {5001, 2}, {86400, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        FakeClock::install();
        s_app->waitForTimeElapsedOrKillSignal(c.ms);
        EXPECT_EQ(FakeClock::sleeps.size(), c.passes);
        for (int64_t s : FakeClock::sleeps)
            EXPECT_EQ(s, 5000);
    }
}

TEST_F(ApplicationTest, TimeToWaitSleepsTheWholeTimeAndRepeatsUntilItHasPassed)
{
    // Each pass asks for the full time again, not for the rest. With 1000 asked and 400 really
    // slept, the clock shows 400, 800 and 1200, so three passes; with 999 it shows 999 and 1998,
    // so two.
    const struct
    {
        int ms;
        int64_t advance; // what each sleep really lasts; -1 the time asked
        size_t passes;
    } cases[] = {{0, -1, 1}, {1500, -1, 1}, {1000, 400, 3}, {1000, 999, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        FakeClock::install(c.advance);
        CYXTOOLSApplication::timeToWait(c.ms);
        EXPECT_EQ(FakeClock::sleeps.size(), c.passes);
        for (int64_t s : FakeClock::sleeps)
            EXPECT_EQ(s, c.ms);
    }
}

// Counts the events delivered to it.
class EventCounter : public QObject
{
public:
    int count = 0;
    // Counts only events of type User and reports them as handled; the rest go to QObject, which
    // still needs its own.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++count;
            return true;
        }
        return QObject::event(e);
    }
};

TEST_F(ApplicationTest, BothWaitsServePendingEvents)
{
    EventCounter counter;
    // postEvent takes ownership of the event, so it must come from new. It is delivered only when
    // an event loop or processing call runs, here inside the wait.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    CYXTOOLSApplication::timeToWait(10);
    EXPECT_EQ(counter.count, 1);
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    s_app->waitForTimeElapsedOrKillSignal(0);
    EXPECT_EQ(counter.count, 2);
}

// The stop flag never goes back, so the signal cases run in a child process.
TEST_F(ApplicationTest, StopSignalEndsTheWaitAfterTheCurrentPass)
{
    // The child's exit code carries the result: the signal in the third sleep ends the first wait
    // after 3 passes and the second wait adds 1, giving 3 * 10 + 1 = 31. Without the signal the
    // first wait would take 18 passes. Code 100 means the flag was already set or the handler
    // could not be registered, 101 that the signal did not set the flag.
    EXPECT_EXIT(
        {
            if (s_app->serviceTerminated() || !s_app->registerSignalhandler())
                std::_Exit(100);
            FakeClock::install();
            FakeClock::signalOnPass = 3;
            s_app->waitForTimeElapsedOrKillSignal(86400);
            if (!s_app->serviceTerminated())
                std::_Exit(101);
            // Once set, every later wait is a single pass.
            const size_t before = FakeClock::sleeps.size();
            s_app->waitForTimeElapsedOrKillSignal(86400);
            std::_Exit(static_cast<int>(before * 10 + FakeClock::sleeps.size() - before));
        },
        ::testing::ExitedWithCode(31), "");
}

TEST_F(ApplicationTest, TheSignalHandlerOnlySetsTheFlag)
{
    // Exit code 7 needs both the flag set and an empty log. The capture starts before the handler
    // is registered, so a message from the registration would fail the test too.
    EXPECT_EXIT(
        {
            LogCapture capture;
            s_app->registerSignalhandler();
            std::raise(SIGUSR1);
            std::_Exit(s_app->serviceTerminated() && capture.records().isEmpty() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(ApplicationTest, ArgumentsAreTheWholeCommandLineWithTheProgramName)
{
    // The list starts with an old entry to show that the call replaces the contents and does not
    // append to them.
    QStringList arguments{QStringLiteral("left over")};
    s_app->getArgumentsOnLinux(arguments);
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("/opt/vob/bin/vob"), QStringLiteral("/status"),
                                      QString::fromUtf8("caf\xc3\xa9")}));
}

TEST_F(ApplicationTest, ProgramFolderIsTheApplicationsOwn)
{
    // CGlobal's folder is not set by this test; it is in place once the suite's application has
    // been constructed.
    EXPECT_EQ(CGlobal::g_vobBinDir.absolutePath(), QCoreApplication::applicationDirPath());
}

TEST(ApplianceTaskSettingsFlag, TalvexIsOneOnlyAsADecimalOne)
{
    // The whole text must be a decimal number equal to 1: leading zeros are allowed, while a
    // hexadecimal form, a trailing letter or a sign and digit such as "-1" do not count.
    const struct
    {
        const char* value; // null: unset
        bool flag;
    } cases[] = {{nullptr, false}, {"1", true}, {"01", true}, {"001", true}, {"true", false},
                 {"0", false},     {"2", false}, {"", false},   {"0x1", false}, {"1a", false},
                 {"-1", false},    {"11", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TALVEX", c.value, 1);
        else
            unsetenv("TALVEX");
        EXPECT_EQ(CYXTOOLSApplication::applianceTaskSettingsFromEnvironment(), c.flag);
    }
    // The environment belongs to the whole process, so the variable is removed to keep it from
    // reaching later tests.
    unsetenv("TALVEX");
}

} // namespace

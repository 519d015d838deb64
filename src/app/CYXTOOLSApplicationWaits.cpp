// The stop signal of the service and the two event-serving waits.
#include "CYXTOOLSApplication.h"


#include <cerrno>
#include <ctime>

// Serves Qt events while the service waits, and notes SIGUSR1 as a stop request. Both waits
// measure time with waitNowMs() and pause through waitSleepMs(), which use an installed hook or
// else the monotonic clock and nanosleep. The signal handler does no more than set a flag, which
// the long wait and serviceTerminated() read; none of these functions clears it, so a stop request
// stays pending.
volatile std::sig_atomic_t CYXTOOLSApplication::killSignalReceived = 0;
CYXTOOLSApplication::NowFn CYXTOOLSApplication::s_now = nullptr;
CYXTOOLSApplication::SleepFn CYXTOOLSApplication::s_sleep = nullptr;

namespace {
int64_t realNowMs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One sleep; a signal cuts it short, which lets the stop flag be seen sooner.
void realSleepMs(int64_t milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // nanosleep wants less than a full second here: 1500 ms becomes 1 s and 500000000 ns.
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&wait, nullptr);
}

void serveEvents(int maxMs)
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
}
} // namespace

void CYXTOOLSApplication::setWaitHooks(NowFn now, SleepFn sleep)
{
    s_now = now;
    s_sleep = sleep;
}

int64_t CYXTOOLSApplication::waitNowMs()
{
    return s_now ? s_now() : realNowMs();
}

void CYXTOOLSApplication::waitSleepMs(int64_t milliseconds)
{
    if (s_sleep)
        s_sleep(milliseconds);
    else
        realSleepMs(milliseconds);
}

void CYXTOOLSApplication::timeToWait(int ms)
{
    const int64_t start = waitNowMs();
    // The test comes last, so even 0 ms serves events once.
    do {
        serveEvents(ms);
        waitSleepMs(ms);
    } while (waitNowMs() - start < ms);
}

bool CYXTOOLSApplication::registerSignalhandler()
{
    struct sigaction action = {};
    action.sa_handler = &CYXTOOLSApplication::killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
    return true;
}

void CYXTOOLSApplication::killSignalHandler(int)
{
    killSignalReceived = 1;
}

bool CYXTOOLSApplication::serviceTerminated()
{
    return killSignalReceived != 0;
}

void CYXTOOLSApplication::waitForTimeElapsedOrKillSignal(int ms)
{
    const int64_t start = waitNowMs();
    for (;;) {
        serveEvents(1000);
        // Time passes in rounds of about 5 s: a wait of 12000 ms ends after the third, near 15 s.
        waitSleepMs(5000);
        if (waitNowMs() - start >= ms)
            return;
        // Both exits look alike to the caller; serviceTerminated() tells them apart.
        if (killSignalReceived)
            return;
    }
}

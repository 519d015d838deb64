// DwexClock: the real clock and sleep and the hooks that replace them.
#include "DwexClock.h"

#include "yxsrv_Clock.h"

#include <time.h>

namespace {

int64_t realNow()
{
    return yxsrv::monotonicMs();
}

void realSleep(int64_t ms)
{
    // Zero and negative times return at once, as nanosleep refuses negative fields.
    if (ms <= 0)
        return;
    // 2500 ms becomes 2 s and 500000000 ns.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal can end nanosleep early; it then stores the time left in ts, and the loop sleeps
    // just that remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace

DwexClock::NowFn DwexClock::s_now = realNow;
DwexClock::SleepFn DwexClock::s_sleep = realSleep;

int64_t DwexClock::nowMs()
{
    return s_now();
}

void DwexClock::sleepMs(int64_t milliseconds)
{
    s_sleep(milliseconds);
}

void DwexClock::setHooks(NowFn now, SleepFn sleep)
{
    s_now = now != nullptr ? now : realNow;
    s_sleep = sleep != nullptr ? sleep : realSleep;
}

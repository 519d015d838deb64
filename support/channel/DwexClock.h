// DwexClock: the channel's monotonic clock and sleeps, with a test seam.
#ifndef DWEXCLOCK_H
#define DWEXCLOCK_H

#include <cstdint>

// The channel's clock: milliseconds of a monotonic clock and sleeps. Tests install
// their own pair so that long retry and budget loops run without real waiting.
class DwexClock
{
public:
    using NowFn = int64_t (*)();
    using SleepFn = void (*)(int64_t milliseconds);

    static int64_t nowMs();
    static void sleepMs(int64_t milliseconds);

    // Null restores the real clock.
    static void setHooks(NowFn now, SleepFn sleep);

private:
    static NowFn s_now;
    static SleepFn s_sleep;
};

#endif

// The replaceable sleep of CGlobal::sleep and reading of the staging stopwatch, so that retry loops
// and budgets run in tests without waiting.
#include "CGlobal.h"

std::atomic<CGlobal::SleepHook> CGlobal::g_sleepHook{nullptr};

void CGlobal::setSleepHook(SleepHook hook)
{
    g_sleepHook = hook;
}

CGlobal::ElapsedHook CGlobal::g_elapsedHook = nullptr;

void CGlobal::setElapsedHook(ElapsedHook hook)
{
    g_elapsedHook = hook;
}

qint64 CGlobal::stagingElapsed()
{
    if (g_elapsedHook)
        return g_elapsedHook();
    return g_timer.isValid() ? g_timer.elapsed() : 0;
}

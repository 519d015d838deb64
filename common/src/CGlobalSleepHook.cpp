// The replaceable sleep of CGlobal::sleep, so that retry loops run in tests without waiting.
#include "CGlobal.h"

CGlobal::SleepHook CGlobal::g_sleepHook = nullptr;

void CGlobal::setSleepHook(SleepHook hook)
{
    g_sleepHook = hook;
}

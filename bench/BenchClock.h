#ifndef BENCHCLOCK_H
#define BENCHCLOCK_H

#include <chrono>
#include <sys/resource.h>

// This process's CPU time (user and system) in seconds.
inline double cpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Monotonic wall-clock seconds.
inline double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#endif

#ifndef BENCHCURL_H
#define BENCHCURL_H

#include "BenchClock.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>

// Seconds per GET by one curl process fetching path count times over one
// kept-alive connection to the simulated processor's loopback port (curl's own
// per-transfer times, process start excluded); 0 on failure. With cpu given,
// curl's CPU seconds per GET (its start included) go there.
inline double curlGet(const char* path, int count, double* cpu = nullptr)
{
    std::string cmd = "curl -s -w '%{time_total}\\n'";
    for (int i = 0; i < count + 1; ++i)
        cmd += std::string(" -o /dev/null http://127.0.0.1:8000") + path;
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    double total = 0, t = 0;
    int n = 0;
    while (fscanf(p, "%lf", &t) == 1) {
        if (n++ > 0) // the first transfer opens the connection
            total += t;
    }
    if (pclose(p) != 0 || n != count + 1)
        return 0;
    getrusage(RUSAGE_CHILDREN, &after);
    if (cpu) {
        const auto secs = [](const struct rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        *cpu = (secs(after) - secs(before)) / (count + 1);
    }
    return total / count;
}

#endif

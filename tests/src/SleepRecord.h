#ifndef SLEEPRECORD_H
#define SLEEPRECORD_H
// The waits asked of CGlobal::sleep, recorded under a lock: the deployment
// manager's progress thread sleeps beside the test that reads them.

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

class SleepRecord
{
public:
    static void add(int ms)
    {
        std::lock_guard<std::mutex> hold(lock());
        waits().push_back(ms);
    }
    static std::vector<int> taken()
    {
        std::lock_guard<std::mutex> hold(lock());
        return waits();
    }
    static long countOf(int ms)
    {
        const std::vector<int> all = taken();
        return static_cast<long>(std::count(all.begin(), all.end(), ms));
    }
    static int total()
    {
        const std::vector<int> all = taken();
        return std::accumulate(all.begin(), all.end(), 0);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> hold(lock());
        waits().clear();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<int>& waits()
    {
        static std::vector<int> w;
        return w;
    }
};

#endif

// Growth of the support library's string and byte vector under repeated
// appends (the shape of request texts and blob replies), beside std::string.
#include "ustl_better_string.h"
#include "ustl_vector.h"
#include "yxsrv_HttpHeaders.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock on entry and spreads the whole elapsed time over the count, loop and capacity
// checks included: 5 ms over 1000000 appends is 5 ns each.
double NsPer(Clock::time_point start, std::size_t count)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(count);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;

    {
        ustl::better_string<char> s;
        // Starting from the capacity of the empty string means that only later changes count as
        // reallocations, not any room it already has.
        std::size_t growths = 0, last = s.capacity();
        auto t = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            s.append("x", 1);
            if (s.capacity() != last) {
                ++growths;
                last = s.capacity();
            }
        }
        // The time is taken before printing, so output does not enter the figure.
        double ns = NsPer(t, n);
        std::printf("better_string append 1 byte x %zu: %.2f ns/append, %zu reallocations, capacity %u\n", n, ns,
                    growths, s.capacity());
    }
    {
        // The same loop with the same capacity check as above, so the bookkeeping weighs on both
        // strings and the difference lies in the appends.
        std::string s;
        std::size_t growths = 0, last = s.capacity();
        auto t = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            s.append("x", 1);
            if (s.capacity() != last) {
                ++growths;
                last = s.capacity();
            }
        }
        std::printf("std::string   append 1 byte x %zu: %.2f ns/append, %zu reallocations\n", n, NsPer(t, n),
                    growths);
    }
    {
        ustl::vector<std::uint8_t> v;
        std::size_t growths = 0, last = v.capacity();
        auto t = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            // The cast keeps the low eight bits, so the stored values repeat after 256 elements.
            v.push_back(std::uint8_t(i));
            if (v.capacity() != last) {
                ++growths;
                last = v.capacity();
            }
        }
        std::printf("vector<byte>  push_back x %zu: %.2f ns/push, %zu reallocations\n", n, NsPer(t, n), growths);
    }
    {
        // A request's header list as the Redfish client builds it.
        const std::size_t rounds = n / 10 ? n / 10 : 1;
        static const char* names[] = {"X-Auth-Token", "Host",       "Accept",        "Accept-Encoding",
                                      "Connection",   "User-Agent", "OData-Version", "Content-Type",
                                      "Content-Length"};
        auto t = Clock::now();
        std::size_t total = 0;
        // A list takes ten AddHeader calls, hence a tenth of n rounds: 1000000 gives 100000 lists.
        // Below ten, one round still runs, which keeps the division by rounds valid.
        for (std::size_t r = 0; r < rounds; ++r) {
            // Built and destroyed within the timed loop, so the figure includes setting up and
            // releasing each list.
            yxsrv::HttpHeaders h;
            for (const char* name : names)
                h.AddHeader(name, "value", true);
            // This name is already in the list from the loop above, so the call exercises the
            // replacing path instead of adding a tenth header.
            h.AddHeader("Content-Length", "42", true);
            // Summing and printing the sizes gives the built lists a visible use, so the work
            // cannot simply be dropped as unused.
            total += h.size();
        }
        std::printf("HttpHeaders   9 headers + 1 replace x %zu: %.1f ns/list (%zu pairs)\n", rounds, NsPer(t, rounds),
                    total);
    }
    return 0;
}

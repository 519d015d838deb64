// What a piece of code asked the system to wait for, recorded in this test
// program while it ran: the bound a test puts on its waits, which a loaded
// machine cannot stretch as it stretches the wall clock.
#ifndef WAITRECORD_H
#define WAITRECORD_H

#include "wait_record.h"

#include <algorithm>
#include <string>
#include <vector>

class WaitRecord
{
public:
    struct Wait {
        std::string kind;
        std::string outcome;
        long long askedMs;
        long long waitedMs;
    };

    // Records from now on; a sleep asking for more than capMs sleeps capMs.
    explicit WaitRecord(long long capMs = 0) { wait_record_start(capMs); }
    ~WaitRecord() { take(); }

    // Stops recording (once) and gives what was recorded.
    const std::vector<Wait>& take()
    {
        if (!m_taken) {
            m_taken = true;
            std::vector<wait_record> raw(WAIT_RECORD_MAX);
            raw.resize(static_cast<size_t>(wait_record_take(raw.data(), WAIT_RECORD_MAX)));
            for (const wait_record& r : raw)
                m_waits.push_back({r.kind, r.outcome, r.askedMs, r.waitedMs});
        }
        return m_waits;
    }

    // The time the waits of this kind ("" any) took of their own: those that
    // lasted what they asked, and those a signal cut short for the part they
    // lasted. A wait that an answer or a peer ended is not counted.
    long long askedMs(const std::string& kind = std::string())
    {
        long long sum = 0;
        for (const Wait& w : take())
            if ((kind.empty() || w.kind == kind) && w.askedMs > 0)
                sum += w.outcome == "full" ? w.askedMs : w.outcome == "cut" ? std::min(w.askedMs, w.waitedMs) : 0;
        return sum;
    }

    // How many waits asked for no limit at all.
    int unbounded()
    {
        int n = 0;
        for (const Wait& w : take())
            n += w.askedMs < 0;
        return n;
    }

private:
    bool m_taken = false;
    std::vector<Wait> m_waits;
};

#endif

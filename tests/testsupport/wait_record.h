// The waits a test program asks the system for while it records them
// (wait_record.c): sleeps, polls, receives on sockets, blocking connects and locks.
#ifndef WAIT_RECORD_H
#define WAIT_RECORD_H

#ifdef __cplusplus
extern "C" {
#endif

#define WAIT_RECORD_MAX 4096

struct wait_record {
    char kind[8];     // "sleep", "poll", "recv", "connect", "flock"
    char outcome[8];  // "full", "cut", "ended"
    long long askedMs; // -1: no limit
    long long waitedMs;
};

// Starts recording this process's waits afresh; while it records, a sleep that
// asks for more than capMs (when above 0) sleeps only capMs.
void wait_record_start(long long capMs);
// Stops recording; the waits recorded, up to max of them, in out; their count.
int wait_record_take(struct wait_record* out, int max);

#ifdef __cplusplus
}
#endif

#endif

// yxsrv::monotonicMs: the real monotonic clock, in milliseconds.
#ifndef YXSRV_CLOCK_H
#define YXSRV_CLOCK_H

#include <cstdint>
#include <time.h>

namespace yxsrv {

inline int64_t monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace yxsrv

#endif

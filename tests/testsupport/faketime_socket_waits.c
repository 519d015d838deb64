// Preloaded beside libfaketime in the end-to-end tests that speed the agent up.
// The kernel keeps a socket's receive and send time-outs, which faketime does not
// see; here they are divided by faketime's speed ("FAKETIME=+0 xN"), so that a
// wait for a device's reply keeps pace with the faster clock and sleeps.
#define _GNU_SOURCE
#include "faketime_speed.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>


int setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    typedef int (*Real)(int, int, int, const void*, socklen_t);
    static Real real;
    if (real == NULL)
        real = (Real)dlsym(RTLD_NEXT, "setsockopt");
    if (level != SOL_SOCKET || (name != SO_RCVTIMEO && name != SO_SNDTIMEO) || value == NULL ||
        length < sizeof(struct timeval))
        return real(fd, level, name, value, length);
    struct timeval tv;
    memcpy(&tv, value, sizeof tv);
    const long long us = (long long)tv.tv_sec * 1000000 + tv.tv_usec;
    if (us > 0) {
        // Never 0: that would mean no time-out at all.
        long long scaled = (long long)(us / faketimeSpeed());
        if (scaled < 1)
            scaled = 1;
        tv.tv_sec = scaled / 1000000;
        tv.tv_usec = scaled % 1000000;
    }
    return real(fd, level, name, &tv, sizeof tv);
}

// Preloaded into the agent by the end-to-end tests of a disk that fills up
// part-way through one file: VOB_SHORT_WRITES="PREFIX:BYTES" lets the writes to
// a file whose path begins with PREFIX reach BYTES bytes of it, and then fails
// them with ENOSPC, as a full disk does (the write that crosses the mark is
// short). Every other write passes untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*WriteFn)(int, const void*, size_t);

static WriteFn realWrite(void)
{
    static WriteFn real;
    if (real == NULL)
        real = (WriteFn)dlsym(RTLD_NEXT, "write");
    return real;
}

// The room left in the file behind fd, or -1 when its writes are not limited.
static long long roomIn(int fd)
{
    const char* spec = getenv("VOB_SHORT_WRITES");
    const char* colon = spec != NULL ? strrchr(spec, ':') : NULL;
    if (colon == NULL || colon == spec)
        return -1;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    const size_t prefix = (size_t)(colon - spec);
    if (n < 0 || (size_t)n < prefix || strncmp(path, spec, prefix) != 0)
        return -1;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const long long limit = atoll(colon + 1);
    return at < 0 || at >= limit ? 0 : limit - at;
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    const int saved = errno;
    const long long room = count > 0 ? roomIn(fd) : -1;
    errno = saved;
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    if (room > 0 && (unsigned long long)room < count)
        count = (size_t)room;
    return realWrite()(fd, buffer, count);
}

// The waits a program asks the system for, as the tests bound them: sleeps,
// polls, receives on sockets with their receive time-out, blocking connects and
// locks. Each is recorded with what was asked (-1: no limit at all) and how it
// ended: "full" (it lasted all it asked: a sleep slept, a time-out ran out),
// "cut" (a signal ended it early), "ended" (an answer, a peer or an error ended
// it). A wait the other side ends is not the program's own time; only full and
// cut waits count towards what it asked.
//
// Built two ways. Linked into a test program (wait_record.h), it records the
// program's own waits between wait_record_start and wait_record_take. Built with
// WAIT_RECORD_PRELOAD and preloaded (before libfaketime), it appends a line a
// wait to the file VOB_WAITS_FILE names:
//   pid kind asked_ms outcome waited_ms end_ms detail
// end_ms is the wall clock the program sees (faketime's, under faketime), so
// that the waits line up with the program's log stamps; a wait with no limit
// writes a line "begun" before it blocks. Under faketime ("FAKETIME=+0 xN") a
// socket's receive time-out, which the kernel keeps, was divided by N
// (faketime_socket_waits); it is multiplied back.
#define _GNU_SOURCE
#include "faketime_speed.h"
#include "wait_record.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// The next definition of name after this one: libfaketime's, the sanitizer's or the C library's.
#define REAL(name)                                                                                                   \
    static __typeof__(name)* real_##name;                                                                            \
    if (real_##name == NULL)                                                                                         \
        real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static long long monotonicUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static long long spanMs(const struct timespec* t)
{
    return t == NULL ? -1 : (long long)t->tv_sec * 1000 + (t->tv_nsec + 999999) / 1000000;
}

#ifdef WAIT_RECORD_PRELOAD

static double speed(void)
{
    return faketimeSpeed();
}

static int sink(void)
{
    static int fd = -2;
    if (fd == -2) {
        const char* path = getenv("VOB_WAITS_FILE");
        fd = path != NULL && path[0] != '\0' ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    }
    return fd;
}

static int recording(void)
{
    return sink() >= 0;
}

static void emit(const char* kind, long long asked, const char* outcome, long long waited, const char* detail)
{
    const int fd = sink();
    if (fd < 0)
        return;
    const int saved = errno;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[PATH_MAX + 128];
    const int n = snprintf(line, sizeof line, "%d %s %lld %s %lld %lld %s\n", (int)getpid(), kind, asked, outcome,
                           waited, (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000,
                           detail != NULL && detail[0] != '\0' ? detail : "-");
    if (n > 0) {
        REAL(write);
        real_write(fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
    errno = saved;
}

static long long capped(long long asked)
{
    return asked;
}

#else

static double speed(void)
{
    return 1.0;
}

static struct {
    volatile int on;
    long long capMs;
    volatile int count;
    struct wait_record records[WAIT_RECORD_MAX];
} g;

static int recording(void)
{
    return g.on;
}

static void emit(const char* kind, long long asked, const char* outcome, long long waited, const char* detail)
{
    (void)detail;
    if (!g.on || strcmp(outcome, "begun") == 0)
        return;
    const int i = __atomic_fetch_add(&g.count, 1, __ATOMIC_SEQ_CST);
    if (i >= WAIT_RECORD_MAX)
        return;
    struct wait_record* r = &g.records[i];
    snprintf(r->kind, sizeof r->kind, "%s", kind);
    snprintf(r->outcome, sizeof r->outcome, "%s", outcome);
    r->askedMs = asked;
    r->waitedMs = waited;
}

// The longest sleep passed on while recording: a sleep that asks for far more
// than a test means to wait is recorded as asked and ends early.
static long long capped(long long asked)
{
    return g.on && g.capMs > 0 && (asked < 0 || asked > g.capMs) ? g.capMs : asked;
}

void wait_record_start(long long capMs)
{
    g.on = 0;
    g.count = 0;
    g.capMs = capMs;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    g.on = 1;
}

int wait_record_take(struct wait_record* out, int max)
{
    g.on = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    const int n = g.count < WAIT_RECORD_MAX ? g.count : WAIT_RECORD_MAX;
    const int taken = n < max ? n : max;
    memcpy(out, g.records, (size_t)taken * sizeof *out);
    return taken;
}

#endif

// ---- sleeps --------------------------------------------------------------------------------------------------

static void sleptFor(long long asked, int rc, int error, long long began)
{
    const long long waited = (monotonicUs() - began) / 1000;
    emit("sleep", asked, rc == 0 ? "full" : error == EINTR ? "cut" : "ended", waited, NULL);
}

static struct timespec spanOf(long long ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    return t;
}

int nanosleep(const struct timespec* request, struct timespec* remain)
{
    REAL(nanosleep);
    if (!recording() || request == NULL)
        return real_nanosleep(request, remain);
    const long long asked = spanMs(request);
    const long long cap = capped(asked);
    const struct timespec shorter = spanOf(cap);
    const long long began = monotonicUs();
    const int rc = real_nanosleep(cap != asked ? &shorter : request, remain);
    sleptFor(asked, rc, errno, began);
    return rc;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain)
{
    REAL(clock_nanosleep);
    if (!recording() || request == NULL)
        return real_clock_nanosleep(clock, flags, request, remain);
    long long asked = spanMs(request);
    if (flags & TIMER_ABSTIME) {
        struct timespec now;
        clock_gettime(clock, &now);
        asked = ((long long)request->tv_sec - now.tv_sec) * 1000 + (request->tv_nsec - now.tv_nsec) / 1000000;
        if (asked < 0)
            asked = 0;
    }
    const long long began = monotonicUs();
    const int rc = real_clock_nanosleep(clock, flags, request, remain);
    sleptFor(asked, rc, rc, began);
    return rc;
}

int usleep(useconds_t us)
{
    REAL(usleep);
    if (!recording())
        return real_usleep(us);
    const long long asked = ((long long)us + 999) / 1000;
    const long long cap = capped(asked);
    const long long began = monotonicUs();
    const int rc = real_usleep(cap != asked ? (useconds_t)(cap * 1000) : us);
    sleptFor(asked, rc, errno, began);
    return rc;
}

unsigned int sleep(unsigned int seconds)
{
    REAL(sleep);
    if (!recording())
        return real_sleep(seconds);
    const long long asked = (long long)seconds * 1000;
    const long long cap = capped(asked);
    const long long began = monotonicUs();
    const unsigned int left = real_sleep(cap != asked ? (unsigned int)((cap + 999) / 1000) : seconds);
    sleptFor(asked, left == 0 ? 0 : -1, EINTR, began);
    return left;
}

// ---- polls ---------------------------------------------------------------------------------------------------

// What a poll watches: "pipes" when every descriptor is a pipe (a child's
// output), "sockets" when one is a socket, else "files".
static const char* watched(const struct pollfd* fds, nfds_t count)
{
    int pipes = 0;
    for (nfds_t i = 0; i < count; ++i) {
        struct stat st;
        if (fds[i].fd < 0 || fstat(fds[i].fd, &st) != 0)
            continue;
        if (S_ISSOCK(st.st_mode))
            return "sockets";
        pipes += S_ISFIFO(st.st_mode);
    }
    return pipes > 0 ? "pipes" : "files";
}

static void polled(long long asked, int rc, int error, long long began, const char* what)
{
    if (asked == 0)
        return;
    const long long waited = (monotonicUs() - began) / 1000;
    const char* outcome = rc == 0 ? "full" : rc < 0 && error == EINTR ? "cut" : "ended";
    emit("poll", asked, asked < 0 && rc == 0 ? "ended" : outcome, waited, what);
}

int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    REAL(poll);
    if (!recording() || timeout == 0)
        return real_poll(fds, count, timeout);
    const long long asked = timeout < 0 ? -1 : timeout;
    const char* what = watched(fds, count);
    if (asked < 0)
        emit("poll", -1, "begun", 0, what);
    const long long began = monotonicUs();
    const int rc = real_poll(fds, count, timeout);
    polled(asked, rc, errno, began, what);
    return rc;
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    REAL(ppoll);
    const long long asked = spanMs(timeout);
    if (!recording() || asked == 0)
        return real_ppoll(fds, count, timeout, mask);
    const char* what = watched(fds, count);
    if (asked < 0)
        emit("poll", -1, "begun", 0, what);
    const long long began = monotonicUs();
    const int rc = real_ppoll(fds, count, timeout, mask);
    polled(asked, rc, errno, began, what);
    return rc;
}

int select(int count, fd_set* reads, fd_set* writes, fd_set* errors, struct timeval* timeout)
{
    REAL(select);
    const long long asked =
        timeout == NULL ? -1 : (long long)timeout->tv_sec * 1000 + ((long long)timeout->tv_usec + 999) / 1000;
    if (!recording() || asked == 0)
        return real_select(count, reads, writes, errors, timeout);
    if (asked < 0)
        emit("poll", -1, "begun", 0, NULL);
    const long long began = monotonicUs();
    const int rc = real_select(count, reads, writes, errors, timeout);
    polled(asked, rc, errno, began, NULL);
    return rc;
}

// ---- sockets and locks ---------------------------------------------------------------------------------------

static int blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_NONBLOCK);
}

static int isSocket(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// The receive time-out of a blocking socket in ms (-1: none), or 0 when a
// receive there does not wait.
static long long receiveWait(int fd, int flags)
{
    if ((flags & MSG_DONTWAIT) || !blocking(fd) || !isSocket(fd))
        return 0;
    struct timeval tv;
    socklen_t length = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length) != 0)
        return 0;
    const long long us = (long long)tv.tv_sec * 1000000 + tv.tv_usec;
    return us == 0 ? -1 : (long long)((double)us * speed() / 1000.0 + 0.5);
}

static void received(long long asked, ssize_t rc, int error, long long began)
{
    const long long waited = (monotonicUs() - began) / 1000;
    const int ranOut = rc < 0 && (error == EAGAIN || error == EWOULDBLOCK);
    emit("recv", asked, ranOut && asked > 0 ? "full" : rc < 0 && error == EINTR ? "cut" : "ended", waited, NULL);
}

#define RECEIVE(call)                                                                                                \
    const long long asked = recording() ? receiveWait(fd, flags) : 0;                                                \
    if (asked == 0)                                                                                                  \
        return call;                                                                                                 \
    if (asked < 0)                                                                                                   \
        emit("recv", -1, "begun", 0, NULL);                                                                          \
    const long long began = monotonicUs();                                                                           \
    const ssize_t rc = call;                                                                                         \
    received(asked, rc, errno, began);                                                                               \
    return rc

ssize_t recv(int fd, void* buffer, size_t length, int flags)
{
    REAL(recv);
    RECEIVE(real_recv(fd, buffer, length, flags));
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength)
{
    REAL(recvfrom);
    RECEIVE(real_recvfrom(fd, buffer, length, flags, from, fromLength));
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags)
{
    REAL(recvmsg);
    RECEIVE(real_recvmsg(fd, message, flags));
}

int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    REAL(connect);
    if (!recording() || !blocking(fd))
        return real_connect(fd, address, length);
    emit("connect", -1, "begun", 0, NULL);
    const long long began = monotonicUs();
    const int rc = real_connect(fd, address, length);
    const int error = errno;
    emit("connect", -1, rc != 0 && error == EINTR ? "cut" : "ended", (monotonicUs() - began) / 1000, NULL);
    errno = error;
    return rc;
}

int flock(int fd, int operation)
{
    REAL(flock);
    if (!recording() || (operation & LOCK_NB) || (operation & LOCK_UN))
        return real_flock(fd, operation);
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    emit("flock", -1, "begun", 0, path);
    const long long began = monotonicUs();
    const int rc = real_flock(fd, operation);
    const int error = errno;
    emit("flock", -1, rc != 0 && error == EINTR ? "cut" : "ended", (monotonicUs() - began) / 1000, path);
    errno = error;
    return rc;
}

// The device access layer: probing, opening and closing channel devices, sending and receiving.
#include "KwoCi.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::atomic<int32_t> g_initCount{0};
int g_deviceCount = 0;
bool g_pollTested = false;
bool g_driverHasPoll = false;

constexpr char kMarker[4] = {'M', 'o', 'x', '!'};

void formatDevicePath(char (&path)[64], int number)
{
    snprintf(path, sizeof path, KWOCI_DEVICE_PATH, number);
}

bool isValid(const KWOCI_HANDLE* handle)
{
    return handle != nullptr && memcmp(handle->marker, kMarker, sizeof kMarker) == 0;
}

void sleepOneMs()
{
    usleep(1000);
}

int probeDevices()
{
    int n = 0;
    for (; n < KWOCI_MAX_DEVICES; ++n) {
        char path[64];
        formatDevicePath(path, n);
        struct stat st;
        if (stat(path, &st) != 0)
            break;
    }
    return n;
}

// The stand-in for the driver serves each device as a packet socket. Its first
// datagram on a new connection is the open verdict: "OPEN", "BUSY" (another opener
// holds the device) or "DENY" (access denied). While a device is open, a request
// the device refuses as busy is answered with a "BUSY" datagram in place of its
// reply: the write before it failed as busy, as a driver's write does.
constexpr char kVerdictOpen[4] = {'O', 'P', 'E', 'N'};
constexpr char kVerdictBusy[4] = {'B', 'U', 'S', 'Y'};
constexpr char kVerdictDeny[4] = {'D', 'E', 'N', 'Y'};

// A driver's device opens whether or not the processor behind it answers, and a
// stopped processor shows only as replies that never come. The stand-in's socket
// stands for that too: a served device gives its verdict at once; one that gives
// none within this wait (a stand-in that stopped) is taken as open, its verdict
// still due, and one whose socket takes no connection (nothing listens, or the
// queue is full) is open on a socket that never answers.
// The wait is the socket's own receive time-out, as a reply's is, not poll()'s: a
// preloaded clock that runs fast (faketime) shortens poll()'s time-outs, to
// nothing at a thousand times the speed, and a device held elsewhere would then
// open with its refusal still to come.
constexpr int kVerdictWaitMs = 500;

enum class Connected { Granted, VerdictDue, NotServed, Failed };

// Connects to a device's socket: its descriptor in *fd, blocking and with the
// verdict wait as its receive time-out, when the open is granted or its verdict
// is due; errno set when it failed.
Connected connectSocket(const char* path, int* fd)
{
    // Not blocking while connecting: a stand-in that stopped taking connections
    // must not hold the open once its queue is full.
    *fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*fd < 0)
        return Connected::Failed;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    int err = 0;
    if (connect(*fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        close(*fd);
        *fd = -1;
        errno = err;
        return err == ECONNREFUSED || err == EAGAIN ? Connected::NotServed : Connected::Failed;
    }
    char verdict[8] = {};
    ssize_t n = -1;
    const struct timeval wait = {kVerdictWaitMs / 1000, (kVerdictWaitMs % 1000) * 1000};
    if (fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        err = errno;
        close(*fd);
        *fd = -1;
        errno = err;
        return Connected::Failed;
    }
    do {
        n = recv(*fd, verdict, sizeof verdict, 0);
    } while (n < 0 && errno == EINTR);
    const bool silent = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (silent || (n == 4 && memcmp(verdict, kVerdictOpen, 4) == 0))
        return silent ? Connected::VerdictDue : Connected::Granted;
    if (n == 4 && memcmp(verdict, kVerdictDeny, 4) == 0)
        err = EACCES;
    else if (n == 4 && memcmp(verdict, kVerdictBusy, 4) == 0)
        err = EBUSY;
    else
        err = EIO; // hung up before it said anything
    close(*fd);
    *fd = -1;
    errno = err;
    return Connected::Failed;
}

// Opens one device exclusively into the handle; false with errno set on failure.
bool openDevice(const char* path, KWOCI_HANDLE* h)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        h->fd = open(path, O_RDWR | O_EXCL | O_CLOEXEC);
        return h->fd >= 0;
    }
    int fd = -1;
    switch (connectSocket(path, &fd)) {
    case Connected::VerdictDue:
        h->verdictDue = 1;
        [[fallthrough]];
    case Connected::Granted:
        h->socketTimeoutMs = kVerdictWaitMs; // the receive time-out connectSocket set
        break;
    case Connected::NotServed: {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        fd = pair[0];
        h->silent = 1;
        h->silentPeer = pair[1];
        break;
    }
    case Connected::Failed:
        return false;
    }
    h->fd = fd;
    h->isSocket = 1;
    return true;
}

// One receive with the time-out given to the socket itself (set only when it
// changes), so that waiting and reading take a single system call.
ssize_t receiveFromSocket(KWOCI_HANDLE* handle, void* buffer, size_t capacity, int32_t ms)
{
    if (ms <= 0)
        return recv(handle->fd, buffer, capacity, MSG_DONTWAIT);
    if (handle->socketTimeoutMs != ms) {
        struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
        if (setsockopt(handle->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return -1;
        handle->socketTimeoutMs = ms;
    }
    ssize_t n;
    do {
        n = recv(handle->fd, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A receive from the stand-in's socket: its device status, the byte count in *count.
int receiveFromStandIn(KWOCI_HANDLE* handle, void* buffer, size_t capacity, int32_t ms, size_t* count)
{
    for (;;) {
        const ssize_t n = receiveFromSocket(handle, buffer, capacity, ms);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? KWOCI_TIMED_OUT : KWOCI_IO_ERROR;
        const bool verdictSized = n == 4;
        if (handle->verdictDue) {
            // A late grant comes before the replies; a late refusal means the
            // device was never this handle's and the requests went nowhere.
            if (verdictSized && memcmp(buffer, kVerdictOpen, 4) == 0) {
                handle->verdictDue = 0;
                continue;
            }
            return KWOCI_IO_ERROR;
        }
        if (verdictSized && memcmp(buffer, kVerdictBusy, sizeof kVerdictBusy) == 0)
            return KWOCI_BUSY; // the request before it was not taken
        *count = static_cast<size_t>(n);
        return KWOCI_OK;
    }
}

} // namespace

int KwoCiDeviceCount()
{
    return g_deviceCount;
}

int KwoCiInitialize(void*)
{
    if (g_initCount.fetch_add(1) + 1 == 1) {
        g_deviceCount = probeDevices();
        if (g_deviceCount > 0) {
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            srand(static_cast<unsigned>(tv.tv_usec));
        }
    }
    return g_deviceCount != 0 ? KWOCI_OK : KWOCI_NO_DEVICE;
}

void KwoCiTerminate()
{
    int32_t now = g_initCount.fetch_sub(1) - 1;
    if (now < 0) {
        g_initCount.fetch_add(1);
        return;
    }
    if (now == 0) {
        g_deviceCount = 0;
        g_pollTested = false;
        g_driverHasPoll = false;
    }
}

int KwoCiCreate(void*, KWOCI_HANDLE** handle, uint64_t sendCount, uint64_t sendSize,
                uint64_t recvCount, uint64_t recvSize, uint32_t priority)
{
    if (handle == nullptr)
        return KWOCI_INVALID;
    *handle = nullptr;
    const int count = g_deviceCount;
    if (count == 0)
        return KWOCI_NO_DEVICE;

    auto* h = static_cast<KWOCI_HANDLE*>(calloc(1, sizeof(KWOCI_HANDLE)));
    if (h == nullptr)
        return KWOCI_NO_MEMORY;
    h->sendBufferCount = sendCount;
    h->sendBufferSize = sendSize;
    h->recvBufferCount = recvCount;
    h->recvBufferSize = recvSize;
    h->priority = priority;
    h->fd = -1;

    int number = static_cast<int>(count * (static_cast<double>(rand()) / 2147483648.0));
    if (number >= count)
        number = count - 1;
    for (int tries = 0; tries < count; ++tries, number = (number + 1) % count) {
        char path[64];
        formatDevicePath(path, number);
        if (openDevice(path, h))
            break;
        if (errno == EACCES) {
            free(h);
            return KWOCI_ACCESS_DENIED;
        }
    }
    if (h->fd < 0) {
        free(h);
        return KWOCI_NO_FREE_DEVICE;
    }

    // Only a driver's receive asks whether it polls; sockets receive on their own.
    if (!h->isSocket && !g_pollTested) {
        g_pollTested = true;
        struct pollfd p = {h->fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 0)
            g_driverHasPoll = true;
    }
    sleepOneMs();
    h->channelNumber = number;
    memcpy(h->marker, kMarker, sizeof kMarker);
    *handle = h;
    return KWOCI_OK;
}

int KwoCiOpen(void*, KWOCI_HANDLE** handle)
{
    if (handle != nullptr)
        *handle = nullptr;
    return KWOCI_NOT_IMPLEMENTED;
}

int KwoCiClose(KWOCI_HANDLE* handle)
{
    if (!isValid(handle))
        return KWOCI_INVALID;
    if (handle->fd > 2) {
        close(handle->fd);
        if (handle->silent)
            close(handle->silentPeer);
        sleepOneMs();
    }
    memset(handle->marker, 0, sizeof handle->marker);
    free(handle);
    return KWOCI_OK;
}

size_t KwoCiSend(KWOCI_HANDLE* handle, const void* buffer, size_t length, int* status)
{
    int dummy;
    int& st = status != nullptr ? *status : dummy;
    if (!isValid(handle) || buffer == nullptr || length < 8 || length > 4096) {
        st = KWOCI_INVALID;
        return 0;
    }
    ssize_t n;
    if (handle->silent) {
        n = static_cast<ssize_t>(length); // taken, and never answered
    } else if (handle->isSocket) {
        // A peer that went away must give an error, not SIGPIPE; a stand-in that
        // has not taken the open yet must not hold the write once its queue is full.
        n = send(handle->fd, buffer, length, MSG_NOSIGNAL | (handle->verdictDue ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EAGAIN)
            errno = EBUSY;
    } else {
        n = write(handle->fd, buffer, length);
    }
    if (n < 0) {
        st = errno == EBUSY ? KWOCI_BUSY : KWOCI_IO_ERROR;
        return 0;
    }
    st = KWOCI_OK;
    return static_cast<size_t>(n);
}

size_t KwoCiRecv(KWOCI_HANDLE* handle, void* buffer, size_t capacity, int* status,
                 const KWOCI_TIMEOUT* timeout)
{
    int dummy;
    int& st = status != nullptr ? *status : dummy;
    if (!isValid(handle) || buffer == nullptr) {
        st = KWOCI_INVALID;
        return 0;
    }
    const int32_t ms = timeout != nullptr ? timeout->milliseconds : 0;
    ssize_t n;
    if (handle->isSocket) {
        size_t count = 0;
        st = receiveFromStandIn(handle, buffer, capacity, ms, &count);
        return count;
    } else if (g_driverHasPoll) {
        struct pollfd p = {handle->fd, POLLIN, 0};
        if (poll(&p, 1, ms) == 0) {
            st = KWOCI_TIMED_OUT;
            return 0;
        }
        n = read(handle->fd, buffer, capacity);
        if (n < 0) {
            st = errno == EAGAIN ? KWOCI_TIMED_OUT : KWOCI_IO_ERROR;
            return 0;
        }
    } else {
        const int attempts = ms <= 0 ? 1 : ms / 2000 + 1;
        n = -1;
        for (int i = 0; i < attempts; ++i) {
            n = read(handle->fd, buffer, capacity);
            if (n >= 0 || errno != EAGAIN)
                break;
        }
        if (n < 0) {
            st = errno == EAGAIN ? KWOCI_TIMED_OUT : KWOCI_IO_ERROR;
            return 0;
        }
    }
    st = KWOCI_OK;
    return static_cast<size_t>(n);
}

int KwoCiGetChannelNumber(KWOCI_HANDLE* handle, int* status)
{
    if (!isValid(handle)) {
        if (status != nullptr)
            *status = KWOCI_INVALID;
        return -1;
    }
    if (status != nullptr)
        *status = KWOCI_OK;
    return handle->channelNumber;
}

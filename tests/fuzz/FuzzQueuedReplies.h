#ifndef FUZZQUEUEDREPLIES_H
#define FUZZQUEUEDREPLIES_H

#include "Dwex.h"
#include "DwexClock.h"
#include "KwoCi.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Fuzz input read as replies a channel device holds queued: each a 16-bit length
// and that many bytes (at most 4096), waiting in a packet socket pair whose host
// end a channel record takes as its device.
namespace FuzzQueuedReplies {

// Every look at the clock moves it a second on, so a receive with nothing left
// to read ends after its first round instead of spinning for its budget.
inline int64_t jumpingNow()
{
    static std::atomic<int64_t> now{0};
    return now += 1000;
}

inline void noSleep(int64_t) {}

// Starts the channel module once per process, on the jumping clock.
inline void startModule()
{
    static bool started = false;
    if (!started) {
        DwexInitialize(nullptr);
        DwexClock::setHooks(jumpingNow, noSleep);
        started = true;
    }
}

inline std::vector<std::vector<uint8_t>> split(const uint8_t* data, size_t size, size_t at, size_t most)
{
    std::vector<std::vector<uint8_t>> replies;
    while (at + 2 <= size && replies.size() < most) {
        size_t n = data[at] | data[at + 1] << 8;
        at += 2;
        n = n > size - at ? size - at : n;
        n = n > 4096 ? 4096 : n;
        replies.emplace_back(data + at, data + at + n);
        at += n;
    }
    return replies;
}

// The replies queued on a socket pair; attach() hands the host end to a channel,
// whose close then closes it.
class Device
{
public:
    explicit Device(const std::vector<std::vector<uint8_t>>& replies)
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_fds) != 0) {
            m_fds[0] = m_fds[1] = -1;
            return;
        }
        fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
        for (const auto& r : replies)
            if (!r.empty())
                send(m_fds[1], r.data(), r.size(), 0);
    }
    ~Device()
    {
        if (m_fds[0] >= 0)
            close(m_fds[0]);
        if (m_fds[1] >= 0)
            close(m_fds[1]);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool ok() const { return m_fds[1] >= 0; }

    void attach(DWEX_CHANNEL* channel)
    {
        auto* h = static_cast<KWOCI_HANDLE*>(calloc(1, sizeof(KWOCI_HANDLE)));
        memcpy(h->marker, "Mox!", 4);
        h->fd = m_fds[0];
        h->isSocket = 1;
        m_fds[0] = -1;
        channel->device = h;
        channel->channelNumber = 0;
    }

private:
    int m_fds[2];
};

} // namespace FuzzQueuedReplies

#endif

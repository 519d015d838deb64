// Arbitrary bytes as replies to a keyed channel: the exchange's receive path
// (sequence matching, channel errors, length checks) and the unprotect step
// must never crash or read outside a buffer.
#include "ChannelTestKeys.h"
#include "Dwex.h"
#include "DwexClock.h"
#include "DwexSec.h"
#include "KwoCi.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const uint8_t kKey[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                          0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                          0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};
const uint8_t kSendIv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
const uint8_t kRecvIv[12] = {9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
constexpr uint16_t kSequence = 0x1234;

std::atomic<int64_t> g_now{0};

// Every look at the clock moves it a second on, so a receive loop with nothing
// to read ends after its first round instead of spinning for its budget.
int64_t jumpingNow()
{
    return g_now += 1000;
}

void noSleep(int64_t) {}

KWOCI_HANDLE* socketDevice(int fd)
{
    auto* h = static_cast<KWOCI_HANDLE*>(calloc(1, sizeof(KWOCI_HANDLE)));
    memcpy(h->marker, "Mox!", 4);
    h->fd = fd;
    h->isSocket = 1;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        DwexInitialize(nullptr);
        DwexClock::setHooks(jumpingNow, noSleep);
        started = true;
    }
    if (size < 1)
        return 0;
    // First byte: reply capacity choice; then datagrams, each a 16-bit length and bytes.
    static const uint32_t capacities[4] = {8, 24, 100, 4096};
    const uint32_t capacity = capacities[data[0] & 3];
    size_t at = 1;
    std::vector<std::vector<uint8_t>> replies;
    while (at + 2 <= size && replies.size() < 4) {
        size_t n = data[at] | data[at + 1] << 8;
        at += 2;
        n = n > size - at ? size - at : n;
        n = n > 4096 ? 4096 : n;
        replies.emplace_back(data + at, data + at + n);
        at += n;
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (const auto& r : replies)
        if (!r.empty())
            send(fds[1], r.data(), r.size(), 0);

    DWEX_CHANNEL* ch = nullptr;
    if (DwexCreate(&ch) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    KeyChannelForTest(ch, kKey, kSendIv, kRecvIv);
    ch->device = socketDevice(fds[0]);
    ch->channelNumber = 0;
    DwexSetRecvTimeout(ch, 1);

    alignas(8) uint8_t request[64] = {};
    auto* req = reinterpret_cast<DWEX::PACKET*>(request);
    req->SetHeader(sizeof request, kSequence, 0x011C, 0, 0);
    std::vector<uint8_t> reply(capacity);
    DwexPacketExchange(ch, req, reinterpret_cast<DWEX::PACKET*>(reply.data()), capacity);

    DwexClose(ch); // closes fds[0]
    close(fds[1]);
    return 0;
}

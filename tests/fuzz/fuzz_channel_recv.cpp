// Arbitrary bytes as replies to a keyed channel: the exchange's receive path
// (sequence matching, channel errors, length checks) and the unprotect step
// must never crash or read outside a buffer.
#include "ChannelTestKeys.h"
#include "Dwex.h"
#include "DwexSec.h"
#include "FuzzQueuedReplies.h"

#include <vector>

namespace {

const uint8_t kKey[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                          0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                          0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};
const uint8_t kSendIv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
const uint8_t kRecvIv[12] = {9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
constexpr uint16_t kSequence = 0x1234;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQueuedReplies::startModule();
    if (size < 1)
        return 0;
    // First byte: reply capacity choice; then the replies.
    static const uint32_t capacities[4] = {8, 24, 100, 4096};
    const uint32_t capacity = capacities[data[0] & 3];
    FuzzQueuedReplies::Device device(FuzzQueuedReplies::split(data, size, 1, 4));
    if (!device.ok())
        return 0;

    DWEX_CHANNEL* ch = nullptr;
    if (DwexCreate(&ch) != 0)
        return 0;
    KeyChannelForTest(ch, kKey, kSendIv, kRecvIv);
    device.attach(ch);
    DwexSetRecvTimeout(ch, 1);

    alignas(8) uint8_t request[64] = {};
    auto* req = reinterpret_cast<DWEX::PACKET*>(request);
    req->SetHeader(sizeof request, kSequence, 0x011C, 0, 0);
    std::vector<uint8_t> reply(capacity);
    DwexPacketExchange(ch, req, reinterpret_cast<DWEX::PACKET*>(reply.data()), capacity);

    DwexClose(ch);
    return 0;
}

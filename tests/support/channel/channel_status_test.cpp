/*
 * Checks the rules of the channel stack that hold before any device is opened: status translation,
 * handle and argument checks, sequence numbers, packet layout and ownership. The start counts and
 * the sequence counter are shared by the whole process, so tests can affect each other. A test
 * that starts a module therefore stops it again before it ends. The full sequence test also needs
 * a counter from which no number has been drawn.
 */
#include "Dwex.h"
#include "DwexChannel.h"
#include "KwoCi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

// The expected numbers are Linux errno values: status 31 gives 95 (EOPNOTSUPP) and status 34 gives
// 110 (ETIMEDOUT). The null channel shows that a translation needs no record to mark.
TEST(DeviceStatusTable, EveryStatusTranslatesToItsErrno)
{
    // Index = device status; statuses from 42 on take the entry of 41.
    const int expected[42] = {0,  19, 19, 12, 5,  22, 22, 12, 12, 12, 12, 22, 2,  2,
                              12, 12, 12, 12, 12, 5,  16, 11, 5,  5,  13, 32, 5,  5,
                              5,  5,  5,  95, 5,  5,  110, 5, 32, 5,  32, 22, 5,  5};
    for (int status = 0; status < 42; ++status)
        EXPECT_EQ(CiStatusToSystemErrorCode(nullptr, status), expected[status]) << "status " << status;
    for (int status : {42, 45, 1000})
        EXPECT_EQ(CiStatusToSystemErrorCode(nullptr, status), EIO) << "status " << status;
}

TEST(DeviceStatusTable, DeviceFaultsMarkTheChannelForReset)
{
    DWEX_CHANNEL record = {};
    for (int status = 0; status < 42; ++status) {
        // Cleared for each status, as a mark left by an earlier one would hide a missing or wrong
        // mark.
        record.needsReset = 0;
        CiStatusToSystemErrorCode(&record, status);
        // These four are exactly the statuses that the table above translates to 16 (EBUSY, status
        // 20) or 32 (EPIPE, statuses 25, 36 and 38).
        const bool marks = status == 20 || status == 25 || status == 36 || status == 38;
        EXPECT_EQ(record.needsReset != 0, marks) << "status " << status;
    }
}

TEST(DeviceLayer, InvalidHandlesAreRefused)
{
    int status = -1;
    EXPECT_EQ(KwoCiClose(nullptr), KWOCI_INVALID);
    // A handle that did not come from KwoCiOpen: all zero but for a descriptor of -1.
    KWOCI_HANDLE foreign = {};
    foreign.fd = -1;
    EXPECT_EQ(KwoCiClose(&foreign), KWOCI_INVALID);
    uint8_t buf[16] = {};
    EXPECT_EQ(KwoCiSend(&foreign, buf, sizeof buf, &status), 0u);
    EXPECT_EQ(status, KWOCI_INVALID);
    EXPECT_EQ(KwoCiRecv(&foreign, buf, sizeof buf, &status, nullptr), 0u);
    EXPECT_EQ(status, KWOCI_INVALID);
    EXPECT_EQ(KwoCiGetChannelNumber(&foreign, &status), -1);
    EXPECT_EQ(status, KWOCI_INVALID);
    // Starts non-null, so the null found afterwards shows that a failed open clears the caller's
    // pointer.
    KWOCI_HANDLE* handle = reinterpret_cast<KWOCI_HANDLE*>(&foreign);
    EXPECT_EQ(KwoCiOpen(nullptr, &handle), KWOCI_NOT_IMPLEMENTED);
    EXPECT_EQ(handle, nullptr);
}

TEST(DeviceLayer, TerminateWithoutInitialiseKeepsTheCountAtZero)
{
    KwoCiTerminate();
    KwoCiTerminate();
    // One start must be undone by exactly one stop: a count pushed below zero
    // would leave the module started here.
    KwoCiInitialize(nullptr);
    KwoCiTerminate();
    EXPECT_EQ(KwoCiDeviceCount(), 0);
}

TEST(SequenceNumbers, SkipZeroAndFfffAndWrap)
{
    std::vector<uint16_t> seen;
    // Makes 65536 draws. The 65534 usable numbers 1 to 0xFFFE fill indexes 0 to 0xFFFD, then the
    // last two draws wrap round to 1 and 2.
    for (int i = 0; i < 0xFFFE + 2; ++i)
        seen.push_back(DwexNextSequenceNumber());
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[0xFFFD], 0xFFFE);
    EXPECT_EQ(seen[0xFFFE], 1);
    EXPECT_EQ(seen[0xFFFF], 2);
    for (uint16_t s : seen)
        ASSERT_TRUE(s != 0 && s != 0xFFFF);
}

TEST(SequenceNumbers, ChannelStampsTheNextNumber)
{
    alignas(8) uint8_t raw[8] = {};
    auto* packet = reinterpret_cast<DWEX::PACKET*>(raw);
    DWEX::Channel::UpdateSequenceNumber(packet);
    const uint16_t first = packet->Sequence;
    DWEX::Channel::UpdateSequenceNumber(packet);
    // The plain increment holds as long as the first stamp is not 0xFFFE, after which the counter
    // wraps to 1.
    EXPECT_EQ(packet->Sequence, static_cast<uint16_t>(first + 1));
}

TEST(Packet, HeaderIsLittleEndianAndClearPayloadStopsAtLength)
{
    alignas(8) uint8_t raw[16];
    // The filler makes any byte that is not written recognisable.
    memset(raw, 0xAA, sizeof raw);
    auto* packet = reinterpret_cast<DWEX::PACKET*>(raw);
    // Length 12 counts the 8 header bytes, which leaves 4 bytes of payload: 8 to 11 are cleared
    // and 12 to 15 keep the filler.
    packet->SetHeader(12, 0x1234, 0x0FFF, 0x11, 0x01);
    const uint8_t header[8] = {12, 0, 0x34, 0x12, 0xFF, 0x0F, 0x11, 0x01};
    EXPECT_EQ(memcmp(raw, header, 8), 0);
    packet->ClearPayload();
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(raw[i], 0) << i;
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(raw[i], 0xAA) << i;
    // A length below the header size leaves no payload. Taking 8 from 0 must not turn into a huge
    // unsigned count, so byte 8 keeps its filler.
    packet->Length = 0;
    memset(raw + 8, 0xAA, 8);
    packet->ClearPayload();
    EXPECT_EQ(raw[8], 0xAA);
}

TEST(ChannelModule, CallsOutsideStartAnswerEilseq)
{
    // A non-null dummy that is never dereferenced; DwexCreate has to null it even when it refuses.
    DWEX_CHANNEL* channel = reinterpret_cast<DWEX_CHANNEL*>(1);
    EXPECT_EQ(DwexCreate(&channel), EILSEQ);
    EXPECT_EQ(channel, nullptr);
    int32_t ms = 0;
    EXPECT_EQ(DwexGetDefaultRecvTimeout(&ms), EILSEQ);

    DwexInitialize(nullptr);
    EXPECT_EQ(DwexGetDefaultRecvTimeout(&ms), 0);
    EXPECT_EQ(ms, 15000);
    DwexTerminate();
    DwexTerminate(); // below zero is restored, not counted
    EXPECT_EQ(DwexGetDefaultRecvTimeout(&ms), EILSEQ);
    // One start is enough to make the module usable again, which shows that the surplus stop left
    // no debt.
    DwexInitialize(nullptr);
    EXPECT_EQ(DwexGetDefaultRecvTimeout(&ms), 0);
    DwexTerminate();
}

TEST(ChannelModule, ArgumentChecks)
{
    DwexInitialize(nullptr);
    EXPECT_EQ(DwexCreate(nullptr), EINVAL);
    DWEX_CHANNEL* channel = nullptr;
    ASSERT_EQ(DwexCreateSpecial(&channel, 8), 0);
    alignas(8) uint8_t req[16] = {}, rep[16] = {};
    auto* request = reinterpret_cast<DWEX::PACKET*>(req);
    auto* reply = reinterpret_cast<DWEX::PACKET*>(rep);
    // The request itself is valid, so each refusal below comes from the one bad argument in its
    // call.
    request->SetHeader(16, 1, 0x0FFF, 0, 0);
    EXPECT_EQ(DwexPacketExchange(nullptr, request, reply, 16), EINVAL);
    EXPECT_EQ(DwexPacketExchange(channel, nullptr, reply, 16), EINVAL);
    EXPECT_EQ(DwexPacketExchange(channel, request, nullptr, 16), EINVAL);
    // Seven is one byte less than a packet header, the least a reply can be.
    EXPECT_EQ(DwexPacketExchange(channel, request, reply, 7), EINVAL);
    EXPECT_EQ(DwexPacketExchangeSpecifyTimeout(channel, request, reply, 16, -1), EINVAL);
    EXPECT_EQ(DwexSetRecvTimeout(channel, -1), EINVAL);
    // For a channel 0 is accepted and reads back as the default of 15000 ms, whereas the default
    // itself may not be set to 0.
    EXPECT_EQ(DwexSetRecvTimeout(channel, 0), 0);
    int32_t ms = 0;
    EXPECT_EQ(DwexGetRecvTimeout(channel, &ms), 0);
    EXPECT_EQ(ms, 15000);
    EXPECT_EQ(DwexSetDefaultRecvTimeout(0), EINVAL);
    EXPECT_EQ(DwexNeedsReset(channel), 1); // no device yet
    EXPECT_EQ(DwexClose(channel), 0);
    DwexTerminate();
}

TEST(ChannelHandle, CloseReportsOwnership)
{
    DwexInitialize(nullptr);
    {
        // The inner block destroys both channel objects before DwexTerminate runs.
        DWEX::Channel owner(8);
        ASSERT_EQ(owner.LastStatus(), 0);
        DWEX::Channel borrowed = DWEX::Channel::Borrow(owner.Handle());
        // A borrowed handle may not close the record, which stays with its owner.
        EXPECT_EQ(borrowed.Close(), EOPNOTSUPP);
        EXPECT_EQ(DwexNeedsReset(owner.Handle()), 1); // still a live record
        EXPECT_EQ(owner.Close(), 0);
        EXPECT_EQ(owner.Handle(), nullptr);
        // The first close nulled the handle, and closing again is a harmless success.
        EXPECT_EQ(owner.Close(), 0);
    }
    DwexTerminate();
}

} // namespace

/*
 * Checks how packets are protected between two channels that share a key and have mirrored IVs,
 * without any device. A test builds a plain packet, seals it on one channel and opens the
 * resulting bytes on the other, then looks at the plaintext, the return code and the packet
 * counters. Sealing adds 48 bytes, a 32-byte token and a 16-byte tag, and opening removes just the
 * tag. Both channels must have consumed the same number of protected packets for a tag to verify.
 */
#include "ChannelTestKeys.h"
#include "Dwex.h"
#include "DwexSec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The last four bytes are the packet counter, least significant byte first, so this IV starts at
// 0xFFFFFFFE and two packets are enough to reach the wrap to 0.
const uint8_t kIvA[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xFE, 0xFF, 0xFF, 0xFF};
const uint8_t kIvB[12] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0, 0, 0, 0};

// Reads through memcpy because the context is a plain byte array and the offset need not suit a
// direct 32-bit load.
uint32_t counterAt(const DWEX_CHANNEL* ch, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, ch->securityContext + offset, 4);
    return v;
}

// Two secured records keyed as the two ends of one channel: what a sends, b receives.
class Protection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DwexInitialize(nullptr);
        ASSERT_EQ(DwexCreate(&a), 0);
        ASSERT_EQ(DwexCreate(&b), 0);
        // No processor here, so its support is unknown and the records are secured.
        ASSERT_NE(a->securityContext, nullptr);
        // The two IVs change places between the calls: the one a sends with is the one b expects
        // to receive with.
        ASSERT_TRUE(KeyChannelForTest(a, kKey, kIvA, kIvB));
        ASSERT_TRUE(KeyChannelForTest(b, kKey, kIvB, kIvA));
        // Gives the token a recognizable value, so a test can find it behind the payload after
        // opening.
        memset(a->securityContext + DWEXSEC_CTX_TOKEN, 0x77, DWEXSEC_TOKEN_SIZE);
    }
    void TearDown() override
    {
        DwexClose(a);
        DwexClose(b);
        DwexTerminate();
    }

    // Fills the payload with a repeating pattern from byte 8 on and then writes the 8-byte header,
    // so length must be at least 8. The default command is one that gets protected.
    std::vector<uint8_t> packet(uint32_t length, uint16_t command = 0x011C, uint8_t service = 0)
    {
        std::vector<uint8_t> raw(length);
        for (uint32_t i = 8; i < length; ++i)
            raw[i] = static_cast<uint8_t>(i * 7);
        reinterpret_cast<DWEX::PACKET*>(raw.data())->SetHeader(static_cast<uint16_t>(length), 0x42, command, service, 0);
        return raw;
    }

    // Protects on a; the bytes as they would go on the wire.
    std::vector<uint8_t> seal(const std::vector<uint8_t>& raw)
    {
        uint8_t* out = nullptr;
        uint32_t outLength = 0;
        EXPECT_EQ(DwexSec_PrepareSendPacket(a, reinterpret_cast<const DWEX::PACKET*>(raw.data()),
                                            static_cast<uint32_t>(raw.size()), &out, &outLength),
                  0);
        return std::vector<uint8_t>(out, out + outLength);
    }

    int open(const std::vector<uint8_t>& wire, std::vector<uint8_t>& plain, uint32_t capacity = 4096)
    {
        plain.assign(capacity, 0);
        // Goes in as the room in plain and comes back as the number of bytes delivered, which is
        // why plain is resized only after success.
        uint32_t n = capacity;
        int rc = DwexSec_ProcessRecvPacket(b, wire.data(), static_cast<uint32_t>(wire.size()),
                                           reinterpret_cast<DWEX::PACKET*>(plain.data()), &n);
        if (rc == 0)
            plain.resize(n);
        return rc;
    }

    DWEX_CHANNEL* a = nullptr;
    DWEX_CHANNEL* b = nullptr;
};

TEST(PacketEligibility, ServiceAndExemptCommandsDecide)
{
    // The top bit of the command is ignored when looking for exempt ones: 0x8002 is treated like
    // 0x0002. A service of 0x11 exempts even 0x011C and 0x0078, which are protected under service
    // 0.
    struct Case {
        uint16_t command;
        uint8_t service;
        bool protectedPacket;
    } cases[] = {
        {0x0002, 0, false}, {0x8002, 0, false}, {0x0140, 0, false}, {0x8141, 0, false},
        {0x0FFF, 0, false}, {0x011C, 0x11, false}, {0x0078, 0x11, false}, {0x011C, 0, true},
        {0x0078, 0, true},  {0x0124, 0, true},    {0xFFFF, 0, true},    {0x0003, 0, true},
    };
    for (const Case& c : cases) {
        alignas(8) uint8_t raw[8] = {};
        reinterpret_cast<DWEX::PACKET*>(raw)->SetHeader(8, 1, c.command, c.service, 0);
        EXPECT_EQ(DwexSec_ShouldEncryptPacket(reinterpret_cast<DWEX::PACKET*>(raw)), c.protectedPacket)
            << std::hex << c.command << " service " << int(c.service);
    }
}

TEST_F(Protection, LargestPacketFillsTheBufferAndOneMoreIsRefused)
{
    // 4048 is the largest plain length, as 4048 + 32 + 16 = 4096.
    std::vector<uint8_t> wire = seal(packet(4048));
    ASSERT_EQ(wire.size(), 4096u);
    const auto* head = reinterpret_cast<const DWEX::PACKET*>(wire.data());
    EXPECT_EQ(head->Length, 4096);
    EXPECT_EQ(head->Flags & 1, 1);
    EXPECT_EQ(head->Command, 0x011C); // header stays in clear

    std::vector<uint8_t> plain;
    ASSERT_EQ(open(wire, plain), 0);
    ASSERT_EQ(plain.size(), 4080u); // payload and token, tag taken off
    std::vector<uint8_t> original = packet(4048);
    // The comparison starts behind the header, whose length and flags were changed by sealing.
    EXPECT_EQ(memcmp(plain.data() + 8, original.data() + 8, 4040), 0);
    for (size_t i = 4048; i < 4080; ++i)
        ASSERT_EQ(plain[i], 0x77) << "token byte " << i;

    std::vector<uint8_t> tooBig = packet(4049);
    uint8_t* out = nullptr;
    // Starts at a nonzero value so that the later check proves the refusal resets it.
    uint32_t outLength = 99;
    EXPECT_EQ(DwexSec_PrepareSendPacket(a, reinterpret_cast<const DWEX::PACKET*>(tooBig.data()), 4049, &out,
                                        &outLength),
              EINVAL);
    EXPECT_EQ(outLength, 0u);
}

TEST_F(Protection, CountersAdvanceByOnePerPacketAndWrap)
{
    EXPECT_EQ(counterAt(a, DWEXSEC_CTX_SEND_COUNTER), 0xFFFFFFFEu);
    std::vector<uint8_t> first = seal(packet(40));
    EXPECT_EQ(counterAt(a, DWEXSEC_CTX_SEND_COUNTER), 0xFFFFFFFFu);
    std::vector<uint8_t> second = seal(packet(40));
    EXPECT_EQ(counterAt(a, DWEXSEC_CTX_SEND_COUNTER), 0u);
    EXPECT_NE(first, second); // same plaintext, next IV

    std::vector<uint8_t> plain;
    EXPECT_EQ(open(first, plain), 0);
    EXPECT_EQ(open(second, plain), 0);
    EXPECT_EQ(counterAt(b, DWEXSEC_CTX_RECV_COUNTER), 0u);
}

TEST_F(Protection, AlteredTagIsRefusedAndTheNextPacketStillChecks)
{
    std::vector<uint8_t> first = seal(packet(100));
    std::vector<uint8_t> second = seal(packet(100));
    first.back() ^= 0x01;
    std::vector<uint8_t> plain;
    EXPECT_EQ(open(first, plain), EACCES);
    // The receive counter moves on although the tag failed. If it stayed, the second packet would
    // be checked with the first one's IV and be refused too.
    EXPECT_EQ(counterAt(b, DWEXSEC_CTX_RECV_COUNTER), 0xFFFFFFFFu);
    EXPECT_EQ(open(second, plain), 0);
}

TEST_F(Protection, MalformedProtectedPacketsAreRefused)
{
    std::vector<uint8_t> wire = seal(packet(100));
    std::vector<uint8_t> plain;

    std::vector<uint8_t> cut(wire.begin(), wire.end() - 1); // fewer bytes than the length field
    EXPECT_EQ(open(cut, plain), EPROTO);

    // A protected packet needs at least 8 + 16 = 24 bytes, so 23 is the longest length that must
    // fail here.
    for (uint16_t length : {0, 8, 23}) { // shorter than header and tag
        std::vector<uint8_t> tiny = wire;
        reinterpret_cast<DWEX::PACKET*>(tiny.data())->Length = length;
        EXPECT_EQ(open(tiny, plain), EPROTO) << length;
    }
    EXPECT_EQ(counterAt(b, DWEXSEC_CTX_RECV_COUNTER), 0xFFFFFFFEu); // none of them was checked
}

TEST_F(Protection, SmallCallerBufferGetsTheCutPlaintext)
{
    std::vector<uint8_t> wire = seal(packet(200)); // 248 on the wire, 232 in clear
    std::vector<uint8_t> plain;
    // A buffer that is too small is not an error: the call returns 0 and delivers the first 64 of
    // 232 bytes, header included.
    ASSERT_EQ(open(wire, plain, 64), 0);
    ASSERT_EQ(plain.size(), 64u);
    std::vector<uint8_t> original = packet(200);
    EXPECT_EQ(memcmp(plain.data() + 8, original.data() + 8, 56), 0);
}

TEST_F(Protection, ExemptPacketsPassAsReceived)
{
    std::vector<uint8_t> status = packet(100, 0x8002);
    std::vector<uint8_t> plain;
    // An exempt packet is copied without a tag check, so it matches from its first byte, is cut to
    // the 50 bytes of room, and leaves the receive counter where it was.
    ASSERT_EQ(open(status, plain, 50), 0);
    ASSERT_EQ(plain.size(), 50u);
    EXPECT_EQ(memcmp(plain.data(), status.data(), 50), 0);
    EXPECT_EQ(counterAt(b, DWEXSEC_CTX_RECV_COUNTER), 0xFFFFFFFEu);
}

} // namespace

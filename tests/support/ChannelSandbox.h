#ifndef CHANNELSANDBOX_H
#define CHANNELSANDBOX_H

#include "Dwex.h"
#include "DwexClock.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One datagram as moxsim recorded it.
struct WirePacket {
    std::string dir;
    int device = -1;
    int connection = -1;
    std::vector<uint8_t> bytes;

    uint16_t field16(size_t offset) const
    {
        return offset + 1 < bytes.size() ? static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8) : 0;
    }
    uint16_t length() const { return field16(0); }
    uint16_t sequence() const { return field16(2); }
    uint16_t command() const { return field16(4); }
    uint8_t flags() const { return bytes.size() > 7 ? bytes[7] : 0; }
};

// Base of the tests against the simulated processor: a control client, and the
// channel's clock made virtual for waits of a second or more (shorter pauses stay
// real so that the processor's side keeps pace).
class ChannelSandbox : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Applies a preset; extra fields (such as "state") go with it.
    void preset(const std::string& name, Json::Value extra = Json::Value(Json::objectValue));
    std::vector<WirePacket> traffic(int device = -1);
    // Commands of the requests the device received on its latest open, in order
    // (on every device when device < 0).
    std::vector<uint16_t> requestCommands(int device);
    void clearTraffic();

    // Starts the module and creates a channel of the purpose.
    DWEX_CHANNEL* openChannel(CHANNELPURPOSE purpose = 0);
    // Runs a request of the given command and size with the given reply capacity.
    int exchange(DWEX_CHANNEL* channel, uint16_t command, uint32_t length, uint32_t capacity,
                 int32_t timeoutMs = 0);

    static int64_t virtualMs();
    // The sleeps the channel asked its clock for since the test began, short and
    // long: what the channel waits of its own, which no load on the machine adds to.
    static int64_t askedSleepMs();

    MoxsimControl mox;
    std::vector<DWEX_CHANNEL*> channels;
};

#endif

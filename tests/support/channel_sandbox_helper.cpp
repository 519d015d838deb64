/*
 * Implements the fixture that runs channels against a resettable processor on a clock that can
 * jump. Set-up installs the clock hooks before any channel exists; tests then open channels,
 * exchange packets and read the recorded traffic back as decoded packets. Tear-down closes the
 * channels while the hooks are still in place and removes the hooks last.
 */
#include "ChannelSandbox.h"

#include <atomic>
#include <time.h>

namespace {

std::atomic<int64_t> g_offset{0};
std::atomic<int64_t> g_asked{0};

int64_t realNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t fakeNow()
{
    return realNow() + g_offset.load();
}

// Sleeps of a second or more only move the offset, so asking for 2500 ms returns at once with the
// clock 2500 ms on. Shorter ones really sleep; at most 999 ms keeps tv_nsec below the one second
// nanosleep accepts. Both kinds add to g_asked.
void fakeSleep(int64_t ms)
{
    if (ms > 0)
        g_asked += ms;
    if (ms >= 1000) {
        g_offset += ms;
        return;
    }
    struct timespec ts = {0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

void ChannelSandbox::SetUp()
{
    g_offset = 0;
    g_asked = 0;
    DwexClock::setHooks(fakeNow, fakeSleep);
    mox.require("reset");
    clearTraffic();
}

void ChannelSandbox::TearDown()
{
    for (DWEX_CHANNEL* ch : channels)
        DwexClose(ch);
    if (!channels.empty())
        DwexTerminate();
    DwexClock::setHooks(nullptr, nullptr);
}

void ChannelSandbox::preset(const std::string& name, Json::Value extra)
{
    extra["name"] = name;
    mox.require("preset", extra);
}

std::vector<WirePacket> ChannelSandbox::traffic(int device)
{
    std::vector<WirePacket> out;
    for (const Json::Value& e : mox.traffic(device)) {
        WirePacket p;
        p.dir = e["dir"].asString();
        p.device = e["device"].isInt() ? e["device"].asInt() : -1;
        p.connection = e["conn"].isInt() ? e["conn"].asInt() : -1;
        p.bytes = fromHex(e["hex"].asString());
        out.push_back(p);
    }
    return out;
}

std::vector<uint16_t> ChannelSandbox::requestCommands(int device)
{
    const std::vector<WirePacket> all = traffic(device);
    // For one device, only packets of its last recorded "open" count, so requests from earlier
    // connections drop out. With a negative device, or no open on record, latest stays -1 and
    // every "in" packet is taken.
    int latest = -1;
    for (const WirePacket& p : all)
        if (device >= 0 && p.dir == "open")
            latest = p.connection;
    std::vector<uint16_t> out;
    for (const WirePacket& p : all)
        if (p.dir == "in" && (latest < 0 || p.connection == latest))
            out.push_back(p.command());
    return out;
}

void ChannelSandbox::clearTraffic()
{
    mox.traffic(-1, true);
}

DWEX_CHANNEL* ChannelSandbox::openChannel(CHANNELPURPOSE purpose)
{
    if (channels.empty())
        DwexInitialize(nullptr);
    DWEX_CHANNEL* ch = nullptr;
    EXPECT_EQ(DwexCreateSpecial(&ch, purpose), 0);
    if (ch != nullptr)
        channels.push_back(ch);
    return ch;
}

int ChannelSandbox::exchange(DWEX_CHANNEL* channel, uint16_t command, uint32_t length, uint32_t capacity,
                             int32_t timeoutMs)
{
    // The header overwrites the front of the 0x5C filling, so length must at least cover it, and
    // must fit the 16-bit size field. The reply is dropped; callers get only the status.
    std::vector<uint8_t> request(length, 0x5C), reply(capacity, 0);
    auto* req = reinterpret_cast<DWEX::PACKET*>(request.data());
    req->SetHeader(static_cast<uint16_t>(length), 0, command, 0, 0);
    req->Sequence = DwexNextSequenceNumber();
    return DwexPacketExchangeSpecifyTimeout(channel, req, reinterpret_cast<DWEX::PACKET*>(reply.data()), capacity,
                                            timeoutMs);
}

int64_t ChannelSandbox::virtualMs()
{
    return fakeNow();
}

int64_t ChannelSandbox::askedSleepMs()
{
    return g_asked.load();
}

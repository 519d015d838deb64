#include "ChannelSandbox.h"
#include "DwexSec.h"
#include "WaitRecord.h"
#include "yxsrv_WaitReport.h"

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

constexpr uint16_t kStatus = 0x0002, kCredentialCheck = 0x0124, kBlob = 0x011C;

// Faults on a plain channel (older processor) and on a keyed one.
class ChannelFaults : public ChannelSandbox, public ::testing::WithParamInterface<const char*>
{
protected:
    bool keyed() const { return std::string(GetParam()) != "legacy"; }

    // A prepared purpose-0 channel; its device number in `device`.
    DWEX_CHANNEL* ready()
    {
        preset(GetParam());
        DWEX_CHANNEL* ch = openChannel(0);
        EXPECT_EQ(DwexPing(ch), 0);
        device = ch->channelNumber;
        clearTraffic();
        return ch;
    }

    Json::Value knob(const char* name, Json::Value value)
    {
        Json::Value args(Json::objectValue);
        args["name"] = name;
        args["value"] = value;
        return mox.require("knob", args);
    }

    void queue(Json::Value reply)
    {
        reply["raw"] = !keyed(); // a keyed channel's replies go out protected
        Json::Value args(Json::objectValue);
        args["device"] = device;
        args["replies"].append(reply);
        mox.require("queue", args);
    }

    int requestsSeen()
    {
        int n = 0;
        for (const WirePacket& p : traffic(device))
            n += p.dir == "in";
        return n;
    }

    int device = -1;
};

TEST_P(ChannelFaults, ForeignSequenceNumbersAreSkippedUpToTwice)
{
    DWEX_CHANNEL* ch = ready();
    knob("foreign_replies", 2);
    EXPECT_EQ(DwexPing(ch), 0);
    knob("foreign_replies", 3);
    EXPECT_EQ(DwexPing(ch), EPROTO);
    // The left-over real reply is stale now; the next exchange skips it.
    EXPECT_EQ(DwexPing(ch), 0);
}

TEST_P(ChannelFaults, ChannelErrorReplies)
{
    DWEX_CHANNEL* ch = ready();
    struct Case {
        Json::Value reply;
        int expected;
    };
    Json::Value denied(Json::objectValue), other(Json::objectValue), bare(Json::objectValue);
    denied["error"] = static_cast<Json::UInt>(0xFFFF0004u);
    other["error"] = 1;
    bare["command"] = 0xFFFF;
    for (const Case& c : {Case{denied, EACCES}, Case{other, ENOEXEC}, Case{bare, ENOEXEC}}) {
        queue(c.reply);
        EXPECT_EQ(exchange(ch, kStatus, 8, 100), c.expected) << c.reply.toStyledString();
    }
    EXPECT_EQ(DwexNeedsReset(ch), 0);
}

TEST_P(ChannelFaults, LengthFieldBeyondWhatArrived)
{
    DWEX_CHANNEL* ch = ready();
    knob("length_excess", 50);
    EXPECT_EQ(exchange(ch, kStatus, 8, 400), EPROTO);
    if (!keyed()) {
        // 200 claimed, 150 sent: too long for 100 bytes, incomplete for 256.
        Json::Value reply(Json::objectValue);
        reply["length"] = 200;
        reply["payload_hex"] = std::string(284, '0');
        queue(reply);
        EXPECT_EQ(exchange(ch, kStatus, 8, 100), ERANGE);
        queue(reply);
        EXPECT_EQ(exchange(ch, kStatus, 8, 256), EPROTO);
    }
    EXPECT_EQ(DwexPing(ch), 0);
}

// A reply whose length field claims no more than arrived: up to seven bytes it is
// refused however whole it looks; eight, a bare header, are a reply (an
// unprotected one only on a plain channel).
TEST_P(ChannelFaults, ReplyShorterThanAHeader)
{
    DWEX_CHANNEL* ch = ready();
    const struct {
        int bytes;
        int expected;
    } cases[] = {{5, EPROTO}, {7, EPROTO}, {8, 0}};
    for (const auto& c : cases) {
        if (keyed() && c.bytes == 8)
            continue;
        SCOPED_TRACE(c.bytes);
        Json::Value reply(Json::objectValue);
        reply["length"] = c.bytes;
        reply["truncate"] = c.bytes;
        reply["raw"] = true;
        Json::Value args(Json::objectValue);
        args["device"] = device;
        args["replies"].append(reply);
        mox.require("queue", args);
        EXPECT_EQ(DwexPing(ch), c.expected);
    }
}

TEST_P(ChannelFaults, BusyDeviceIsWrittenElevenTimesThenMarked)
{
    DWEX_CHANNEL* ch = ready();
    Json::Value args(Json::objectValue);
    args["device"] = device;
    args["count"] = 10;
    mox.require("busy_writes", args);
    EXPECT_EQ(DwexPing(ch), 0); // the eleventh write goes through
    // Each refused request goes out again as it was: protected once, so the
    // processor's next expected IV stays the one it was sealed with.
    std::vector<std::vector<uint8_t>> writes;
    for (const WirePacket& p : traffic(device))
        if (p.dir == "in")
            writes.push_back(p.bytes);
    ASSERT_EQ(writes.size(), 11u);
    for (const auto& w : writes)
        EXPECT_EQ(w, writes.front());
    EXPECT_EQ(exchange(ch, kStatus, 8, 100), 0);

    args["count"] = 11;
    mox.require("busy_writes", args);
    const int64_t start = virtualMs();
    EXPECT_EQ(DwexPing(ch), EBUSY);
    EXPECT_GE(virtualMs() - start, 10 * 50);
    EXPECT_EQ(DwexNeedsReset(ch), 1);
    const int before = requestsSeen();
    EXPECT_EQ(DwexPing(ch), EPIPE);
    EXPECT_EQ(requestsSeen(), before); // refused without touching the device
    EXPECT_EQ(DwexResetAndVerify(ch, 0), 0);
    EXPECT_EQ(DwexPing(ch), 0);
}

TEST_P(ChannelFaults, StaleRepliesAtOpenAreDrained)
{
    preset(GetParam());
    knob("stale_at_open", 3);
    DWEX_CHANNEL* ch = openChannel(0);
    EXPECT_EQ(DwexPing(ch), 0);
    EXPECT_EQ(exchange(ch, kStatus, 8, 100), 0);
}

TEST_P(ChannelFaults, LateReplyIsAwaitedAndAMissingOneTimesOut)
{
    DWEX_CHANNEL* ch = ready();
    knob("reply_delay_ms", 700);
    EXPECT_EQ(exchange(ch, kStatus, 8, 100, 1000), 0);
    knob("reply_delay_ms", 0);
    knob("drop_replies", 1);
    // One device read of 6 s fits a 1 s budget; then the exchange gives up.
    EXPECT_EQ(exchange(ch, kStatus, 8, 100, 1000), EAGAIN);
    EXPECT_EQ(DwexNeedsReset(ch), 0);
}

TEST_P(ChannelFaults, VanishedDeviceMarksTheChannelAndResetRecovers)
{
    DWEX_CHANNEL* ch = ready();
    Json::Value args(Json::objectValue);
    args["device"] = device;
    mox.require("disconnect", args);
    EXPECT_EQ(DwexPing(ch), EPIPE);
    EXPECT_EQ(DwexNeedsReset(ch), 1);
    EXPECT_EQ(DwexReset(ch), 0);
    EXPECT_EQ(DwexPing(ch), 0);
}

INSTANTIATE_TEST_SUITE_P(Processors, ChannelFaults, ::testing::Values("legacy", "gen5-rsa"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "legacy" ? "plain" : "keyed";
                         });

// Device faults, with the reports of the retries and waits they cause.
class DeviceFaults : public ChannelSandbox
{
protected:
    void SetUp() override
    {
        ChannelSandbox::SetUp();
        reports().clear();
        yxsrv::WaitReport::setSink([](const char*, int, const char* text) { reports().push_back(text); });
    }
    void TearDown() override
    {
        yxsrv::WaitReport::setSink(nullptr);
        ChannelSandbox::TearDown();
    }

    static std::vector<std::string>& reports()
    {
        static std::vector<std::string> texts;
        return texts;
    }

    // The reports that contain the text, in order.
    static std::vector<std::string> reportsWith(const std::string& text)
    {
        std::vector<std::string> out;
        for (const std::string& r : reports())
            if (r.find(text) != std::string::npos)
                out.push_back(r);
        return out;
    }
};

TEST_F(DeviceFaults, EveryDeviceDeniedGivesEacces)
{
    DWEX_CHANNEL* ch = openChannel(8);
    for (int i = 0; i < 8; ++i)
        mox.setDeviceState(i, "denied");
    EXPECT_EQ(DwexPing(ch), EACCES);
}

TEST_F(DeviceFaults, EveryDeviceBusyGivesEnoentAfterFiveTries)
{
    DWEX_CHANNEL* ch = openChannel(8);
    for (int i = 0; i < 8; ++i)
        mox.setDeviceState(i, "busy");
    const int64_t start = virtualMs();
    EXPECT_EQ(DwexPing(ch), ENOENT);
    EXPECT_GE(virtualMs() - start, 4 * 2000);
    int busy = 0;
    for (const WirePacket& p : traffic())
        busy += p.dir == "busy";
    EXPECT_EQ(busy, 5 * 8);
    // Each pause before another open is told, with its attempt, and so is the end.
    EXPECT_EQ(reportsWith("Opening a channel device"),
              (std::vector<std::string>{
                  "Opening a channel device failed with device status 12 (attempt 1 of 5); trying again in 2 seconds",
                  "Opening a channel device failed with device status 12 (attempt 2 of 5); trying again in 2 seconds",
                  "Opening a channel device failed with device status 12 (attempt 3 of 5); trying again in 2 seconds",
                  "Opening a channel device failed with device status 12 (attempt 4 of 5); trying again in 2 seconds",
                  "Opening a channel device failed with device status 12 after 5 attempts"}));
}

TEST_F(DeviceFaults, ResetAndVerifyGivesUpAfterItsLimit)
{
    DWEX_CHANNEL* ch = openChannel(8);
    ASSERT_EQ(DwexPing(ch), 0);
    for (int i = 0; i < 8; ++i)
        mox.setDeviceState(i, "busy");
    const int64_t start = virtualMs();
    const int64_t slept = askedSleepMs();
    WaitRecord waits;
    EXPECT_EQ(DwexResetAndVerify(ch, 0), ETIMEDOUT);
    EXPECT_GT(virtualMs() - start, 60000);
    // What it asked to wait: the limit and the attempt that passed it, however
    // slowly the machine ran them.
    const int64_t asked = askedSleepMs() - slept + waits.askedMs("recv") + waits.askedMs("poll");
    EXPECT_LT(asked, 75000);
    EXPECT_EQ(waits.unbounded(), 0);
    // Every attempt but the last announces the next one; the last one says it gave up.
    const std::vector<std::string> attempts = reportsWith("Channel reset and check");
    ASSERT_GE(attempts.size(), 2u);
    for (size_t i = 0; i + 1 < attempts.size(); ++i) {
        const std::string head = "Channel reset and check failed with 2 (attempt " + std::to_string(i + 1) + ", ";
        EXPECT_EQ(attempts[i].rfind(head, 0), 0u) << attempts[i];
        EXPECT_NE(attempts[i].find(" of 60); trying again in 1 second"), std::string::npos) << attempts[i];
    }
    const std::string last = "Channel reset and check failed with 2 (attempt " + std::to_string(attempts.size()) +
                             "); giving up after ";
    EXPECT_EQ(attempts.back().rfind(last, 0), 0u) << attempts.back();
}

TEST_F(DeviceFaults, AStoppedProcessorsDeviceOpensAndItsReplyIsWaitedFor)
{
    DWEX_CHANNEL* ch = openChannel(8);
    Json::Value args(Json::objectValue);
    args["name"] = "frozen";
    args["value"] = true;
    mox.require("knob", args);
    // The device opens at once, as a driver's does: no open retries, no "no device";
    // the reply is waited for by the budget, one device read of 6 s.
    EXPECT_EQ(exchange(ch, kStatus, 8, 100, 1000), EAGAIN);
    EXPECT_NE(ch->device, nullptr);
    EXPECT_EQ(DwexNeedsReset(ch), 0);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].rfind("Gave up waiting for the reply to command 0x0002 (sequence 0x", 0), 0u) << reports()[0];
    EXPECT_NE(reports()[0].find(") after 6 s of 1 (1 reads)"), std::string::npos) << reports()[0];
    // Thawed, the late grant and the late reply to the request sent meanwhile are
    // passed over on the same open device.
    args["value"] = false;
    mox.require("knob", args);
    EXPECT_EQ(DwexPing(ch), 0);
}

TEST_F(DeviceFaults, AMissingReplyIsReportedWithItsCommandWhenTheWaitEnds)
{
    DWEX_CHANNEL* ch = openChannel(8);
    ASSERT_EQ(DwexPing(ch), 0);
    Json::Value args(Json::objectValue);
    args["name"] = "drop_replies";
    args["value"] = 1;
    mox.require("knob", args);
    reports().clear();
    EXPECT_EQ(exchange(ch, kStatus, 8, 100, 1000), EAGAIN);
    ASSERT_EQ(reports().size(), 1u);
    // One device read of 6 s was spent on a 1-second budget.
    EXPECT_EQ(reports()[0].rfind("Gave up waiting for the reply to command 0x0002 (sequence 0x", 0), 0u) << reports()[0];
    EXPECT_NE(reports()[0].find(") after 6 s of 1 (1 reads)"), std::string::npos) << reports()[0];
}

TEST_F(DeviceFaults, ResetAndVerifyEndsAtOnceWithoutDevices)
{
    mox.setDeviceState(0, "absent");
    DWEX_CHANNEL* ch = openChannel(8);
    const int64_t slept = askedSleepMs();
    WaitRecord waits;
    EXPECT_EQ(DwexResetAndVerify(ch, 0), ENODEV);
    EXPECT_EQ(askedSleepMs() - slept + waits.askedMs("recv") + waits.askedMs("poll"), 0);
    EXPECT_EQ(waits.unbounded(), 0);
}

class Protection : public ChannelFaults
{
};

TEST_F(Protection, TamperedTagIsRefusedAndCountersStayInStep)
{
    preset("gen5-rsa");
    DWEX_CHANNEL* ch = openChannel(0);
    ASSERT_EQ(DwexPing(ch), 0);
    uint32_t before;
    memcpy(&before, ch->securityContext + DWEXSEC_CTX_RECV_COUNTER, 4);
    knob("corrupt_tag", 1);
    EXPECT_EQ(exchange(ch, kCredentialCheck, 8, 24), EACCES);
    EXPECT_EQ(exchange(ch, kCredentialCheck, 8, 24), 0);
    uint32_t after;
    memcpy(&after, ch->securityContext + DWEXSEC_CTX_RECV_COUNTER, 4);
    EXPECT_EQ(after - before, 2u);
}

TEST_F(Protection, LargestRequestPassesAndOneByteMoreIsRefused)
{
    preset("gen5-rsa");
    DWEX_CHANNEL* ch = openChannel(0);
    ASSERT_EQ(DwexPing(ch), 0);
    device = ch->channelNumber;
    clearTraffic();
    // The blob store answers the filler request (an unknown operation) with a
    // protected reply: the processor opened the 4096-byte packet.
    EXPECT_EQ(exchange(ch, kBlob, 4048, 4096), 0);
    std::vector<WirePacket> wire = traffic(device);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire[0].dir, "in");
    EXPECT_EQ(wire[0].bytes.size(), 4096u);
    Json::Value sec = mox.require("security")["devices"][std::to_string(device)];
    EXPECT_EQ(sec["bad_tags_in"].asInt(), 0);

    clearTraffic();
    EXPECT_EQ(exchange(ch, kBlob, 4049, 4096), EINVAL);
    EXPECT_EQ(requestsSeen(), 0);
}

} // namespace

namespace {

class Concurrency : public ChannelSandbox
{
};

TEST_F(Concurrency, ChannelsRunInParallelAndOneChannelSerialises)
{
    // Four channels of their own and one shared by two threads, all keyed.
    std::vector<DWEX_CHANNEL*> own;
    for (int i = 0; i < 4; ++i)
        own.push_back(openChannel(0));
    DWEX_CHANNEL* shared = openChannel(0);
    std::atomic<int> failures{0};
    auto run = [&](DWEX_CHANNEL* ch) {
        for (int i = 0; i < 60; ++i)
            if (exchange(ch, kCredentialCheck, 8, 24) != 0)
                ++failures;
    };
    std::vector<std::thread> threads;
    for (DWEX_CHANNEL* ch : own)
        threads.emplace_back(run, ch);
    threads.emplace_back(run, shared);
    threads.emplace_back(run, shared);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Kept whole: a range over a member of the temporary reply would dangle.
    const Json::Value security = mox.require("security");
    ASSERT_FALSE(security["devices"].empty());
    for (const Json::Value& d : security["devices"])
        EXPECT_EQ(d["bad_tags_in"].asInt(), 0);
}

} // namespace

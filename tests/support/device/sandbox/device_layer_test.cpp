#include "ChannelSandbox.h"
#include "KwoCi.h"
#include "WaitRecord.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class DeviceLayer : public ChannelSandbox
{
protected:
    void TearDown() override
    {
        while (KwoCiDeviceCount() != 0)
            KwoCiTerminate();
        ChannelSandbox::TearDown();
    }

    int create(KWOCI_HANDLE** handle) { return KwoCiCreate(nullptr, handle, 2, 4096, 2, 4096, 0); }

    // Writes a 16-byte ping request, which the device must take.
    static void sendPing(KWOCI_HANDLE* h)
    {
        uint8_t buf[16] = {};
        reinterpret_cast<DWEX::PACKET*>(buf)->SetHeader(16, 0xFFEE, 0x0FFF, 0, 0);
        int status = -1;
        EXPECT_EQ(KwoCiSend(h, buf, 16, &status), 16u);
        EXPECT_EQ(status, KWOCI_OK);
    }

    // A receive with a 100 ms time-out finds nothing, and only once it is waited out.
    static void expectTimeOut(KWOCI_HANDLE* h)
    {
        uint8_t buf[64];
        int status = -1;
        KWOCI_TIMEOUT shortWait = {100};
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(KwoCiRecv(h, buf, sizeof buf, &status, &shortWait), 0u);
        EXPECT_EQ(status, KWOCI_TIMED_OUT);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
    }

    // Opens each of the eight devices, a handle each.
    void openAll(std::vector<KWOCI_HANDLE*>& held)
    {
        for (int i = 0; i < 8; ++i) {
            KWOCI_HANDLE* h = nullptr;
            ASSERT_EQ(create(&h), KWOCI_OK) << i;
            held.push_back(h);
        }
    }

    // Seeds rand() so that the next create starts at `start` of `count` devices.
    static void startAt(int start, int count)
    {
        for (unsigned seed = 1; seed < 100000; ++seed) {
            srand(seed);
            if (static_cast<int>(count * (static_cast<double>(rand()) / 2147483648.0)) == start) {
                srand(seed);
                return;
            }
        }
        FAIL() << "no seed found";
    }
};

TEST_F(DeviceLayer, ProbeStopsAtTheFirstGap)
{
    mox.setDeviceState(2, "absent");
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    EXPECT_EQ(KwoCiDeviceCount(), 2);
    // With 0 and 1 held elsewhere, device 3 is never tried although it is free.
    mox.setDeviceState(0, "busy");
    mox.setDeviceState(1, "busy");
    KWOCI_HANDLE* h = reinterpret_cast<KWOCI_HANDLE*>(1);
    EXPECT_EQ(create(&h), KWOCI_NO_FREE_DEVICE);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(traffic(3).empty());
}

TEST_F(DeviceLayer, NoDeviceZeroMeansNoDevices)
{
    mox.setDeviceState(0, "absent");
    EXPECT_EQ(KwoCiInitialize(nullptr), KWOCI_NO_DEVICE);
    KWOCI_HANDLE* h = nullptr;
    EXPECT_EQ(create(&h), KWOCI_NO_DEVICE);
}

TEST_F(DeviceLayer, HeldDevicesLookBusyAndEachIsTriedOnce)
{
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    std::vector<KWOCI_HANDLE*> held;
    ASSERT_NO_FATAL_FAILURE(openAll(held));
    std::vector<int> numbers;
    for (KWOCI_HANDLE* h : held)
        numbers.push_back(KwoCiGetChannelNumber(h, nullptr));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    clearTraffic();
    KWOCI_HANDLE* h = nullptr;
    EXPECT_EQ(create(&h), KWOCI_NO_FREE_DEVICE);
    int busy = 0;
    for (const WirePacket& p : traffic())
        busy += p.dir == "busy";
    EXPECT_EQ(busy, 8);
    for (KWOCI_HANDLE* x : held)
        EXPECT_EQ(KwoCiClose(x), 0);
    EXPECT_EQ(create(&h), KWOCI_OK);
    KwoCiClose(h);
}

// Under a clock that runs a thousand times as fast (faketime, as the end-to-end
// runs that speed the agent up use), every device this process holds still
// answers busy at the open, and each open of another process finds the free one.
TEST_F(DeviceLayer, UnderAFastClockTheHeldDevicesAnswerBusyAtTheOpen)
{
    const char* build = getenv("VOB_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    std::vector<KWOCI_HANDLE*> held;
    ASSERT_NO_FATAL_FAILURE(openAll(held));
    const int freed = KwoCiGetChannelNumber(held[3], nullptr);
    EXPECT_EQ(KwoCiClose(held[3]), 0);
    held.erase(held.begin() + 3);

    // A sanitizer build must let the preloaded library come first.
    const std::string command = std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ") +
                                "faketime -f '+0 x1000' " + build + "/tests/support/device_open_probe 8 2>&1";
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string output;
    char line[256];
    while (fgets(line, sizeof line, probe) != nullptr)
        output += line;
    EXPECT_EQ(pclose(probe), 0) << output;
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "0 " + std::to_string(freed) + "\n";
    EXPECT_EQ(output, expected);
    for (KWOCI_HANDLE* h : held)
        EXPECT_EQ(KwoCiClose(h), 0);
}

TEST_F(DeviceLayer, DeniedDeviceEndsTheSearch)
{
    mox.setDeviceState(2, "absent");
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    mox.setDeviceState(0, "denied");
    startAt(0, 2);
    KWOCI_HANDLE* h = nullptr;
    EXPECT_EQ(create(&h), KWOCI_ACCESS_DENIED);
    EXPECT_TRUE(traffic(1).empty()); // the free device 1 was not tried
    startAt(1, 2);
    EXPECT_EQ(create(&h), KWOCI_OK);
    EXPECT_EQ(KwoCiGetChannelNumber(h, nullptr), 1);
    KwoCiClose(h);
}

TEST_F(DeviceLayer, SendChecksSizeAndReceiveTimesOut)
{
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    KWOCI_HANDLE* h = nullptr;
    ASSERT_EQ(create(&h), KWOCI_OK);
    const int device = KwoCiGetChannelNumber(h, nullptr);
    uint8_t buf[4097] = {};
    int status = -1;
    for (size_t size : {7, 4097}) {
        EXPECT_EQ(KwoCiSend(h, buf, size, &status), 0u) << size;
        EXPECT_EQ(status, KWOCI_INVALID);
    }
    expectTimeOut(h);
    KWOCI_TIMEOUT noWait = {0};
    EXPECT_EQ(KwoCiRecv(h, buf, sizeof buf, &status, &noWait), 0u);
    EXPECT_EQ(status, KWOCI_TIMED_OUT);

    sendPing(h);
    KWOCI_TIMEOUT wait = {2000};
    EXPECT_EQ(KwoCiRecv(h, buf, sizeof buf, &status, &wait), 16u);
    EXPECT_EQ(status, KWOCI_OK);
    int requests = 0;
    for (const WirePacket& p : traffic(device))
        requests += p.dir == "in";
    EXPECT_EQ(requests, 1); // the refused sizes never reached the device
    EXPECT_EQ(KwoCiClose(h), 0);
}

TEST_F(DeviceLayer, ReceiveWaitsForALateReplyAndReportsABusyAnswer)
{
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    KWOCI_HANDLE* h = nullptr;
    ASSERT_EQ(create(&h), KWOCI_OK);
    Json::Value args(Json::objectValue);
    args["device"] = KwoCiGetChannelNumber(h, nullptr);
    args["count"] = 1;
    mox.require("busy_writes", args);
    Json::Value knob(Json::objectValue);
    knob["name"] = "reply_delay_ms";
    knob["value"] = 300;
    mox.require("knob", knob);

    uint8_t buf[64] = {};
    int status = -1;
    KWOCI_TIMEOUT wait = {2000};
    for (int expected : {KWOCI_BUSY, KWOCI_OK}) {
        reinterpret_cast<DWEX::PACKET*>(buf)->SetHeader(16, 0xFFEE, 0x0FFF, 0, 0);
        EXPECT_EQ(KwoCiSend(h, buf, 16, &status), 16u);
        EXPECT_EQ(status, KWOCI_OK); // the write itself is taken either way
        const size_t n = KwoCiRecv(h, buf, sizeof buf, &status, &wait);
        EXPECT_EQ(status, expected);
        EXPECT_EQ(n, expected == KWOCI_OK ? 16u : 0u);
    }
    EXPECT_EQ(KwoCiClose(h), 0);
}

// Connections that a stand-in that stopped accepting leaves queued: as many as each
// device's queue takes. The descriptors are closed by the caller.
std::vector<int> fillConnectionQueues(int devices)
{
    std::vector<int> fds;
    for (int n = 0; n < devices; ++n) {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, KWOCI_DEVICE_PATH, n);
        for (;;) {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
                EXPECT_EQ(errno, EAGAIN) << n;
                close(fd);
                break;
            }
            fds.push_back(fd);
        }
    }
    return fds;
}

// Socket files that nothing listens on, at every device path: the stand-in's files
// left behind.
void leaveDeadSockets(int devices)
{
    for (int n = 0; n < devices; ++n) {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, KWOCI_DEVICE_PATH, n);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0) << n;
        close(fd);
    }
}

// However the stand-in stops answering, its devices open as a driver's do while
// the processor behind them is stopped: the write is taken and no reply comes.
TEST_F(DeviceLayer, AStandInThatStopsAnsweringOpensDevicesThatNeverReply)
{
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    Json::Value frozen(Json::objectValue);
    frozen["name"] = "frozen";
    const struct {
        const char* how;
        long long createWaitsMs; // the millisecond a new handle pauses, and the frozen stand-in's verdict
    } cases[] = {{"frozen", 500 + 1}, {"queues full", 1}, {"nothing listens", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<int> queued;
        const std::string how = c.how;
        if (how == "nothing listens") {
            for (int i = 0; i < 8; ++i)
                mox.setDeviceState(i, "absent");
            leaveDeadSockets(8);
        } else {
            frozen["value"] = true;
            mox.require("knob", frozen);
            if (how == "queues full") {
                queued = fillConnectionQueues(8);
                EXPECT_GE(queued.size(), 8u);
            }
        }
        KWOCI_HANDLE* h = nullptr;
        WaitRecord waits;
        EXPECT_EQ(create(&h), KWOCI_OK);
        EXPECT_EQ(waits.askedMs(), c.createWaitsMs);
        EXPECT_EQ(waits.unbounded(), 0);
        ASSERT_NE(h, nullptr);
        sendPing(h);
        expectTimeOut(h);
        EXPECT_EQ(KwoCiClose(h), 0);
        for (int fd : queued)
            close(fd);
        mox.require("reset");
    }
}

// An open taken while the stand-in was frozen learns its verdict from the next
// receive: a grant lets the reply to the request written meanwhile through; a
// refusal means the request went nowhere, a device error.
TEST_F(DeviceLayer, ALateVerdictComesBeforeTheReplies)
{
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    Json::Value frozen(Json::objectValue);
    frozen["name"] = "frozen";
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        frozen["value"] = true;
        mox.require("knob", frozen);
        KWOCI_HANDLE* h = nullptr;
        ASSERT_EQ(create(&h), KWOCI_OK);
        sendPing(h);
        if (!granted)
            mox.setDeviceState(KwoCiGetChannelNumber(h, nullptr), "busy");
        frozen["value"] = false;
        mox.require("knob", frozen);
        uint8_t buf[64] = {};
        int status = -1;
        KWOCI_TIMEOUT wait = {2000};
        EXPECT_EQ(KwoCiRecv(h, buf, sizeof buf, &status, &wait), granted ? 16u : 0u);
        EXPECT_EQ(status, granted ? KWOCI_OK : KWOCI_IO_ERROR);
        EXPECT_EQ(KwoCiClose(h), 0);
        mox.require("reset");
    }
}

TEST_F(DeviceLayer, DevicesGoneAfterTheProbeAreNoFreeDeviceNotNoDevice)
{
    ASSERT_EQ(KwoCiInitialize(nullptr), 0);
    for (int i = 0; i < 8; ++i)
        mox.setDeviceState(i, "absent");
    KWOCI_HANDLE* h = nullptr;
    WaitRecord waits;
    EXPECT_EQ(create(&h), KWOCI_NO_FREE_DEVICE);
    EXPECT_EQ(waits.askedMs(), 0);
    EXPECT_EQ(waits.unbounded(), 0);
}

} // namespace

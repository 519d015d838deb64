/*
 * Drives a running simulator from both sides: MoxsimControl changes and inspects its state, while
 * openDevice() connects to a device socket as a client would. The tests then compare what one side
 * did with what the other sees.
 */
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

const char* kDevice0 = "/vmfs/devices/char/vmkdriver/yxmox-d0ccb0";

// Opens a device the way the host does and returns the fd with its verdict.
int openDevice(const char* path, std::string& verdict)
{
    // Packet sockets keep message boundaries, so the single recv below gets the verdict as one
    // message.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    char buf[16];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    verdict.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return fd;
}

}

TEST(MoxsimControl, PingsAndReportsErrors)
{
    MoxsimControl c;
    EXPECT_TRUE(c.ping());
    Json::Value r = c.call("no-such-op");
    EXPECT_FALSE(r["ok"].asBool());
    EXPECT_THROW(c.setKnob("no-such-knob", 1), std::runtime_error);
}

TEST(MoxsimControl, DeviceStatesAndTrafficAreSeenByTheHost)
{
    MoxsimControl c;
    std::string v;
    int fd = openDevice(kDevice0, v);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(v, "OPEN");

    std::string v2;
    // Opened while fd is still held, which is what makes the verdict "BUSY"; the connection itself
    // may succeed.
    int fd2 = openDevice(kDevice0, v2);
    EXPECT_EQ(v2, "BUSY");
    if (fd2 >= 0)
        ::close(fd2);

    unsigned char ping[16] = {16, 0, 0xEE, 0xFF, 0xFF, 0x0F, 0, 0};
    ASSERT_EQ(::send(fd, ping, sizeof(ping), 0), 16);
    unsigned char reply[64];
    ASSERT_EQ(::recv(fd, reply, sizeof(reply), 0), 16);
    EXPECT_EQ(reply[2], 0xEE);
    ::close(fd);

    Json::Value ev = c.traffic(0);
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0]["dir"].asString(), "open");
    EXPECT_EQ(ev[2]["dir"].asString(), "in");
    // The first four bytes sent, 16, 0, 0xEE and 0xFF, in hex.
    EXPECT_EQ(ev[2]["hex"].asString().substr(0, 8), "1000eeff");

    c.setDeviceState(0, "absent");
    struct stat st;
    EXPECT_NE(::stat(kDevice0, &st), 0);
    // Restores the device, whose state lives in the simulator and would otherwise outlast this
    // test.
    c.setDeviceState(0, "present");
    EXPECT_EQ(::stat(kDevice0, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

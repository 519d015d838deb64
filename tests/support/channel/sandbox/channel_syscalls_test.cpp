/*
 * Counts the system calls that packet exchanges cost, by attaching strace to the test process
 * itself and reading back the file it writes. One untraced exchange comes first, so that one-time
 * set-up stays out of the count. Then the tracer attaches, two getppid marks bracket twenty
 * exchanges, and the tracer is stopped before its file is parsed. The calls between the marks must
 * alternate between sendto and recvfrom. Where strace cannot attach, the test is skipped.
 */
#include "ChannelSandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uint16_t kEchoCommand = 0x0A55;

// strace attached to this thread, writing every system call it makes to a file.
class SyscallTrace
{
public:
    explicit SyscallTrace(const std::string& file) : m_file(file)
    {
        // Under Yama's restricted ptrace scope a process may trace only its descendants. Here the
        // child traces its parent, so the parent has to permit it before the spawn.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string pid = std::to_string(getpid());
        const char* argv[] = {"strace", "-qq", "-o", m_file.c_str(), "-p", pid.c_str(), nullptr};
        if (posix_spawnp(&m_pid, "strace", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            m_pid = -1;
            return;
        }
        // The spawn returns before strace has attached, and calls made until then would be missing
        // from the file. This polls for at most about 5 seconds (500 times 10 ms).
        for (int i = 0; i < 500 && !attached(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SyscallTrace() { stop(); }

    bool attached() const
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("TracerPid:", 0) == 0)
                return std::stoi(line.substr(10)) != 0;
        return false;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        // SIGINT makes strace detach and end; waiting for it means the file is complete when it is
        // read. Clearing m_pid afterwards turns the destructor's second stop into a no-op.
        kill(m_pid, SIGINT);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    // Names of the calls made between the first two marks.
    std::vector<std::string> callsBetweenMarks() const
    {
        std::ifstream in(m_file);
        std::string line;
        std::vector<std::string> calls;
        const std::regex call("^([a-z_0-9]+)\\(");
        int marks = 0;
        while (std::getline(in, line) && marks < 2) {
            std::smatch m;
            // Lines that do not start with a call's name, such as signal reports, are skipped.
            if (!std::regex_search(line, m, call))
                continue;
            if (m[1] == "getppid")
                ++marks;
            else if (marks == 1)
                calls.push_back(m[1]);
        }
        return calls;
    }

    static void mark() { syscall(SYS_getppid); }

private:
    std::string m_file;
    pid_t m_pid = -1;
};

class ChannelSyscalls : public ChannelSandbox, public ::testing::WithParamInterface<const char*>
{
};

// An exchange costs one write and one read of the device, on a plain channel and
// on a keyed one with full-size protected packets.
TEST_P(ChannelSyscalls, AnExchangeIsOneSendAndOneReceive)
{
    preset(GetParam());
    mox.setKnob("echo_command", kEchoCommand);
    DWEX_CHANNEL* ch = openChannel(0);
    const uint32_t size = ch->securityContext != nullptr ? 4048 : 4096;
    static uint8_t request[4096], reply[4096];
    auto* req = reinterpret_cast<DWEX::PACKET*>(request);
    auto* rep = reinterpret_cast<DWEX::PACKET*>(reply);
    req->SetHeader(static_cast<uint16_t>(size), 0, kEchoCommand, 0, 0);
    req->Sequence = DwexNextSequenceNumber();
    ASSERT_EQ(DwexPacketExchange(ch, req, rep, sizeof reply), 0); // opened, prepared and keyed

    SyscallTrace trace("/tmp/channel_syscalls.trace");
    if (!trace.attached())
        GTEST_SKIP() << "strace could not attach";
    constexpr int kExchanges = 20;
    SyscallTrace::mark();
    for (int i = 0; i < kExchanges; ++i) {
        req->Sequence = DwexNextSequenceNumber();
        ASSERT_EQ(DwexPacketExchange(ch, req, rep, sizeof reply), 0);
    }
    SyscallTrace::mark();
    trace.stop();

    const std::vector<std::string> calls = trace.callsBetweenMarks();
    std::string names;
    for (const std::string& c : calls)
        names += c + " ";
    EXPECT_EQ(calls.size(), 2u * kExchanges) << names;
    for (size_t i = 0; i + 1 < calls.size(); i += 2) {
        EXPECT_EQ(calls[i], "sendto") << names;
        EXPECT_EQ(calls[i + 1], "recvfrom") << names;
    }
}

INSTANTIATE_TEST_SUITE_P(Processors, ChannelSyscalls, ::testing::Values("legacy", "gen5-rsa"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The suffix must be unique in the suite: a third preset would also
                             // become "keyed" here, and GoogleTest rejects duplicate names.
                             return std::string(info.param) == "legacy" ? "plain" : "keyed";
                         });

} // namespace

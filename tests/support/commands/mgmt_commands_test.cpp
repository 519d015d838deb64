/*
 * Checks management commands, and the Mox functions built on them, against a fake processor whose
 * handler writes the reply and returns the result of the exchange. Three outcomes are kept apart
 * throughout: the exchange failed, the reply was too short, or the processor answered with a
 * nonzero status word. The first tests cover reset and retry, the next ones how status bytes
 * become version and security values. The last group downloads a file in chunks into a temporary
 * directory, with fixture fields that the handler reads at each request, so a test changes the
 * fake's behaviour by setting them before the transfer.
 */
#include "FakeProcessor.h"
#include "MoxCommands.h"
#include "QuibGetOEM.h"
#include "QuibGetStatus.h"
#include "QuibGetWibbetInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// The sequence number is stored low byte first: bytes 0x34 0x12 at offsets 2 and 3 give 0x1234.
// The packet must hold at least four bytes.
uint16_t seqOf(const std::vector<uint8_t>& packet)
{
    return static_cast<uint16_t>(packet[2] | packet[3] << 8);
}

// Here first is the handler's result for the first exchange and reset is the result of the fake's
// reset. The two expected counts tell a failure that was given up at once from one that was reset
// and sent again.
struct RecoveryCase {
    const char* name;
    int first;
    bool autoReset;
    int reset;
    int resetsExpected;
    int exchangesExpected;
    bool ok;
};

class Recovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(Recovery, OneResetAndRetryOnlyForFailuresOnTheWay)
{
    const RecoveryCase& c = GetParam();
    FakeProcessor fake;
    fake.resetResult = c.reset;
    int calls = 0;
    fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
        // Only the first exchange fails. A second one would get a good reply, so the number of
        // requests shows whether a retry took place.
        if (calls++ == 0)
            return c.first;
        FakeProcessor::answer(req, reply, 24, 0);
        return 0;
    };
    QUIB::CMD::GetWibbetInfo check(&fake.channel());
    check.SetAutoReset(c.autoReset);
    EXPECT_EQ(check.ExecuteCommand(), c.ok);
    EXPECT_EQ(fake.resets, c.resetsExpected);
    ASSERT_EQ(static_cast<int>(fake.requests.size()), c.exchangesExpected);
    if (c.exchangesExpected == 2) {
        EXPECT_NE(seqOf(fake.requests[0]), seqOf(fake.requests[1])) << "a retry takes a fresh sequence number";
    }
    // A successful retry clears the first error; otherwise the command goes on reporting the first
    // exchange's result.
    EXPECT_EQ(check.TransactionStatus(), c.ok ? 0 : c.first);
    // The channel keeps the latest result: the retry's, or the failed reset's.
    EXPECT_EQ(fake.channel().LastStatus(), c.ok ? 0 : (c.resetsExpected ? c.reset : c.first));
}

// ETIMEDOUT and EPIPE lead to a reset and one retry, while ENOEXEC, EACCES and ENODEV are returned
// at once. When the reset fails there is no second exchange: one reset, one request. The names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Results, Recovery,
    ::testing::Values(RecoveryCase{"timeout", ETIMEDOUT, true, 0, 1, 2, true},
                      RecoveryCase{"pipe", EPIPE, true, 0, 1, 2, true},
                      RecoveryCase{"channelError", ENOEXEC, true, 0, 0, 1, false},
                      RecoveryCase{"denied", EACCES, true, 0, 0, 1, false},
                      RecoveryCase{"noDevice", ENODEV, true, 0, 0, 1, false},
                      RecoveryCase{"autoResetOff", ETIMEDOUT, false, 0, 0, 1, false},
                      RecoveryCase{"resetFails", ETIMEDOUT, true, ETIMEDOUT, 1, 1, false}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// One command object is run several times, so each result must replace the one before. The handler
// captures status and length by reference, which lets the assignments below shape the next reply.
TEST(CommandObject, StatusWordAndShortRepliesDecideSuccess)
{
    FakeProcessor fake;
    uint32_t status = 7;
    uint16_t length = 24;
    fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
        FakeProcessor::answer(req, reply, length, status);
        return 0;
    };
    QUIB::CMD::GetWibbetInfo check(&fake.channel());
    EXPECT_EQ(check.TransactionStatus(), EILSEQ) << "not yet executed";
    EXPECT_FALSE(check.ExecuteCommand());
    EXPECT_EQ(check.TransactionStatus(), 0);
    EXPECT_EQ(check.CommandStatus(), 7u);
    status = 0;
    EXPECT_TRUE(check.ExecuteCommand());
    // A reply without room for its status word must not pass for success.
    length = 8;
    EXPECT_FALSE(check.ExecuteCommand());
    EXPECT_EQ(check.TransactionStatus(), EPROTO);
    EXPECT_EQ(fake.channel().LastStatus(), EPROTO);

    // A null channel and -1 are both refused with EINVAL. The channel made from a null pointer
    // gives EILSEQ instead, the value that a command not yet executed also reports.
    EXPECT_FALSE(check.ExecuteCommand(nullptr, 0));
    EXPECT_EQ(check.TransactionStatus(), EINVAL);
    EXPECT_FALSE(check.ExecuteCommand(-1));
    EXPECT_EQ(check.TransactionStatus(), EINVAL);
    DWEX::Channel empty = DWEX::Channel::Borrow(nullptr);
    EXPECT_FALSE(check.ExecuteCommand(&empty, 0));
    EXPECT_EQ(check.TransactionStatus(), EILSEQ);
}

struct StatusReply {
    uint8_t type;
    uint8_t generationByte;
    uint8_t major;
    uint8_t minor;
    uint16_t date;
    uint8_t securityByte;
};

// Puts the fields at their byte offsets in a 100-byte reply, long enough to cover the last one at
// 72. The handler keeps its own copy of s, so it doesn't depend on the caller's object staying
// alive.
void fillStatus(FakeProcessor& fake, const StatusReply& s)
{
    fake.handler = [s](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
        FakeProcessor::answer(req, reply, 100, 0);
        reply[16] = s.minor;
        reply[17] = s.major;
        reply[20] = static_cast<uint8_t>(s.date);
        reply[21] = static_cast<uint8_t>(s.date >> 8);
        reply[68] = s.type;
        reply[71] = s.generationByte;
        reply[72] = s.securityByte;
        return 0;
    };
}

// Day starts at bit 1, month at bit 6 and years since 1990 at bit 10. For 7 March 2021 that is 14
// | 192 | 31744 = 31950, or 0x7CCE. Six bits are left for the year, so 2053 is the last that fits.
constexpr uint16_t packDate(int day, int month, int year)
{
    return static_cast<uint16_t>(day << 1 | month << 6 | (year - 1990) << 10);
}

TEST(StatusQueries, GenerationVersionTextAndSecurityState)
{
    // Types 4, 5 and 2 fix the generation by themselves; type 9 takes it from generationByte, with
    // 0 giving 3. The security byte comes through unchanged in the generation 5 rows, and the
    // others report 3. The packed value holds generation, major and minor from the top byte down:
    // 2, 2 and 70 (0x46) make 0x02024600. A nonzero date is added to the text, month first.
    struct Case {
        StatusReply reply;
        uint32_t generation;
        const char* text;
        int security;
        uint32_t packed;
    } cases[] = {
        {{4, 0, 2, 70, 0, 6}, 2, "Mox 2 version 2.70", 3, 0x02024600},
        {{5, 0, 1, 5, 0, 6}, 3, "Mox 3 version 1.05", 3, 0x03010500},
        {{2, 0, 1, 0, 0, 0}, 1, "Mox 1 version 1.00", 3, 0x01010000},
        {{9, 5, 2, 5, 0, 6}, 5, "Mox 5 version 2.05", 6, 0x05020500},
        {{9, 0, 2, 5, 0, 6}, 3, "Mox 3 version 2.05", 3, 0x03020500},
        {{9, 4, 2, 5, 0, 5}, 4, "Mox 4 version 2.05", 3, 0x04020500},
        {{9, 5, 2, 5, packDate(7, 3, 2021), 4}, 5, "Mox 5 version 2.05 (03/07/2021)", 4, 0x05020500},
    };
    for (const Case& c : cases) {
        FakeProcessor fake;
        fillStatus(fake, c.reply);
        QUIB::CMD::GetStatus status(&fake.channel());
        ASSERT_TRUE(status.ExecuteCommand());
        EXPECT_EQ(status.GetGeneration(), c.generation);
        EXPECT_EQ(std::string(Mox::GetFirmwareVersionString(&fake.channel()).c_str()), c.text);
        EXPECT_EQ(Mox::GetSecurityState(&fake.channel()), c.security) << c.text;
        EXPECT_EQ(Mox::GetPackedFirmwareVersion(&fake.channel()), c.packed) << c.text;
    }
}

TEST(StatusQueries, FailuresGiveNeutralValues)
{
    FakeProcessor fake;
    // The exchange works but the status word is 1, so the failure has to show in the returned
    // values themselves: 0, an empty string or false.
    fake.handler = [](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
        FakeProcessor::answer(req, reply, 100, 1);
        return 0;
    };
    EXPECT_EQ(Mox::GetSecurityState(&fake.channel()), 0);
    EXPECT_TRUE(Mox::GetFirmwareVersionString(&fake.channel()).empty());
    EXPECT_EQ(Mox::GetPackedFirmwareVersion(&fake.channel()), 0u);
    yxsrv::FwVersion v{};
    EXPECT_FALSE(Mox::GetFirmwareVersion(&fake.channel(), &v));
}

// A repository served in chunks by the fake; each entry of replies overrides one
// reply's claimed chunk length (-1: the real length).
class RepoTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/repo_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        local = dir + "/file.bin";
        fake.handler = [this](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
            // 2088 bytes are a 40-byte header plus a full chunk of 2048.
            FakeProcessor::answer(req, reply, 2088, status);
            const uint32_t offset = FakeProcessor::get32(req, 16);
            const std::string name(reinterpret_cast<const char*>(req.data() + 24));
            names.push_back(name);
            offsets.push_back(offset);
            // An empty name is the request that resets a transfer. It is recorded for the tests
            // but gets no data.
            if (name.empty())
                return 0;
            // An offset at or past the end yields 0, which keeps the unsigned subtraction from
            // wrapping. With 3000 bytes of content, offset 2048 leaves 952.
            uint32_t n = offset < content.size() ? static_cast<uint32_t>(content.size() - offset) : 0;
            n = n > 2048 ? 2048 : n;
            if (emptyFirst > 0) {
                --emptyFirst;
                n = 0;
            }
            std::memcpy(reply + 40, content.data() + offset, n);
            FakeProcessor::put32(reply, 24, claim >= 0 ? static_cast<uint32_t>(claim) : n);
            // Rewrites the reply's length, low byte first, to 50: the header and only ten bytes of
            // data, whatever the chunk length claims.
            if (shortReply)
                reply[0] = 40 + 10, reply[1] = 0;
            return 0;
        };
    }
    void TearDown() override
    {
        // The file has to go first, because rmdir removes only an empty directory.
        std::remove(local.c_str());
        rmdir(dir.c_str());
    }
    // A file that can't be opened reads as an empty string, just like an empty file.
    std::string localContent()
    {
        std::ifstream in(local, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    FakeProcessor fake;
    std::string dir, local, content;
    std::vector<std::string> names;
    std::vector<uint32_t> offsets;
    uint32_t status = 0;
    int emptyFirst = 0;
    int64_t claim = -1;
    bool shortReply = false;
};

// A false result means success. A size that is a multiple of 2048 needs one more request to learn
// that nothing follows: 4096 bytes are asked for at 0, 2048 and 4096, and the last reply is empty.
// For 5000 bytes the third chunk holds 904 and ends the transfer.
TEST_F(RepoTransfer, ChunksFollowTheFileAndEndOnAShortOne)
{
    struct Case {
        size_t size;
        std::vector<uint32_t> offsets;
    } cases[] = {{100, {0}}, {2048, {0, 2048}}, {4096, {0, 2048, 4096}}, {5000, {0, 2048, 4096}}};
    for (const Case& c : cases) {
        content.assign(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>(i * 7 + 1);
        offsets.clear();
        EXPECT_FALSE(Mox::GetFileFromRepo(&fake.channel(), "fw.bin", local.c_str())) << c.size;
        EXPECT_EQ(offsets, c.offsets) << c.size;
        EXPECT_EQ(localContent(), content) << c.size;
    }
}

// Two empty replies keep the offset at 0 until the third brings the 300 bytes. If the replies stay
// empty, the transfer stops after kRepoEmptyAttempts requests and counts as a successful download
// of an empty file.
TEST_F(RepoTransfer, EmptyAtTheStartIsAskedAgainButNotForEver)
{
    content.assign(300, 'r');
    emptyFirst = 2;
    EXPECT_FALSE(Mox::GetFileFromRepo(&fake.channel(), "fw.bin", local.c_str()));
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(localContent(), content);

    content.clear();
    offsets.clear();
    EXPECT_FALSE(Mox::GetFileFromRepo(&fake.channel(), "empty.bin", local.c_str()));
    EXPECT_EQ(offsets.size(), static_cast<size_t>(Mox::kRepoEmptyAttempts));
    EXPECT_EQ(localContent(), "");
}

TEST_F(RepoTransfer, FailuresSendTheResetRequestAndAnswerTrue)
{
    content.assign(3000, 'x');
    struct Case {
        const char* name;
        uint32_t status;
        int64_t claim;
        bool shortReply;
        std::string path;  // empty: the test's local file
        uint32_t commandStatus;
        bool badReply;
        // The claims sit just outside two limits: 2049 is one more than a chunk can hold, and 100
        // is more than the ten bytes that arrived. Both count as bad replies, not as command
        // errors.
        int fileError;
    } cases[] = {{"status", 2, -1, false, "", 2, false, 0},
                 {"claimAboveChunk", 0, 2049, false, "", 0, true, 0},
                 {"claimAboveArrived", 0, 100, true, "", 0, true, 0},
                 {"no folder for the file", 0, -1, false, dir + "/no/such/dir", 0, false, ENOENT},
                 // The bytes are buffered: a full disk shows when the file is closed.
                 {"full disk", 0, -1, false, "/dev/full", 0, false, ENOSPC}};
    for (const Case& c : cases) {
        status = c.status;
        claim = c.claim;
        shortReply = c.shortReply;
        names.clear();
        Mox::RepoFailure why;
        EXPECT_TRUE(Mox::GetFileFromRepo(&fake.channel(), "fw.bin", (c.path.empty() ? local : c.path).c_str(), &why))
            << c.name;
        ASSERT_FALSE(names.empty());
        // Whatever went wrong, the last request must be the reset, with an empty name and offset
        // 0.
        EXPECT_EQ(names.back(), "") << c.name << ": the transfer is reset";
        EXPECT_EQ(offsets.back(), 0u);
        EXPECT_EQ(why.commandStatus, c.commandStatus) << c.name;
        EXPECT_EQ(why.transactionStatus, 0) << c.name;
        EXPECT_EQ(why.badReply, c.badReply) << c.name;
        EXPECT_EQ(why.fileError, c.fileError) << c.name << ": " << std::strerror(why.fileError);
    }
    status = 0;
    claim = -1;
    shortReply = false;
    Mox::RepoFailure why;
    // A leftover value from earlier use must be cleared by the call, so that a caller can reuse
    // the struct.
    why.fileError = 1;
    EXPECT_FALSE(Mox::GetFileFromRepo(&fake.channel(), "fw.bin", local.c_str(), &why));
    EXPECT_EQ(why.fileError, 0) << "a download that arrives whole leaves no cause";
}

// The handler reads the name as a zero-terminated string, so a long name must leave room for its
// terminator: 200 characters arrive as 127.
TEST_F(RepoTransfer, LongNamesAreCutAndAbsentNamesSentEmpty)
{
    content.assign(10, 'n');
    const std::string longName(200, 'k');
    EXPECT_FALSE(Mox::GetFileFromRepo(&fake.channel(), longName.c_str(), local.c_str()));
    EXPECT_EQ(names.front(), std::string(127, 'k'));
    names.clear();
    Mox::GetFileFromRepo(&fake.channel(), nullptr, local.c_str());
    EXPECT_EQ(names.front(), "");
}

} // namespace

/*
 * Runs firmware queries, a check command and repository downloads against a simulated processor,
 * once for each of two presets. The fixture picks the preset after the base sandbox is up, so each
 * test body starts with the processor in that state. Tests that open a channel borrow it into a
 * DWEX::Channel and pass that on, while uploads to the repository and its request log go through
 * mox, beside the channel.
 */
#include "ChannelSandbox.h"
#include "MoxCommands.h"
#include "QuibGetWibbetInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class MgmtCommands : public ChannelSandbox, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ChannelSandbox::SetUp();
        preset(GetParam());
    }
};

TEST_P(MgmtCommands, NullChannelQueriesRunOnTheirOwnChannelAndStopTheModule)
{
    const bool keyed = std::string(GetParam()) != "legacy";
    EXPECT_EQ(std::string(Mox::GetFirmwareVersionString(nullptr).c_str()),
              keyed ? "Mox 5 version 2.10 (03/07/2021)" : "Mox 4 version 2.70 (03/07/2021)");
    EXPECT_EQ(Mox::GetSecurityState(nullptr), 3);
    EXPECT_EQ(std::string(Mox::GetPassString(nullptr).c_str()), "moxsim-pass");
    yxsrv::FwVersion v{};
    ASSERT_TRUE(Mox::GetFirmwareVersion(nullptr, &v));
    EXPECT_EQ(v.generation, keyed ? 5 : 4);
    // Folds the date into one number: 2021 * 10000 + 3 * 100 + 7 = 20210307, so the year is held
    // in full and the month counts from 1.
    EXPECT_EQ(v.year * 10000 + v.month * 100 + v.day, 20210307);
    EXPECT_EQ(Mox::GetGeneration(nullptr), static_cast<uint32_t>(v.generation));
    // DwexCreate answers EILSEQ while the module is not started, so this shows that the
    // null-channel queries undid their own start.
    DWEX_CHANNEL* none = nullptr;
    EXPECT_EQ(DwexCreate(&none), EILSEQ) << "the queries left the module started";
}

TEST_P(MgmtCommands, CheckCommandAnswersOnTheCallersChannel)
{
    DWEX_CHANNEL* ch = openChannel(0);
    DWEX::Channel channel = DWEX::Channel::Borrow(ch);
    QUIB::CMD::GetWibbetInfo check(&channel);
    EXPECT_TRUE(check.ExecuteCommand());
    EXPECT_EQ(channel.LastStatus(), 0);
    EXPECT_TRUE(check.ExecuteCommand()) << "the same object runs again";
}

TEST_P(MgmtCommands, RepositoryFilesArriveWhole)
{
    DWEX_CHANNEL* ch = openChannel(0);
    DWEX::Channel channel = DWEX::Channel::Borrow(ch);
    for (int size : {0, 100, 2048, 4096}) {
        std::string content(static_cast<size_t>(size), '\0');
        for (int i = 0; i < size; ++i)
            content[static_cast<size_t>(i)] = static_cast<char>(i * 13 + size);
        Json::Value put;
        put["name"] = "repo/file" + std::to_string(size);
        std::string hex;
        static const char* digits = "0123456789abcdef";
        for (unsigned char c : content)
            hex += digits[c >> 4], hex += digits[c & 15];
        put["hex"] = hex;
        mox.require("repo_put", put);
        // The log is emptied after the upload so that the count below covers this download alone.
        Json::Value clear;
        clear["clear"] = true;
        mox.require("repo_log", clear);

        const std::string local = "/tmp/repo" + std::to_string(size);
        EXPECT_FALSE(Mox::GetFileFromRepo(&channel, put["name"].asCString(), local.c_str())) << size;
        std::ifstream in(local, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << size;
        const Json::Value log = mox.require("repo_log")["requests"];
        // A chunk that comes back with the full 2048 bytes is followed by another request: 100
        // bytes take 1, 2048 take 2 and 4096 take 3. An empty file has its own count.
        const unsigned expected = size == 0 ? Mox::kRepoEmptyAttempts : size / 2048 + 1;
        EXPECT_EQ(log.size(), expected) << size;
    }
    EXPECT_TRUE(Mox::GetFileFromRepo(&channel, "repo/absent", "/tmp/absent"));
    const Json::Value log = mox.require("repo_log")["requests"];
    EXPECT_EQ(log[log.size() - 1]["name"].asString(), "") << "a failed transfer is reset";
}

INSTANTIATE_TEST_SUITE_P(Processors, MgmtCommands, ::testing::Values("legacy", "gen5-rsa"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "legacy" ? "plain" : "keyed";
                         });

} // namespace

// Replies that end just before, or exactly at, the end of their status word.
#include "FakeProcessor.h"
#include "QuibBlob.h"
#include "QuibGetOEM.h"
#include "QuibGetStatus.h"
#include "QuibGetWibbetInfo.h"
#include "QuibLegacyBlob.h"
#include "QuibLegacyFlash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// Every reply carries its 32-bit status word at offset 8.
constexpr uint16_t kStatusOffset = 8;
// Offset 8 plus the word's four bytes makes 12, the first length at which the whole word has
// arrived; the table below tries 11 and 12.
constexpr uint16_t kShortestReply = kStatusOffset + 4;

TEST(CommandReplyEdges, StatusWordMustHaveArrivedWhole)
{
    using Make = std::function<std::unique_ptr<QUIB::COMMAND>(DWEX::Channel*)>;
    // Factories rather than finished objects, so that each row of replies gets a new command on
    // its own fake's channel and no status carries over from the row before.
    const struct {
        const char* name;
        Make make;
    } commands[] = {
        {"GetStatus", [](DWEX::Channel* c) { return std::make_unique<QUIB::CMD::GetStatus>(c); }},
        {"BLOB", [](DWEX::Channel* c) { return std::make_unique<QUIB::CMD::BLOB>(c); }},
        {"LegacyBLOB", [](DWEX::Channel* c) { return std::make_unique<QUIB::CMD::LegacyBLOB>(c); }},
        {"GetOEM", [](DWEX::Channel* c) { return std::make_unique<QUIB::CMD::GetOEM>(c); }},
        {"LegacyFlash", [](DWEX::Channel* c) { return std::make_unique<QUIB::CMD::LegacyFlash>(c); }},
        {"GetWibbetInfo", [](DWEX::Channel* c) { return std::make_unique<QUIB::CMD::GetWibbetInfo>(c); }},
    };
    // A status of 5 that arrives whole gives transaction 0 and command 5: the exchange worked and
    // the processor refused. Cut to 11 bytes, the same word gives EPROTO and command 0. A status
    // of 0 cut short must fail as well, or a truncated reply would pass for success.
    const struct {
        uint16_t length;
        uint32_t status;
        bool ok;
        int32_t transaction;
        uint32_t command;
    } replies[] = {
        // The status bytes are in the buffer but not within the reply: not read.
        {kShortestReply - 1, 0, false, EPROTO, 0},
        {kShortestReply - 1, 5, false, EPROTO, 0},
        {kShortestReply, 0, true, 0, 0},
        {kShortestReply, 5, false, 0, 5},
    };
    for (const auto& cmd : commands) {
        for (const auto& r : replies) {
            SCOPED_TRACE(std::string(cmd.name) + " length " + std::to_string(r.length) + " status " +
                         std::to_string(r.status));
            FakeProcessor fake;
            // Returning 0 reports the exchange itself as good, so an EPROTO can come only from the
            // check of the reply's length.
            fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
                FakeProcessor::answer(req, reply, r.length, r.status);
                return 0;
            };
            std::unique_ptr<QUIB::COMMAND> command = cmd.make(&fake.channel());
            EXPECT_EQ(command->ExecuteCommand(), r.ok);
            EXPECT_EQ(command->TransactionStatus(), r.transaction);
            EXPECT_EQ(command->CommandStatus(), r.command);
            // The channel has to record the same result as the command, for callers that look only
            // at the channel.
            EXPECT_EQ(fake.channel().LastStatus(), r.transaction);
            EXPECT_EQ(fake.requests.size(), 1u) << "a short reply is not a reason to ask again";
        }
    }
}

} // namespace

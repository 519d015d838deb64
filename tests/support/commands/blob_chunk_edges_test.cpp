// Chunk replies whose byte count lies within what was asked but beyond what arrived.
#include "FakeProcessor.h"
#include "MoxBlob.h"
#include "MoxCommands.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    return data;
}

// One short chunk reply: its count and the data bytes that follow the count's
// fields; the reply's length field says how many arrived.
struct ChunkCase {
    const char* name;
    uint32_t claim;
    uint32_t sent;
    bool refused;
};

// A 3820-byte blob: its first chunk asks for all of it; that chunk's reply is the
// case's, every later one honest.
TEST(BlobChunkEdges, WholeReadRefusesACountBeyondTheBytesThatArrived)
{
    const std::vector<uint8_t> blob = pattern(3820);
    const ChunkCase cases[] = {
        {"countAboveArrived", 3000, 2000, true},
        {"oneByteShort", 3000, 2999, true},
        {"allArrived", 3000, 3000, false},
        {"wholeBlobOneByteShort", 3820, 3819, true},
        {"wholeBlob", 3820, 3820, false},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessor fake;
        std::vector<uint32_t> offsets, wants;
        fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
            if (req[8] == 3) {
                FakeProcessor::answer(req, reply, 16 + 368, 0);
                FakeProcessor::put32(reply, 12, static_cast<uint32_t>(blob.size()));
                return 0;
            }
            const uint32_t offset = FakeProcessor::get32(req, 60), want = FakeProcessor::get32(req, 64);
            offsets.push_back(offset);
            wants.push_back(want);
            const bool first = offsets.size() == 1;
            const uint32_t count = first ? c.claim : want;
            const uint32_t sent = first ? c.sent : want;
            std::memcpy(reply + 16, blob.data() + offset, sent);
            FakeProcessor::answer(req, reply, static_cast<uint16_t>(16 + sent), 0);
            FakeProcessor::put32(reply, 12, count);
            return 0;
        };
        Mox::BLOB::Bytes out;
        out.resize(7, 0xEE);
        const uint32_t code = Mox::BLOB::Read(&fake.channel(), "tmp", "k", out).Code();
        ASSERT_EQ(wants.front(), 3820u) << "the first chunk asks for the whole blob";
        if (c.refused) {
            EXPECT_EQ(code, Mox::BLOB::kExchangeFailed);
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(fake.channel().LastStatus(), EPROTO);
            EXPECT_EQ(offsets.size(), 1u) << "nothing is asked after the refusal";
        } else {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), blob);
            const std::vector<uint32_t> expected =
                c.claim < blob.size() ? std::vector<uint32_t>{0, c.claim} : std::vector<uint32_t>{0};
            EXPECT_EQ(offsets, expected) << "the next chunk starts where the count ended";
        }
    }
}

// A chunk reply that ends inside its byte count (12 to 15 bytes) brought no data,
// whatever the count's bytes say; a count that arrived whole with its bytes is
// taken.
TEST(BlobChunkEdges, ReplyEndingInsideItsCountBringsNoData)
{
    const std::vector<uint8_t> blob = pattern(64);
    for (uint16_t length : {uint16_t(12), uint16_t(13), uint16_t(14), uint16_t(15), uint16_t(16 + 64)}) {
        SCOPED_TRACE(length);
        FakeProcessor fake;
        int reads = 0;
        fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
            if (req[8] == 3) {
                FakeProcessor::answer(req, reply, 16 + 368, 0);
                FakeProcessor::put32(reply, 12, static_cast<uint32_t>(blob.size()));
                return 0;
            }
            ++reads;
            // The bytes past the length are what a stale buffer might hold.
            std::memcpy(reply + 16, blob.data(), blob.size());
            FakeProcessor::answer(req, reply, length, 0);
            FakeProcessor::put32(reply, 12, static_cast<uint32_t>(blob.size()));
            return 0;
        };
        Mox::BLOB::Bytes out;
        const uint32_t code = Mox::BLOB::Read(&fake.channel(), "tmp", "k", out).Code();
        EXPECT_EQ(reads, 1);
        if (length < 16) {
            EXPECT_EQ(code, Mox::BLOB::kExchangeFailed);
            EXPECT_EQ(fake.channel().LastStatus(), EPROTO);
            EXPECT_TRUE(out.empty());
        } else {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), blob);
        }
    }
}

// The size field of a blob's information reply sits in front of the header: a
// reply that stops before the header's first byte is refused.
TEST(BlobChunkEdges, InformationReplyMustReachTheHeader)
{
    for (uint16_t length : {uint16_t(15), uint16_t(16)}) {
        SCOPED_TRACE(length);
        FakeProcessor fake;
        fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
            FakeProcessor::answer(req, reply, length, 0);
            FakeProcessor::put32(reply, 12, 5);
            return 0;
        };
        uint32_t size = 99;
        const uint32_t code = Mox::BLOB::GetInfo(&fake.channel(), "tmp", "k", nullptr, &size).Code();
        if (length < 16) {
            EXPECT_EQ(code, Mox::BLOB::kExchangeFailed);
            EXPECT_EQ(fake.channel().LastStatus(), EPROTO);
        } else {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(size, 5u);
        }
    }
}

class RepoChunkEdges : public ScratchDir
{
protected:
    std::string local() const { return dir + "/file.bin"; }
};

// A repository file served in full chunks; the reply to request number `at`
// (from 0) is the case's.
TEST_F(RepoChunkEdges, TransferRefusesACountBeyondTheBytesThatArrived)
{
    struct Case {
        ChunkCase chunk;
        size_t at;
    } cases[] = {
        {{"countAboveArrived", 2000, 1500, true}, 0},
        {{"oneByteShort", 2000, 1999, true}, 0},
        {{"allArrived", 2000, 2000, false}, 0},
        {{"fullChunkOneByteShort", 2048, 2047, true}, 0},
        {{"laterChunkAboveArrived", 2000, 1500, true}, 1},
        {{"laterChunkAllArrived", 2000, 2000, false}, 1},
    };
    const std::vector<uint8_t> source = pattern(8192);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk.name);
        std::remove(local().c_str());
        FakeProcessor fake;
        std::vector<std::string> names;
        fake.handler = [&](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
            const uint32_t offset = FakeProcessor::get32(req, 16);
            names.emplace_back(reinterpret_cast<const char*>(req.data() + 24));
            if (names.back().empty()) {
                FakeProcessor::answer(req, reply, 40, 0);
                return 0;
            }
            const bool scripted = names.size() - 1 == c.at;
            const uint32_t count = scripted ? c.chunk.claim : 2048;
            const uint32_t sent = scripted ? c.chunk.sent : 2048;
            std::memcpy(reply + 40, source.data() + offset, sent);
            FakeProcessor::answer(req, reply, static_cast<uint16_t>(40 + sent), 0);
            FakeProcessor::put32(reply, 24, count);
            return 0;
        };
        const bool failed = Mox::GetFileFromRepo(&fake.channel(), "fw.bin", local().c_str());
        ASSERT_EQ(names.size(), c.at + 1 + (c.chunk.refused ? 1 : 0));
        if (c.chunk.refused) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(names.back(), "") << "the transfer is reset";
            // Only the chunks before the refused one reach the file.
            if (c.at == 0)
                EXPECT_NE(access(local().c_str(), F_OK), 0) << "no file is made";
            else
                EXPECT_EQ(ReadFile(local()), std::string(source.begin(), source.begin() + 2048 * c.at));
        } else {
            EXPECT_FALSE(failed);
            EXPECT_EQ(ReadFile(local()), std::string(source.begin(), source.begin() + 2048 * c.at + c.chunk.claim));
        }
    }
}

} // namespace

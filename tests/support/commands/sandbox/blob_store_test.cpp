/*
 * Exercises the blob functions against a sandboxed processor, once for each of two presets. Calls
 * go through a channel opened on the sandbox, while the inherited mox object works on the same
 * processor from outside: it sets knobs, plants blobs and reads back logs and contents. The tests
 * can therefore compare what the functions report with what the processor really holds or
 * received. The presets and knobs have to be in place before the calls they are meant to affect.
 */
#include "ChannelSandbox.h"
#include "MoxBlob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class BlobStore : public ChannelSandbox, public ::testing::WithParamInterface<const char*>
{
protected:
    // The base fixture is set up first, and the preset is chosen before the channel is opened, so
    // the channel meets a processor already in its final configuration.
    void SetUp() override
    {
        ChannelSandbox::SetUp();
        preset(GetParam());
        DWEX_CHANNEL* ch = openChannel(0);
        channel.reset(new DWEX::Channel(DWEX::Channel::Borrow(ch)));
    }

    // Asks the sandbox directly, so the answer doesn't depend on the listing function that is
    // itself under test.
    Json::Value blobs(const std::string& ns)
    {
        Json::Value args;
        args["namespace"] = ns;
        return mox.require("blobs", args)["blobs"];
    }

    // Forgets the recorded traffic without fetching it (large transfers record a lot).
    void dropTraffic()
    {
        Json::Value args;
        // A starting point of 2^40 lies far beyond what a test records, so the answer carries no
        // packets while the clear still takes effect.
        args["since"] = Json::Int64(1) << 40;
        args["clear"] = true;
        mox.require("traffic", args);
    }

    std::unique_ptr<DWEX::Channel> channel;
};

// Produces the same bytes for the same size on each run. The unsigned arithmetic wraps by design,
// and the byte is taken from bits 16 to 23 because the low bits of such a generator repeat after
// very few steps.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> data(size);
    uint32_t x = static_cast<uint32_t>(size) * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

TEST_P(BlobStore, BlobsAreWrittenReadBackAndDeleted)
{
    // 3820 and 3821 lie on either side of a one-packet payload, 7641 is twice 3820 plus one, and
    // 32 MiB is the largest size that Read accepts.
    for (size_t size : {size_t(0), size_t(3820), size_t(3821), size_t(7641), size_t(32) << 20}) {
        std::vector<uint8_t> data = pattern(size);
        // data() of an empty vector may be null, so the zero-length write gets the address of a
        // real byte instead.
        const uint8_t none = 0;
        const uint8_t* bytes = size == 0 ? &none : data.data();
        const std::string key = "blob" + std::to_string(size);
        ASSERT_EQ(Mox::BLOB::Create(channel.get(), "tmp", key.c_str()).Code(), 0u) << size;
        ASSERT_EQ(Mox::BLOB::Write(channel.get(), "tmp", key.c_str(), bytes, static_cast<uint32_t>(size))
                      .Code(),
                  0u)
            << size;
        Mox::BLOB::Bytes back;
        Mox::BLOB::HEADER header;
        ASSERT_EQ(Mox::BLOB::Read(channel.get(), "tmp", key.c_str(), back, &header).Code(), 0u) << size;
        ASSERT_EQ(back.size(), size);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << size;
        EXPECT_STREQ(header.ContentType, "application/json");
        EXPECT_STREQ(header.ETag, "00000000");
        EXPECT_STREQ(header.Creator, "libyxsrv");
        EXPECT_EQ(Mox::BLOB::Delete(channel.get(), "tmp", key.c_str()).Code(), 0u);
        EXPECT_EQ(Mox::BLOB::Delete(channel.get(), "tmp", key.c_str()).Code(), 3u) << "gone";
        dropTraffic();
    }
    EXPECT_EQ(blobs("tmp").size(), 0u);
}

TEST_P(BlobStore, OneByteAboveTheCapIsRefusedWithoutReadingData)
{
    Json::Value put;
    put["namespace"] = "tmp";
    put["key"] = "huge";
    put["size"] = (32 << 20) + 1;
    // The blob is planted through the sandbox, without Write, and the traffic is cleared
    // afterwards so that only Read's own requests are counted.
    mox.require("blob_put", put);
    clearTraffic();
    Mox::BLOB::Bytes back;
    EXPECT_EQ(Mox::BLOB::Read(channel.get(), "tmp", "huge", back).Code(), Mox::BLOB::kExchangeFailed);
    EXPECT_TRUE(back.empty());
    int requests = 0;
    for (const WirePacket& p : traffic())
        requests += p.dir == "in" && p.command() == 0x011C;
    EXPECT_EQ(requests, 1) << "only the size was asked for";
}

// The steps build on one another. The first conditional write matches the initial ETag and
// replaces it with v2, so repeating the same condition gives code 7. Once finalized, the blob
// refuses even a write without a condition, with code 9.
TEST_P(BlobStore, ETagsAndConditions)
{
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(Mox::BLOB::Create(channel.get(), "tmp", "t").Code(), 0u);
    EXPECT_EQ(Mox::BLOB::Create(channel.get(), "tmp", "t", nullptr, "*").Code(), 4u) << "already exists";
    EXPECT_EQ(Mox::BLOB::Write(channel.get(), "tmp", "t", data, 3, "00000000", "v2").Code(), 0u);
    EXPECT_EQ(Mox::BLOB::Write(channel.get(), "tmp", "t", data, 3, "00000000").Code(), 7u) << "stale ETag";
    uint32_t size = 0;
    Mox::BLOB::HEADER header;
    EXPECT_EQ(Mox::BLOB::GetInfo(channel.get(), "tmp", "t", &header, &size).Code(), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(header.ETag, "v2");
    EXPECT_EQ(Mox::BLOB::Finalize(channel.get(), "tmp", "t", "v2").Code(), 0u);
    EXPECT_EQ(Mox::BLOB::Write(channel.get(), "tmp", "t", data, 3).Code(), 9u) << "finalized";
    Mox::BLOB::Bytes back;
    EXPECT_EQ(Mox::BLOB::Read(channel.get(), "tmp", "nothing", back).Code(), 3u);
}

TEST_P(BlobStore, ListingAcrossPagesAndBusy)
{
    // Ten keys at three to a page take four pages, 3 + 3 + 3 + 1, and must come back complete and
    // in order. The blob in the other namespace must not appear among them.
    mox.setKnob("list_page_size", 3);
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) {
        keys.push_back("key" + std::to_string(i));
        ASSERT_EQ(Mox::BLOB::Create(channel.get(), "logs", keys.back().c_str()).Code(), 0u);
    }
    ASSERT_EQ(Mox::BLOB::Create(channel.get(), "other", "x").Code(), 0u);
    for (int busy : {0, 1, 2}) {
        mox.setKnob("list_busy", busy);
        const int64_t before = virtualMs();
        Mox::BLOB::Names names;
        const uint32_t code = Mox::BLOB::List(channel.get(), "logs", names).Code();
        // At 1 the listing still succeeds, but only after at least 2500 ms of virtual time; at 2
        // it gives up with code 6.
        if (busy == 2) {
            EXPECT_EQ(code, 6u);
            continue;
        }
        ASSERT_EQ(code, 0u) << busy;
        std::vector<std::string> got;
        for (const auto& n : names)
            got.push_back(n.c_str());
        EXPECT_EQ(got, keys) << busy;
        EXPECT_GE(virtualMs() - before, busy * 2500);
    }
}

// A request of 3820 bytes travels inline and one of 3821 goes through a blob. The 100-byte request
// with the long reply shows that the two directions are decided separately.
TEST_P(BlobStore, CarriageInlineAndThroughBlobsLeavesVolatileEmpty)
{
    const std::string shortReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfine";
    const std::string longReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(9000, 'z');
    struct Case {
        size_t request;
        const std::string* reply;
        bool requestInBlob;
    } cases[] = {{3820, &shortReply, false}, {3821, &shortReply, true}, {100, &longReply, false},
                 {12000, &longReply, true}};
    for (const Case& c : cases) {
        mox.setKnob("http_reply", *c.reply);
        Json::Value clear;
        clear["clear"] = true;
        mox.require("http_log", clear);
        std::string request = "POST /x HTTP/1.1\r\n\r\n";
        // Pads the 20-byte head to the exact size under test.
        request.resize(c.request, 'b');
        Mox::BLOB::Bytes reply;
        ASSERT_EQ(Mox::BLOB::Redfish(channel.get(), request.data(), static_cast<uint32_t>(request.size()), reply)
                      .Code(),
                  0u)
            << c.request;
        EXPECT_EQ(std::string(reply.begin(), reply.end()), *c.reply);
        const Json::Value log = mox.require("http_log")["requests"];
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["in_blob"].asBool(), c.requestInBlob);
        EXPECT_EQ(log[0]["hex"].asString().size(), 2 * c.request) << "the whole request arrived";
        // Blobs used for the carriage must be gone once the call returns, whichever way the data
        // travelled.
        EXPECT_EQ(blobs("volatile").size(), 0u) << c.request;
        EXPECT_EQ(channel->LastStatus(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Processors, BlobStore, ::testing::Values("legacy", "gen5-rsa"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names can't contain the hyphen in gen5-rsa, so the parameter
                             // is mapped to a plain word.
                             return std::string(info.param) == "legacy" ? "plain" : "keyed";
                         });

} // namespace

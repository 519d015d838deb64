/*
 * Tests the host's blob commands against an in-memory store that answers in the processor's place.
 * Each request reaches serve, which logs the operation byte, applies any scripted failure and
 * otherwise acts on a map keyed by "namespace/name"; listing requests branch off to list. Tests
 * set the fixture's knobs to make replies lie, fail or report busy, then compare the result code,
 * the data and the logged order of operations. That log and the map outlive a single call, so
 * tests with several cases clear what they compare.
 */
#include "DwexClock.h"
#include "FakeProcessor.h"
#include "MoxBlob.h"
#include "QuibBlob.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace {

using Blob = QUIB::CMD::BLOB;

// Reads a fixed-width text field up to its first NUL, or the whole width when there is none. An
// unterminated field therefore shows up as a string one character too long.
std::string text(const std::vector<uint8_t>& packet, size_t offset, size_t size)
{
    std::string s(reinterpret_cast<const char*>(packet.data() + offset), size);
    return s.substr(0, s.find('\0'));
}

// A small blob store behind the fake channel: enough of the processor to show
// how the host splits, reads and cleans up.
class BlobFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake.handler = [this](const std::vector<uint8_t>& req, uint8_t* reply, uint32_t) {
            return serve(req, reply);
        };
    }

    int serve(const std::vector<uint8_t>& req, uint8_t* reply)
    {
        // The command is little-endian in bytes 4 and 5. Listing has a command of its own; the
        // other operations share one and are told apart by byte 8.
        const uint16_t command = static_cast<uint16_t>(req[4] | req[5] << 8);
        if (command == 0x0108)
            return list(req, reply);
        const uint8_t op = req[8];
        ops.push_back(op);
        const std::string name = text(req, 12, 16) + "/" + text(req, 28, 32);
        FakeProcessor::answer(req, reply, 4096, 0);
        // The operation is already logged here, so a forced failure still appears in ops, but the
        // store stays untouched. A forcedStatus of 0 switches this off whatever forcedOp holds.
        if (forcedStatus != 0 && op == forcedOp) {
            FakeProcessor::put32(reply, 8, forcedStatus);
            return 0;
        }
        // Returning an error code stands for a failed exchange, unlike a status in the reply,
        // which is a refusal by the processor. Nothing is added to carried in this case.
        if (op == 7 && exchangeFails)
            return ETIMEDOUT;
        switch (op) {
        case 1:
            store[name].clear();
            break;
        case 2: {
            std::vector<uint8_t>& data = store[name];
            const uint32_t off = FakeProcessor::get32(req, 124), len = FakeProcessor::get32(req, 128);
            // The store grows to the end of the chunk and never shrinks. A 7641-byte write takes
            // it to 3820, 7640 and then 7641 bytes, while a later 10-byte write leaves the tail as
            // it was.
            if (data.size() < off + len)
                data.resize(off + len);
            std::memcpy(data.data() + off, req.data() + 196, len);
            break;
        }
        case 3:
            if (!store.count(name))
                return FakeProcessor::put32(reply, 8, 203), 0;
            FakeProcessor::put32(reply, 12, sizeOverride ? sizeOverride : static_cast<uint32_t>(store[name].size()));
            break;
        case 4: {
            const std::vector<uint8_t>& data = store[name];
            const uint32_t off = FakeProcessor::get32(req, 60), want = FakeProcessor::get32(req, 64);
            // Sends the smaller of what is left and what was asked: at offset 7640 of 7641 bytes
            // that is 1, and past the end it is 0. The test also avoids an unsigned wrap in the
            // subtraction.
            uint32_t n = off < data.size() ? static_cast<uint32_t>(data.size() - off) : 0;
            n = n < want ? n : want;
            if (n > 0)
                std::memcpy(reply + 16, data.data() + off, n);
            // readClaim changes only the reported count; the bytes copied stay those that really
            // exist.
            FakeProcessor::put32(reply, 12, readClaim >= 0 ? static_cast<uint32_t>(readClaim) : n);
            break;
        }
        case 5:
            if (!store.erase(name))
                FakeProcessor::put32(reply, 8, 203);
            break;
        case 7: {
            carried.push_back(req);
            const std::string replyName = text(req, 16, 16) + "/" + text(req, 32, 32);
            // Up to 3820 bytes travel inside the reply, with the length at 16 and the data from
            // 20. A longer answer is stored under the name the request supplied, and the 1 at
            // offset 12 tells the host to fetch it from there.
            if (httpReply.size() <= 3820) {
                FakeProcessor::put32(reply, 16, inlineClaim >= 0 ? static_cast<uint32_t>(inlineClaim)
                                                                 : static_cast<uint32_t>(httpReply.size()));
                std::memcpy(reply + 20, httpReply.data(), httpReply.size());
            } else {
                store[replyName].assign(httpReply.begin(), httpReply.end());
                FakeProcessor::put32(reply, 12, 1);
            }
            break;
        }
        default:
            break;
        }
        return 0;
    }

    int list(const std::vector<uint8_t>& req, uint8_t* reply)
    {
        listIndexes.push_back(FakeProcessor::get32(req, 32));
        listNamespaces.push_back(text(req, 16, 12));
        FakeProcessor::answer(req, reply, 4096, 0);
        if (busy > 0) {
            --busy;
            FakeProcessor::put32(reply, 8, 101);
            return 0;
        }
        // Each listing request moves on one page, but busy answers must not count. With one busy
        // answer, the second request gives 2 - 1 - 1 = 0, the first page.
        const size_t page = pages.empty() ? 0 : listIndexes.size() - 1 - busyAnswered();
        // The conditional produces a temporary copy, which the const reference keeps alive to the
        // end of the function; a page out of range reads as an empty string.
        const std::string& names = page < pages.size() ? pages[page] : std::string();
        // Status 1 announces a further page, 0 the last. The count at offset 40 is 2 unless
        // overridden, even for a page holding one name, so the host's next index shows that it
        // follows this field.
        FakeProcessor::put32(reply, 8, page + 1 < pages.size() ? 1 : 0);
        FakeProcessor::put32(reply, 40, pageCount >= 0 ? static_cast<uint32_t>(pageCount) : 2);
        std::memcpy(reply + 44, names.c_str(), names.size() + 1);
        return 0;
    }
    size_t busyAnswered() const { return static_cast<size_t>(busyTotal - busy); }

    FakeProcessor fake;
    std::map<std::string, std::vector<uint8_t>> store;
    std::vector<uint8_t> ops;
    std::vector<std::vector<uint8_t>> carried;
    std::string httpReply = "HTTP/1.1 200 OK\r\nA: b\r\n\r\n";
    // Zero means the blob's real size is reported; for the signed claims below, -1 means honest,
    // since 0 is a count worth testing.
    uint32_t sizeOverride = 0;
    int64_t readClaim = -1;
    int64_t inlineClaim = -1;
    uint32_t forcedStatus = 0;
    uint8_t forcedOp = 0;
    bool exchangeFails = false;
    std::vector<std::string> pages;
    // Set both to the same number: busy counts down while busyTotal stays, and their difference is
    // the number of busy answers given so far.
    int busy = 0, busyTotal = 0;
    int64_t pageCount = -1;
    std::vector<uint32_t> listIndexes;
    std::vector<std::string> listNamespaces;
};

TEST_F(BlobFake, WholeWriteSplitsIntoChunksWithTheConditionsOnEach)
{
    // Two full chunks of 3820 bytes and one byte over, so the last chunk is as short as it can be.
    // Its request is still 4016 bytes long: 196 before the data plus 3820.
    std::vector<uint8_t> data(7641);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);
    Blob blob(&fake.channel());
    ASSERT_TRUE(blob.Write("tmp", "k", data.data(), 7641));
    ASSERT_EQ(fake.requests.size(), 3u);
    const uint32_t offsets[] = {0, 3820, 7640}, lengths[] = {3820, 3820, 1};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& r = fake.requests[i];
        EXPECT_EQ(r.size(), 4016u);
        EXPECT_EQ(FakeProcessor::get32(r, 124), offsets[i]);
        EXPECT_EQ(FakeProcessor::get32(r, 128), lengths[i]);
        EXPECT_EQ(text(r, 60, 64), "") << "no if-match condition is an empty one";
        for (size_t b = 132; b < 195; ++b)
            ASSERT_EQ(r[b], 0xFF) << "no new ETag: 63 bytes of 0xFF";
        EXPECT_EQ(r[195], 0);
    }
    EXPECT_EQ(store["tmp/k"], data);

    fake.requests.clear();
    ASSERT_TRUE(blob.Write("tmp", "k", data.data(), 10, "etag-1", "etag-2"));
    EXPECT_EQ(text(fake.requests[0], 60, 64), "etag-1");
    EXPECT_EQ(text(fake.requests[0], 132, 64), "etag-2");

    fake.requests.clear();
    EXPECT_TRUE(blob.Write("tmp", "k", data.data(), 0)) << "nothing to send";
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(BlobFake, NamesAreCutToTheirFields)
{
    const std::string ns20(20, 'n'), key40(40, 'k');
    Blob blob(&fake.channel());
    ASSERT_TRUE(blob.Create(ns20.c_str(), key40.c_str()));
    // Fields of 16 and 32 bytes keep 15 and 31 characters, leaving room for the NUL. The namespace
    // field of a listing is only 12 bytes wide, hence the 11 characters expected below.
    EXPECT_EQ(text(fake.requests[0], 12, 16), std::string(15, 'n'));
    EXPECT_EQ(text(fake.requests[0], 28, 32), std::string(31, 'k'));
    // The default header as created.
    const std::vector<uint8_t>& r = fake.requests[0];
    EXPECT_EQ(r[60], 2);
    EXPECT_EQ(text(r, 64, 64), "application/json");
    EXPECT_EQ(text(r, 128, 32), "identity");
    EXPECT_EQ(text(r, 160, 64), "00000000");
    EXPECT_EQ(text(r, 224, 64), "libyxsrv");
    EXPECT_EQ(text(r, 288, 140), "none");

    pages = {"a/b"};
    Mox::BLOB::Names names;
    EXPECT_EQ(Mox::BLOB::List(&fake.channel(), ns20.c_str(), names).Code(), 0u);
    EXPECT_EQ(listNamespaces[0], std::string(11, 'n'));
}

TEST_F(BlobFake, WholeReadSizesOnceAndNeverRunsPastTheBuffer)
{
    std::vector<uint8_t> data(7641, 0xA5);
    store["tmp/k"] = data;
    Mox::BLOB::Bytes out;
    EXPECT_EQ(Mox::BLOB::Read(&fake.channel(), "tmp", "k", out).Code(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), data);
    EXPECT_EQ(ops, (std::vector<uint8_t>{3, 4, 4, 4}));

    ops.clear();
    store["tmp/empty"];
    EXPECT_EQ(Mox::BLOB::Read(&fake.channel(), "tmp", "empty", out).Code(), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ops, (std::vector<uint8_t>{3})) << "an empty blob takes one exchange";

    // A size of 0 leaves the stored 7641 bytes in force. The first case is one byte above 32 MiB
    // and is refused before any read. The second promises 9000 bytes but delivers none, which must
    // end the loop instead of repeating it. The last two claim more than the 3820 bytes a chunk
    // can ask for.
    struct Case {
        const char* name;
        uint32_t size;
        int64_t claim;
        std::vector<uint8_t> ops;
    } cases[] = {
        {"aboveTheCap", 33554433, -1, {3}},
        {"noDataBeforeTheEnd", 9000, 0, {3, 4}},
        {"moreThanAsked", 0, 3821, {3, 4}},
        {"moreThanArrived", 0, 4000, {3, 4}},
    };
    for (const Case& c : cases) {
        ops.clear();
        sizeOverride = c.size;
        readClaim = c.claim;
        // Gives the output some content, so that finding it empty afterwards proves the failed
        // read cleared it.
        out.resize(5);
        EXPECT_EQ(Mox::BLOB::Read(&fake.channel(), "tmp", "k", out).Code(), Mox::BLOB::kExchangeFailed) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_EQ(ops, c.ops) << c.name;
        EXPECT_NE(fake.channel().LastStatus(), 0) << c.name << ": the channel shows the refusal";
    }

    // The single-chunk read refuses the same way.
    sizeOverride = 0;
    // The claim is twice the caller's 100-byte buffer, so trusting it would write past the end.
    // The count must also be set to 0, not left at 77.
    readClaim = 200;
    uint8_t small[100];
    uint32_t got = 77;
    Blob blob(&fake.channel());
    EXPECT_FALSE(blob.Read("tmp", "k", 0, small, sizeof small, &got, nullptr));
    EXPECT_EQ(blob.TransactionStatus(), EPROTO);
    EXPECT_EQ(got, 0u);
}

TEST_F(BlobFake, ResultCodes)
{
    struct Case {
        uint32_t status;
        uint32_t code;
    } cases[] = {{0, 0}, {100, 1}, {101, 6}, {150, 150}, {199, 199}, {200, 0}, {205, 5}, {203, 3}};
    for (const Case& c : cases) {
        // Creates the entry. The case with status 0 is not forced, so the delete really runs and
        // would answer 203 without it.
        store["tmp/k"];
        forcedOp = 5;
        forcedStatus = c.status;
        EXPECT_EQ(Mox::BLOB::Delete(&fake.channel(), "tmp", "k").Code(), c.code) << c.status;
    }
    fake.handler = [](const std::vector<uint8_t>&, uint8_t*, uint32_t) { return ENOEXEC; };
    EXPECT_EQ(Mox::BLOB::Delete(&fake.channel(), "tmp", "k").Code(), Mox::BLOB::kExchangeFailed);

    fake.requests.clear();
    uint8_t byte = 0;
    Mox::BLOB::Bytes out;
    Mox::BLOB::Names names;
    uint32_t size = 0;
    DWEX::Channel* ch = &fake.channel();
    // All the calls run while this array is filled. The handler above still fails every exchange,
    // so an argument that slipped through would give kExchangeFailed instead of kBadArgument.
    const uint32_t bad[] = {
        Mox::BLOB::Create(nullptr, "tmp", "k"),      Mox::BLOB::Create(ch, "", "k"),
        Mox::BLOB::Create(ch, "tmp", nullptr),       Mox::BLOB::Write(ch, "tmp", "k", nullptr, 1),
        Mox::BLOB::Write(ch, nullptr, "k", &byte, 1), Mox::BLOB::GetInfo(ch, "tmp", "k", nullptr, nullptr),
        Mox::BLOB::GetInfo(ch, "tmp", "", nullptr, &size), Mox::BLOB::Read(ch, "tmp", "", out),
        Mox::BLOB::Delete(ch, "", "k"),              Mox::BLOB::Finalize(ch, "tmp", ""),
        Mox::BLOB::List(ch, "", names),              Mox::BLOB::Redfish(ch, nullptr, 5, out),
        Mox::BLOB::Redfish(ch, "x", 0, out),         Mox::BLOB::Redfish(nullptr, "x", 1, out),
    };
    for (uint32_t code : bad)
        EXPECT_EQ(code, Mox::BLOB::kBadArgument);
    EXPECT_TRUE(fake.requests.empty()) << "refused arguments send nothing";
}

TEST_F(BlobFake, ListingNamesSplitAtSlashes)
{
    struct Case {
        std::vector<std::string> pages;
        std::vector<std::string> names;
    } cases[] = {
        {{"alpha/beta/"}, {"alpha", "beta"}},
        {{"alpha//beta"}, {"alpha", "", "beta"}},
        {{""}, {}},
        {{"a/b", "c/d", "e"}, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        pages = c.pages;
        listIndexes.clear();
        Mox::BLOB::Names names;
        ASSERT_EQ(Mox::BLOB::List(&fake.channel(), "tmp", names).Code(), 0u);
        std::vector<std::string> got;
        for (const auto& n : names)
            got.push_back(std::string(n.c_str(), n.size()));
        EXPECT_EQ(got, c.names);
        EXPECT_EQ(listIndexes.size(), c.pages.size());
        for (size_t i = 0; i < listIndexes.size(); ++i)
            EXPECT_EQ(listIndexes[i], 2 * i) << "the index moves by the page's name count";
    }
}

int64_t g_virtualMs = 0;
int64_t virtualNow()
{
    return g_virtualMs;
}
void virtualSleep(int64_t ms)
{
    g_virtualMs += ms;
}

// One busy answer costs a single wait of 2500 ms on the virtual clock and a repeat of the same
// index, 0. A second busy answer is final: status 101 comes back as code 6 after two requests.
TEST_F(BlobFake, ListingWaitsOnceWhenBusy)
{
    DwexClock::setHooks(virtualNow, virtualSleep);
    pages = {"a/b"};
    Mox::BLOB::Names names;
    busy = busyTotal = 1;
    g_virtualMs = 0;
    EXPECT_EQ(Mox::BLOB::List(&fake.channel(), "tmp", names).Code(), 0u);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(g_virtualMs, 2500);
    EXPECT_EQ(listIndexes, (std::vector<uint32_t>{0, 0}));

    busy = busyTotal = 2;
    listIndexes.clear();
    EXPECT_EQ(Mox::BLOB::List(&fake.channel(), "tmp", names).Code(), 6u);
    EXPECT_EQ(listIndexes.size(), 2u);

    // A further page that does not move the index on would repeat for ever.
    busy = busyTotal = 0;
    // Besides the comparison, list works out its page from the length of this log, so a stale
    // entry would skip the first page.
    listIndexes.clear();
    pages = {"a", "b"};
    pageCount = 0;
    EXPECT_EQ(Mox::BLOB::List(&fake.channel(), "tmp", names).Code(), Mox::BLOB::kExchangeFailed);
    // The hooks are global and would reach later tests. The checks above are all EXPECT, because a
    // failing ASSERT would return before this line.
    DwexClock::setHooks(nullptr, nullptr);
}

TEST_F(BlobFake, CarriageInlineOrThroughBlobsLeavesNothingBehind)
{
    // The limit is 3820 bytes each way. One byte more makes the host create a blob, write it in
    // two chunks, carry the operation and delete it. A 5000-byte reply is sized, read as 3820 and
    // 1180 bytes, then deleted. With both, the 8000-byte request needs three writes and two
    // deletes follow.
    struct Case {
        const char* name;
        size_t request;
        size_t reply;
        std::vector<uint8_t> ops;
    } cases[] = {
        {"inline", 3820, 100, {7}},
        {"requestBlob", 3821, 100, {1, 2, 2, 7, 5}},
        {"replyBlob", 10, 5000, {7, 3, 4, 4, 5}},
        {"both", 8000, 5000, {1, 2, 2, 2, 7, 3, 4, 4, 5, 5}},
    };
    for (const Case& c : cases) {
        ops.clear();
        carried.clear();
        std::string request(c.request, 'q');
        httpReply.assign(c.reply, 'r');
        Mox::BLOB::Bytes reply;
        ASSERT_EQ(Mox::BLOB::Redfish(&fake.channel(), request.data(), static_cast<uint32_t>(request.size()), reply)
                      .Code(),
                  0u)
            << c.name;
        EXPECT_EQ(std::string(reply.begin(), reply.end()), httpReply) << c.name;
        EXPECT_EQ(ops, c.ops) << c.name;
        EXPECT_TRUE(store.empty()) << c.name;
        ASSERT_EQ(carried.size(), 1u);
        const std::vector<uint8_t>& op = carried[0];
        EXPECT_EQ(text(op, 16, 16), "volatile");
        // The reply blob's name fills its 32-byte field but for the NUL, and is sent even when the
        // reply turns out to fit inline.
        EXPECT_EQ(text(op, 32, 32).size(), 31u);
        // The flag at offset 12 says where the request is: 0 puts its length at 64 and its bytes
        // from 68, while 1 puts the namespace of its blob at 68.
        EXPECT_EQ(FakeProcessor::get32(op, 12), c.request > 3820 ? 1u : 0u) << c.name;
        if (c.request <= 3820) {
            EXPECT_EQ(FakeProcessor::get32(op, 64), c.request);
            EXPECT_EQ(std::string(op.begin() + 68, op.begin() + 68 + static_cast<long>(c.request)), request);
        } else {
            EXPECT_EQ(text(op, 68, 16), "volatile");
        }
    }
}

TEST_F(BlobFake, CarriageFailuresCleanUpWhatTheyMay)
{
    std::string request(5000, 'q');
    Mox::BLOB::Bytes reply;
    // The processor refuses: both temporary blobs are deleted.
    forcedOp = 7;
    forcedStatus = 205;
    // Status 205 maps to 5. No reply blob was stored, so one of the two deletes is answered with
    // 203, and that must not replace the first result.
    EXPECT_EQ(Mox::BLOB::Redfish(&fake.channel(), request.data(), 5000, reply).Code(), 5u);
    EXPECT_EQ(ops, (std::vector<uint8_t>{1, 2, 2, 7, 5, 5}));
    EXPECT_TRUE(store.empty());

    // The exchange fails: the reply blob is not asked for; the channel keeps the
    // failure of the request exchange.
    forcedStatus = 0;
    exchangeFails = true;
    fake.resetResult = ETIMEDOUT;
    ops.clear();
    EXPECT_EQ(Mox::BLOB::Redfish(&fake.channel(), request.data(), 5000, reply).Code(), Mox::BLOB::kExchangeFailed);
    EXPECT_EQ(ops, (std::vector<uint8_t>{1, 2, 2, 7, 5}));
    EXPECT_EQ(fake.channel().LastStatus(), ETIMEDOUT);
    exchangeFails = false;

    // An inline reply claiming more than arrived is refused, not copied.
    ops.clear();
    // Reply data starts at offset 20, so 4076 is the largest count that fits. forcedOp is still 7,
    // but with forcedStatus at 0 it has no effect.
    inlineClaim = 4077; // one byte beyond the 4096-byte reply
    EXPECT_EQ(Mox::BLOB::Redfish(&fake.channel(), "GET", 3, reply).Code(), Mox::BLOB::kExchangeFailed);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(fake.channel().LastStatus(), EPROTO);
    EXPECT_EQ(ops, (std::vector<uint8_t>{7}));
}

} // namespace

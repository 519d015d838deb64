/*
 * Checks the health log library from its C calls down to the packets on the channel and the
 * records the simulator stored. The fixture starts the channel module and then the library, and
 * stops them in the opposite order, because the library works through a channel that the module
 * owns. Tests compare two views: mox reports what the log holds, and the recorded traffic shows
 * which requests were sent. The last two tests do without the fixture, since they need to choose
 * themselves when the module and the library start and stop.
 */
#include "ChannelSandbox.h"
#include "Kydbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hexOf(const void* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        out += digits[p[i] >> 4], out += digits[p[i] & 15];
    return out;
}

class HealthLog : public ChannelSandbox, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ChannelSandbox::SetUp();
        preset(GetParam());
        // The module has to be up first: without it InitializeKydboxLibrary returns 0 and the
        // assertion below fails.
        DwexInitialize(nullptr);
        started = true;
        ASSERT_EQ(InitializeKydboxLibrary(), 1);
    }
    void TearDown() override
    {
        // The library goes down while its channel still exists; the module's last stop would close
        // that channel under it.
        TerminateKydboxLibrary();
        if (started)
            DwexTerminate();
        ChannelSandbox::TearDown();
    }

    // Allocates a class and registers a feeder in it, so it puts requests of its own in the
    // traffic. A test that counts requests clears the traffic afterwards.
    uint32_t feeder()
    {
        const int cls = AllocateKydboxClass("VOB");
        EXPECT_GT(cls, 0);
        uint32_t handle = 0;
        EXPECT_EQ(RegisterKydboxFeeder("VOB", static_cast<uint32_t>(cls), 0x2000000, 976, &handle), 0);
        return handle;
    }

    // Picks the packets sent to the device whose byte 6 is 0x11, the ones this library sends. The
    // size test comes before the index, so a packet shorter than 8 bytes is passed over.
    std::vector<WirePacket> logRequests()
    {
        std::vector<WirePacket> out;
        for (const WirePacket& p : traffic())
            if (p.dir == "in" && p.bytes.size() >= 8 && p.bytes[6] == 0x11)
                out.push_back(p);
        return out;
    }

    // Set once DwexInitialize has been called, so that TearDown balances that call and no other.
    bool started = false;
};

TEST_P(HealthLog, RecordsArriveAsSent)
{
    const std::string longName(40, 'c');
    const int cls = AllocateKydboxClass(longName.c_str());
    ASSERT_GT(cls, 0);
    uint32_t handle = 0;
    ASSERT_EQ(RegisterKydboxFeeder("VOB", static_cast<uint32_t>(cls), 0x2000000, 976, &handle), 0);
    // One code descriptor and two field descriptors, 96 bytes each, filled with different patterns
    // so that a mix-up between them shows in the comparison.
    uint8_t code[96], fields[2 * 96];
    for (size_t i = 0; i < sizeof code; ++i)
        code[i] = static_cast<uint8_t>(0x80 + i);
    for (size_t i = 0; i < sizeof fields; ++i)
        fields[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(DescribeKydboxCode(handle, code, sizeof code), 0);
    EXPECT_EQ(DescribeKydboxField(handle, fields, sizeof fields), 0);
    EXPECT_EQ(SetKydboxFeederCode(handle, 7), 0);
    // 976 bytes is the largest record the library takes; the refusal test below tries 977.
    std::vector<uint8_t> record(976);
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(i * 11 + 5);
    EXPECT_EQ(LogKydboxData(handle, record.data(), 976), 0);
    EXPECT_EQ(LogKydboxText(handle, "installed"), 0);
    EXPECT_EQ(LogKydboxDataField(handle, 2, 3, record.data(), 10), 0);

    const Json::Value log = mox.require("kydlog");
    EXPECT_EQ(log["classes"][std::string(31, 'c')].asInt(), cls) << "the class name is cut to 31";
    ASSERT_EQ(log["feeders"].size(), 1u);
    const Json::Value& f = log["feeders"][0];
    EXPECT_EQ(f["name"].asString(), "VOB");
    EXPECT_EQ(f["class"].asInt(), cls);
    EXPECT_EQ(f["flags"].asUInt(), 0x2000000u);
    EXPECT_EQ(f["record_size"].asInt(), 976);
    EXPECT_EQ(f["code"].asInt(), 7);
    EXPECT_EQ(f["code_word"].asInt(), 2);
    // Descriptors are stored by kind: "2" holds the single one for the code, "3" the two for the
    // fields. The second field descriptor starts at byte 96 of the array, which shows that one
    // call was split into 96-byte entries.
    ASSERT_EQ(f["descriptors"]["2"].size(), 1u);
    EXPECT_EQ(f["descriptors"]["2"][0].asString(), hexOf(code, 96));
    ASSERT_EQ(f["descriptors"]["3"].size(), 2u);
    EXPECT_EQ(f["descriptors"]["3"][1].asString(), hexOf(fields + 96, 96));

    const Json::Value& records = log["records"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["hex"].asString(), hexOf(record.data(), 976));
    EXPECT_EQ(records[0]["op"].asInt(), 6);
    // "installed" has 9 letters, so 10 bytes are expected with the terminator.
    EXPECT_EQ(records[1]["hex"].asString(), hexOf("installed", 10)) << "text goes with its NUL";
    EXPECT_EQ(records[2]["op"].asInt(), 8);
    EXPECT_EQ(records[2]["instance"].asInt(), 2);
    EXPECT_EQ(records[2]["field"].asInt(), 3);

    // Requests are 1008 bytes, numbered by the library itself, never protected.
    const std::vector<WirePacket> sent = logRequests();
    // One request per call: the class, the feeder, two describes, the code and three log calls
    // make 8. Two field descriptors thus share one request.
    ASSERT_EQ(sent.size(), 8u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].length(), 1008u);
        EXPECT_EQ(sent[i].sequence(), sent[0].sequence() + i);
        EXPECT_EQ(sent[i].flags(), 0);
    }

    EXPECT_EQ(UnregisterKydboxFeeder(handle), 0);
    // A positive result comes from the log itself, so this request was sent and answered, unlike
    // the -1 of a call the library refuses.
    EXPECT_EQ(LogKydboxData(handle, record.data(), 1), 5) << "the log's answer for an unknown feeder";
}

TEST_P(HealthLog, InvalidArgumentsAreRefusedWithoutARequest)
{
    const uint32_t h = feeder();
    clearTraffic();
    // Both buffers are really as large as the sizes passed below, so a call that wrongly went
    // ahead would still read memory that exists: 977 bytes is one over the limit, and 11
    // descriptors take 1056.
    std::vector<uint8_t> big(977), descriptors(11 * 96);
    const uint32_t entries[1] = {1};
    uint32_t out = 0;
    // Larger than the 513 bytes asked for below, so that even a read that was not refused would
    // fit.
    char buffer[600];
    KYDBOX_DIR_ENTRY entry;
    // The calls run in order while this array is being filled; the loop afterwards just compares
    // results. The text of 976 letters is too long because its terminator makes it 977 bytes.
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"data of 977 bytes", LogKydboxData(h, big.data(), 977)},
        {"data without bytes", LogKydboxData(h, nullptr, 4)},
        {"data for handle 0", LogKydboxData(0, big.data(), 4)},
        {"text too long", LogKydboxText(h, std::string(976, 't').c_str())},
        {"describe 100 bytes", DescribeKydboxCode(h, descriptors.data(), 100)},
        {"describe 0 bytes", DescribeKydboxField(h, descriptors.data(), 0)},
        {"describe 11 descriptors", DescribeKydboxField(h, descriptors.data(), 11 * 96)},
        {"describe handle 0", DescribeKydboxClass(0, descriptors.data(), 96)},
        {"class 0", RegisterKydboxFeeder("F", 0, 0, 1, &out)},
        {"class 256", RegisterKydboxFeeder("F", 256, 0, 1, &out)},
        {"record size 0", RegisterKydboxFeeder("F", 1, 0, 0, &out)},
        {"array flag on a plain feeder", RegisterKydboxFeeder("F", 1, KYDBOX_FLAG_ARRAY, 1, &out)},
        {"array feeder without elements", RegisterKydboxArrayFeeder("F", 1, 0, 1, 0, &out)},
        {"no handle out", RegisterKydboxFeeder("F", 1, 0, 1, nullptr)},
        {"code 256", SetKydboxFeederCode(h, 256)},
        {"code for handle 0", SetKydboxFeederCode(0, 1)},
        {"unregister handle 0", UnregisterKydboxFeeder(0)},
        {"filter entries missing", SetKydboxFilter(h, 1, 1, nullptr)},
        {"filter too long", SetKydboxFilter(h, 1, 246, entries)},
        {"class name missing", AllocateKydboxClass(nullptr)},
        {"open without a name", OpenKydboxFile(nullptr, "r")},
        {"read 0 bytes", ReadKydboxFile(1, buffer, 0)},
        {"read above 512", ReadKydboxFile(1, buffer, 513)},
        {"write handle 0", WriteKydboxFile(0, buffer, 1)},
        {"seek origin 3", SeekKydboxFile(1, 0, 3)},
        {"read dir without entry", ReadKydboxDir(1, nullptr)},
        {"close dir 0", CloseKydboxDir(0)},
        {"size without a name", GetKydboxFileSize(nullptr)},
        {"read dir handle 0", ReadKydboxDir(0, &entry)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, -1) << c.name;
    EXPECT_EQ(logRequests().size(), 0u);
}

TEST_P(HealthLog, FileStoreRoundTrip)
{
    const int file = OpenKydboxFile("notes.txt", "w");
    ASSERT_GT(file, 0);
    // 700 bytes need two transfers, as one carries at most 512: 512 and then 188. The second read
    // asks for 512 again and gets the 188 that are left.
    const std::string text(700, 'n');
    EXPECT_EQ(WriteKydboxFile(file, text.data(), 512), 512);
    EXPECT_EQ(WriteKydboxFile(file, text.data() + 512, 188), 188);
    EXPECT_EQ(SeekKydboxFile(file, 0, 0), 0);
    char back[512];
    EXPECT_EQ(ReadKydboxFile(file, back, 512), 512);
    EXPECT_EQ(std::string(back, 512), text.substr(0, 512));
    EXPECT_EQ(ReadKydboxFile(file, back, 512), 188);
    EXPECT_EQ(CloseKydboxFile(file), 0);
    EXPECT_EQ(GetKydboxFileSize("notes.txt"), 700);
    const int dir = OpenKydboxDir("/");
    ASSERT_GT(dir, 0);
    KYDBOX_DIR_ENTRY entry;
    EXPECT_EQ(ReadKydboxDir(dir, &entry), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry.bytes), "notes.txt");
    // The end has its own code, -3, so a caller can tell it from the -1 of a failure.
    EXPECT_EQ(ReadKydboxDir(dir, &entry), -3) << "the end of the listing";
    EXPECT_EQ(RewindKydboxDir(dir), 0);
    EXPECT_EQ(ReadKydboxDir(dir, &entry), 0);
    EXPECT_EQ(CloseKydboxDir(dir), 0);
    EXPECT_EQ(DeleteKydboxFile("notes.txt"), 0);
    EXPECT_EQ(GetKydboxFileSize("notes.txt"), -1);
    EXPECT_EQ(OpenKydboxFile("notes.txt", "r"), -1);
}

TEST_P(HealthLog, OneRetryAfterAReset)
{
    const uint32_t h = feeder();
    const Json::Value status = mox.require("status");
    // Finds the device behind the library's channel, the one held while no test channel is open.
    int held = -1;
    for (const Json::Value& d : status["devices"])
        if (d["held"].asBool())
            held = d["index"].asInt();
    ASSERT_GE(held, 0);
    Json::Value args;
    args["device"] = held;
    mox.require("disconnect", args);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(LogKydboxData(h, data, 4), 0) << "the vanished device is reset and the request sent again";
    // One record, not two: the retry did not store the data twice.
    EXPECT_EQ(mox.require("kydlog")["records"].size(), 1u);

    // With no device to come back to, the second failure ends it.
    const Json::Value now = mox.require("status");
    // The status is read again because the reset may have moved the library to another device.
    // Dropping the held one and marking each device absent leaves the retry nothing to open.
    for (const Json::Value& d : now["devices"]) {
        if (d["held"].asBool()) {
            args["device"] = d["index"].asInt();
            mox.require("disconnect", args);
        }
        mox.setDeviceState(d["index"].asInt(), "absent");
    }
    EXPECT_EQ(LogKydboxData(h, data, 4), -1);
    EXPECT_EQ(mox.require("kydlog")["records"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Processors, HealthLog, ::testing::Values("legacy", "gen5-rsa"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "legacy" ? "plain" : "keyed";
                         });

TEST(HealthLogStart, WithoutTheChannelModuleItStaysDownUntilTheCountFalls)
{
    // The failed start still counts, so the count is 1 here and 2 after the next call. Two of the
    // three stops bring it to 0, and the start after them tries again, this time with the module
    // up.
    EXPECT_EQ(InitializeKydboxLibrary(), 0);
    DwexInitialize(nullptr);
    EXPECT_EQ(InitializeKydboxLibrary(), 0) << "no new try while the count is above 0";
    uint32_t handle = 0;
    EXPECT_EQ(RegisterKydboxFeeder("VOB", 1, 0, 1, &handle), -1);
    TerminateKydboxLibrary();
    TerminateKydboxLibrary();
    TerminateKydboxLibrary(); // one too many is absorbed
    EXPECT_EQ(InitializeKydboxLibrary(), 1);
    TerminateKydboxLibrary();
    DwexTerminate();
}

TEST(HealthLogStart, ChannelFreedByTheModulesLastStopIsForgottenUntilTheCountFalls)
{
    DwexInitialize(nullptr);
    ASSERT_EQ(InitializeKydboxLibrary(), 1);
    uint32_t handle = 0;
    ASSERT_EQ(RegisterKydboxFeeder("VOB", 1, 0, 1, &handle), 0);
    DwexTerminate(); // the module's last stop closes every channel, the library's too
    DwexInitialize(nullptr);
    // The handle was valid before the restart, but the library has lost its channel and does not
    // open a new one by itself.
    EXPECT_EQ(UnregisterKydboxFeeder(handle), -1);
    EXPECT_EQ(InitializeKydboxLibrary(), 0) << "the channel is gone, and no new try while the count is above 0";
    // Two starts were counted, the one that worked and the one just refused, so it takes two stops
    // to allow a fresh try.
    TerminateKydboxLibrary();
    TerminateKydboxLibrary();
    ASSERT_EQ(InitializeKydboxLibrary(), 1);
    EXPECT_EQ(RegisterKydboxFeeder("VOB", 1, 0, 1, &handle), 0);
    TerminateKydboxLibrary();
    DwexTerminate();
}

} // namespace

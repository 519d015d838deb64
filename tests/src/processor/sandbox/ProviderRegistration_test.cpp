// Provider registration, undo, recovery and deregistration through the whole
// stack against the simulated processor, with the files beside the program.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "LogCapture.h"
#include "LogRecords.h"
#include "CRegisterProviderCommandExecutor.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// These paths are compared as whole strings with the ones the simulator records, in count() and in
// the lists built from writes(), so the trailing slash is part of the value.
const char kAgent[] = "/redfish/v1/systems/1/yxvob/";
const char kSettings[] = "/redfish/v1/systems/1/yxvob/settings/";
const char kInventory[] = "/redfish/v1/systems/1/yxvob/systeminventory/";
const char kTasks[] = "/redfish/v1/systems/1/yxvob/tasksettings/";
const char kProviders[] = "/redfish/v1/Providers/";
const char kRegistryEn[] = "/redfish/v1/registrystore/registries/en/vobreg.v2_4_0.vobreg/";
const char kRegistryJp[] = "/redfish/v1/registrystore/registries/jp/vobreg.v2_4_0.vobreg/";
// The "bin/.." part stays unresolved because the expected log record is built from this very text.
// The path can be opened only while /opt/vob/bin exists, which SetUp sees to.
const QString kRecovery = QStringLiteral("/opt/vob/bin/../schemas/VOBRegisterSequence.json");

// Order matters: each schema goes up in Japanese, then in English. registrationWrites() appends
// the list as it stands, and the upload failure test relies on positions: 0 and 1 are the first
// pair, 2 is the Japanese half of the second.
const std::vector<std::string> kSchemaUploads = {
    "/redfish/v1/schemastore/jp/VOB.v2_4_0.json/",
    "/redfish/v1/schemastore/en/VOB.v2_4_0.json/",
    "/redfish/v1/schemastore/jp/VOBSettings.v2_4_0.json/",
    "/redfish/v1/schemastore/en/VOBSettings.v2_4_0.json/",
    "/redfish/v1/schemastore/jp/VOBTaskSettings.v2_4_0.json/",
    "/redfish/v1/schemastore/en/VOBTaskSettings.v2_4_0.json/",
    "/redfish/v1/schemastore/jp/VOBSystemInventory.v2_4_0.json/",
    "/redfish/v1/schemastore/en/VOBSystemInventory.v2_4_0.json/",
};

// Stands in for the real sleep through CGlobal's hook, so waits that go through it return at once.
void noSleep(int) {}

std::string text(const QString& s)
{
    return s.toStdString();
}

// Each test starts with schema files copied anew, no recovery file, a new adapter and a cleared
// request log. Tests script failing replies, drive the adapter, then judge it by the requests the
// simulator recorded rather than by return codes alone.
class Registration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mox.setKnob("redfish_require_session", false);
        // With this knob on, the first test also checks that each recorded write carries the
        // provider mark.
        mox.setKnob("redfish_require_provider", true);
        ASSERT_TRUE(QDir().mkpath("/var/tmp/vob"));
        // The mode that mkpath gives depends on the umask, and a folder that already exists keeps
        // its old one, so the mode is set explicitly.
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
        CGlobal::setSleepHook(noSleep);
        // With this flag set, the provider document that registration reads is
        // VOBProvider_Bry10.json, the file the unreadable file test removes and rewrites.
        CGlobal::g_isBry10orHigher = true;
        ASSERT_TRUE(QDir().mkpath("/opt/vob/bin"));
        ASSERT_TRUE(QDir().mkpath("/opt/vob/schemas"));
        const QDir built(QStringLiteral(VOB_BUILD_DIR "/schemas"));
        for (const QString& f : built.entryList(QDir::Files)) {
            // QFile::copy refuses to replace an existing file, so the old one must go first.
            // Copying for each test also repairs files that an earlier test damaged.
            QFile::remove("/opt/vob/schemas/" + f);
            ASSERT_TRUE(QFile::copy(built.filePath(f), "/opt/vob/schemas/" + f)) << text(f);
        }
        // A file left by an earlier test would make the adapter send uploads that the next test
        // does not expect in its counts.
        QFile::remove(kRecovery);
        adapter.reset(new CHOXAdapter("/opt/vob/bin", false, true));
        // Drops whatever was logged up to here, so counts in the test body start from zero.
        requests(true);
    }
    void TearDown() override
    {
        // The adapter goes while the hook is still set; clearing the hook afterwards keeps it from
        // reaching past this test.
        adapter.reset();
        CGlobal::setSleepHook(nullptr);
    }

    // Reading without clear leaves the log in place, so several checks can look at the same
    // requests. Counts therefore add up over a test until someone calls this with true.
    Json::Value requests(bool clear = false)
    {
        Json::Value a(Json::objectValue);
        a["clear"] = clear;
        return mox.require("redfish_requests", a)["requests"];
    }
    // "METHOD path" of every request but the GETs, in order.
    std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const Json::Value& e : requests())
            if (e["method"].asString() != "GET")
                out.push_back(e["method"].asString() + " " + e["path"].asString());
        return out;
    }
    // An empty path matches every request of the method. The comparison yields a bool, which adds
    // 0 or 1.
    std::size_t count(const std::string& method, const std::string& path = std::string())
    {
        std::size_t n = 0;
        for (const Json::Value& e : requests())
            n += e["method"].asString() == method && (path.empty() || e["path"].asString() == path);
        return n;
    }
    // Each match overwrites the one before, so the last request of the method wins. Its body is
    // logged as hex and is decoded before parsing; with no such request the hex is empty and there
    // is nothing to parse.
    Json::Value lastBody(const std::string& method)
    {
        Json::Value body;
        for (const Json::Value& e : requests())
            if (e["method"].asString() == method)
                body = e;
        const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(body["body_hex"].asString()));
        Json::Value v;
        Json::Reader().parse(raw.toStdString(), v);
        return v;
    }
    // Queues count equal replies for one method and path. A request that is tried again uses up
    // one reply per try, so the number must cover the tries: nine 404s serve three reads of three
    // tries each. Tests that loop call redfish_script_clear so that unused replies do not leak
    // into the next round.
    void script(const std::string& method, const std::string& path, int status, int count)
    {
        Json::Value a(Json::objectValue);
        a["method"] = method;
        a["path"] = path;
        a["replies"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            Json::Value r(Json::objectValue);
            r["status"] = status;
            r["text"] = "{}";
            a["replies"].append(r);
        }
        mox.require("redfish_script", a);
    }
    Json::Value get(const std::string& path)
    {
        Json::Value a(Json::objectValue);
        a["path"] = path;
        return mox.require("redfish_get", a)["resource"];
    }
    Json::Value providers() { return mox.require("providers")["providers"]; }
    // Posts a provider with a single resource, past the adapter's own registration and its files.
    // This is how tests set up foreign or older providers next to the agent's own.
    RetCode post(const std::string& href, const std::string& type)
    {
        CHIntent provider;
        HSharedPtr resource(new CHIntent());
        resource->amm("href", QString::fromStdString(href));
        resource->amm("Type", QString::fromStdString(type));
        provider.amm("Resources", HIntentList{resource}, true);
        QByteArray reply;
        return adapter->performHOXcalls("rawpost", kProviders, reply, provider);
    }
    // An empty result means that nothing was thrown. Only runtime_error is caught; another
    // exception type leaves the helper and fails the test.
    static std::string thrown(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return std::string();
    }
    // A missing file and an empty one both give an empty array, so a comparison with non-empty
    // content also proves that the file exists.
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    MoxsimControl mox;
    std::unique_ptr<CHOXAdapter> adapter;
};

// The full sequence of a registration, 15 writes: the provider, four namespaces, two registries
// with English first, then eight schemas with Japanese first. Tests compare it as a whole, so a
// missing, extra or reordered write fails them.
std::vector<std::string> registrationWrites()
{
    std::vector<std::string> w = {"POST /redfish/v1/Providers/", std::string("PUT ") + kAgent,
                                  std::string("PUT ") + kSettings, std::string("PUT ") + kInventory,
                                  std::string("PUT ") + kTasks, std::string("PUT ") + kRegistryEn,
                                  std::string("PUT ") + kRegistryJp};
    for (const std::string& s : kSchemaUploads)
        w.push_back("PUT " + s);
    return w;
}

// No test line asks for registration here; the first getString sets it off and still returns the
// value. The second read must add no writes, or the list would be longer than one registration.
TEST_F(Registration, FirstReadOnAFreshProcessorRegistersAndReadsAgain)
{
    CHOXInterface hox(*adapter, false);
    LogCapture log;
    EXPECT_EQ(hox.getString("YXVOB", "Mode"), "ondemand");
    EXPECT_EQ(hox.getString("YXVOB", "StagingDirectory"), "/tmp/vob/stagingdirectory");
    EXPECT_EQ(writes(), registrationWrites());
    for (const Json::Value& e : requests())
        if (e["method"].asString() != "GET") {
            EXPECT_TRUE(e["provider"].asBool()) << e["path"].asString();
        }
    EXPECT_EQ(get(kAgent)["@odata.type"].asString(), "VOB.v2_4_0.VOB");
    EXPECT_EQ(hox.getYXVOBProviderType(), "VOB.v2_4_0.VOB");
    EXPECT_GE(recordIndex(log, "[INFO]", "VOB is not registered in MOX. Registering as a provider"), 0);
    EXPECT_GE(recordIndex(log, "[INFO]", "MOX registration successful"), 0);
    // Stored as sent: the gzip bytes of the files beside the program.
    Json::Value a(Json::objectValue);
    a["path"] = kRegistryEn;
    const Json::Value stored = mox.require("redfish_stores", a)["stores"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(stored[0]["hex"].asString())),
              readFile("/opt/vob/schemas/VOBRegistryEN_Redfish_zipped.json.gz"));

    // Registered: a second call without overwrite posts nothing, with overwrite all again.
    requests(true);
    EXPECT_EQ(adapter->initializeYXVOBNS(false), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(adapter->initializeYXVOBNS(true), 0);
    EXPECT_EQ(writes(), registrationWrites());
    EXPECT_TRUE(adapter->doesYXVOBNameSpaceExists());
}

TEST_F(Registration, WithoutOverwriteContentIsKeptWithOverwriteItIsReplaced)
{
    ASSERT_EQ(adapter->initializeYXVOBNS(true), 0);
    CHOXInterface hox(*adapter, false);
    ASSERT_EQ(hox.setString("YXVOB", "Mode", "AutoStage"), 0);
    ASSERT_EQ(hox.setString("Settings", "RequestStatus", "Staged"), 0);

    // Another process: not registered yet in its adapter.
    adapter.reset(new CHOXAdapter("/opt/vob/bin", false, true));
    requests(true);
    EXPECT_EQ(adapter->initializeYXVOBNS(false), 0);
    // A new adapter posts the provider again even though the processor still holds the namespaces.
    // Their content is found and left alone, so none of the four is put. The counts are unsigned,
    // so a sum of zero means each is zero.
    EXPECT_EQ(count("POST"), 1u);
    EXPECT_EQ(count("PUT", kAgent) + count("PUT", kSettings) + count("PUT", kInventory) + count("PUT", kTasks), 0u);
    EXPECT_EQ(get(kAgent)["Mode"].asString(), "AutoStage");
    EXPECT_EQ(get(kSettings)["RequestStatus"].asString(), "Staged");

    EXPECT_EQ(adapter->initializeYXVOBNS(true), 0);
    EXPECT_EQ(get(kAgent)["Mode"].asString(), "ondemand");
    EXPECT_EQ(get(kSettings)["RequestStatus"].asString(), "Idle");
}

TEST_F(Registration, SecondNotFoundAfterRegistrationIsReturned)
{
    script("GET", kSettings, 404, 9);
    CYXToolsSettingsNS settings;
    EXPECT_EQ(adapter->getYXToolsSettingsNS(settings), 1); // 71, made 1 by the validated reader
    EXPECT_EQ(count("POST"), 1u);
    EXPECT_EQ(count("GET", kSettings), 9u) << "three each: the read, registration's check, the read again";
    CHIntent raw;
    script("GET", kSettings, 404, 6);
    EXPECT_EQ(adapter->get("settings", raw, ""), 71);
    // The log was not cleared, so this is still the POST from the first read; the raw read ends
    // with 71 without registering a second time.
    EXPECT_EQ(count("POST"), 1u) << "registered: only the recovery step runs";
}

TEST_F(Registration, FailedSettingsNamespaceUndoesTheRegistration)
{
    // The round with a working DELETE must come first: it leaves no provider behind, and the
    // second round's script counts on the new provider being number 1 again.
    for (const bool deleteFails : {false, true}) {
        SCOPED_TRACE(deleteFails ? "DELETE fails" : "DELETE succeeds");
        mox.require("redfish_script_clear");
        QFile::remove(kRecovery);
        script("PUT", kSettings, 500, 3);
        if (deleteFails)
            script("DELETE", "/redfish/v1/Providers/1", 500, 3);
        LogCapture log;
        const std::string why = thrown([&] { adapter->initializeYXVOBNS(true); });
        if (deleteFails) {
            EXPECT_EQ(why, "Internal error occurred while VOB provider registration, but not able to deregister VOB "
                           "provider");
            // Written only when the undo itself fails. The recovery test below shows what this
            // content leads to: both registries and all eight schemas are uploaded on the next
            // initMsgCtgAndSchema().
            EXPECT_EQ(readFile(kRecovery), "{\"RegisterSequence\":4}");
            EXPECT_GE(recordIndex(log, "[ERROR]", "Recovery file " + kRecovery + " is created"), 0);
            EXPECT_EQ(providers().size(), 1u);
        } else {
            EXPECT_EQ(why, "Internal error occurred while VOB provider registration, VOB provider deregistered "
                           "successfully");
            EXPECT_FALSE(QFileInfo::exists(kRecovery));
            EXPECT_EQ(providers().size(), 0u);
        }
        EXPECT_GE(recordIndex(log, "[ERROR]", "Failed to PUT values to ../schemas/VOB.json/Settings page"), 0);
        EXPECT_EQ(count("PUT", kTasks), 0u) << "nothing after the failed namespace";
    }
    // Not registered: the next call registers from the start.
    requests(true);
    EXPECT_EQ(adapter->initializeYXVOBNS(false), 0);
    EXPECT_EQ(count("POST"), 1u);
}

// Unlike the settings namespace, whose failure throws and undoes everything, a failed inventory,
// registry or schema upload is only logged and registration returns 0.
TEST_F(Registration, FailedInventoryAndUploadsStillComplete)
{
    script("PUT", kInventory, 500, 3);
    script("PUT", kRegistryEn, 400, 1);
    script("PUT", kSchemaUploads[2], 400, 1);
    LogCapture log;
    EXPECT_EQ(adapter->initializeYXVOBNS(true), 0);
    EXPECT_GE(recordIndex(log, "[INFO]", "Unable to PUT default value in yxvob/systeminventory namespace"), 0);
    EXPECT_GE(recordIndex(log, "[WARN]", QStringLiteral("Failed to PUT values to %1 registries").arg(kRegistryEn)), 0);
    EXPECT_GE(recordIndex(log, "[WARN]",
                          "Failed to PUT values to /redfish/v1/schemastore/en/VOB.v2_4_0.json/ schemas"),
              0);
    EXPECT_EQ(count("PUT", kRegistryJp), 0u) << "English first; its failure ends the registries";
    // A failed Japanese upload skips its English one and every later schema.
    EXPECT_EQ(count("PUT", kSchemaUploads[0]), 1u);
    EXPECT_EQ(count("PUT", kSchemaUploads[1]), 1u);
    EXPECT_EQ(count("PUT", kSchemaUploads[2]), 1u);
    for (std::size_t i = 3; i < kSchemaUploads.size(); ++i)
        EXPECT_EQ(count("PUT", kSchemaUploads[i]), 0u) << kSchemaUploads[i];
    requests(true);
    // The adapter counts as registered in spite of the failed uploads, so this call does not post
    // the provider again.
    EXPECT_EQ(adapter->initializeYXVOBNS(false), 0);
    EXPECT_EQ(count("POST"), 0u);
}

// Registration is not called in this test, so the uploads come from the recovery file alone. The
// value 1 leaves the registries out, while 2, 4, 5 or a missing key sends both. Text that is not
// JSON sends nothing and the file stays.
TEST_F(Registration, RecoveryFileFinishesTheUploadsItOwes)
{
    const struct
    {
        const char* content;
        // Both numbers count tries, failed ones included. With the Japanese registry failing,
        // English and Japanese make 2, no schema follows and the file is kept. With the first
        // schema failing, 2 registries and 1 schema are tried, yet the file is removed.
        std::size_t registries;
        std::size_t schemas;
        bool kept;
        const char* failing; // an upload that fails, or null
    } cases[] = {
        {"{\"RegisterSequence\":1}", 0, 8, false, nullptr},
        {"{\"RegisterSequence\":2}", 2, 8, false, nullptr},
        {"{\"RegisterSequence\":4}", 2, 8, false, nullptr},
        {"{\"RegisterSequence\":5}", 2, 8, false, nullptr},
        {"{\"Other\":5}", 2, 8, false, nullptr},
        {"not json", 0, 0, true, nullptr},
        {"{\"RegisterSequence\":4}", 2, 0, true, kRegistryJp},
        {"{\"RegisterSequence\":4}", 2, 1, false, "/redfish/v1/schemastore/jp/VOB.v2_4_0.json/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.content) + (c.failing ? c.failing : ""));
        mox.require("redfish_script_clear");
        QFile f(kRecovery);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        // Closing writes out QFile's buffer, so the adapter reads the whole content.
        f.close();
        if (c.failing)
            script("PUT", c.failing, 400, 1);
        requests(true);
        LogCapture log;
        adapter->initMsgCtgAndSchema();
        EXPECT_EQ(count("PUT", kRegistryEn) + count("PUT", kRegistryJp), c.registries);
        std::size_t schemas = 0;
        for (const std::string& s : kSchemaUploads)
            schemas += count("PUT", s);
        EXPECT_EQ(schemas, c.schemas);
        EXPECT_EQ(QFileInfo::exists(kRecovery), c.kept);
        EXPECT_EQ(count("POST") + count("DELETE"), 0u);
    }
    QFile::remove(kRecovery);
    requests(true);
    adapter->initMsgCtgAndSchema();
    // Without a recovery file the step sends nothing at all, not even a GET.
    EXPECT_TRUE(requests().empty());
}

// The type codes 0 to 6 follow the order in which the members are added: bool, int, double,
// string, 64-bit integer, object, list. The code must fit the stored value: "s" as 3 is sent,
// while "s" as 5 or "o" as 3 returns 1 and sends nothing.
TEST_F(Registration, SingleMemberPatchBodiesHoldExactlyTheOneMember)
{
    ASSERT_EQ(adapter->initializeYXVOBNS(true), 0);
    CYXToolsNS document;
    document.amm("b", true);
    document.amm("i", 7);
    document.amm("d", 2.5);
    document.amm("s", QStringLiteral("x"));
    // Larger than 32 bits can hold, so a narrowing on the way to the body would show.
    document.amm("ll", qlonglong(5000000000LL));
    HSharedPtr object(new CHIntent());
    object->amm("k", 1);
    document.amm("o", object, true);
    HSharedPtr element(new CHIntent());
    element->amm("k", 2);
    document.amm("l", HIntentList{element}, true);
    const struct
    {
        const char* member;
        int type;
        const char* body; // null: nothing is sent
    } cases[] = {
        {"b", 0, "{\"b\":true}"},         {"i", 1, "{\"i\":7}"},          {"d", 2, "{\"d\":2.5}"},
        {"s", 3, "{\"s\":\"x\"}"},        {"ll", 4, "{\"ll\":5000000000}"}, {"o", 5, "{\"o\":{\"k\":1}}"},
        {"l", 6, "{\"l\":[{\"k\":2}]}"},  {"absent", 3, nullptr},       {"s", 7, nullptr},
        {"o", 3, nullptr},                {"s", 5, nullptr},             {"i", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.type));
        requests(true);
        // The cast lets the table pass codes outside 0 to 6, such as 7 and -1, which must be
        // refused like a missing member.
        const RetCode rc = adapter->patchYXToolsNS(document, c.member, static_cast<MemberType>(c.type));
        if (!c.body) {
            EXPECT_EQ(rc, 1);
            EXPECT_TRUE(requests().empty());
            continue;
        }
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(count("PATCH", kAgent), 1u);
        Json::Value expected;
        Json::Reader().parse(c.body, expected);
        // Parsed values are compared, so spacing does not matter, but a second member in the body
        // would fail the test.
        EXPECT_EQ(lastBody("PATCH"), expected);
    }
}

TEST_F(Registration, DeregistrationDeletesOnlyTheAgentsOwnProvider)
{
    // A foreign provider whose namespace also ends in "/yxvob/", posted after ours.
    ASSERT_EQ(adapter->initializeYXVOBNS(true), 0);
    ASSERT_EQ(post("/redfish/v1/systems/1/other/yxvob/", "Foreign.v1_0_0.Foreign"), 0);
    ASSERT_EQ(providers().size(), 2u);
    QString providerLink, agentLink, type, osLink;
    EXPECT_EQ(adapter->getHOXLinksForYXToolsAndOSSettings(providerLink, agentLink, type, osLink), 0);
    // This walk ends on the foreign provider because it was posted last. Deregistration must not
    // rely on that result alone, which is why the DELETE below is checked to go to provider 1, the
    // agent's own.
    EXPECT_EQ(type, "Foreign.v1_0_0.Foreign") << "the walk itself: a later match overwrites";
    requests(true);
    EXPECT_EQ(adapter->deregisterYXToolsNS(), 0);
    ASSERT_EQ(count("DELETE"), 1u);
    EXPECT_EQ(count("DELETE", "/redfish/v1/Providers/1"), 1u);
    ASSERT_EQ(providers().size(), 1u);
    EXPECT_EQ(providers()[0]["root"].asString(), "/redfish/v1/systems/1/other/yxvob");

    // Only the foreign one left: nothing is sent.
    requests(true);
    // With no provider of its own left, the call reports 71 and leaves the foreign one untouched.
    EXPECT_EQ(adapter->deregisterYXToolsNS(), 71);
    EXPECT_EQ(count("DELETE"), 0u);

    // An older version's provider publishing the agent root under its own type.
    ASSERT_EQ(post(kAgent, "VOB.v2_3_0.VOB"), 0);
    CHIntent old;
    old.amm("Mode", QStringLiteral("OnDemand"));
    ASSERT_EQ(adapter->putPatch(&old, "", "rawput", ""), 0);
    requests(true);
    // The type differs from the current VOB.v2_4_0.VOB, but the resource is the agent's root, so
    // the provider counts as the agent's own and is deleted. The one that remains is the foreign
    // one.
    EXPECT_EQ(adapter->deregisterYXToolsNS(), 0);
    EXPECT_EQ(count("DELETE"), 1u);
    EXPECT_EQ(providers().size(), 1u);

    // A failed discovery returns its code.
    script("GET", kProviders, 500, 3);
    EXPECT_EQ(adapter->deregisterYXToolsNS(), 17);
}

TEST_F(Registration, UnreadableProviderFileEndsAsAFailedPost)
{
    // The cast gives all entries one type; a bare nullptr would keep the list's type from being
    // deduced. No file, an empty file, an array and an empty object must all end in an exception
    // before a POST is sent.
    for (const char* content : {(const char*)nullptr, "", "[]", "{}"}) {
        SCOPED_TRACE(content ? content : "no file");
        QFile::remove("/opt/vob/schemas/VOBProvider_Bry10.json");
        if (content) {
            // The file object lives only in this block, so its destructor closes and flushes it
            // before the adapter reads the file.
            QFile f("/opt/vob/schemas/VOBProvider_Bry10.json");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        LogCapture log;
        EXPECT_FALSE(thrown([&] { adapter->initializeYXVOBNS(false); }).empty());
        EXPECT_EQ(count("POST"), 0u);
        EXPECT_GE(recordIndex(log, "[ERROR]",
                              "Unable to read the provider document /opt/vob/bin/../schemas/VOBProvider_Bry10.json"),
                  0);
    }
    // A failed POST ends the same way.
    QFile::copy(VOB_BUILD_DIR "/schemas/VOBProvider_Bry10.json", "/opt/vob/schemas/VOBProvider_Bry10.json");
    script("POST", kProviders, 500, 3);
    EXPECT_FALSE(thrown([&] { adapter->initializeYXVOBNS(true); }).empty());
    EXPECT_EQ(count("PUT"), 0u);
}

} // namespace

// The deploy graphs' child registers from the start even in a process that
// has just registered: the provider is posted and everything put again.
TEST_F(Registration, RegisterProviderChildRegistersAgainFromTheStart)
{
    CHOXInterface hox(*adapter, false);
    ASSERT_EQ(adapter->initializeYXVOBNS(false), 0);
    // Clears the first registration from the log, so the writes compared below are the child's
    // alone. On this same adapter, initializeYXVOBNS(false) would now send no writes; the child
    // must send all 15.
    requests(true);
    CRegisterProviderCommandExecutor child(true, true, *adapter, hox);
    LogCapture log;
    EXPECT_TRUE(child.isCommandAllowed());
    EXPECT_EQ(child.execute(), 0);
    EXPECT_EQ(writes(), registrationWrites());
    EXPECT_GE(recordIndex(log, "[INFO]", "Performing provider registration"), 0);
}

// The REST request path through the whole stack: Redfish library, blob-store
// carriage, keyed channel and the simulated processor's REST service.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "LogCapture.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

std::vector<int> g_sleeps;

void countSleep(int ms)
{
    g_sleeps.push_back(ms);
}

const QString kWorking = QStringLiteral("/var/tmp/vob");
const char kSettings[] = "/redfish/v1/systems/1/yxvob/Settings/";

class RequestPathStack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Json::Value p(Json::objectValue);
        p["name"] = "gen5-rsa";
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", false);
        mox.setKnob("redfish_require_provider", true);
        ASSERT_TRUE(QDir().mkpath(kWorking));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath(kWorking);
        g_sleeps.clear();
        CGlobal::setSleepHook(countSleep);
        CHOXAdapter::Moxmsgid.clear();
        Json::Value settings(Json::objectValue);
        settings["PollingIntervalInMinutes"] = 30;
        settings["Mode"] = "OnDemand";
        put(kSettings, settings);
        requests(true);
    }
    void TearDown() override { CGlobal::setSleepHook(nullptr); }

    void put(const std::string& path, const Json::Value& resource) { mox.redfishPut(path, resource); }

    // Scripts the next replies of one method and path.
    void script(const std::string& method, const std::string& path, const Json::Value& replies)
    {
        mox.redfishScript(method, path, replies);
    }

    static Json::Value reply(int status, const std::string& text = "{}")
    {
        Json::Value r(Json::objectValue);
        r["status"] = status;
        r["text"] = text;
        return r;
    }

    static Json::Value times(int n, const Json::Value& r)
    {
        Json::Value list(Json::arrayValue);
        for (int i = 0; i < n; ++i)
            list.append(r);
        return list;
    }

    Json::Value requests(bool clear = false) { return mox.redfishRequests(clear); }

    // Requests of one method and path that reached the service.
    std::vector<Json::Value> sent(const std::string& method, const std::string& path)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : requests())
            if (e["method"].asString() == method && e["path"].asString() == path)
                out.push_back(e);
        return out;
    }

    static std::string header(const Json::Value& entry, const std::string& name)
    {
        for (const Json::Value& h : entry["headers"])
            if (strcasecmp(h[0].asCString(), name.c_str()) == 0)
                return h[1].asString();
        return "<none>";
    }

    std::pair<std::string, std::string> account()
    {
        Json::Value a = mox.require("redfish_accounts")["accounts"];
        const std::string user = a.getMemberNames().at(0);
        return {user, a[user].asString()};
    }

    MoxsimControl mox;
};

TEST_F(RequestPathStack, StatusMapOnGetAndPatch)
{
    const struct
    {
        int status;
        std::string body;
        RetCode get;
        RetCode patch;
        int getTries; // transactions that reached the service
        int patchTries;
    } cases[] = {
        {200, "{\"a\":1}", 0, 0, 1, 1}, {200, "[]", 22, 0, 3, 1},  {200, "", 22, 0, 3, 1},
        {201, "{}", 0, 0, 1, 1},        {202, "{}", 31, 31, 3, 3}, {204, "", 19, 19, 1, 1},
        {400, "{}", 20, 20, 3, 3},      {401, "{}", 21, 21, 2, 2}, {404, "{}", 71, 71, 3, 3},
        {412, "{}", 16, 16, 3, 3},      {415, "{}", 96, 96, 3, 3}, {500, "{}", 17, 17, 3, 3},
        {503, "{}", 31, 31, 3, 3},
    };
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    for (const auto& c : cases) {
        for (const bool patch : {false, true}) {
            SCOPED_TRACE(std::to_string(c.status) + " " + c.body + (patch ? " PATCH" : " GET"));
            mox.require("redfish_script_clear");
            requests(true);
            g_sleeps.clear();
            script(patch ? "PATCH" : "GET", kSettings, times(3, reply(c.status, c.body)));
            QByteArray out;
            QSharedPointer<CHIntent> body(new CHIntent());
            body->amm("Mode", QStringLiteral("AutoStage"));
            const RetCode rc = patch ? adapter.executeRawPatchCommand(body, kSettings, false)
                                     : adapter.performHOXcalls("rawget", kSettings, out, CHIntent());
            EXPECT_EQ(rc, patch ? c.patch : c.get);
            const int tries = patch ? c.patchTries : c.getTries;
            EXPECT_EQ(int(sent(patch ? "PATCH" : "GET", kSettings).size()), tries);
            // 401 is repeated inside the library, not by the path's own attempts.
            const int sleeps = tries == 3 ? 3 : 0;
            EXPECT_EQ(g_sleeps, std::vector<int>(sleeps, 2000));
        }
    }
}

TEST_F(RequestPathStack, ServerErrorThriceGives17WithRecordsOneTwoThree)
{
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    script("GET", kSettings, times(3, reply(500)));
    LogCapture log;
    QSharedPointer<CHIntent> out;
    EXPECT_EQ(adapter.funcHOXGet(kSettings, out, false), 17);
    EXPECT_TRUE(out.isNull());
    QStringList retries;
    for (const QString& m : log.messages())
        if (m.startsWith("REST call failed"))
            retries << m.trimmed();
    EXPECT_EQ(retries, (QStringList{"REST call failed, wait 2 seconds before retrying 1 time",
                                    "REST call failed, wait 2 seconds before retrying 2 time",
                                    "REST call failed, wait 2 seconds before retrying 3 time"}));
    EXPECT_EQ(g_sleeps, std::vector<int>(3, 2000));
    // The next request reads the namespace as it is.
    EXPECT_EQ(adapter.funcHOXGet(kSettings, out, false), 0);
    ASSERT_FALSE(out.isNull());
    bool ok = false;
    EXPECT_EQ(out->gi("PollingIntervalInMinutes", ok), 30);
}

TEST_F(RequestPathStack, UnauthorizedThenOkAndUnauthorizedTwiceWithCredentials)
{
    mox.setKnob("redfish_require_session", true);
    const auto [user, password] = account();
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    adapter.setMoxCredentials(QString::fromStdString(user), QString::fromStdString(password));
    ASSERT_EQ(mox.require("redfish_sessions")["sessions"].size(), 1u);

    QSharedPointer<CHIntent> body(new CHIntent());
    body->amm("Mode", QStringLiteral("AutoDeploy"));
    script("PATCH", kSettings, times(1, reply(401)));
    EXPECT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 0);
    EXPECT_EQ(sent("PATCH", kSettings).size(), 2u);
    EXPECT_EQ(sent("POST", "/redfish/v1/SessionService/Sessions/").size(), 2u) << "logged in again";
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(mox.require("redfish_sessions")["sessions"].size(), 1u) << "the old session was logged out";

    requests(true);
    script("PATCH", kSettings, times(2, reply(401)));
    EXPECT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 21);
    EXPECT_EQ(sent("PATCH", kSettings).size(), 2u) << "no attempts of the path's own";
    EXPECT_EQ(sent("POST", "/redfish/v1/SessionService/Sessions/").size(), 2u);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(mox.require("redfish_get", [] {
        Json::Value a(Json::objectValue);
        a["path"] = kSettings;
        return a;
    }())["resource"]["Mode"].asString(), "AutoDeploy");
}

TEST_F(RequestPathStack, TokenlessRequestsFollowTheSecurityState)
{
    for (const int state : {3, 4, 5}) {
        SCOPED_TRACE(state);
        Json::Value p(Json::objectValue);
        p["name"] = "gen5-rsa";
        p["state"] = state;
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", "security_state");
        Json::Value settings(Json::objectValue);
        settings["Mode"] = "OnDemand";
        put(kSettings, settings);
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        QSharedPointer<CHIntent> out;
        EXPECT_EQ(adapter.funcHOXGet(kSettings, out, false), state == 3 ? 0 : 21);
    }
}

TEST_F(RequestPathStack, MessageIdKeptAndReplaced)
{
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    const auto error = [](const char* id) {
        Json::Value info(Json::objectValue);
        if (id)
            info["MessageId"] = id;
        Json::Value e(Json::objectValue);
        e["error"]["code"] = "Base.1.0.GeneralError";
        e["error"]["@Message.ExtendedInfo"].append(info);
        Json::Value r(Json::objectValue);
        r["status"] = 400;
        r["json"] = e;
        return r;
    };
    QSharedPointer<CHIntent> body(new CHIntent());
    body->amm("Mode", QStringLiteral("x"));
    script("PATCH", kSettings, times(3, error("VOB.2.4.0.First")));
    EXPECT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 20);
    EXPECT_EQ(CHOXAdapter::Moxmsgid, "VOB.2.4.0.First");
    script("PATCH", kSettings, times(3, error(nullptr)));
    EXPECT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 20);
    EXPECT_EQ(CHOXAdapter::Moxmsgid, "VOB.2.4.0.First") << "kept";
    // The appliance's settings are not examined on GET.
    const std::string os = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/";
    script("GET", os, times(3, error("Os.Id")));
    QSharedPointer<CHIntent> out;
    EXPECT_EQ(adapter.funcHOXGet(QString::fromStdString(os), out, false), 20);
    EXPECT_EQ(CHOXAdapter::Moxmsgid, "VOB.2.4.0.First");
    script("PATCH", kSettings, times(3, error("VOB.2.4.0.Second")));
    EXPECT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 20);
    EXPECT_EQ(CHOXAdapter::Moxmsgid, "VOB.2.4.0.Second") << "replaced";
    // A 404 of the handler itself carries the service's own id.
    EXPECT_EQ(adapter.funcHOXGet("/redfish/v1/nothing/", out, false), 71);
    EXPECT_EQ(CHOXAdapter::Moxmsgid, "Base.1.0.ResourceMissingAtURI");
}

TEST_F(RequestPathStack, ProviderHeaderOnWritesOnly)
{
    const auto [user, password] = account();
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    adapter.setMoxCredentials(QString::fromStdString(user), QString::fromStdString(password));
    CHIntent member;
    member.amm("Name", QStringLiteral("n"));
    QByteArray out;
    put("/redfish/v1/Things/", [] {
        Json::Value c(Json::objectValue);
        c["Members"] = Json::Value(Json::arrayValue);
        return c;
    }());
    EXPECT_EQ(adapter.performHOXcalls("rawget", kSettings, out, CHIntent()), 0);
    EXPECT_EQ(adapter.performHOXcalls("rawpost", "/redfish/v1/Things/", out, member), 0);
    EXPECT_EQ(adapter.performHOXcalls("rawpatch", "/redfish/v1/Things/1/", out, member), 0);
    EXPECT_EQ(adapter.performHOXcalls("rawput", "/redfish/v1/Things/1/", out, member), 0);
    EXPECT_EQ(adapter.performHOXcalls("rawdelete", "/redfish/v1/Things/1/", out, CHIntent()), 19) << "204";
    int writes = 0;
    for (const Json::Value& e : requests()) {
        const std::string method = e["method"].asString();
        const bool session = e["path"].asString().find("/SessionService/Sessions/") != std::string::npos;
        SCOPED_TRACE(method + " " + e["path"].asString());
        if (method == "GET" || session) {
            EXPECT_EQ(header(e, "X-QVRN-HOX-PROVIDER-ID"), "<none>");
        } else {
            ++writes;
            EXPECT_EQ(header(e, "X-QVRN-HOX-PROVIDER-ID"), "VOB-PROVIDER");
            EXPECT_TRUE(e["provider"].asBool());
            EXPECT_FALSE(e.isMember("refused"));
        }
    }
    EXPECT_EQ(writes, 4);
}

TEST_F(RequestPathStack, GzipUploadGoesOnceWithItsBytesUnchanged)
{
    QFile f(QString::fromLocal8Bit(getenv("VOB_SOURCE_DIR")) + "/tests/src/data/TestSchema_zipped.json.gz");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    const std::string path = "/redfish/v1/schemastore/en/VOB.v2_4_0.json/";
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    QByteArray unused;
    EXPECT_EQ(adapter.performHOXcallsForGZip("registerSchemas", QString::fromStdString(path), unused, data.data(),
                                             data.size()), 0);
    EXPECT_EQ(adapter.performHOXcallsForGZip("registerSchemas", QString::fromStdString(path), unused, data.data(),
                                             data.size()), 0) << "replaced: 200";
    Json::Value a(Json::objectValue);
    a["path"] = path;
    const Json::Value stores = mox.require("redfish_stores", a)["stores"];
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]["hex"].asString(), data.toHex().toStdString());
    EXPECT_EQ(stores[0]["puts"].asInt(), 2);
    EXPECT_EQ(stores[0]["json"]["title"].asString(), "TestSchema.v1_0_0");
    const auto puts = sent("PUT", path);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(header(puts[0], "Content-Encoding"), "gzip");
    EXPECT_EQ(puts[0]["body_hex"].asString(), data.toHex().toStdString());

    // Refused (not gzip) and 204: one attempt each, no sleep.
    QByteArray plain("{\"a\":1}");
    EXPECT_EQ(adapter.performHOXcallsForGZip("x", QString::fromStdString(path), unused, plain.data(), plain.size()), 1);
    script("PUT", path, times(1, reply(204, "")));
    EXPECT_EQ(adapter.performHOXcallsForGZip("x", QString::fromStdString(path), unused, data.data(), data.size()), 19);
    EXPECT_EQ(sent("PUT", path).size(), 4u);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(RequestPathStack, SecondProcessWaitsOnTheLock)
{
    CHOXAdapter holder("/opt/vob/bin", false, true);
    ASSERT_EQ(holder.lockYXREST(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogCapture log;
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        QSharedPointer<CHIntent> out;
        const bool got = adapter.funcHOXGet(kSettings, out, false) == 0 && !out.isNull();
        // The wait is told when it begins and when it ends.
        const QStringList m = log.messages();
        const int waiting = m.indexOf("Waiting for moxrest.lock: another agent process is sending a request");
        const bool told = waiting >= 0 && waiting + 1 < m.size() && m[waiting + 1] == "Got moxrest.lock after 0 seconds";
        _exit(got ? (told ? 0 : 2) : 1);
    }
    usleep(500 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child waits";
    EXPECT_TRUE(sent("GET", kSettings).empty());
    ASSERT_EQ(holder.unlockYXREST(), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sent("GET", kSettings).size(), 1u);
}

TEST_F(RequestPathStack, UnopenableLockFileGivesOneAndSendsNothing)
{
    QFile::remove(kWorking + "/moxrest.lock");
    ASSERT_TRUE(QDir(kWorking).mkdir("moxrest.lock"));
    {
        LogCapture log;
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        QSharedPointer<CHIntent> out;
        EXPECT_EQ(adapter.funcHOXGet(kSettings, out, false), 1);
        EXPECT_TRUE(log.messages().contains("Unable to lock moxrest.lock"));
    }
    EXPECT_EQ(requests().size(), 0u);
    EXPECT_EQ(mox.require("redfish_sessions")["sessions"].size(), 0u);
    QDir(kWorking).rmdir("moxrest.lock");
}

TEST_F(RequestPathStack, DownloadsIntoTheStagingFolderAndRefusedDestinationsSendNothing)
{
    const QString staging = "/tmp/vob/stagingdirectory";
    ASSERT_TRUE(CGlobal::prepareStagingFolder(staging));
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    for (const int size : {0, 2048, 5000}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + 3) & 0xff);
        Json::Value a(Json::objectValue);
        a["name"] = "comp-" + std::to_string(size) + ".zip";
        a["hex"] = bytes.toHex().toStdString();
        mox.require("repo_put", a);
        const QString destination = staging + QStringLiteral("/comp-%1.zip").arg(size);
        EXPECT_EQ(adapter.executeDownloadCommand(QStringLiteral("comp-%1.zip").arg(size), destination, false), 0);
        QFile f(destination);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes);
    }
    // A missing repository file fails three times, 2 s apart.
    g_sleeps.clear();
    EXPECT_EQ(adapter.executeDownloadCommand("absent.zip", staging + "/absent.zip", false), 1);
    EXPECT_EQ(g_sleeps.size(), 3u);

    ASSERT_TRUE(QDir().mkpath("/tmp/open"));
    ASSERT_EQ(::chmod("/tmp/open", 0777), 0);
    ASSERT_TRUE(QDir().mkpath("/tmp/vob/real"));
    ASSERT_TRUE(QFile::link("/tmp/vob/real", "/tmp/vob/link"));
    Json::Value clear(Json::objectValue);
    clear["clear"] = true;
    mox.require("repo_log", clear);
    for (const QString& destination : {QString("/tmp/open/comp-0.zip"), QString("/tmp/vob/link/comp-0.zip"),
                                       QString("/etc/comp-0.zip"), QString("/tmp/comp-0.zip"),
                                       staging + "/../comp-0.zip", staging + "/..", QString("comp-0.zip")}) {
        SCOPED_TRACE(destination.toStdString());
        EXPECT_EQ(adapter.executeDownloadCommand("comp-0.zip", destination, false), 1);
    }
    EXPECT_EQ(mox.require("repo_log")["requests"].size(), 0u) << "nothing was asked of the repository";
    EXPECT_FALSE(QFile::exists("/tmp/open/comp-0.zip"));
    EXPECT_FALSE(QFile::exists("/tmp/vob/real/comp-0.zip"));
}

TEST_F(RequestPathStack, CanaryUrlInABodyNeverReachesTheLog)
{
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    LogCapture log;
    QSharedPointer<CHIntent> body(new CHIntent());
    body->amm("BaselineURI", QStringLiteral("https://admin:canary-pw-7731@bundles.example/canary.iso"));
    script("PATCH", kSettings, times(3, reply(400)));
    EXPECT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 20);
    const auto patches = sent("PATCH", kSettings);
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_NE(QByteArray::fromHex(patches[0]["body_hex"].asCString()).indexOf("canary-pw-7731"), -1)
        << "the body itself went out";
    EXPECT_FALSE(log.mentions("canary")) << log.records().toStdString();
    EXPECT_TRUE(log.records().remove('\n').contains("Content provided for the Transaction is : PATCH " + QString(kSettings) +
                                           ", top-level members [BaselineURI]"));
}

} // namespace

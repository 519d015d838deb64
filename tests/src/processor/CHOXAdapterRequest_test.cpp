#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "LogCapture.h"
#include "ScriptedRedfish.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

std::vector<int> g_sleeps;

void countSleep(int ms)
{
    g_sleeps.push_back(ms);
}

class RequestPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir.setPath(m_dir.path());
        g_sleeps.clear();
        CGlobal::setSleepHook(countSleep);
        CHOXAdapter::Moxmsgid.clear(); // the process-wide id: each test starts without one
    }
    void TearDown() override
    {
        CGlobal::setSleepHook(nullptr);
        CGlobal::g_engineTmpDir = m_saved;
    }

    int sentTo(const std::string& path) const
    {
        int n = 0;
        for (const auto& s : script.sent)
            n += s.path == path;
        return n;
    }

    QTemporaryDir m_dir;
    QDir m_saved;
    ScriptedRedfish script;
};

QSharedPointer<CHIntent> doc(const char* json)
{
    return CHIntent::toHIntentFromJson(QString::fromUtf8(json));
}

TEST_F(RequestPath, AttemptsSleepsAndFinalResults)
{
    const struct
    {
        int status;
        RetCode result;
        int transactions;
        int sleeps;
    } cases[] = {
        {200, 0, 1, 0},  {201, 0, 1, 0},  {204, 19, 1, 0}, {401, 21, 2, 0}, // 401: the library's own repeat
        {500, 17, 3, 3}, {404, 71, 3, 3}, {400, 20, 3, 3}, {412, 16, 3, 3}, {415, 96, 3, 3}, {202, 31, 3, 3},
    };
    for (const auto& c : cases) {
        for (const char* word : {"rawget", "rawpatch"}) {
            SCOPED_TRACE(std::to_string(c.status) + " " + word);
            CHOXAdapter adapter(m_dir.path(), false, true);
            LogCapture log;
            g_sleeps.clear();
            script.sent.clear();
            for (int i = 0; i < 3; ++i)
                script.reply(c.status, "{\"a\":1}");
            QByteArray reply;
            EXPECT_EQ(adapter.performHOXcalls(word, "/redfish/v1/t/", reply, *doc("{\"A\":1}")), c.result);
            EXPECT_EQ(sentTo("/redfish/v1/t/"), c.transactions);
            EXPECT_EQ(g_sleeps, std::vector<int>(c.sleeps, 2000));
            QStringList retries;
            for (const QString& m : log.messages())
                if (m.startsWith("REST call failed"))
                    retries << m;
            QStringList expected;
            for (int i = 1; i <= c.sleeps; ++i)
                expected << QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(i);
            EXPECT_EQ(retries, expected);
            EXPECT_EQ(log.messages().first(), QStringLiteral("Performing %1 onto /redfish/v1/t/").arg(word));
            script.clear();
        }
    }
}

TEST_F(RequestPath, SuccessfulRequestLogsOnlyItsLineAndTakesTheLockOnce)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    script.reply(200, "{\"a\":1}");
    LogCapture log;
    QSharedPointer<CHIntent> out;
    EXPECT_EQ(adapter.funcHOXGet("/redfish/v1/t/", out, false), 0);
    ASSERT_FALSE(out.isNull());
    bool ok = false;
    EXPECT_EQ(out->gi("a", ok), 1);
    QStringList here;
    for (const QString& m : log.messages())
        if (!m.startsWith("In ") && !m.startsWith("Return value"))
            here << m;
    EXPECT_EQ(here, QStringList{"Performing rawget onto /redfish/v1/t/"});
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(adapter.unlockYXREST(), 0) << "released";
}

TEST_F(RequestPath, MessageIdKeptUntilAnotherOneReplacesIt)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    const std::string withId =
        "{\"error\":{\"code\":\"x\",\"@Message.ExtendedInfo\":[{\"MessageId\":\"Base.1.0.First\"},{\"MessageId\":\"B\"}]}}";
    const struct
    {
        std::string body;
        const char* uri;
        const char* word;
        QString moxmsgid;
        QString logged; // what the capture says; empty: nothing
    } steps[] = {
        {withId, "/redfish/v1/a/", "rawpatch", "Base.1.0.First", "Mox Error Msg ID is Base.1.0.First"},
        {"{\"error\":{\"@Message.ExtendedInfo\":[{\"Message\":\"no id\"}]}}", "/redfish/v1/a/", "rawpatch",
         "Base.1.0.First", "Mox Error Msg ID is"},
        {"{\"error\":{\"@Message.ExtendedInfo\":[]}}", "/redfish/v1/a/", "rawpatch", "Base.1.0.First",
         "No error details in response"},
        {"{\"error\":{\"code\":1}}", "/redfish/v1/a/", "rawpatch", "Base.1.0.First", "No error details in response"},
        {"{\"other\":1}", "/redfish/v1/a/", "rawpatch", "Base.1.0.First", ""},
        {"{\"error\": \"text\"}", "/redfish/v1/a/", "rawpatch", "Base.1.0.First", ""},
        {"not json {\"error\":", "/redfish/v1/a/", "rawpatch", "Base.1.0.First", ""},
        {"no brace", "/redfish/v1/a/", "rawpatch", "Base.1.0.First", ""},
        {withId.substr(0, 0) + "{\"error\":{\"@Message.ExtendedInfo\":[{\"MessageId\":\"Os.Id\"}]}}",
         "/redfish/v1/systems/1/YXSERVERSETTINGS/x/", "rawget", "Base.1.0.First", ""},
        // Bytes before the first "{" are skipped; what follows a NUL is not read.
        {std::string("garbage\x01{\"error\":{\"@Message.ExtendedInfo\":[{\"MessageId\":\"Second\"}]}}\0{\"error\"", 72),
         "/redfish/v1/systems/1/yxserversettings/x/", "rawpatch", "Second", "Mox Error Msg ID is Second"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.body);
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            script.reply(404, s.body);
        QByteArray reply;
        EXPECT_EQ(adapter.performHOXcalls(s.word, s.uri, reply, CHIntent()), 71) << "the capture never alters it";
        EXPECT_EQ(CHOXAdapter::Moxmsgid, s.moxmsgid);
        const QStringList m = log.messages();
        const bool said = m.contains("No error details in response") ||
                          std::any_of(m.begin(), m.end(), [](const QString& x) { return x.startsWith("Mox Error Msg ID is"); });
        if (s.logged.isEmpty())
            EXPECT_FALSE(said) << log.records().toStdString();
        else
            EXPECT_TRUE(m.contains(s.logged)) << log.records().toStdString();
        script.clear();
    }
}

TEST_F(RequestPath, GetIntoADocument)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    const QSharedPointer<CHIntent> before = doc("{\"old\":1}");
    const struct
    {
        std::string body;
        RetCode result;
        int transactions;
        bool outNull;      // out null afterwards
        bool outUnchanged; // out left as it was
    } cases[] = {
        {"", 22, 3, false, true},
        {"[]", 22, 3, false, true},
        {"{}", 1, 1, true, false},
        {"{\"cut\": [1, 2", 1, 1, true, false},
        {"\xef\xbb\xbfprefix {\"v\":2}", 0, 1, false, false},
        {std::string("{\"v\":2}\0{{{", 11), 0, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        script.sent.clear();
        for (int i = 0; i < 3; ++i)
            script.reply(200, c.body);
        QSharedPointer<CHIntent> out = before;
        EXPECT_EQ(adapter.funcHOXGet("/redfish/v1/g/", out, false), c.result);
        EXPECT_EQ(sentTo("/redfish/v1/g/"), c.transactions);
        if (c.outUnchanged)
            EXPECT_EQ(out, before);
        else if (c.outNull)
            EXPECT_TRUE(out.isNull());
        else {
            ASSERT_FALSE(out.isNull());
            bool ok = false;
            EXPECT_EQ(out->gi("v", ok), 2);
            EXPECT_FALSE(out->hasMember("old"));
        }
        script.clear();
    }
    // The wrapper is the same GET.
    script.reply(200, "{\"w\":3}");
    QSharedPointer<CHIntent> out;
    EXPECT_EQ(adapter.executeRawGetCommand("/redfish/v1/w/", out), 0);
    ASSERT_FALSE(out.isNull());
}

TEST_F(RequestPath, PatchAndPutSendTheDocumentWithTheProviderHeader)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    script.reply(200, "{}");
    script.reply(201, "{}");
    EXPECT_EQ(adapter.executeRawPatchCommand(doc("{\"Mode\":\"OnDemand\"}"), "/redfish/v1/p/", false), 0);
    EXPECT_EQ(adapter.executeRawPutCommand(doc("{\"Mode\":\"AutoStage\"}"), "/redfish/v1/p/", false), 0);
    ASSERT_EQ(script.sent.size(), 2u);
    EXPECT_EQ(script.sent[0].method, "PATCH");
    EXPECT_EQ(script.sent[1].method, "PUT");
    for (const auto& s : script.sent) {
        EXPECT_EQ(s.header("X-QVRN-HOX-PROVIDER-ID"), "VOB-PROVIDER");
        EXPECT_NE(s.body.find("\"Mode\""), std::string::npos);
    }
}

TEST_F(RequestPath, GzipUploadIsTriedOnce)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    char data[] = "\x1f\x8b\x08\x00";
    const struct
    {
        int status;
        RetCode result;
    } cases[] = {{204, 19}, {500, 1}, {201, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        script.sent.clear();
        g_sleeps.clear();
        script.reply(c.status, "{\"error\":{\"@Message.ExtendedInfo\":[{\"MessageId\":\"Gz\"}]}}");
        QByteArray response("untouched");
        EXPECT_EQ(adapter.performHOXcallsForGZip("registerSchemas", "/redfish/v1/schemastore/en/A/", response, data, 4),
                  c.result);
        EXPECT_EQ(script.sent.size(), 1u);
        EXPECT_TRUE(g_sleeps.empty());
        EXPECT_EQ(response, QByteArray("untouched"));
        EXPECT_TRUE(CHOXAdapter::Moxmsgid.isEmpty()) << "no error capture";
        script.clear();
    }
}

TEST_F(RequestPath, UnopenableLockFileFailsEveryRequestWithoutALibraryObject)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("moxrest.lock"));
    LogCapture log;
    CHOXAdapter adapter(m_dir.path(), false, true);
    QByteArray reply;
    QSharedPointer<CHIntent> out;
    char data[] = "x";
    EXPECT_EQ(adapter.performHOXcalls("rawget", "/redfish/v1/a/", reply, CHIntent()), 1);
    EXPECT_EQ(adapter.funcHOXGet("/redfish/v1/a/", out, false), 1);
    EXPECT_EQ(adapter.performHOXcallsForGZip("gz", "/redfish/v1/a/", reply, data, 1), 1);
    EXPECT_EQ(adapter.lockYXREST(), 1);
    EXPECT_EQ(adapter.unlockYXREST(), 1);
    EXPECT_EQ(script.transports, 0) << "no library object was made";
    EXPECT_TRUE(script.sent.empty());
    EXPECT_EQ(log.messages().count("Unable to lock moxrest.lock"), 3);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(RequestPath, RefusedDownloadDestinationsSendNothing)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("open"));
    ASSERT_TRUE(QFile::setPermissions(m_dir.filePath("open"), QFileDevice::Permissions(0x7777)));
    const QString cases[] = {
        QString(),
        "comp.zip",
        "relative/comp.zip",
        "/etc/comp.zip",
        "/usr/lib/comp.zip",
        "/opt/vob/bin/vob",
        m_dir.path() + "/missing/comp.zip",
        m_dir.path() + "/open/comp.zip",
        m_dir.path() + "/",
        m_dir.path() + "/..",
        m_dir.path() + "/.",
        m_dir.path() + "/../x/comp.zip",
        m_dir.path() + "/a\\b",
    };
    for (const QString& destination : cases) {
        SCOPED_TRACE(destination.toStdString());
        LogCapture log;
        EXPECT_EQ(adapter.executeDownloadCommand("comp.zip", destination, false), 1);
        EXPECT_TRUE(log.records().contains("[ERROR] :: ")) << log.records().toStdString();
        EXPECT_TRUE(log.messages().contains(
            QStringLiteral("Performing component download from comp.zip to path %1").arg(destination).trimmed()));
        EXPECT_FALSE(log.records().contains("Component to be downloaded")) << "no transfer";
    }
    EXPECT_EQ(script.transports, 0);
}

TEST_F(RequestPath, CredentialsOfTheRunAreHeldScrambledAndGivenToTheLibrary)
{
    class Peek : public CHOXAdapter
    {
    public:
        using CHOXAdapter::CHOXAdapter;
        QString user() const { return m_encodedusername; }
        QString password() const { return m_encodedpassword; }
        bool ready() const { return m_redfishlibready; }
    };
    Peek adapter(m_dir.path(), false, true);
    QString user("x"), password("y");
    adapter.getMoxCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_FALSE(adapter.ready());

    script.reply(201, "{}", "X-Auth-Token: t\r\nLocation: https://h/redfish/v1/SessionService/Sessions/1\r\n");
    adapter.setMoxCredentials(QString::fromUtf8("Üser"), "p@ss:word");
    EXPECT_TRUE(adapter.ready());
    ASSERT_EQ(script.sent.size(), 1u) << "the library object is made and logs in";
    EXPECT_EQ(script.sent[0].body, "{\"UserName\":\"\xc3\x9cser\",\"Password\":\"p@ss:word\"}");
    EXPECT_FALSE(adapter.user().contains(QString::fromUtf8("Üser")));
    EXPECT_FALSE(adapter.password().contains("p@ss"));
    adapter.getMoxCredentials(user, password);
    EXPECT_EQ(user, QString::fromUtf8("Üser"));
    EXPECT_EQ(password, "p@ss:word");

    // An empty part is held empty and given back empty; the library keeps its pair.
    adapter.setMoxCredentials("other", QString());
    adapter.getMoxCredentials(user, password);
    EXPECT_EQ(user, "other");
    EXPECT_TRUE(password.isEmpty());
    EXPECT_TRUE(adapter.password().isEmpty());
    EXPECT_EQ(script.transports, 1);
}

// The run's end logs the session out while the log still takes its waits; the
// library's destructor, which runs after the logger has gone, has nothing left to send.
TEST_F(RequestPath, DeleteSessionLogsTheRunsSessionOutBeforeTheDestructor)
{
    const auto deletes = [this] {
        int n = 0;
        for (const auto& s : script.sent)
            n += s.method == "DELETE" && s.path == "/redfish/v1/SessionService/Sessions/1";
        return n;
    };
    {
        CHOXAdapter adapter(m_dir.path(), false, true);
        EXPECT_EQ(adapter.deleteSession(), 1) << "no library object, no session";
        EXPECT_TRUE(script.sent.empty());
        script.reply(201, "{}", "X-Auth-Token: t\r\nLocation: https://h/redfish/v1/SessionService/Sessions/1\r\n");
        adapter.setMoxCredentials("admin", "secret");
        script.reply(204);
        EXPECT_EQ(adapter.deleteSession(), 0);
        EXPECT_EQ(deletes(), 1);
        EXPECT_EQ(adapter.deleteSession(), 0) << "nothing left to end";
    }
    EXPECT_EQ(deletes(), 1);
    EXPECT_EQ(script.left(), 0u);
}

TEST_F(RequestPath, LibraryObjectIsMadeWithTheCredentialsHeldAtTheFirstRequest)
{
    CHOXAdapter adapter(m_dir.path(), false, true);
    EXPECT_EQ(script.transports, 0) << "nothing at construction";
    QByteArray reply;
    script.reply(200, "{}");
    EXPECT_EQ(adapter.performHOXcalls("rawget", "/redfish/v1/a/", reply, CHIntent()), 0);
    EXPECT_EQ(script.transports, 1);
    ASSERT_EQ(script.sent.size(), 1u) << "no credentials: no login";
    EXPECT_FALSE(script.sent[0].has("X-Auth-Token"));
}

} // namespace

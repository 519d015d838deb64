#include "CRedfishLib.h"
#include "LogCapture.h"
#include "ScriptedRedfish.h"

#include <gtest/gtest.h>

namespace {

int count(const std::vector<ScriptedRedfish::Sent>& sent, const std::string& method, const std::string& path)
{
    int n = 0;
    for (const auto& s : sent)
        n += s.method == method && s.path == path;
    return n;
}

const char kSessions[] = "/redfish/v1/SessionService/Sessions/";
const char kLoginHead[] = "X-Auth-Token: tok\r\nLocation: https://127.0.0.1/redfish/v1/SessionService/Sessions/1\r\n";

TEST(CRedfishLibStatus, EveryStatusOnGetAndPatch)
{
    const struct
    {
        int status;
        const char* body;
        RetCode get;
        RetCode patch;
    } cases[] = {
        {200, "{\"a\":1}", 0, 0}, {200, "{}", 0, 0},   {200, "[]", 22, 0},  {200, "", 22, 0},
        {201, "{}", 0, 0},        {202, "{}", 31, 31}, {204, "", 19, 19},   {302, "", 31, 31},
        {400, "{}", 20, 20},      {404, "{}", 71, 71}, {405, "{}", 31, 31}, {412, "{}", 16, 16},
        {415, "{}", 96, 96},      {500, "{}", 17, 17}, {503, "{}", 31, 31},
    };
    for (const auto& c : cases) {
        for (const bool patch : {false, true}) {
            SCOPED_TRACE(std::to_string(c.status) + " " + c.body + (patch ? " PATCH" : " GET"));
            ScriptedRedfish script;
            CRedfishLib lib(QString(), QString(), true);
            script.reply(c.status, c.body);
            QByteArray out("before");
            const RetCode rc = lib.executeRedfishCall(patch ? "rawpatch" : "rawget", "/redfish/v1/x/",
                                                      patch ? "{\"A\":1}" : "", out, 0);
            EXPECT_EQ(rc, patch ? c.patch : c.get);
            EXPECT_EQ(out, QByteArray(c.body)) << "the reply body, whatever the status";
            EXPECT_EQ(script.sent.size(), 1u);
        }
    }
}

TEST(CRedfishLibStatus, ClientFailuresWithoutReply)
{
    const struct
    {
        int client;
        RetCode result;
        size_t transactions; // a channel failure logs in again and repeats once
    } cases[] = {{redfish::REDFISH_IO_ERROR, 1, 1},
                 {redfish::REDFISH_CANNOT_CONNECT, 1, 1},
                 {redfish::REDFISH_NO_DRIVER, 121, 2},
                 {redfish::REDFISH_ACCESS_DENIED, 122, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        ScriptedRedfish script;
        CRedfishLib lib(QString(), QString(), true);
        script.fail(c.client);
        script.fail(c.client);
        QByteArray out("kept");
        EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/x/", "", out, 0), c.result);
        EXPECT_EQ(script.sent.size(), c.transactions);
        if (c.transactions == 1)
            EXPECT_EQ(out, QByteArray("kept")) << "no reply leaves the buffer alone";
        else
            EXPECT_TRUE(out.isEmpty()) << "cleared for the repeat";
    }
    CRedfishLib lib(QString(), QString(), true);
    EXPECT_EQ(lib.convertLibyxsrvRedfishCodeToRetCode(0), 0);
    EXPECT_EQ(lib.convertLibyxsrvRedfishCodeToRetCode(-9), 1);
    EXPECT_EQ(lib.convertLibyxsrvRedfishCodeToRetCode(5), 1);
}

TEST(CRedfishLibWords, CaseOfWordsAndUnknownWord)
{
    ScriptedRedfish script;
    CRedfishLib lib(QString(), QString(), true);
    const struct
    {
        const char* word;
        const char* method;
    } words[] = {{"RawPatch", "PATCH"}, {"RAWPOST", "POST"}, {"rawPut", "PUT"}, {"RawDelete", "DELETE"},
                 {"RAWGET", "GET"}};
    for (const auto& w : words) {
        script.reply(200, "{\"ok\":1}");
        QByteArray out;
        EXPECT_EQ(lib.executeRedfishCall(w.word, "/redfish/v1/y/", "{\"A\":1}", out, 0), 0) << w.word;
        ASSERT_FALSE(script.sent.empty());
        EXPECT_EQ(script.sent.back().method, w.method);
        const bool write = std::string(w.method) != "GET";
        EXPECT_EQ(script.sent.back().header("X-QVRN-HOX-PROVIDER-ID"), write ? "VOB-PROVIDER" : "") << w.word;
        EXPECT_EQ(script.sent.back().has("X-QVRN-HOX-PROVIDER-ID"), write);
        const bool body = std::string(w.method) == "PATCH" || std::string(w.method) == "POST" ||
                          std::string(w.method) == "PUT";
        EXPECT_EQ(script.sent.back().body, body ? "{\"A\":1}" : "") << w.word;
    }

    LogCapture log;
    const size_t before = script.sent.size();
    QByteArray out("kept");
    EXPECT_EQ(lib.executeRedfishCall("rawhead", "/redfish/v1/y/", "", out, 0), 1);
    EXPECT_EQ(script.sent.size(), before);
    EXPECT_EQ(out, QByteArray("kept"));
    EXPECT_TRUE(log.messages().contains("The provided operation does not correspond to any of the existing calls"));
}

TEST(CRedfishLibWords, BodyEndsAtItsFirstNul)
{
    ScriptedRedfish script;
    CRedfishLib lib(QString(), QString(), true);
    script.reply(200, "{\"a\":1}\0tail" + std::string());
    QString content = QStringLiteral("{\"A\":1}");
    content.append(QChar(0));
    content.append(QStringLiteral("junk"));
    QByteArray out;
    EXPECT_EQ(lib.executeRedfishCall("rawput", "/redfish/v1/z/", content, out, 0), 0);
    EXPECT_EQ(script.sent.back().body, "{\"A\":1}");
    EXPECT_EQ(script.sent.back().header("Content-Length"), "7");
}

TEST(CRedfishLibLogin, UnauthorizedLogsInAgainAndRepeatsOnce)
{
    // 401 then 200: the second reply is the answer.
    {
        ScriptedRedfish script;
        script.reply(201, "{}", kLoginHead);
        CRedfishLib lib("admin", "secret", true);
        EXPECT_EQ(count(script.sent, "POST", kSessions), 1);
        script.reply(401, "{\"first\":1}");
        script.reply(204); // the reset logs the session out
        script.reply(201, "{}", kLoginHead);
        script.reply(200, "{\"second\":1}");
        QByteArray out;
        EXPECT_EQ(lib.executeRedfishCall("rawpatch", "/redfish/v1/p/", "{\"A\":1}", out, 0), 0);
        EXPECT_EQ(out, QByteArray("{\"second\":1}"));
        EXPECT_EQ(count(script.sent, "PATCH", "/redfish/v1/p/"), 2);
        EXPECT_EQ(count(script.sent, "POST", kSessions), 2);
        EXPECT_EQ(script.transports, 2) << "the reset drops the transport";
    }
    // 401 twice: 21 after two transactions and two logins.
    {
        ScriptedRedfish script;
        script.reply(201, "{}", kLoginHead);
        CRedfishLib lib("admin", "secret", true);
        for (int i = 0; i < 2; ++i) {
            script.reply(401, "{}");
            script.reply(204);
            script.reply(201, "{}", kLoginHead);
        }
        QByteArray out;
        EXPECT_EQ(lib.executeRedfishCall("rawpatch", "/redfish/v1/p/", "{\"A\":1}", out, 0), 21);
        EXPECT_EQ(count(script.sent, "DELETE", "/redfish/v1/SessionService/Sessions/1"), 2);
        EXPECT_EQ(count(script.sent, "PATCH", "/redfish/v1/p/"), 2);
        EXPECT_EQ(count(script.sent, "POST", kSessions), 3);
        EXPECT_EQ(script.left(), 0u);
    }
    // A failed login ends it with the first result.
    {
        ScriptedRedfish script;
        script.reply(201, "{}", kLoginHead);
        CRedfishLib lib("admin", "secret", true);
        script.reply(401, "{}");
        script.reply(204);
        script.reply(401, "{}"); // the login
        LogCapture log;
        QByteArray out;
        EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/p/", "", out, 0), 21);
        EXPECT_EQ(count(script.sent, "GET", "/redfish/v1/p/"), 1);
        EXPECT_TRUE(log.messages().contains("Unable to login to Mox"));
    }
}

TEST(CRedfishLibLogin, AccessDeniedRepeatsOnlyWithCredentials)
{
    ScriptedRedfish script;
    script.reply(201, "{}", kLoginHead);
    CRedfishLib lib("admin", "secret", true);
    script.fail(redfish::REDFISH_ACCESS_DENIED);
    script.reply(204);
    script.reply(201, "{}", kLoginHead);
    script.reply(200, "{\"x\":1}");
    QByteArray out;
    EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/p/", "", out, 0), 0);
    EXPECT_EQ(count(script.sent, "GET", "/redfish/v1/p/"), 2);
}

TEST(CRedfishLibLogin, CredentialsTakenOnlyAsAPairAndUsedAtTheNextLogin)
{
    ScriptedRedfish script;
    LogCapture log;
    CRedfishLib lib(QString(), QString(), true);
    EXPECT_EQ(count(script.sent, "POST", kSessions), 0) << "no credentials, no login request";
    EXPECT_TRUE(log.messages().contains("In CRedfishLib(), retCode of login is 0"));

    lib.setMoxCredentials("user", QString());
    lib.setMoxCredentials(QString(), "pw");
    script.reply(401, "{}");
    script.reply(401, "{}");
    QByteArray out;
    EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/p/", "", out, 0), 21);
    EXPECT_EQ(count(script.sent, "POST", kSessions), 0) << "half a pair changed nothing";

    lib.setMoxCredentials("user", "pw");
    script.reply(401, "{}");
    script.reply(201, "{}", kLoginHead);
    script.reply(200, "{}");
    EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/p/", "", out, 0), 0);
    ASSERT_EQ(count(script.sent, "POST", kSessions), 1);
    for (const auto& s : script.sent)
        if (s.method == "POST") {
            EXPECT_EQ(s.body, "{\"UserName\":\"user\",\"Password\":\"pw\"}");
        }
}

TEST(CRedfishLibLogin, FailedLoginAtConstructionIsLoggedAndTheObjectWorks)
{
    ScriptedRedfish script;
    LogCapture log;
    script.reply(401, "{}");
    CRedfishLib lib("admin", "wrong", true);
    EXPECT_TRUE(log.messages().contains("Unable to login to Mox -12"));
    EXPECT_FALSE(log.records().contains("wrong"));
    script.reply(200, "{\"a\":1}");
    QByteArray out;
    EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/p/", "", out, 0), 0);
    EXPECT_FALSE(script.sent.back().has("X-Auth-Token"));
}

TEST(CRedfishLibGzip, HeadersInOrderBytesUnchangedAndItsOwnMapping)
{
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\n\r\n\0\xff", 15);
    const struct
    {
        int status;
        RetCode result;
    } cases[] = {{201, 0}, {200, 0}, {204, 19}, {404, 1}, {500, 1}, {400, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedRedfish script;
        CRedfishLib lib(QString(), QString(), true);
        script.reply(c.status, "{}");
        EXPECT_EQ(lib.executeUpdateGZip("/redfish/v1/schemastore/en/A.json/", gz.data(), int(gz.size()), true),
                  c.result);
        ASSERT_EQ(script.sent.size(), 1u);
        const auto& s = script.sent[0];
        EXPECT_EQ(s.method, "PUT");
        EXPECT_EQ(s.body, gz);
        ASSERT_GE(s.headers.size(), 3u);
        EXPECT_EQ(s.headers[0], std::make_pair(std::string("X-QVRN-HOX-PROVIDER-ID"), std::string("VOB-PROVIDER")));
        EXPECT_EQ(s.headers[1], std::make_pair(std::string("Content-Encoding"), std::string("gzip")));
        EXPECT_EQ(s.headers[2], std::make_pair(std::string("Content-Type"), std::string("application/json")));
        EXPECT_EQ(s.header("Content-Length"), "15");
    }
}

TEST(CRedfishLibLog, FailedWritesShowTheBodysShapeNotItsText)
{
    ScriptedRedfish script;
    CRedfishLib lib(QString(), QString(), true);
    LogCapture log;
    script.reply(400, "{}");
    QByteArray out;
    const QString body = QStringLiteral("{\"BaselineURI\":\"https://user:canary-secret@bundles.example/b.iso\",\"Mode\":\"x\"}");
    EXPECT_EQ(lib.executeRedfishCall("rawpatch", "/redfish/v1/s/", body, out, 0), 20);
    const QStringList m = log.messages();
    EXPECT_TRUE(m.contains("Error value from Transaction is : -12 and error name is is HTTP server returned error status"))
        << log.records().toStdString();
    // The log wraps long lines at 100 characters.
    const QString flat = log.records().remove(QLatin1Char('\n'));
    EXPECT_TRUE(flat.contains(QStringLiteral("Content provided for the Transaction is : PATCH /redfish/v1/s/, top-level "
                                             "members [BaselineURI, Mode], %1 bytes").arg(body.size())));
    EXPECT_TRUE(m.contains("HTTP status: 400"));
    EXPECT_TRUE(m.contains("HTTP status output is: Scripted"));
    EXPECT_FALSE(log.mentions("canary")) << log.records().toStdString();

    script.reply(404, "{}");
    EXPECT_EQ(lib.executeRedfishCall("rawget", "/redfish/v1/s/", "", out, 0), 71);
    EXPECT_TRUE(log.messages().contains("Error value from Transaction is : -12 and error name is HTTP server returned error status"));
}

} // namespace

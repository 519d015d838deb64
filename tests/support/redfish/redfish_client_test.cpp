/*
 * Checks the Redfish client at the level of the bytes it sends and the results it reports.
 * FakeClient carries a fake transport: a test queues raw HTTP replies, runs a call, and then reads
 * the requests back from the sent list or from a log that outlives the client. Replies are used in
 * the order queued, so each has to be queued before the call that consumes it, including the
 * DELETE that a logout, a reset or the destructor sends. Plain Client objects serve for server
 * selection and for calls made without a connection.
 */
#include "RedfishFakeTransport.h"
#include "redfish_NetworkTransport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace {

using namespace redfish;

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}";

// What the client adds by itself to a request without a body, in the order sent. Tests compare
// whole requests, so the order matters as much as the values.
const char kFixedTail[] = "Host: 127.0.0.1\r\n"
                          "Accept: */*\r\n"
                          "Accept-Encoding: identity\r\n"
                          "Connection: Keep-Alive\r\n"
                          "User-Agent: libyxsrv/1.5.0.0 (VMware)\r\n"
                          "OData-Version: 4.0\r\n";

// Headers are merged by name without regard to case, and a replaced one keeps its first place and
// spelling: "x-default" changes the value of "X-Default" and stays first. The lower-case method
// goes out as PATCH. The body has 10 bytes, and its two line feeds become CR LF, which gives the
// Content-Length of 12.
TEST(RedfishRequestText, HeaderOrderAndLineFeedsOnTheWire)
{
    FakeClient c;
    c.DefaultHeaders().append("X-Default", "d");
    c.DefaultHeaders().append("Accept", "application/json"); // replaced by the fixed value, keeps its place
    yxsrv::HttpHeaders mine;
    mine.append("X-Mine", "m");
    mine.append("x-default", "overridden");
    c.fake->Queue(kOk);
    Response r;
    const std::string body = "{\n\"a\": 1\n}";
    ASSERT_EQ(0, c.Transaction("patch", "/redfish/v1/Systems/1", &mine, body.data(), body.size(), &r));

    ASSERT_EQ(1u, c.fake->sent.size());
    EXPECT_EQ(std::string("PATCH /redfish/v1/Systems/1 HTTP/1.1\r\n"
                          "X-Default: overridden\r\n"
                          "Accept: */*\r\n"
                          "X-Mine: m\r\n"
                          "Content-Type: application/json\r\n"
                          "Content-Length: 12\r\n"
                          "Host: 127.0.0.1\r\n"
                          "Accept-Encoding: identity\r\n"
                          "Connection: Keep-Alive\r\n"
                          "User-Agent: libyxsrv/1.5.0.0 (VMware)\r\n"
                          "OData-Version: 4.0\r\n"
                          "\r\n"
                          "{\r\n\"a\": 1\r\n}"),
              c.fake->sent[0].wire);
}

TEST(RedfishRequestText, NoBodyNoSessionAndOmittedODataVersion)
{
    FakeClient c;
    c.fake->Queue(kOk);
    c.fake->Queue(kOk);
    Response r;
    ASSERT_EQ(0, c.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(std::string("GET /redfish/v1/ HTTP/1.1\r\n") + kFixedTail + "\r\n", c.fake->sent[0].wire);

    // The flag is read at each transaction, so it can be changed on a client that has already sent
    // requests.
    c.omitODataVersion = true;
    ASSERT_EQ(0, c.Transaction("GET", "/rest/v1", nullptr, nullptr, 0, &r));
    EXPECT_EQ(std::string::npos, c.fake->sent[1].wire.find("OData-Version"));
}

// One row of the body table: what the caller passes in and what must appear on the wire. The
// bodies are std::string because one of them contains a zero byte.
struct BodyCase {
    const char* name;
    const char* headerName; // nullptr: no caller header
    const char* headerValue;
    std::string body;
    std::string sentBody;
    const char* contentType; // the Content-Type line as sent
};

class RedfishBodyRule : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RedfishBodyRule, LineFeedsAndContentHeaders)
{
    const BodyCase& b = GetParam();
    FakeClient c;
    yxsrv::HttpHeaders h;
    if (b.headerName)
        h.append(b.headerName, b.headerValue);
    c.fake->Queue(kOk);
    Response r;
    ASSERT_EQ(0, c.Transaction("POST", "/x", &h, b.body.data(), b.body.size(), &r));
    const std::string& wire = c.fake->sent.at(0).wire;
    // The first empty line ends the headers, and what follows it is the body exactly as sent.
    std::size_t end = wire.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(b.sentBody, wire.substr(end + 4));
    // The line breaks on both sides make the match cover a whole header line, so a length of 3
    // cannot pass for 30. The length is that of the converted body: "a\n" is sent as 3 bytes and
    // replaces the caller's 999.
    EXPECT_NE(std::string::npos, wire.find("\r\nContent-Length: " + std::to_string(b.sentBody.size()) + "\r\n"));
    EXPECT_NE(std::string::npos, wire.find(std::string("\r\n") + b.contentType + "\r\n"));
}

// Line feeds are converted when the caller gives neither Content-Type nor Content-Encoding and the
// body holds no CR LF yet. In "already_crlf" one existing pair is enough to leave the later bare
// line feed alone. The gzip rows pass the length 5 explicitly, since the literal would otherwise
// end at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, RedfishBodyRule,
    ::testing::Values(
        BodyCase{"bare_line_feeds", nullptr, nullptr, "a\nb\n", "a\r\nb\r\n", "Content-Type: application/json"},
        BodyCase{"already_crlf", nullptr, nullptr, "a\r\nb\n", "a\r\nb\n", "Content-Type: application/json"},
        BodyCase{"no_line_feed", nullptr, nullptr, "{\"a\":1}", "{\"a\":1}", "Content-Type: application/json"},
        BodyCase{"content_type_given", "content-type", "text/plain", "a\nb", "a\nb", "content-type: text/plain"},
        BodyCase{"gzip_encoding", "Content-Encoding", "gzip", std::string("\x1f\x8b\n\0\n", 5),
                 std::string("\x1f\x8b\n\0\n", 5), "Content-Type: application/json"},
        BodyCase{"stale_length_replaced", "Content-Length", "999", "a\n", "a\r\n", "Content-Type: application/json"}),
    [](const ::testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

TEST(RedfishTransaction, ArgumentRefusals)
{
    Response r;
    // A client without a server refuses before it sends, and the result is kept for LastResult as
    // well as returned.
    Client none;
    EXPECT_EQ(REDFISH_NOT_CONNECTED, none.Transaction("GET", "/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(REDFISH_NOT_CONNECTED, none.LastResult());

    FakeClient c;
    const char b[] = "x";
    // Each row breaks one rule and leaves the rest valid. Body and length have to agree: a pointer
    // with length 0 is refused just like a null pointer with length 1.
    struct {
        const char* method;
        const char* path;
        const void* body;
        std::size_t length;
        Response* response;
    } bad[] = {
        {nullptr, "/", nullptr, 0, &r},
        {"", "/", nullptr, 0, &r},
        {"GET", nullptr, nullptr, 0, &r},
        {"GET", "", nullptr, 0, &r},
        {"GET", "/", nullptr, 0, nullptr},
        {"POST", "/", b, 0, &r},
        {"POST", "/", nullptr, 1, &r},
        // Line breaks in the request line would let a path add headers.
        {"GET", "/a\r\nX-Evil: 1", nullptr, 0, &r},
        {"GET", "/a\nb", nullptr, 0, &r},
        {"GET /x", "/", nullptr, 0, &r},
    };
    for (const auto& a : bad) {
        EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Transaction(a.method, a.path, nullptr, a.body, a.length, a.response))
            << (a.method ? a.method : "(null)") << " " << (a.path ? a.path : "(null)");
    }
    yxsrv::HttpHeaders evil;
    // Header values are held to the same rule as the request line: a line break in one would start
    // a header of its own.
    evil.append("X-Note", "a\r\nX-Evil: 1");
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Transaction("GET", "/", &evil, nullptr, 0, &r));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Transaction(nullptr, &r));
    // No reply was queued and nothing was sent, so the refusals come before the transport is used.
    EXPECT_TRUE(c.fake->sent.empty());
}

// One row of the status table: the replies to hand out in order, the result and status expected at
// the end, and the paths that show whether a redirect was followed.
struct StatusCase {
    const char* name;
    std::vector<std::string> replies;
    int result;
    int status;
    std::vector<std::string> paths; // paths requested, in order
};

class RedfishStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RedfishStatus, ResultAndRedirects)
{
    const StatusCase& s = GetParam();
    FakeClient c;
    for (const std::string& reply : s.replies)
        c.fake->Queue(reply);
    Response r;
    EXPECT_EQ(s.result, c.Transaction("GET", "/redfish/v1/Old", nullptr, nullptr, 0, &r));
    // The same result has to show up in three places: the return value, the response and
    // LastResult.
    EXPECT_EQ(s.result, r.result);
    EXPECT_EQ(s.result, c.LastResult());
    EXPECT_EQ(s.status, r.statusCode);
    std::vector<std::string> paths;
    for (const SentRequest& q : c.fake->sent)
        paths.push_back(q.path);
    EXPECT_EQ(s.paths, paths);
}

// An absolute address, of which the client requests the path "/redfish/v1/New" on the connection
// it already has.
const std::string k308Abs = "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://127.0.0.1/redfish/v1/New\r\n\r\n";

// A 308 is followed once, and only with an absolute Location that includes a path; the other
// redirects here end as -12 with their own status code. In "second_redirect_refused" the second
// 308 is the answer to the followed request, so two paths are listed but no third. The malformed
// reply lacks the empty line after the headers, which gives -3 and leaves the status at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RedfishStatus,
    ::testing::Values(
        StatusCase{"no_content", {"HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n"}, 0, 204, {"/redfish/v1/Old"}},
        StatusCase{"redirect_followed_once", {k308Abs, kOk}, 0, 200, {"/redfish/v1/Old", "/redfish/v1/New"}},
        StatusCase{"second_redirect_refused", {k308Abs, k308Abs}, -12, 308, {"/redfish/v1/Old", "/redfish/v1/New"}},
        StatusCase{"relative_location",
                   {"HTTP/1.1 308 Permanent Redirect\r\nLocation: /redfish/v1/New\r\n\r\n"},
                   -12,
                   308,
                   {"/redfish/v1/Old"}},
        StatusCase{"authority_without_path",
                   {"HTTP/1.1 308 Permanent Redirect\r\nLocation: https://127.0.0.1\r\n\r\n"},
                   -12,
                   308,
                   {"/redfish/v1/Old"}},
        StatusCase{"no_location", {"HTTP/1.1 308 Permanent Redirect\r\nA: 1\r\n\r\n"}, -12, 308, {"/redfish/v1/Old"}},
        StatusCase{"other_redirect_not_followed",
                   {"HTTP/1.1 301 Moved\r\nLocation: https://127.0.0.1/redfish/v1/New\r\n\r\n"},
                   -12,
                   301,
                   {"/redfish/v1/Old"}},
        StatusCase{"malformed_reply", {"HTTP/1.1 200 OK\r\n"}, -3, 0, {"/redfish/v1/Old"}}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

// An error status is reported as a failure, yet the reply is still parsed in full, so a caller can
// read the reason from the headers and the body.
TEST(RedfishStatusError, KeepsStatusHeadersAndBody)
{
    FakeClient c;
    c.fake->Queue("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: X-Auth-Token\r\n\r\n{\"error\":1}");
    Response r;
    EXPECT_EQ(REDFISH_HTTP_ERROR, c.Transaction("GET", "/redfish/v1/Systems", nullptr, nullptr, 0, &r));
    EXPECT_EQ(401, r.statusCode);
    EXPECT_EQ("Unauthorized", Str(r.statusText));
    EXPECT_EQ("X-Auth-Token", Str(r.headers.GetHeader("WWW-Authenticate")));
    EXPECT_STREQ("{\"error\":1}", r.body.c_str());
}

TEST(RedfishTransaction, TransportFailureLeavesEarlierReply)
{
    FakeClient c;
    c.fake->Queue(k308Abs);
    c.fake->Queue("", REDFISH_IO_ERROR);
    Response r;
    EXPECT_EQ(REDFISH_IO_ERROR, c.Transaction("GET", "/redfish/v1/Old", nullptr, nullptr, 0, &r));
    // The exchange after the redirect failed without a reply, so the response still describes the
    // 308 while its result tells of the I/O error. A caller has to look at the result before
    // trusting the status.
    EXPECT_EQ(308, r.statusCode);
    EXPECT_EQ(REDFISH_IO_ERROR, r.result);
}

// A login succeeds with a token and a location. The location is absolute here, and the client
// keeps its path for the later DELETE.
const char kLoginReply[] = "HTTP/1.1 201 Created\r\n"
                           "X-Auth-Token: tok123\r\n"
                           "Location: https://127.0.0.1/redfish/v1/SessionService/Sessions/7\r\n\r\n{}";

TEST(RedfishSession, LoginTokenUseAndLogout)
{
    FakeClient c;
    c.fake->Queue(kLoginReply);
    // The quote, backslash, line feed and control byte each need JSON escaping. As the line feed
    // becomes the two characters \n, the body holds no raw line feed that the CR LF conversion
    // could change.
    ASSERT_EQ(0, c.Login("ad\"min\\", "pa\nss\x01"));
    EXPECT_EQ("tok123", Str(c.SessionToken()));
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/7", Str(c.SessionLocation()));

    const SentRequest& login = c.fake->sent.at(0);
    EXPECT_EQ("POST", login.method);
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/", login.path);
    std::string body = login.wire.substr(login.wire.find("\r\n\r\n") + 4);
    EXPECT_EQ("{\"UserName\":\"ad\\\"min\\\\\",\"Password\":\"pa\\nss\\u0001\"}", body);
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(body, parsed));
    EXPECT_EQ("ad\"min\\", parsed["UserName"].asString());
    EXPECT_EQ("pa\nss\x01", parsed["Password"].asString());

    // While a session is held, neither a new login nor an adopted token may replace it, since the
    // client would then lose the location it needs to delete the old one.
    EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.Login("other", "x"));
    EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.UseAuthToken("t", nullptr));

    c.fake->Queue(kOk);
    Response r;
    ASSERT_EQ(0, c.Transaction("GET", "/redfish/v1/Systems", nullptr, nullptr, 0, &r));
    const std::string& get = c.fake->sent.at(1).wire;
    // The token goes out ahead of the fixed headers and without the caller asking for it.
    const std::string head = "GET /redfish/v1/Systems HTTP/1.1\r\nX-Auth-Token: tok123\r\nHost: 127.0.0.1\r\n";
    EXPECT_EQ(head, get.substr(0, head.size()));

    c.fake->Queue("HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n");
    EXPECT_EQ(0, c.Logout());
    EXPECT_EQ("DELETE", c.fake->sent.at(2).method);
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/7", c.fake->sent.at(2).path);
    EXPECT_TRUE(c.SessionToken().empty());
    EXPECT_TRUE(c.SessionLocation().empty());

    EXPECT_EQ(0, c.Logout()); // nothing held: nothing sent
    EXPECT_EQ(3u, c.fake->sent.size());
}

TEST(RedfishSession, FailedLogoutStillForgetsTheSession)
{
    FakeClient c;
    c.fake->Queue(kLoginReply);
    // An empty password is accepted; a null one is refused in LoginArguments.
    ASSERT_EQ(0, c.Login("u", ""));
    c.fake->Queue("HTTP/1.1 500 Internal Server Error\r\nA: 1\r\n\r\n");
    // The server's error is returned, but the token is dropped all the same, which is why the next
    // login is allowed.
    EXPECT_EQ(REDFISH_HTTP_ERROR, c.Logout());
    EXPECT_TRUE(c.SessionToken().empty());

    // A relative session location cannot be deleted.
    c.fake->Queue("HTTP/1.1 201 Created\r\nX-Auth-Token: t2\r\nLocation: /redfish/v1/SessionService/Sessions/8\r\n\r\n");
    ASSERT_EQ(0, c.Login("u", "p"));
    EXPECT_EQ("t2", Str(c.SessionToken()));
    // The login itself counts as successful: the token can be used, and just the location is left
    // empty.
    EXPECT_TRUE(c.SessionLocation().empty());
    // With no location there is nothing to send a DELETE to, so the call reports that and still
    // clears the token.
    EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.Logout());
    EXPECT_TRUE(c.SessionToken().empty());
}

TEST(RedfishSession, FailedLoginLeavesNoToken)
{
    FakeClient c;
    c.fake->Queue("HTTP/1.1 401 Unauthorized\r\nX-Auth-Token: leaked\r\n\r\n");
    EXPECT_EQ(REDFISH_HTTP_ERROR, c.Login("u", "bad"));
    // The 401 carried a token header, which must not be taken over. Had it been, the second login
    // would be refused because a session is held.
    EXPECT_TRUE(c.SessionToken().empty());
    c.fake->Queue(kLoginReply);
    EXPECT_EQ(0, c.Login("u", "good"));
}

TEST(RedfishSession, LoginArguments)
{
    FakeClient c;
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Login(nullptr, "p"));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Login("", "p"));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Login("u", nullptr));
    // The cast gives the null a pointer type, so that the form taking a single "user:password"
    // string is called.
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Login(static_cast<const char*>(nullptr)));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Login("nocolon"));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.Login(":pass")); // empty user
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.LoginWithClientCert(nullptr, 3));
    EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.LoginWithClientCert("abc", 3));
    EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.LoginWithSmartCard());
    EXPECT_TRUE(c.fake->sent.empty());

    c.fake->Queue(kLoginReply);
    // The split is at the first colon: "user:pa:ss" gives the user "user" and the password
    // "pa:ss", so a password may contain colons but a user name may not.
    ASSERT_EQ(0, c.Login("user:pa:ss"));
    std::string body = c.fake->sent.at(0).wire.substr(c.fake->sent.at(0).wire.find("\r\n\r\n") + 4);
    EXPECT_EQ("{\"UserName\":\"user\",\"Password\":\"pa:ss\"}", body);

    Client none;
    EXPECT_EQ(REDFISH_NOT_CONNECTED, none.Login("u", "p"));
    EXPECT_EQ(REDFISH_NOT_CONNECTED, none.UseAuthToken("t", "/l"));
    EXPECT_EQ(REDFISH_NOT_CONNECTED, none.Logout());
}

TEST(RedfishSession, DestructionDeletesOwnSessionNotAnAdoptedOne)
{
    // The logs live outside the blocks below because the destructor's request can be examined only
    // once the client and its transport are gone.
    std::vector<SentRequest> own, adopted;
    {
        FakeClient c;
        c.fake->log = &own;
        c.fake->Queue(kLoginReply);
        ASSERT_EQ(0, c.Login("u", "p"));
        // Queued for the DELETE that the destructor sends at the end of this block.
        c.fake->Queue("HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n");
    }
    ASSERT_EQ(2u, own.size());
    EXPECT_EQ("DELETE", own[1].method);
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/7", own[1].path);
    {
        FakeClient c;
        c.fake->log = &adopted;
        EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.UseAuthToken("", "/l"));
        EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.UseAuthToken("t", ""));
        ASSERT_EQ(0, c.UseAuthToken("adopted", "/redfish/v1/SessionService/Sessions/9"));
        // Adopting a token turns off the logout on destruction, as the session belongs to whoever
        // created it.
        EXPECT_FALSE(c.LogoutOnDestroy());
        c.fake->Queue(kOk);
        Response r;
        ASSERT_EQ(0, c.Transaction("GET", "/x", nullptr, nullptr, 0, &r));
    }
    // Just the GET was recorded; destruction added no DELETE.
    ASSERT_EQ(1u, adopted.size());
    EXPECT_NE(std::string::npos, adopted[0].wire.find("\r\nX-Auth-Token: adopted\r\n"));
}

TEST(RedfishServer, SelectionAndNormalisation)
{
    {
        // The name is matched without regard to case, and the colon is part of it.
        Client c("LOCAL:");
        EXPECT_EQ(0, c.LastResult());
        EXPECT_NE(nullptr, dynamic_cast<LocalTransport*>(c.GetTransport()));
        // A client that has a server refuses a second one, even the same; Reset has to come first.
        EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.SetServerName("local:"));
        EXPECT_EQ(0, c.Logout()); // channel never opened: nothing to send
    }
    struct {
        const char* name;
        const char* server;
    } network[] = {
        {"http://10.0.0.1", "https://10.0.0.1"},
        {"HTTP://h", "https://h"},
        {"HTTPS://h", "HTTPS://h"},
        {"myhost", "https://myhost"},
        {"local:x", "https://local:x"},
    };
    for (const auto& n : network) {
        Client c(n.name);
        auto* t = dynamic_cast<NetworkTransport*>(c.GetTransport());
        ASSERT_NE(nullptr, t) << n.name;
        EXPECT_EQ(n.server, Str(t->ServerName()));
        Response r;
        // Choosing a network server succeeds, but its transactions fail and a login is not
        // supported. Logout still returns 0, as no session is held.
        EXPECT_EQ(REDFISH_GENERAL_FAILURE, c.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
        EXPECT_EQ(REDFISH_NOT_SUPPORTED, c.Login("u", "p"));
        EXPECT_EQ(0, c.Logout());
    }
    Client c;
    // A client that was never given a server starts at -1, not at 0, and the refused names below
    // leave it without a transport.
    EXPECT_EQ(-1, c.LastResult());
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.SetServerName(""));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.SetServerName(nullptr));
    EXPECT_EQ(REDFISH_INVALID_PARAMETER, c.UseLocalServer(nullptr));
    EXPECT_EQ(nullptr, c.GetTransport());
}

TEST(RedfishServer, ResetNeedsANewServer)
{
    FakeClient c;
    c.DefaultHeaders().append("X-A", "1");
    c.omitODataVersion = true;
    c.fake->Queue(kLoginReply);
    ASSERT_EQ(0, c.Login("u", "p"));
    // Reset logs out first, and this answers its DELETE.
    c.fake->Queue("HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n");
    // Reset returns -1 and leaves the client as if newly made: no transport, no default headers,
    // the flag back to false and no token. A server can then be chosen again.
    EXPECT_EQ(-1, c.Reset());
    EXPECT_EQ(nullptr, c.GetTransport());
    EXPECT_TRUE(c.DefaultHeaders().empty());
    EXPECT_FALSE(c.omitODataVersion);
    EXPECT_TRUE(c.SessionToken().empty());
    Response r;
    EXPECT_EQ(REDFISH_NOT_CONNECTED, c.Transaction("GET", "/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(0, c.SetServerName("local:"));
}

TEST(RedfishErrors, TextsAndChannelStatuses)
{
    EXPECT_STREQ("No error", GetErrorMessage(0));
    EXPECT_STREQ("General failure", GetErrorMessage(-1));
    EXPECT_STREQ("Invalid data format", GetErrorMessage(-3));
    EXPECT_STREQ("HTTP server returned error status", GetErrorMessage(-12));
    EXPECT_STREQ("I/O error", GetErrorMessage(-13));
    // -14 lies just past the last code with a text, and positive numbers have none either.
    EXPECT_STREQ("UNKNOWN", GetErrorMessage(-14));
    EXPECT_STREQ("UNKNOWN", GetErrorMessage(1));

    // Several channel statuses share one result: 8, 11, 16, 32 and 110 all become -13, the I/O
    // error. The statuses 2, 84 and -1 give -7, while 13 and 19 have results of their own.
    struct {
        int status;
        int result;
    } map[] = {{0, 0},    {13, -8},  {19, -5},  {8, -13}, {11, -13}, {16, -13},
               {32, -13}, {110, -13}, {2, -7},  {84, -7}, {-1, -7}};
    for (const auto& m : map)
        EXPECT_EQ(m.result, DwexErrorToRedfishError(m.status)) << m.status;
}

} // namespace

// The Redfish client through the whole stack: carriage, blob store, keyed
// channel and the simulated processor's REST service.
#include "ChannelSandbox.h"
#include "DwexChannel.h"
#include "MoxBlob.h"
#include "MoxsimControl.h"
#include "redfish_Client.h"
#include "redfish_Errors.h"
#include "redfish_LocalTransport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace redfish;

// Copies by size rather than up to the first NUL, and gives gtest a type it can compare and print.
std::string Str(const ustl::better_string<char>& s)
{
    return std::string(s.data(), s.size());
}

Json::Value Parse(const Response& r)
{
    Json::Value v;
    Json::Reader().parse(std::string(r.body.data(), r.body.size()), v);
    return v;
}

// Each test runs once per preset against the simulator behind mox. Login data comes from the
// simulator, so the tests hold no account names of their own.
class RedfishStack : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        Json::Value p(Json::objectValue);
        p["name"] = GetParam();
        // The preset has to be in place before the accounts are read, since the login data must
        // belong to it.
        mox.require("preset", p);
        Json::Value account = mox.require("redfish_accounts")["accounts"];
        // With no account at all, at(0) throws and the setup fails here instead of going on with
        // an empty user name.
        user = account.getMemberNames().at(0);
        password = account[user].asString();
    }

    // Returns the processor's request log. With clear set, the caller still gets the entries
    // logged so far, and the next call starts from an empty log.
    Json::Value requests(bool clear = false)
    {
        Json::Value a(Json::objectValue);
        a["clear"] = clear;
        return mox.require("redfish_requests", a)["requests"];
    }

    // Plants a resource over the control connection, not through the client, so it leaves no entry
    // in the request log.
    void put(const std::string& path, const Json::Value& resource)
    {
        Json::Value a(Json::objectValue);
        a["path"] = path;
        a["resource"] = resource;
        mox.require("redfish_put", a);
    }

    // Blobs in the volatile namespace. Tests expect none at their end, which shows that the blobs
    // used to carry requests and replies were removed.
    Json::Value volatileBlobs()
    {
        Json::Value a(Json::objectValue);
        a["namespace"] = "volatile";
        return mox.require("blobs", a)["blobs"];
    }

    int get(Client& c, const char* path, Response& r)
    {
        return c.Transaction("GET", path, nullptr, nullptr, 0, &r);
    }

    int send(Client& c, const char* method, const char* path, const std::string& body, Response& r)
    {
        return c.Transaction(method, path, nullptr, body.data(), body.size(), &r);
    }

    MoxsimControl mox;
    std::string user, password;
};

// One client goes through refusal, login, create, change, replace, delete and logout. The checks
// at the end compare the whole request log, so a request added anywhere changes the method list
// and may shift the index used for the POST.
TEST_P(RedfishStack, SessionAndEveryMethod)
{
    Client c("local:");
    Response r;
    // Without a session the processor refuses, and the reply is kept.
    EXPECT_EQ(REDFISH_HTTP_ERROR, get(c, "/redfish/v1/Systems/1", r));
    EXPECT_EQ(401, r.statusCode);
    EXPECT_EQ("X-Auth-Token realm=\"moxsim\"", Str(r.headers.GetHeader("WWW-Authenticate")));
    EXPECT_NE(std::string::npos, std::string(r.body.c_str()).find("NoValidSession"));

    ASSERT_EQ(0, c.Login(user.c_str(), password.c_str()));
    Json::Value sessions = mox.require("redfish_sessions")["sessions"];
    // Must hold before sessions[0] is read. The token and path are then compared between the
    // client's memory and the processor's own list.
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(Str(c.SessionToken()), sessions[0]["token"].asString());
    EXPECT_EQ(sessions[0]["path"].asString(), Str(c.SessionLocation()));

    ASSERT_EQ(0, get(c, "/redfish/v1/Systems/1", r));
    EXPECT_EQ(200, r.statusCode);
    EXPECT_EQ("On", Parse(r)["PowerState"].asString());

    // The line feeds in this body are deliberate: the log check below expects them to arrive as CR
    // LF.
    ASSERT_EQ(0, send(c, "POST", "/redfish/v1/Systems", "{\n  \"Name\": \"Second\"\n}", r));
    EXPECT_EQ(201, r.statusCode);
    EXPECT_EQ("https://127.0.0.1/redfish/v1/Systems/2", Str(r.headers.GetHeader("Location")));
    // The lower-case method is logged as PATCH further down. PATCH merges: Model is added and the
    // null removes Name. The PUT after it replaces the whole resource, so Model is gone again.
    ASSERT_EQ(0, send(c, "patch", "/redfish/v1/Systems/2", "{\"Model\":\"X\",\"Name\":null}", r));
    EXPECT_EQ("X", Parse(r)["Model"].asString());
    EXPECT_FALSE(Parse(r).isMember("Name"));
    ASSERT_EQ(0, send(c, "PUT", "/redfish/v1/Systems/2", "{\"Name\":\"Only\"}", r));
    EXPECT_EQ("Only", Parse(r)["Name"].asString());
    EXPECT_FALSE(Parse(r).isMember("Model"));
    ASSERT_EQ(0, c.Transaction("DELETE", "/redfish/v1/Systems/2", nullptr, nullptr, 0, &r));
    EXPECT_EQ(204, r.statusCode);
    EXPECT_EQ(REDFISH_HTTP_ERROR, get(c, "/redfish/v1/Systems/2", r));
    EXPECT_EQ(404, r.statusCode);
    EXPECT_EQ("application/json; charset=utf-8", Str(r.headers.GetHeader("Content-Type")));

    EXPECT_EQ(0, c.Logout());
    EXPECT_EQ(0u, mox.require("redfish_sessions")["sessions"].size());
    EXPECT_EQ(REDFISH_HTTP_ERROR, get(c, "/redfish/v1/Systems/1", r));

    // A refused login leaves no session; the next one may succeed.
    EXPECT_EQ(REDFISH_HTTP_ERROR, c.Login(user.c_str(), "wrong"));
    EXPECT_TRUE(c.SessionToken().empty());
    ASSERT_EQ(0, c.Login(user.c_str(), password.c_str()));

    // The processor's parser read every request without complaint, headers in
    // the client's order and bodies with CR LF line ends and the right length.
    Json::Value log = requests();
    std::vector<std::string> methods;
    for (const Json::Value& q : log) {
        EXPECT_TRUE(q["error"].isNull()) << q["error"].asString();
        methods.push_back(q["method"].asString());
    }
    // Login appears as a POST and Logout as a DELETE. The twelve entries are the refused GET,
    // login, GET, create, PATCH, PUT, DELETE, the 404 GET, logout, the GET refused after it, the
    // wrong login and the good one.
    EXPECT_EQ((std::vector<std::string>{"GET", "POST", "GET", "POST", "PATCH", "PUT", "DELETE", "GET", "DELETE",
                                        "GET", "POST", "POST"}),
              methods);
    // Index 3 is the POST that created Systems/2, after the refused GET, the login and the first
    // good GET.
    const Json::Value& post = log[3];
    std::vector<std::string> names;
    for (const Json::Value& h : post["headers"])
        names.push_back(h[0].asString());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Content-Length", "X-Auth-Token", "Host", "Accept",
                                        "Accept-Encoding", "Connection", "User-Agent", "OData-Version"}),
              names);
    // The same JSON with 0d0a where the caller wrote a line feed: 22 bytes went in and 24 came
    // out. Content-Length therefore has to be counted after the conversion.
    EXPECT_EQ("7b0d0a2020224e616d65223a20225365636f6e64220d0a7d", post["body_hex"].asString());
    EXPECT_EQ(0u, volatileBlobs().size());
}

// Sessions are switched off first, so the client can send without a login and the log holds
// nothing but the requests under test.
TEST_P(RedfishStack, RedirectFollowedOnceAndLargeRepliesThroughTheReplyBlob)
{
    Json::Value open(Json::objectValue);
    open["name"] = "redfish_require_session";
    open["value"] = false;
    mox.require("knob", open);
    Json::Value to(Json::objectValue);
    // A resource with this member is answered with status 308 and the value as Location. Old leads
    // to Systems/1, Older leads to Old, and Relative names a path without scheme and host.
    to["@moxsim.redirect"] = "https://127.0.0.1/redfish/v1/Systems/1";
    put("/redfish/v1/Old", to);
    to["@moxsim.redirect"] = "https://127.0.0.1/redfish/v1/Old";
    put("/redfish/v1/Older", to);
    to["@moxsim.redirect"] = "/redfish/v1/Systems/1";
    put("/redfish/v1/Relative", to);
    Json::Value big(Json::objectValue);
    big["Blob"] = std::string(1 << 20, 'x');
    put("/redfish/v1/Big", big);

    Client c("local:");
    Response r;
    ASSERT_EQ(0, get(c, "/redfish/v1/Old", r));
    EXPECT_EQ("/redfish/v1/Systems/1", Parse(r)["@odata.id"].asString());
    // Two hops are needed here, but one is followed: Older is sent, then Old, and the 308 from Old
    // is handed back.
    EXPECT_EQ(REDFISH_HTTP_ERROR, get(c, "/redfish/v1/Older", r));
    EXPECT_EQ(308, r.statusCode);
    // The reply of the followed request, itself a redirect.
    EXPECT_EQ("https://127.0.0.1/redfish/v1/Systems/1", Str(r.headers.GetHeader("Location")));
    // A Location without scheme and host is not followed, so the log shows a single request for
    // this path.
    EXPECT_EQ(REDFISH_HTTP_ERROR, get(c, "/redfish/v1/Relative", r));
    EXPECT_EQ(308, r.statusCode);

    std::vector<std::string> paths;
    // Clearing the log here is what lets the later check count two entries, one for Big and one
    // for Many.
    for (const Json::Value& q : requests(true))
        paths.push_back(q["path"].asString());
    EXPECT_EQ((std::vector<std::string>{"/redfish/v1/Old", "/redfish/v1/Systems/1", "/redfish/v1/Older",
                                        "/redfish/v1/Old", "/redfish/v1/Relative"}),
              paths);

    // The body holds 1 << 20 = 1048576 characters, and the comparison covers all of them.
    ASSERT_EQ(0, get(c, "/redfish/v1/Big", r));
    EXPECT_EQ(std::string(1 << 20, 'x'), Parse(r)["Blob"].asString());
    EXPECT_EQ('\0', r.body.data()[r.body.size()]);

    // A request too long for one packet goes through a request blob.
    Json::Value many(Json::objectValue);
    many["Blob"] = std::string(100000, 'y');
    std::string text = Json::FastWriter().write(many);
    ASSERT_EQ(0, send(c, "PUT", "/redfish/v1/Many", text, r));
    EXPECT_EQ(201, r.statusCode);
    Json::Value a(Json::objectValue);
    a["path"] = "/redfish/v1/Many";
    // Reads the stored resource over the control connection, so the check proves that all 100000
    // characters arrived without adding a request to the log.
    EXPECT_EQ(100000u, mox.require("redfish_get", a)["resource"]["Blob"].asString().size());
    Json::Value log = requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[1]["error"].isNull()) << log[1]["error"].asString();
    EXPECT_EQ(0u, volatileBlobs().size());
}

TEST_P(RedfishStack, RawRepliesReachTheParser)
{
    Client c("local:");
    Response r;
    // The order matters: the last row leaves status 200 in r, which the failure check after the
    // loop expects to find again.
    struct {
        const char* reply;
        int result;
        int status;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", REDFISH_INVALID_DATA, 0, ""},
        {"HTTP/1.1 1000 X\r\nA: 1\r\n\r\n", REDFISH_INVALID_DATA, 0, ""},
        {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n\r\nlater", REDFISH_HTTP_ERROR, 503, "later"},
        {"HTTP/1.1 200 OK\r\nA: 1", 0, 200, ""},
    };
    for (const auto& k : cases) {
        Json::Value a(Json::objectValue);
        a["text"] = k.reply;
        // Sets the text with which the processor answers the request that follows, so it is
        // planted anew in each round.
        mox.require("redfish_reply", a);
        EXPECT_EQ(k.result, get(c, "/redfish/v1/", r)) << k.reply;
        EXPECT_EQ(k.status, r.statusCode) << k.reply;
        EXPECT_STREQ(k.body, r.body.c_str()) << k.reply;
    }

    // A blob-store failure below the parser leaves the last reply as it was.
    Json::Value knob(Json::objectValue);
    knob["name"] = "blob_status";
    knob["value"] = 205;
    mox.require("knob", knob);
    EXPECT_EQ(REDFISH_GENERAL_FAILURE, get(c, "/redfish/v1/", r));
    EXPECT_EQ(200, r.statusCode);
    // The result is overwritten although the status is not. After such a failure statusCode still
    // describes an older reply, so callers have to look at the result first.
    EXPECT_EQ(REDFISH_GENERAL_FAILURE, r.result);
}

// A preset added here runs the whole suite and must offer an account and a Systems/1 that reports
// PowerState On.
INSTANTIATE_TEST_SUITE_P(Presets, RedfishStack, ::testing::Values("gen5-rsa", "legacy"));

TEST(RedfishStackChannel, LoginHandsTheChannelItsCredentials)
{
    MoxsimControl mox;
    Json::Value p(Json::objectValue);
    p["name"] = "gen5-rsa";
    p["login_policy"] = "required";
    p["account"]["user"] = "agent";
    // The quote in the password has to be escaped in the JSON body of the login, or the processor
    // would see a different password or broken JSON.
    p["account"]["password"] = "pa\"ss";
    mox.require("preset", p);

    Client c("local:");
    ASSERT_EQ(0, c.Login("agent", "pa\"ss"));
    Response r;
    EXPECT_EQ(0, c.Transaction("GET", "/redfish/v1/Systems/1", nullptr, nullptr, 0, &r));
    // Takes a login on any device, so the test does not depend on which one the client chose.
    bool loggedIn = false;
    const Json::Value devices = mox.require("security")["devices"];
    for (const Json::Value& d : devices)
        loggedIn = loggedIn || d["logged_in"].asBool();
    EXPECT_TRUE(loggedIn);
}

TEST(RedfishStackChannel, NoDeviceAndCallersChannel)
{
    MoxsimControl mox;
    Json::Value none(Json::objectValue);
    none["count"] = 0;
    mox.require("devices", none);
    {
        Client c("local:");
        Response r;
        // Constructing the client without a device raises no error; the missing driver shows up
        // when a request or a login is tried.
        EXPECT_EQ(REDFISH_NO_DRIVER, c.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
        EXPECT_EQ(REDFISH_NO_DRIVER, c.Login("admin", "secret"));
    }
    // Brings back the devices that the second half needs.
    mox.require("reset");

    // The library is initialized before the channel is built and terminated after it is gone. The
    // nested blocks enforce that order, and also end the client before the channel is checked.
    DwexInitialize(nullptr);
    {
        DWEX::Channel channel(0);
        ASSERT_EQ(0, channel.LastStatus());
        {
            Client c;
            ASSERT_EQ(0, c.UseLocalServer(&channel));
            Json::Value account = mox.require("redfish_accounts")["accounts"];
            std::string user = account.getMemberNames().at(0);
            ASSERT_EQ(0, c.Login(user.c_str(), account[user].asString().c_str()));
            Response r;
            EXPECT_EQ(0, c.Transaction("GET", "/redfish/v1/Systems/1", nullptr, nullptr, 0, &r));
            EXPECT_EQ(0, c.Logout());
        }
        EXPECT_NE(nullptr, channel.Handle()); // the caller's channel stays open
    }
    DwexTerminate();
}

} // namespace

namespace {

class RedfishChannelFaults : public ChannelSandbox {
protected:
    // Index of the first device reported as held, or -1 when there is none.
    int heldDevice()
    {
        const Json::Value status = mox.require("status");
        for (const Json::Value& d : status["devices"])
            if (d["held"].asBool())
                return d["index"].asInt();
        return -1;
    }
    void disconnect(int device)
    {
        Json::Value args(Json::objectValue);
        args["device"] = device;
        mox.require("disconnect", args);
    }
};

TEST_F(RedfishChannelFaults, VanishedDeviceIsResetAndALostProcessorIsAChannelError)
{
    preset("gen5-rsa");
    mox.setKnob("redfish_require_session", false);
    redfish::Client c("local:");
    redfish::Response r;
    // This first request makes the client take a device; before it there would be nothing to find
    // and disconnect.
    ASSERT_EQ(0, c.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    const int held = heldDevice();
    ASSERT_GE(held, 0);
    disconnect(held);
    EXPECT_EQ(0, c.Transaction("GET", "/redfish/v1/Systems/1", nullptr, nullptr, 0, &r))
        << "the command's reset and retry brings the channel back";
    EXPECT_EQ(200, r.statusCode);

    const int again = heldDevice();
    // With devices 0 to 7 absent, the reset that rescued the earlier request finds nothing to come
    // back to.
    for (int i = 0; i < 8; ++i)
        mox.setDeviceState(i, "absent");
    disconnect(again);
    // The channel's reset-and-verify times out (110): an I/O error, not a general failure.
    EXPECT_EQ(redfish::REDFISH_IO_ERROR, c.Transaction("GET", "/redfish/v1/Managers/1", nullptr, nullptr, 0, &r));
    // The cast is unchecked and relies on the client having been built with "local:".
    EXPECT_EQ(110, static_cast<redfish::LocalTransport*>(c.GetTransport())->ChannelInUse()->LastStatus());
    EXPECT_EQ(200, r.statusCode) << "a failure below the parser leaves the last reply";
}

} // namespace

namespace {

// The processor's side must notice a malformed request, or the whole-stack
// tests that expect no error there would prove nothing.
class RedfishServiceChecks : public ChannelSandbox {};

// Sends raw text straight to the processor's service, because the client would not produce such
// requests.
TEST_F(RedfishServiceChecks, MalformedRequestTextIsRefusedAndLogged)
{
    preset("gen5-rsa");
    mox.setKnob("redfish_require_session", false);
    DWEX::Channel channel(DWEX::Channel::Borrow(openChannel(0)));
    // The lengths are chosen around a two-byte body: 9 declared for {} leaves it short, while 2
    // declared for {}{} leaves two bytes over.
    struct {
        const char* title;
        std::string text;
        int status;
        const char* error; // part of the logged error; nullptr: none
    } cases[] = {
        {"well formed", "GET /redfish/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, nullptr},
        {"bare line feed in the head", "GET /redfish/v1/ HTTP/1.1\nHost: 127.0.0.1\r\n\r\n", 400, "bare line feed"},
        {"body shorter than its length", "PATCH /redfish/v1/Systems/1 HTTP/1.1\r\nContent-Length: 9\r\n\r\n{}", 400,
         "shorter than Content-Length"},
        {"bytes after the body", "PATCH /redfish/v1/Systems/1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}{}", 400,
         "after the body"},
        {"length not a number", "PATCH /redfish/v1/Systems/1 HTTP/1.1\r\nContent-Length: 2x\r\n\r\n{}", 400,
         "not a number"},
        {"body not JSON", "PATCH /redfish/v1/Systems/1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{x", 400, "not JSON"},
        {"no request line", "GARBAGE\r\n\r\n", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Json::Value clear(Json::objectValue);
        clear["clear"] = true;
        // Emptied in each round, so the single entry expected below belongs to the current case.
        mox.require("redfish_requests", clear);
        Mox::BLOB::Bytes reply;
        // Code 0 says that the exchange itself worked, even for a refused request; the refusal is
        // in the HTTP status of the reply.
        ASSERT_EQ(0u, Mox::BLOB::Redfish(&channel, c.text.data(), std::uint32_t(c.text.size()), reply).Code());
        // Refusals too come in the form the host's parser reads.
        redfish::Response r;
        // The parser returns 0 for a well-formed 400 as well. Turning an error status into
        // REDFISH_HTTP_ERROR happens in Transaction, which is not used here.
        ASSERT_EQ(0, redfish::LocalTransport::ParseHttpResponse(reply.data(), reply.size(), &r));
        EXPECT_EQ(c.status, r.statusCode);
        const Json::Value log = mox.require("redfish_requests")["requests"];
        ASSERT_EQ(1u, log.size());
        if (c.error == nullptr) {
            EXPECT_TRUE(log[0]["error"].isNull()) << log[0]["error"].asString();
        } else {
            ASSERT_TRUE(log[0]["error"].isString());
            // An empty expected text is found in any string, so the row without a request line
            // requires just that some error string was logged.
            EXPECT_NE(std::string::npos, log[0]["error"].asString().find(c.error)) << log[0]["error"].asString();
        }
    }
}

} // namespace

// redfish::Client: transactions, logins and sessions, request checks, the choice of transport.
#include "redfish_Client.h"

#include "DebugPrint.h"
#include "redfish_Errors.h"
#include "redfish_LocalTransport.h"
#include "redfish_NetworkTransport.h"

#include <cstring>
#include <strings.h>

namespace redfish {

namespace {

// Turns calls into checked HTTP requests for the one transport the client owns. A server is chosen
// first, then comes a login or an adopted token, then transactions. A password login goes down to
// the transport, whose session POST comes back through Transaction and so gets the same headers
// and checks. The session token goes into later requests, and the session location names what a
// logout deletes.
bool Empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

// Request line and header fields must not carry their own line breaks: a
// path or value taken from a reply could otherwise add headers or requests.
bool FieldIsClean(const ustl::better_string<char>& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

bool TokenIsClean(const ustl::better_string<char>& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative, compare
        // below the blank and be refused.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 0x7f || c == ':')
            return false;
    }
    return !text.empty();
}

bool RequestIsClean(const Request& request)
{
    if (!TokenIsClean(request.method) || !FieldIsClean(request.path) || request.path.empty())
        return false;
    for (const yxsrv::HttpHeader& h : request.headers) {
        if (!TokenIsClean(h.first) || !FieldIsClean(h.second))
            return false;
    }
    return true;
}

// True only with at least one LF and no CR at all. Where a body already holds CR LF, the
// replacement in Transaction would produce CR CR LF.
bool HasBareLineFeedsOnly(const ustl::better_string<char>& body)
{
    bool lineFeed = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r')
            return false;
        if (body[i] == '\n')
            lineFeed = true;
    }
    return lineFeed;
}

} // namespace

Client::Client(const char* server)
    : omitODataVersion(false), m_lastResult(-1), m_logoutOnDestroy(true), m_transport(nullptr)
{
    if (server != nullptr)
        SetServerName(server);
}

Client::~Client()
{
    // Logout works through the transport, so it must come before the delete. A session from
    // UseAuthToken is left open on the server.
    if (m_logoutOnDestroy)
        Logout();
    delete m_transport;
}

// Owns its argument in either case: a refused transport is deleted here, so the caller must not
// use or free it afterwards.
int Client::AdoptTransport(Transport* transport)
{
    if (m_transport != nullptr) {
        delete transport;
        return Store(REDFISH_NOT_SUPPORTED);
    }
    m_transport = transport;
    return Store(REDFISH_OK);
}

int Client::SetServerName(const char* name)
{
    if (m_transport != nullptr)
        return Store(REDFISH_NOT_SUPPORTED);
    if (Empty(name))
        return Store(REDFISH_INVALID_PARAMETER);
    if (strcasecmp(name, "local:") == 0)
        return AdoptTransport(new LocalTransport(this, nullptr));

    ustl::better_string<char> server;
    if (strncasecmp(name, "http://", 7) == 0) {
        server.assign("https://");
        server.append(name + 7);
    } else if (strncasecmp(name, "https://", 8) == 0) {
        server.assign(name);
    } else {
        server.assign("https://");
        server.append(name);
    }
    return AdoptTransport(new NetworkTransport(this, server.c_str()));
}

int Client::UseLocalServer(DWEX::Channel* channel)
{
    if (m_transport != nullptr)
        return Store(REDFISH_NOT_SUPPORTED);
    if (channel == nullptr)
        return Store(REDFISH_INVALID_PARAMETER);
    return AdoptTransport(new LocalTransport(this, channel));
}

// Gate for the logins and UseAuthToken: a transport must exist and no token may be held, so
// changing the session needs a Logout first.
int Client::NoSessionCheck() const
{
    if (m_transport == nullptr)
        return REDFISH_NOT_CONNECTED;
    if (!m_sessionToken.empty())
        return REDFISH_NOT_SUPPORTED;
    return REDFISH_OK;
}

int Client::Login(const char* user, const char* password)
{
    int rc = NoSessionCheck();
    if (rc != REDFISH_OK)
        return Store(rc);
    if (Empty(user) || password == nullptr)
        return Store(REDFISH_INVALID_PARAMETER);
    return Store(m_transport->Login(user, password));
}

int Client::Login(const char* credentials)
{
    if (Empty(credentials))
        return Store(REDFISH_INVALID_PARAMETER);
    // "a:b:c" gives user "a" and password "b:c". For ":x" the other Login refuses the empty user.
    const char* colon = std::strchr(credentials, ':');
    if (colon == nullptr)
        return Store(REDFISH_INVALID_PARAMETER);
    ustl::better_string<char> user(credentials, std::size_t(colon - credentials));
    ustl::better_string<char> password(colon + 1, std::strlen(colon + 1));
    return Login(user.c_str(), password.c_str());
}

int Client::LoginWithClientCert(const void* data, std::size_t size)
{
    int rc = NoSessionCheck();
    if (rc != REDFISH_OK)
        return Store(rc);
    if (data == nullptr || size == 0)
        return Store(REDFISH_INVALID_PARAMETER);
    return Store(m_transport->LoginWithClientCert(data, size));
}

int Client::LoginWithSmartCard()
{
    int rc = NoSessionCheck();
    if (rc != REDFISH_OK)
        return Store(rc);
    return Store(m_transport->LoginWithSmartCard());
}

int Client::UseAuthToken(const char* token, const char* location)
{
    int rc = NoSessionCheck();
    if (rc != REDFISH_OK)
        return Store(rc);
    // A null location is accepted and stored as empty; Transport::Logout then sends no DELETE and
    // returns REDFISH_NOT_SUPPORTED.
    if (Empty(token) || (location != nullptr && *location == '\0'))
        return Store(REDFISH_INVALID_PARAMETER);
    m_sessionToken.assign(token);
    m_sessionLocation.assign(location ? location : "");
    m_logoutOnDestroy = false;
    return Store(REDFISH_OK);
}

int Client::Logout()
{
    if (m_transport == nullptr)
        return Store(REDFISH_NOT_CONNECTED);
    // The transport reads the token and location during its logout, so they are cleared only
    // afterwards. They go whatever the result, so a failed DELETE does not block the next login.
    int rc = m_transport->Logout();
    m_sessionToken.clear();
    m_sessionLocation.clear();
    return Store(rc);
}

// Leaves the client without a server, so SetServerName works again. Unlike the destructor, it also
// logs out a session from UseAuthToken.
int Client::Reset()
{
    Logout();
    delete m_transport;
    m_transport = nullptr;
    m_defaultHeaders.clear();
    omitODataVersion = false;
    m_logoutOnDestroy = true;
    return Store(-1);
}

int Client::Transaction(const char* method, const char* path, const yxsrv::HttpHeaders* headers,
                        const void* body, std::size_t length, Response* response)
{
    if (m_transport == nullptr)
        return Store(REDFISH_NOT_CONNECTED);
    if (Empty(method) || Empty(path) || response == nullptr || (body == nullptr) != (length == 0))
        return Store(REDFISH_INVALID_PARAMETER);
    if (_DebugPrintEnabled(10))
        _DebugPrint("redfish::Client::Transaction: %s %s\n", method, path);

    Request request;
    request.method.assign(method);
    request.path.assign(path);
    // Defaults go in first so that a caller's header of the same name replaces them; cookies
    // accumulate instead.
    request.headers.MergeHeaders(m_defaultHeaders);
    if (headers != nullptr)
        request.headers.MergeHeaders(*headers);
    if (body != nullptr) {
        request.body.assign(static_cast<const char*>(body), length);
        // Line breaks change only if neither a type nor an encoding was given, so this test must
        // precede the default Content-Type below.
        if (request.headers.find_first("Content-Type") == request.headers.end() &&
            request.headers.find_first("Content-Encoding") == request.headers.end() &&
            HasBareLineFeedsOnly(request.body))
            request.body.Replace("\n", "\r\n");
        request.headers.AddHeader("Content-Type", "application/json", false);
        // Measured after the conversion: "a\nb" grows from 3 to 4 bytes, and Content-Length must
        // say 4.
        ustl::better_string<char> size = ustl::better_string<char>::Format("%zu", std::size_t(request.body.size()));
        request.headers.AddHeader("Content-Length", size.c_str(), true);
    }
    return Transaction(&request, response);
}

int Client::Transaction(Request* request, Response* response)
{
    if (m_transport == nullptr)
        return Store(REDFISH_NOT_CONNECTED);
    if (request == nullptr || response == nullptr)
        return Store(REDFISH_INVALID_PARAMETER);

    // These fields are written into the caller's request. Those added with true override what it
    // held; Accept-Encoding is only a default.
    yxsrv::HttpHeaders& h = request->headers;
    if (!m_sessionToken.empty())
        h.AddHeader("X-Auth-Token", m_sessionToken.c_str(), true);
    h.AddHeader("Host", "127.0.0.1", true);
    h.AddHeader("Accept", "*/*", true);
    h.AddHeader("Accept-Encoding", "identity", false);
    h.AddHeader("Connection", "Keep-Alive", true);
    h.AddHeader("User-Agent", "libyxsrv/1.5.0.0 (VMware)", true);
    if (!omitODataVersion)
        h.AddHeader("OData-Version", "4.0", true);
    // Comes after the headers are added so that the session token and merged defaults are checked
    // too.
    if (!RequestIsClean(*request))
        return Store(REDFISH_INVALID_PARAMETER);

    int rc = m_transport->Transaction(request, response);
    response->result = rc;
    // Follows one redirect at most, resending the same method, headers and body. The new path
    // comes from the reply, so it is checked for line breaks first. A second 308, or one without a
    // usable absolute URL, ends as REDFISH_HTTP_ERROR below.
    if (rc == REDFISH_OK && response->statusCode == 308) {
        ustl::better_string<char> path = PathOfAbsoluteUrl(response->headers.GetHeader("Location"));
        if (!path.empty() && FieldIsClean(path)) {
            if (_DebugPrintEnabled(8))
                _DebugPrint("redfish::Client::Transaction: Redirect to %s\n", path.c_str());
            request->path = path;
            rc = m_transport->Transaction(request, response);
            response->result = rc;
        }
    }
    if (rc == REDFISH_OK && (response->statusCode < 200 || response->statusCode > 299)) {
        rc = REDFISH_HTTP_ERROR;
        response->result = rc;
    }
    return Store(rc);
}

ustl::better_string<char> Client::PathOfAbsoluteUrl(const ustl::better_string<char>& url)
{
    typedef ustl::better_string<char> string;
    string::size_type first = url.find('/');
    if (first == string::npos || first + 1 >= url.size() || url[first + 1] != '/')
        return string();
    string::size_type start = url.find('/', first + 2);
    if (start == string::npos)
        return string();
    return string(url, start);
}

void Client::ExtractSessionInfoFromLoginResponse(const Response& response)
{
    ustl::better_string<char> token = response.headers.GetHeader("X-Auth-Token");
    // A reply without the token header keeps the current token, while the location is overwritten
    // either way.
    if (!token.empty())
        m_sessionToken = token;
    m_sessionLocation = PathOfAbsoluteUrl(response.headers.GetHeader("Location"));
}

} // namespace redfish

// redfish::Transport: logins and logouts through the owning client; the rest refused.
#include "redfish_Transport.h"

#include "redfish_Client.h"
#include "redfish_Errors.h"

#include <cstdio>

namespace redfish {

namespace {

// Opens and deletes Redfish sessions on behalf of the owning client. Requests are not sent from
// here directly: they go through the client's Transaction, which adds headers and calls the
// derived transport's Transaction. The client keeps the resulting token and location, which the
// logout reads back. Names and passwords are escaped as JSON strings, with a null text written as
// an empty one.
void AppendJsonString(ustl::better_string<char>& out, const char* text)
{
    out.append("\"", 1);
    for (const char* p = text ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out.append(escape, 6);
            } else {
                out.append(p, 1);
            }
        }
    }
    out.append("\"", 1);
}

} // namespace

ustl::better_string<char> Transport::LoginBody(const char* user, const char* password)
{
    ustl::better_string<char> body;
    body.append("{\"UserName\":");
    AppendJsonString(body, user);
    body.append(",\"Password\":");
    AppendJsonString(body, password);
    body.append("}", 1);
    return body;
}

int Transport::Login(const char* user, const char* password)
{
    // Escaping leaves no raw line feed in the body, so the line break conversion in
    // Client::Transaction does not touch it.
    ustl::better_string<char> body = LoginBody(user, password);
    Response response;
    int rc = m_client->Transaction("POST", "/redfish/v1/SessionService/Sessions/", nullptr, body.data(),
                                   body.size(), &response);
    // A status outside 200 to 299 arrives as REDFISH_HTTP_ERROR, so session data is taken only
    // from an accepted login.
    if (rc == REDFISH_OK)
        m_client->ExtractSessionInfoFromLoginResponse(response);
    return rc;
}

int Transport::LoginWithClientCert(const void*, std::size_t)
{
    return REDFISH_NOT_SUPPORTED;
}

int Transport::LoginWithSmartCard()
{
    return REDFISH_NOT_SUPPORTED;
}

int Transport::Logout()
{
    // Without a token there is no session to end, which counts as success; a token without a
    // location cannot be deleted, as the DELETE needs its path.
    if (m_client->SessionToken().empty())
        return REDFISH_OK;
    if (m_client->SessionLocation().empty())
        return REDFISH_NOT_SUPPORTED;
    Response response;
    ustl::better_string<char> location(m_client->SessionLocation());
    return m_client->Transaction("DELETE", location.c_str(), nullptr, nullptr, 0, &response);
}

bool Transport::IsOK()
{
    return false;
}

int Transport::Transaction(Request*, Response*)
{
    return REDFISH_NOT_SUPPORTED;
}

} // namespace redfish

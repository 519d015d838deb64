// redfish::Client: HTTP/1.1 client of the management processor's REST service.
#pragma once
// HTTP/1.1 client of the management processor's REST service. The server
// "local:" reaches it through the blob store over the host channel; any
// other name selects the network transport, which does not work.
#include "redfish_Request.h"
#include "redfish_Response.h"
#include "redfish_Transport.h"

#include <cstddef>
#include <cstdint>

namespace DWEX {
class Channel;
}

namespace redfish {

class Client {
public:
    explicit Client(const char* server = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int SetServerName(const char* name);
    // Local transport over the caller's channel, which it never closes.
    int UseLocalServer(DWEX::Channel* channel);

    int Login(const char* user, const char* password);
    // "user:password", split at the first ':'.
    int Login(const char* credentials);
    int LoginWithClientCert(const void* data, std::size_t size);
    int LoginWithSmartCard();
    // Adopts a session opened elsewhere; it is not deleted on destruction.
    int UseAuthToken(const char* token, const char* location);
    int Logout();

    // One exchange. body and length come together or not at all.
    int Transaction(const char* method, const char* path, const yxsrv::HttpHeaders* headers, const void* body,
                    std::size_t length, Response* response);
    int Transaction(Request* request, Response* response);

    // Logs out, drops the transport and the default headers.
    int Reset();

    int LastResult() const { return m_lastResult; }
    const ustl::better_string<char>& SessionToken() const { return m_sessionToken; }
    const ustl::better_string<char>& SessionLocation() const { return m_sessionLocation; }
    bool LogoutOnDestroy() const { return m_logoutOnDestroy; }
    yxsrv::HttpHeaders& DefaultHeaders() { return m_defaultHeaders; }
    Transport* GetTransport() const { return m_transport; }

    // Takes the session token and location out of a login reply.
    void ExtractSessionInfoFromLoginResponse(const Response& response);

    // The path of an absolute URL ("scheme://authority/path"), or empty.
    static ustl::better_string<char> PathOfAbsoluteUrl(const ustl::better_string<char>& url);

    bool omitODataVersion;

protected:
    // Takes ownership of a transport; -4 when one exists.
    int AdoptTransport(Transport* transport);

private:
    int Store(int result)
    {
        m_lastResult = result;
        return result;
    }
    int NoSessionCheck() const;

    std::int32_t m_lastResult;
    ustl::better_string<char> m_sessionToken;
    ustl::better_string<char> m_sessionLocation;
    bool m_logoutOnDestroy;
    yxsrv::HttpHeaders m_defaultHeaders;
    Transport* m_transport;
};

} // namespace redfish

// redfish::Transport: how a Redfish client reaches its server.
#pragma once
// How a Redfish client reaches its server. The base class opens and deletes
// sessions through the owning client; the rest is refused.
#include "redfish_Request.h"
#include "redfish_Response.h"

#include <cstddef>

namespace redfish {

class Client;

class Transport {
public:
    explicit Transport(Client* client) : m_client(client) {}
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Session POST with a JSON body of user name and password.
    virtual int Login(const char* user, const char* password);
    virtual int LoginWithClientCert(const void* data, std::size_t size);
    virtual int LoginWithSmartCard();
    // DELETE of the session resource.
    virtual int Logout();
    virtual bool IsOK();
    virtual int Transaction(Request* request, Response* response);

    // The login body {"UserName":...,"Password":...} with JSON string escapes.
    static ustl::better_string<char> LoginBody(const char* user, const char* password);

protected:
    Client* m_client;
};

} // namespace redfish

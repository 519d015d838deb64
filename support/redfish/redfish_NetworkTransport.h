// redfish::NetworkTransport: the network transport, present but always refusing.
#pragma once
#include "redfish_Transport.h"
#include "yxsrv_SecureSocket.h"

namespace redfish {

// Transport to a named server over the network. Present, but its requests
// always fail: the agent only reaches its processor through the host channel.
class NetworkTransport : public Transport {
public:
    NetworkTransport(Client* client, const char* server);

    int Login(const char* user, const char* password) override;
    int Logout() override;
    bool IsOK() override;
    int Transaction(Request* request, Response* response) override;

    const ustl::better_string<char>& ServerName() const { return m_server; }

private:
    ustl::better_string<char> m_server;
    yxsrv::SecureSocket m_socket;
};

} // namespace redfish

// redfish::NetworkTransport: every request refused.
#include "redfish_NetworkTransport.h"

#include "redfish_Errors.h"

#include <cstring>

namespace redfish {

// Keeps a server name but sends nothing: logins and transactions are refused with fixed codes.
NetworkTransport::NetworkTransport(Client* client, const char* server)
    : Transport(client), m_server(server, std::strlen(server))
{
}

int NetworkTransport::Login(const char*, const char*)
{
    return REDFISH_NOT_SUPPORTED;
}

// Succeeds with nothing to do, so Client::Logout can drop an adopted token and still report
// success.
int NetworkTransport::Logout()
{
    return REDFISH_OK;
}

bool NetworkTransport::IsOK()
{
    return false;
}

int NetworkTransport::Transaction(Request*, Response*)
{
    return REDFISH_GENERAL_FAILURE;
}

} // namespace redfish

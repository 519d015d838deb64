// redfish::LocalTransport: sending a request text and fetching the reply through the blob store.
#include "redfish_LocalTransport.h"

#include "DwexSec.h"
#include "MoxBlob.h"
#include "QuibGetWibbetInfo.h"
#include "redfish_Client.h"
#include "redfish_Errors.h"
#include "ustl_vector.h"

#include <cstdint>

namespace redfish {

// Carries requests as text through the blob store, over either the caller's channel or one of its
// own. The channel is opened when a login or transaction first needs it, and failures are reported
// through the channel's last status. A login returns through the client to Transaction here, so
// the channel must be usable before the session POST.
LocalTransport::LocalTransport(Client* client, DWEX::Channel* channel)
    : Transport(client), m_ownChannel(DWEX::Channel::Borrow(nullptr)), m_channel(channel ? channel : &m_ownChannel)
{
    DwexInitialize(nullptr);
}

LocalTransport::~LocalTransport()
{
    // Only the own channel is closed, and before DwexTerminate; a caller's channel stays as it is.
    m_ownChannel.Close();
    DwexTerminate();
}

int LocalTransport::ChannelError() const
{
    return DwexErrorToRedfishError(m_channel->LastStatus());
}

bool LocalTransport::CreateChannel()
{
    int status = m_channel->Close();
    // A failed Close skips the Open. Either status is recorded, since ChannelError reads it from
    // the channel afterwards.
    if (status == 0)
        status = m_channel->Open(0);
    m_channel->SetLastStatus(status);
    return ChannelOpen() && status == 0;
}

bool LocalTransport::IsOK()
{
    QUIB::CMD::GetWibbetInfo ping(m_channel);
    ping.ExecuteCommand();
    return ChannelOpen() && m_channel->LastStatus() == 0;
}

int LocalTransport::Login(const char* user, const char* password)
{
    // Credentials already set are kept; the user and password then serve only the session POST.
    if (DwexHasCredentials() == 0) {
        DWEX_CREDENTIALS credentials = {};
        credentials.Type = DWEX_CRED_PLAIN;
        credentials.pszUserName = user;
        credentials.pszPassword = password;
        DwexUseCredentials(&credentials);
    }
    bool ok = ChannelOpen() ? IsOK() : CreateChannel();
    if (!ok)
        return ChannelError();
    return Transport::Login(user, password);
}

int LocalTransport::Logout()
{
    if (!ChannelOpen())
        return REDFISH_OK;
    // The DELETE travels over the channel, so closing comes second. A later Transaction reopens
    // the own channel.
    int rc = Transport::Logout();
    m_ownChannel.Close();
    return rc;
}

int LocalTransport::Transaction(Request* request, Response* response)
{
    if (!ChannelOpen() && !CreateChannel()) {
        response->result = ChannelError();
        return response->result;
    }
    ustl::better_string<char> text = CreateHttpRequest(*request);
    Mox::BLOB::Bytes reply;
    std::uint32_t blob = Mox::BLOB::Redfish(m_channel, text.data(), text.size(), reply).Code();
    int rc;
    if (blob == 0)
        rc = ParseHttpResponse(reply.data(), reply.size(), response);
    else if (blob == Mox::BLOB::kExchangeFailed)
        rc = ChannelError();
    else
        rc = REDFISH_GENERAL_FAILURE;
    response->result = rc;
    return rc;
}

} // namespace redfish

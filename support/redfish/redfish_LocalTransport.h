// redfish::LocalTransport: requests through the blob store over a host channel.
#pragma once
// Transport through the processor's blob store over a purpose-0 host
// channel: the request text goes in, the reply text comes back.
#include "DwexChannel.h"
#include "redfish_Transport.h"

#include <cstddef>

namespace redfish {

class LocalTransport : public Transport {
public:
    // channel null: a channel of its own, opened when first needed.
    LocalTransport(Client* client, DWEX::Channel* channel);
    ~LocalTransport() override;

    int Login(const char* user, const char* password) override;
    int Logout() override;
    bool IsOK() override;
    int Transaction(Request* request, Response* response) override;

    // (Re)opens the channel in use; true when it is open with status 0.
    bool CreateChannel();

    // The HTTP/1.1 request text: request line, headers in list order, an
    // empty line and the body.
    static ustl::better_string<char> CreateHttpRequest(const Request& request);
    // Fills response from reply bytes; 0, or -3 for a malformed reply.
    static int ParseHttpResponse(const void* data, std::size_t length, Response* response);

    DWEX::Channel* ChannelInUse() const { return m_channel; }

private:
    bool ChannelOpen() const { return m_channel->Handle() != nullptr; }
    int ChannelError() const;

    DWEX::Channel m_ownChannel;
    DWEX::Channel* m_channel;
};

} // namespace redfish

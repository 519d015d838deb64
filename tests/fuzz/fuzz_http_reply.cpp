// The local transport's HTTP reply parser, and the client's redirect and
// login handling of whatever it accepts.
#include "../support/RedfishFakeTransport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    redfish::Response r;
    int rc = redfish::LocalTransport::ParseHttpResponse(data, size, &r);
    if (rc != 0 && rc != redfish::REDFISH_INVALID_DATA)
        std::abort();
    if (rc == 0) {
        if (r.statusCode < 100 || r.statusCode > 999 || r.headers.empty() || r.body.size() > size)
            std::abort();
    } else if (r.statusCode != 0 || !r.headers.empty() || !r.body.empty()) {
        std::abort();
    }
    if (r.body.data()[r.body.size()] != '\0')
        std::abort();

    // The same reply to a login and to a request, twice (for a redirect).
    std::string reply(reinterpret_cast<const char*>(data), size);
    FakeClient c;
    c.fake->Queue(reply);
    c.fake->Queue(reply);
    c.fake->Queue(reply);
    c.Login("user", "pass");
    redfish::Response out;
    c.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &out);
    if (c.fake->sent.size() > 4) // two calls, each with at most one redirect
        std::abort();
    for (const SentRequest& s : c.fake->sent) {
        // Whatever the reply held, each request stays one request line and its headers.
        std::size_t end = s.wire.find("\r\n\r\n");
        if (end == std::string::npos || s.wire.find('\0') < end)
            std::abort();
        for (std::size_t i = 0; i < end; ++i) {
            if ((s.wire[i] == '\r') != (s.wire[i + 1] == '\n'))
                std::abort();
        }
    }
    return 0;
}

// redfish::Response: a reply and the result code of its transaction.
#pragma once
#include "yxsrv_HttpResponse.h"

#include <cstdint>

namespace redfish {

// A reply and the result code of the transaction that filled it.
struct Response : yxsrv::HttpResponse {
    std::int32_t result = 0;

    // Back to a new response's state: status 0, no headers, empty body.
    void Clear()
    {
        statusCode = 0;
        statusText.clear();
        headers.clear();
        body.clear();
    }
};

} // namespace redfish

// yxsrv::HttpResponse: status, headers and body of a reply.
#pragma once
#include "yxsrv_HttpHeaders.h"

#include <cstdint>

namespace yxsrv {

struct HttpResponse {
    std::int32_t statusCode = 0;
    ustl::better_string<char> statusText;
    HttpHeaders headers;
    ustl::better_string<char> body; // any bytes, always followed by a NUL
};

} // namespace yxsrv

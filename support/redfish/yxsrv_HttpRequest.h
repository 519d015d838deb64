// yxsrv::HttpRequest: method, path, headers and body of a request.
#pragma once
#include "yxsrv_HttpHeaders.h"

namespace yxsrv {

struct HttpRequest {
    ustl::better_string<char> method;
    ustl::better_string<char> path;
    HttpHeaders headers;
    ustl::better_string<char> body; // any bytes; size() is the body length
};

} // namespace yxsrv

// redfish::Request: the client's HTTP request.
#pragma once
#include "yxsrv_HttpRequest.h"

namespace redfish {

typedef yxsrv::HttpRequest Request;

} // namespace redfish

// Result codes of the Redfish client.
#pragma once
// Result codes of the Redfish client: 0 or a negative code with a fixed text.

namespace redfish {

enum ResultCode {
    REDFISH_OK = 0,
    REDFISH_GENERAL_FAILURE = -1,
    REDFISH_INVALID_PARAMETER = -2,
    REDFISH_INVALID_DATA = -3,
    REDFISH_NOT_SUPPORTED = -4,
    REDFISH_NO_DRIVER = -5,
    REDFISH_INVALID_SERVER = -6,
    REDFISH_CANNOT_CONNECT = -7,
    REDFISH_ACCESS_DENIED = -8,
    REDFISH_NEED_CERTIFICATE = -9,
    REDFISH_NEED_SMART_CARD = -10,
    REDFISH_NOT_CONNECTED = -11,
    REDFISH_HTTP_ERROR = -12,
    REDFISH_IO_ERROR = -13,
};

// The fixed text of a result code; "UNKNOWN" for any other value.
const char* GetErrorMessage(int code);

// Maps an errno-style channel status to a result code.
int DwexErrorToRedfishError(int status);

} // namespace redfish

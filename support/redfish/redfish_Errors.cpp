// The fixed texts of the Redfish client's result codes.
#include "redfish_Errors.h"

namespace redfish {

// Translates result codes to texts and channel statuses to result codes. The text table is indexed
// by the negated code, so its order must follow the ResultCode values: -12 picks entry 12, the
// HTTP error status.
const char* GetErrorMessage(int code)
{
    static const char* const texts[] = {
        "No error",
        "General failure",
        "Invalid parameter",
        "Invalid data format",
        "Request is not supported",
        "Missing DWEX driver",
        "Server name is invalid",
        "Can't connect to remote server",
        "Access denied",
        "Must use certificate credentials",
        "Must use Smart Card credentials",
        "Not connected",
        "HTTP server returned error status",
        "I/O error",
    };
    // Keeps the index within 0 to 13; a new lowest code needs both a text and a new bound here.
    if (code > 0 || code < REDFISH_IO_ERROR)
        return "UNKNOWN";
    return texts[-code];
}

int DwexErrorToRedfishError(int status)
{
    switch (status) {
    case 0:
        return REDFISH_OK;
    case 13:
        return REDFISH_ACCESS_DENIED;
    case 19:
        return REDFISH_NO_DRIVER;
    case 8:
    case 11:
    case 16:
    case 32:
    case 110:
        return REDFISH_IO_ERROR;
    default:
        return REDFISH_CANNOT_CONNECT;
    }
}

} // namespace redfish

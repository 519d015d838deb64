// The adapter's own REST session.
#include "CHOXAdapter.h"

#include "CRedfishLib.h"
#include "redfish_Errors.h"

RetCode CHOXAdapter::deleteSession()
{
    // The adapter never holds a session location of its own; the session is the
    // Redfish library's. It is ended here, at the end of the run, so that the
    // waits of its log-out reach the log: the library's destructor runs after
    // the logger has gone.
    if (!m_redfishlib)
        return 1;
    return m_redfishlib->logout() == redfish::REDFISH_OK ? 0 : 1;
}

// The adapter's own REST session.
#include "CHOXAdapter.h"

RetCode CHOXAdapter::deleteSession()
{
    // Logins and logouts belong to the Redfish library, which ends its session
    // when it is destroyed; the adapter never holds a session location of its
    // own, so there is never a session for it to delete.
    return 1;
}

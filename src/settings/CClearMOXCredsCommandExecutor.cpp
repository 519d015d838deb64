// CLEARMOXCREDS: the state gate and the removal of the stored credentials.
#include "CClearMOXCredsCommandExecutor.h"

#include "CHOXAdapter.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

// Clears the stored Mox credentials through the adapter, unless the stored RequestStatus is
// Staging, Installing or Activating. execute() runs that gate itself, so a caller need not ask
// isCommandAllowed() first, and the adapter is held by reference and must outlive the executor.
CClearMOXCredsCommandExecutor::CClearMOXCredsCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                             CHOXAdapter& adapter)
    : CCommandExecutor(serviceMode, quiet, hox), m_adapter(adapter)
{
}

CClearMOXCredsCommandExecutor::~CClearMOXCredsCommandExecutor() = default;

bool CClearMOXCredsCommandExecutor::isCommandAllowed()
{
    const QString state =
        CNamespaceAccess::current().getString(*hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // The comparison ignores case, and a status outside these three, such as Pending, passes the
    // gate.
    for (const char* busy : {"Staging", "Installing", "Activating"}) {
        if (state.compare(QLatin1String(busy), Qt::CaseInsensitive) == 0) {
            printUserMessage(
                QStringLiteral("Current deploy status is %1. Mox credentials cannot be cleared in this state").arg(state),
                true, true, information, 0);
            return false;
        }
    }
    return true;
}

int CClearMOXCredsCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Zero means removed; another value gives result 1, the same as a refused gate.
    if (m_adapter.removeMoxCredentials() != 0) {
        printUserMessage(QStringLiteral("Unable to remove Mox credentials from database."), true, true, information, 0);
        return 1;
    }
    printUserMessage(QStringLiteral("Removed Mox credentials from database."), true, true, information, 0);
    return 0;
}

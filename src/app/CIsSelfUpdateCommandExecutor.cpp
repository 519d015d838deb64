// ISSELFUPDATE: the agent's self-update flag as a word on the console.
#include "CIsSelfUpdateCommandExecutor.h"

#include "CNamespaceAccess.h"
#include "VOBConstants.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox)
    : CCommandExecutor(serviceMode, quiet, hox)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed()
{
    return true;
}

int CIsSelfUpdateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // A flag that is missing or not a boolean throws: no word is printed.
    const bool updating = CNamespaceAccess::current().getBool(*hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    printUserMessage(updating ? QStringLiteral("yes") : QStringLiteral("no"), true, true, information, 0);
    return 1;
}

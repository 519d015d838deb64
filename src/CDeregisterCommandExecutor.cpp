// The deregister executor: the stop, the removal of the start-up files and of the agent's provider.
#include "CDeregisterCommandExecutor.h"

#include "CNamespaceAccess.h"
#include "ServiceCommandSupport.h"
#include "VOBConstants.h"

using namespace ServiceCommand;

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool serviceMode, bool quiet,
                                                       CYXToolsServiceManagerSharedPtr manager,
                                                       QSharedPointer<CCommandExecutor> stop, CHOXAdapter& adapter,
                                                       CHOXInterface& hox, bool removeProvider)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_manager(manager),
      m_stop(stop),
      m_adapter(adapter),
      m_interface(hox),
      m_removeProvider(removeProvider)
{
    requireManager(m_manager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed()
{
    return true;
}

int CDeregisterCommandExecutor::execute()
{
    int result = m_stop->execute();
    QString shown;
    QString audited;
    if (result == 0) {
        result = m_manager->unInstallService();
        shown = result == 0 ? QStringLiteral("Service deregistration successful")
                            : QStringLiteral("Service deregistration failed");
        audited = result == 0 ? QStringLiteral("VOB service deregistration successful")
                              : QStringLiteral("VOB service deregistration failed");
    } else {
        // A service that is still running keeps its start-up files.
        shown = QStringLiteral("Failed to stop service. Service deregistration failed");
        audited = QStringLiteral("VOB failed to stop its service. Service deregistration failed");
    }
    printUserMessage(shown, true, true, information, 7);
    audit(audited);
    if (!m_removeProvider)
        return result;

    // The command's end is the provider's removal: once it is gone the
    // result is 0, whatever the service part gave (a host that never ran
    // the service has nothing to stop).
    CNamespaceAccess& ns = CNamespaceAccess::current();
    if (!ns.doesYXVOBNameSpaceExists(m_adapter))
        return 0;
    if (ns.deregisterYXToolsNS(m_adapter) == 0) {
        printUserMessage(QStringLiteral("Successfully removed VOB HOX Provider"), true, true, information, 0);
        for (const QString& name : {YXTOOLS_NS, YXTOOLS_SETTINGS_NS, YXTOOLS_SYSTEM_INVENTORY_NS})
            ns.unInitialize(m_interface, name);
        return 0;
    }
    printUserMessage(QStringLiteral("Failed to remove the VOB HOX Provider"), true, true, error, 0);
    // The provider stays: never reported as a success.
    return result != 0 ? result : 1;
}

// CStageCommandExecutor: construction and the admission check of a stage.
#include "CStageCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

// Decides whether a stage request may start, using the request's stored settings and the offline
// flag given at construction. The constructor keeps adapter and interface as references, so both
// must outlive the executor, while the two shared pointers hold their objects by count. The
// admission check first compares the stored mode with the flag, then tests the request status, and
// last looks for a running instance. The first refusal prints its message and ends the check, so
// later tests run only for a request that passed the earlier ones.
CStageCommandExecutor::CStageCommandExecutor(bool serviceMode, bool quiet, CHOXAdapter& adapter,
                                             CHOXInterface& interface,
                                             QSharedPointer<CCommandExecutor> clearStagingExecutor,
                                             QSharedPointer<CSecurityUtility> securityUtility, bool offline,
                                             bool taskQueueMode)
    : CCommandExecutor(serviceMode, quiet, interface), adapter(adapter), interface(interface), offline(offline),
      taskQueueMode(taskQueueMode), failedDependency(false), clearStagingExecutor(clearStagingExecutor),
      securityUtility(securityUtility)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

bool CStageCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString state = ns.getString(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString mode = ns.getString(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // Anything but "Offline" in any case counts as online, an empty setting included; an offline
    // executor is then refused below.
    const bool offlineMode = mode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0;
    if (!offline && offlineMode) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            true, true, error, 0);
        return false;
    }
    if (offline && !offlineMode) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"), true,
            true, error, 0);
        return false;
    }
    if (offline)
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Stage Command, Mode is recognised as Offline"));
    static const QStringList admitted = {QStringLiteral("Pending"), QStringLiteral("Staged"),
                                         QStringLiteral("Scheduled")};
    // An empty or unknown status is refused like a wrong one, since only the three listed names
    // pass.
    if (!admitted.contains(state, Qt::CaseInsensitive)) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(state), true, true,
                         information, 0);
        return false;
    }
    // Asked last, so the instance check runs only for a request whose mode and status already fit.
    if (CGlobal::checkForRunningYXRYXInstance()) {
        printUserMessage(QStringLiteral("An instance of RYX is already running. Staging not allowed"), true, true,
                         information, 0);
        return false;
    }
    return true;
}

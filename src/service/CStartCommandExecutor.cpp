// The start executor: its gate, the mode check and the start of the service.
#include "CStartCommandExecutor.h"

#include "CNamespaceAccess.h"
#include "CYXTOOLSApplication.h"
#include "ServiceCommandSupport.h"
#include "VOBConstants.h"

using namespace ServiceCommand;

namespace {
// Handed to timeToWait between the start request and the second status query.
const int kAfterRequestMs = 20000;
const char kStartFailed[] = "Failed to start VOB Service";
const char kStartFailedAudit[] = "VOB failed to start its service";
} // namespace

CStartCommandExecutor::CStartCommandExecutor(bool serviceMode, bool quiet, CYXToolsServiceManagerSharedPtr manager,
                                             CHOXAdapter& adapter, CHOXInterface& hox, bool taskQueueMode)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_manager(manager),
      m_adapter(adapter),
      m_interface(hox),
      m_taskQueueMode(taskQueueMode)
{
    requireManager(m_manager);
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

// Depends on m_processorUsable, which execute() sets first. Called on a fresh object the flag is
// still false, and the answer is true without reading any state.
bool CStartCommandExecutor::isCommandAllowed()
{
    if (!m_processorUsable)
        return true;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // Task queue mode passes whatever the request state is; otherwise the state and the
    // self-update flag decide together.
    if (stateAllows(state, selfUpdate, true) || m_taskQueueMode)
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(state), true, true,
                     information, 0);
    return false;
}

// Returns 0 when the service runs or has accepted the start, and 1 for a refusal or a failure.
int CStartCommandExecutor::execute()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Must come before isCommandAllowed(), which reads this flag to decide whether the request
    // state is consulted.
    m_processorUsable = ns.MoxversionAndUDCcheck(m_adapter) == 0;
    if (!isCommandAllowed())
        return 1;

    // Without a usable processor the mode stays empty; the last alternative of the test below then
    // lets the start through.
    const QString mode =
        m_processorUsable ? ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode")) : QString();
    const QString verify = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("Verify"));
    // Any one of three grounds is enough. A mode such as "AutoDeploy" passes by containing "auto";
    // "onDemand" passes with "autoVerify" only outside task queue mode; an unusable processor
    // passes regardless of both settings.
    const bool modeAllows = mode.contains(QLatin1String("auto"), Qt::CaseInsensitive) ||
                            (!m_taskQueueMode && same(verify, "autoVerify")) || !m_processorUsable;
    if (!modeAllows) {
        printUserMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                         information, 0);
        return 1;
    }

    // Only a stopped service is started. The other cases report or return without a start request.
    switch (m_manager->getServiceStatus()) {
    case Stopped: {
        // A refused request is final: it is shown as an error and audited at once, with no wait
        // and no second status query.
        if (m_manager->startService() != 0) {
            printUserMessage(QString::fromLatin1(kStartFailed), true, true, error, 7);
            audit(QString::fromLatin1(kStartFailedAudit));
            return 1;
        }
        // A successful startService() only means the request went through, so the service gets
        // time to come up before its status is read again.
        CYXTOOLSApplication::timeToWait(kAfterRequestMs);
        // Failure is the default; only the two statuses tested below replace the texts and the
        // result, so an unexpected status is reported as a failed start.
        QString shown = QString::fromLatin1(kStartFailed);
        QString audited = QString::fromLatin1(kStartFailedAudit);
        int result = 1;
        const RetCode status = m_manager->getServiceStatus();
        if (status == Running) {
            shown = audited = QStringLiteral("VOB Service started successfully");
            // A start still pending after the wait also gives 0, and the text tells the user to
            // look again later.
            result = 0;
        } else if (status == StartPending) {
            shown = audited = QStringLiteral(
                "VOB Service accepted the start request successfully\nCheck the service status after some time");
            result = 0;
        }
        printUserMessage(shown, true, true, information, 7);
        audit(audited);
        return result;
    }
    // Starting a running service succeeds without launching a second one, and leaves no audit
    // event.
    case Running:
        printUserMessage(QStringLiteral("VOB Service is already running"), true, true, information, 0);
        return 0;
    case NotRegistered:
        printUserMessage(QStringLiteral("Failed to get details of VOB Service; VOB may not be registered as a service"),
                         true, true, information, 0);
        return 1;
    // Statuses without a case of their own, a start already pending among them, return 1 with no
    // message.
    default:
        return 1;
    }
}

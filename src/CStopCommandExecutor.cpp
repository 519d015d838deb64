// The stop executor: its gate, the signal under the REST lock and the waits for the service to go.
#include "CStopCommandExecutor.h"

#include "CHOXAdapter.h"
#include "CNamespaceAccess.h"
#include "CYXTOOLSApplication.h"
#include "ServiceCommandSupport.h"
#include "VOBConstants.h"

using namespace ServiceCommand;

namespace {
// Stops the service and records that it is stopped. execute() first checks the processor and asks
// isCommandAllowed(), which refuses only for certain update modes during a deploy step, then
// signals a running service and polls until it stops or a time limit passes. The outcomes that
// count as success go through finish(), which writes the service state, logs and audits. The
// manager supplies the service status, while the namespaces supply the deploy state and the run
// mode.
const char kSource[] = "src/stopcommandexecutor";
const int kAfterRequestMs = 20000;
const int kPollMs = 10000;
// Compared with "greater than", so the limit is reached at 300000 ms. With sleeps of 10000 ms that
// is about the 30th poll, on top of the first 20-second wait.
const int64_t kLongestWaitMs = 299999;
const int kQueuedUpdate = 85;
const int kLegacyBaseline = 82;
const char kStopped[] = "VOB Service stopped successfully";
} // namespace

CStopCommandExecutor::CStopCommandExecutor(bool serviceMode, bool quiet, CYXToolsServiceManagerSharedPtr manager,
                                           CHOXAdapter& adapter, CHOXInterface& hox)
    : CCommandExecutor(serviceMode, quiet, hox), m_manager(manager), m_adapter(adapter), m_interface(hox)
{
    // execute() calls through the manager without a null test of its own, so the check belongs
    // here, before any command can run.
    requireManager(m_manager);
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

// Relies on m_processorUsable, which execute() sets just before the call. Besides answering, it
// prints the acceptance or the refusal, so calling it twice would repeat the messages.
bool CStopCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const bool exists = ns.doesYXVOBNameSpaceExists(m_adapter);
    // Without a usable processor or the namespace there is no deploy state to consult, so the stop
    // goes ahead and no acceptance message is printed.
    if (!m_processorUsable || !exists)
        return true;

    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    bool allowed = stateAllows(state, selfUpdate, true);
    int updateMode = 0;
    // The update mode only matters while a deploy step runs.
    if (!allowed) {
        updateMode = ns.getUpdateMode(m_interface);
        // A state that forbids stopping is overruled unless the update mode is 85 or 82. For
        // example, mode 0 during a deploy step still allows the stop.
        allowed = updateMode != kQueuedUpdate && updateMode != kLegacyBaseline;
    }

    if (allowed) {
        if (same(state, "Scheduled"))
            printUserMessage(QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will "
                                            "not be processed when the service is stopped.")
                                 .arg(ns.getScheduleTime(m_interface)),
                             true, true, information, 0);
        printUserMessage(QStringLiteral("VOB Service accepted the stop request successfully"), true, true, information,
                         0);
        return true;
    }
    // Reaching this point means the update mode was really read and is 85 or 82. Mode 85 requested
    // by "OS Administrator" gets the queued-update text; mode 82, or 85 from another requestor,
    // gets the deploy status.
    if (updateMode == kQueuedUpdate && same(requestor, "OS Administrator"))
        printUserMessage(QStringLiteral("Stop command is not allowed when Mox queued update is in progress"), true, true,
                         information, 0);
    else
        printUserMessage(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(state), true,
                         true, information, 0);
    return false;
}

int CStopCommandExecutor::execute()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Must come before isCommandAllowed(), which reads this flag to decide whether the namespaces
    // are worth consulting.
    m_processorUsable = ns.MoxversionAndUDCcheck(m_adapter) == 0;
    const QString mode = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode"));
    if (!isCommandAllowed())
        return 14;

    RetCode status = m_manager->getServiceStatus();
    switch (status) {
    case Running:
        // Held only around the signal: never while waiting.
        m_adapter.lockYXREST();
        printUserMessage(QStringLiteral("VOB Service is running; stopping it"), true, true, information, 0);
        m_manager->stopService();
        m_adapter.unlockYXREST();
        // Gives the service 20 seconds before the first look, and serves pending events meanwhile,
        // which the sleep in the polling loop below does not do itself.
        CYXTOOLSApplication::timeToWait(kAfterRequestMs);
        status = m_manager->getServiceStatus();
        if (status == Stopped) {
            printUserMessage(QString::fromLatin1(kStopped), true, true, information, 0);
            return finish(mode);
        }
        if (status == StopPending) {
            const int64_t start = CYXTOOLSApplication::waitNowMs();
            printUserMessage(QStringLiteral("Waiting for VOB Service to stop"), true, true, information, 0);
            do {
                CGlobal::sleep(kPollMs);
                status = m_manager->getServiceStatus();
                // The limit is tested after the status is refreshed. A service that stopped during
                // the last sleep therefore leaves the loop and reaches the Stopped test, instead
                // of being reported as busy.
                if (CYXTOOLSApplication::waitNowMs() - start > kLongestWaitMs) {
                    if (status == StopPending) {
                        // The signal was taken; the service goes when its current step ends.
                        printUserMessage(QStringLiteral("VOB Service is performing an operation, Check the service "
                                                        "status after the operation is completed"),
                                         true, true, information, 0);
                        return finish(mode);
                    }
                    break;
                }
            } while (status == StopPending);
            if (status == Stopped) {
                printUserMessage(QString::fromLatin1(kStopped), true, true, information, 0);
                return finish(mode);
            }
        }
        // Reached when the service is neither stopped nor stopping, for example still running
        // after the first wait. finish() is skipped, so ServiceState keeps its old value.
        printUserMessage(QStringLiteral("VOB Service could not be stopped"), true, true, information, 0);
        return 1;
    case Stopped:
        // Already being stopped is a success: finish() still brings ServiceState into line and the
        // result is 0.
        printUserMessage(QStringLiteral("VOB is not running as a service"), true, true, information, 0);
        return finish(mode);
    case NotRegistered:
        CGlobal::log(CLogger::WARN, kSource, __LINE__,
                     QStringLiteral("Failed to get details of VOB Service; VOB may not be registered as a service\n"));
        [[fallthrough]];
    default:
        // Shared by an unregistered service and the statuses without a case of their own. The
        // result is 1 in either run mode; only the message depends on it.
        if (mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive))
            printUserMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                             information, 0);
        return 1;
    }
}

// The run mode decides the recorded word: a mode containing "onDemand" in any case gives
// "Disabled", anything else, including an empty mode, gives "Stopped". The result is 0 whatever
// the write returns.
int CStopCommandExecutor::finish(const QString& mode)
{
    const QString state = mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive) ? QStringLiteral("Disabled")
                                                                                          : QStringLiteral("Stopped");
    CNamespaceAccess::current().setString(m_interface, YXTOOLS_NS, QStringLiteral("ServiceState"), state);
    CGlobal::log(CLogger::INFO, kSource, __LINE__, QString::fromLatin1(kStopped), 7);
    audit(QString::fromLatin1(kStopped));
    return 0;
}

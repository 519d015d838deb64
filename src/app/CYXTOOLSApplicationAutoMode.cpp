// Automatic mode: one pass of the service over the update mode, and the task-queue deploy it starts.
#include "CYXTOOLSApplication.h"

#include "CCommandExecutorFactory.h"
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QFile>

namespace {
// Runs one pass of automatic mode. executeAutoMode renews the log, finishes a pending
// initialisation, refreshes the namespaces and then acts on the detected update mode. For the
// task-queue modes it calls executeTindraAutoMode, which checks the configured mode, takes the
// deployment lock and starts a deploy executor if the request's state permits. createExecutor
// supplies that executor, from the factory or from an installed hook.
const char kSource[] = "src/yxtoolsapplication";
const QString kRecoveryMarker = QStringLiteral("/usr/local/vob/vob_recovery.dat");
const int kDeploy = 4;
const int kDeployReboot = 5;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

void error(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, kSource, line, message);
}

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The logger pointer may be null, in which case there is nothing to post.
void flushHealthLog()
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
}
} // namespace

CYXTOOLSApplication::ExecutorFn CYXTOOLSApplication::s_executor = nullptr;

void CYXTOOLSApplication::setExecutorHook(ExecutorFn hook)
{
    s_executor = hook;
}

bool CYXTOOLSApplication::createExecutor(int commandId, bool serviceMode, bool taskQueueMode,
                                         QSharedPointer<CCommandExecutor>& out,
                                         const QList<QSharedPointer<CHIntent>>& parameters)
{
    // An installed hook replaces the factory completely and does not receive the parameters.
    if (s_executor)
        return s_executor(commandId, serviceMode, taskQueueMode, out);
    CCommandExecutorFactory factory(m_hoxAdapter, m_hoxInterface, serviceMode, m_applianceTaskSettings, false,
                                    taskQueueMode);
    return factory.create(commandId, parameters, out);
}

// The order matters: credentials are read before the processor is used, and the namespaces are
// synchronised before the update mode is worked out from them. Each early return flushes the
// health log itself, because the flush at the end is then not reached.
void CYXTOOLSApplication::executeAutoMode()
{
    // A new log file each pass, so that the log's rotation applies per pass.
    CGlobal::unInitializeVOBLogger();
    CGlobal::initializeVOBLogger(QStringLiteral("vobservice"));
    m_hoxAdapter.readMoxCredentials();
    CNamespaceAccess& ns = CNamespaceAccess::current();

    if (QFile::exists(kRecoveryMarker)) {
        // The initialisation finishes a deployment: not beside another run that changes it.
        const CDeploymentRunLock lock;
        // Either sign of another run ends the pass: an on-demand process, or a lock that could not
        // be taken. The lock object lives only to the end of the marker block, so it is released
        // before the later steps, which take the deployment lock themselves.
        if (CGlobal::isYXVOBOnDemandRunning() || !lock.held()) {
            info(__LINE__, QStringLiteral("VOB initialization is being done by an onDemand command"));
            flushHealthLog();
            return;
        }
        // A failed initialisation ends this pass before migration, synchronisation or any
        // deployment.
        if (recoverInitialisation() != 0) {
            flushHealthLog();
            return;
        }
    }

    migrateProvider(true);
    setServiceState(QStringLiteral("Running"));
    ns.syncFromHOX(m_hoxInterface, true, true, true, true);
    const int mode = ns.checkUpdateMode(m_hoxInterface);
    info(__LINE__, QStringLiteral("Mode of update is detected as %1.").arg(mode));
    if (m_applianceTaskSettings)
        ns.syncTaskSettingsFromXJ(m_hoxInterface);
    // Comes before the switch, so a request left by an interrupted run is looked at before this
    // pass starts new work.
    recoverAtServiceStart(mode);

    // Modes not listed fall to the default and do nothing beyond the final flush.
    switch (mode) {
    case 81:
        ns.syncOStoYXTools(m_hoxInterface, true);
        info(__LINE__,
             QStringLiteral("No action needed, firmware deployment request is empty and Mox queue is empty."));
        break;
    case 82:
        info(__LINE__, QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
        break;
    case 83:
    case 84:
    case 85: {
        ns.syncOStoYXTools(m_hoxInterface, true);
        const QString requestor = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
        // The requestor is read after the synchronisation above, which may have changed it. Only
        // mode 83 with "OS Administrator" clears the other mode's data; 84 and 85 go straight to
        // the task queue.
        if (mode == 83 && same(requestor, "OS Administrator"))
            ns.clearNonTindraMode(m_hoxInterface);
        executeTindraAutoMode();
        break;
    }
    case 86: {
        ns.syncOStoYXTools(m_hoxInterface, true);
        info(__LINE__, QStringLiteral("No action needed, Mox queued firmware/software update is completed."));
        const QSharedPointer<CHIntent> options =
            ns.getHIntent(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
        bool ok = false;
        const QString action = options ? options->gs(QStringLiteral("Action"), ok) : QString();
        // Exact case: only these two spellings are left as they are.
        if (options && action != QLatin1String("IfNeeded") && action != QLatin1String("No")) {
            // An action such as "Always" becomes "IfNeeded" with a delay of 60 and a fixed
            // message, and the whole record is written back. With "No" or "IfNeeded" nothing is
            // written, so a chosen delay and message survive.
            options->amm(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
            options->amm(QStringLiteral("DelaySeconds"), 60);
            options->amm(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
            ns.setHIntent(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), options);
        }
        break;
    }
    case 1:
        error(__LINE__, QStringLiteral("Not able to determine the update mode"));
        break;
    default:
        break;
    }
    // The cases leave the switch with break rather than return so that this flush is reached.
    flushHealthLog();
}

// Returns 0 when the pass has nothing to do or must give way to another run, 1 when the mode, the
// request state or the executor rules out a start, and otherwise the executor's own result.
int CYXTOOLSApplication::executeTindraAutoMode()
{
    if (CGlobal::isYXVOBOnDemandRunning())
        return 0;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString mode = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Mode"));
    // A first, coarse filter: a mode without "auto" in it stops here, while one like "autoxyz"
    // passes and is refused as unknown further down. Both return 1.
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        error(__LINE__, QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    if (same(mode, "autostage")) {
        info(__LINE__, QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        info(__LINE__, QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task "
                                      "queue or change the auto mode to autodeploy or autodeployreboot."));
        return 0;
    }
    if (!same(mode, "autodeploy") && !same(mode, "autodeployreboot")) {
        error(__LINE__, QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }

    // From the request's state to the end of the walk, no other run changes the deployment state.
    const CDeploymentRunLock lock;
    // The lock is a named local, so it stays held until the function returns, including while the
    // executor runs. Status and requestor are read only after this point, so that they cannot go
    // stale through another run that honours the lock.
    if (!lock.held()) {
        // A refused lock file was logged with its cause where it was examined.
        if (CDeploymentRunLock::refusal().isEmpty())
            info(__LINE__, QStringLiteral("Another VOB run is changing the deployment state; the task queue is left to "
                                      "it in this pass"));
        return 0;
    }
    const bool reboot = same(mode, "autodeployreboot");
    const QString status = ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString requestor = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    // The requestor is the agent's own record of who queued the work: the
    // synchronisation sets it from the processor's namespaces, which only the
    // processor's authenticated users and providers write. Nothing here can
    // check it further; the queue entries' own rules still decide who may
    // perform each task.
    const bool mayStart = same(requestor, "OS Administrator") || same(status, "Staged") ||
                          same(status, "Installing") || same(status, "Scheduled") ||
                          (reboot && same(status, "InstalledPendingReboot"));
    // With requestor "YXLumet" and status "InstalledPendingReboot", "autodeployreboot" starts and
    // "autodeploy" does not. "OS Administrator" starts whatever the status is.
    if (!mayStart) {
        info(__LINE__, QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                           .arg(requestor, status));
        return 1;
    }
    QSharedPointer<CCommandExecutor> executor;
    // The pointer is tested as well as the result, so a success without an executor is not
    // dereferenced.
    if (!createExecutor(reboot ? kDeployReboot : kDeploy, true, true, executor) || !executor)
        return 1;
    info(__LINE__, QStringLiteral("Performing deployment\n"));
    return executor->execute();
}

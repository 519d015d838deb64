// CInstallCommandExecutor: the post-deploy state machine and the two failure writes.
#include "CInstallCommandExecutor.h"

#include "CGlobal.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CYXRYXAdapter.h"
#include "CYXTOOLSApplication.h"
#include "VOBConstants.h"

namespace {
// Takes a finished deployment run to its final request state. postRYXExecute publishes the
// results, then branches on the outcome: 3 needs a reboot, 2 and 4 do not, and other values go to
// setDeployFailed. Online, activation is left to a later verification or done by the verify child
// at once; offline, the state goes straight to "Activated". updateRYXTimeOut is the separate
// ending for a run that exceeded its time limit. State writes return 0 on success, whereas the
// deploy's own success code is 33, so the two must not be mixed up.
const char kSource[] = "src/installcommandexecutor";
const RetCode kComponentFailedToDeploy = 7;
const RetCode kBrandedDeploymentFailed = 47;
const RetCode kSuccess = 33;
const RetCode kActivationFailed = 73;
const RetCode kDeploymentFailed = 100;

void record(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}

// Lets the static methods print through the executor they were given, as information unless
// another type is passed.
void show(CCommandExecutor* executor, const QString& text, CCommandExecutor::MsgType type = CCommandExecutor::information)
{
    executor->printUserMessage(text, true, true, type, 0);
}

// Writes a state with one message id and no extra ids, arguments or text. Callers treat a nonzero
// result as a failed write.
int stateWrite(CCommandExecutor* executor, const QString& state, RetCode code)
{
    return executor->setStatusAndMessageID(state, code, {}, false, {}, {}, QString());
}

// The two product variants report a failed deployment under different ids: 100 when debranded, 47
// otherwise.
RetCode failureCode(bool debranded)
{
    return debranded ? kDeploymentFailed : kBrandedDeploymentFailed;
}

const char kActivatedOffline[] = "Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline";
} // namespace

// A failed final state write generally takes precedence: its code is returned in place of the
// deploy's own. Otherwise a needed reboot returns 33 or the reboot child's result, and a failed
// verification returns 73.
int CInstallCommandExecutor::postRYXExecute(CCommandExecutor* executor, CHOXInterface& hox, CHOXAdapter& adapter,
                                            bool offline, bool serviceMode, bool rebootAfterDeploy,
                                            QSharedPointer<CCommandExecutor> registerChild,
                                            QSharedPointer<CCommandExecutor> rebootChild,
                                            QSharedPointer<CCommandExecutor> verifyChild)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    CYXTOOLSApplication::restoreProvider(serviceMode, hox, adapter, offline);
    const QString staging = ns.getString(hox, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    QString message;
    QStringList failedComponents;
    // When storing the inventory fails, message says so, but outcome still comes from the report
    // and picks the branch below.
    const int outcome = updateDeployResults(staging, offline, hox, adapter, message, failedComponents);
    show(executor, message);
    // This deployment's steps replace whatever an earlier activation still owed.
    const CWorkingFolderRecord owedRegister = owedRegistration();
    owedRegister.remove();
    CRebootCommandExecutor::owedReboot().remove();

    if (outcome == 3) {
        int written = 0;
        if (!offline) {
            // The boot time is saved before any reboot can start, because the later verification
            // needs the value from before it.
            setLastRebootTime(hox);
            // The record goes to disk ahead of the state. In the other order, a kill between the
            // two would leave a pending reboot with no trace of the registration still to do.
            owedRegister.write(QStringLiteral("InstalledPendingReboot"));
            written = stateWrite(executor, QStringLiteral("InstalledPendingReboot"), kSuccess);
        } else {
            record(CLogger::INFO, __LINE__, QLatin1String(kActivatedOffline));
            // updateActivationResults sets message on one of its failures and otherwise leaves it
            // alone, so old text would be shown a second time.
            message.clear();
            updateActivationResults(staging, hox, adapter, message);
            show(executor, message);
            setLastRebootTime(hox);
            written = stateWrite(executor, QStringLiteral("Activated"), kSuccess);
        }
        int result = written;
        if (written == 0) {
            show(executor, QStringLiteral("Deployment successful"));
            show(executor, QStringLiteral("Reboot required"));
            message.clear();
            printStatusToFile(hox, adapter, message);
            show(executor, message);
            message.clear();
            // Has to follow the state write, since it reads RequestStatus back and registers for
            // "InstalledPendingReboot" or "Activating". After the offline branch the state is
            // "Activated", and it does nothing.
            registerServiceForVerification(hox, message, registerChild);
            owedRegister.remove();
            show(executor, message);
            // Without a requested reboot the result is 33, which tells the caller that the deploy
            // succeeded; with one, the reboot child's code replaces it.
            result = rebootAfterDeploy ? rebootChild->execute() : kSuccess;
        } else {
            // The pending state was not stored, so no registration is owed and the record must not
            // outlive this attempt.
            owedRegister.remove();
        }
        if (offline)
            waitForOffline(hox);
        return result;
    }

    if (outcome == 2 || outcome == 4) {
        if (offline) {
            record(CLogger::INFO, __LINE__, QLatin1String(kActivatedOffline));
            message.clear();
            updateActivationResults(staging, hox, adapter, message);
            show(executor, message);
            // Offline there is no verification step: the result is the write's own code, 0 when
            // the state was stored.
            const int result = stateWrite(executor, QStringLiteral("Activated"), kSuccess);
            waitForOffline(hox);
            return result;
        }
        // The verification decides; this write only says that it runs.
        stateWrite(executor, QStringLiteral("Activating"), kSuccess);
        record(CLogger::INFO, __LINE__, QStringLiteral("reboot not required"));
        record(CLogger::INFO, __LINE__, QStringLiteral("verifying before moving the state to activated"));
        show(executor, QStringLiteral("Deployment successful"));
        message.clear();
        printStatusToFile(hox, adapter, message);
        show(executor, message);
        const int verified = verifyChild->execute();
        // The verify child reports success as 33, so its 0 would count as a failure here.
        if (verified == kSuccess) {
            const int written = stateWrite(executor, QStringLiteral("Activated"), kSuccess);
            return written != 0 ? written : kSuccess;
        }
        // The verification's code becomes the message id of the state, while the caller gets the
        // general 73. If verification returned 5, the state is "ActivateFailed" with id 5.
        const int written = stateWrite(executor, QStringLiteral("ActivateFailed"), verified);
        return written == 0 ? kActivationFailed : written;
    }

    const bool debranded = CYXRYXAdapter::isRYXDebranded(staging);
    record(CLogger::INFO, __LINE__, QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    const int result = setDeployFailed(executor, debranded, outcome, failedComponents);
    if (offline)
        waitForOffline(hox);
    return result;
}

// Stores "InstallFailed" and returns 47 or 100, or the write's code when storing fails;
// "Deployment Failed" is shown once the state is stored.
int CInstallCommandExecutor::setDeployFailed(CCommandExecutor* executor, bool debranded, RetCode outcome,
                                             QStringList failedComponents)
{
    const RetCode code = failureCode(debranded);
    int written = 0;
    if (outcome == kComponentFailedToDeploy) {
        // The names are joined into one argument: "A" and "B" become "A,B" beside the single extra
        // id 7. An empty list stays empty, because joining it would give one blank argument.
        const QStringList names =
            failedComponents.isEmpty() ? QStringList() : QStringList{failedComponents.join(QLatin1Char(','))};
        written = executor->setStatusAndMessageID(QStringLiteral("InstallFailed"), code, {kComponentFailedToDeploy},
                                                  false, {}, {names}, QString());
    } else {
        // For other outcomes the detail comes from the execution details XML, read through an
        // adapter built with empty paths. The executor's interface pointer is dereferenced, so it
        // must be set.
        CHOXInterface& hox = *executor->interfacePointer();
        CYXRYXAdapter context(QString(), QString(), hox, hox.adapter(), false, debranded);
        written = executor->setStatusAndMessageID(QStringLiteral("InstallFailed"), code, {}, false, {}, {},
                                                  context.getMessageIDFromRYXExecutionDetailsXML());
    }
    if (written != 0)
        return written;
    show(executor, QStringLiteral("Deployment Failed"), CCommandExecutor::error);
    return code;
}

int CInstallCommandExecutor::updateRYXTimeOut(CCommandExecutor* executor, bool debranded)
{
    // The same text whatever the limit was: callers and logs look for it.
    show(executor, QStringLiteral("RYX process is still running after 6 hour; timeout happened"),
         CCommandExecutor::error);
    const RetCode code = failureCode(debranded);
    // The timeout text is already out by now, so the user sees it even if this write fails;
    // "Deployment Failed" then stays unsaid.
    const int written = stateWrite(executor, QStringLiteral("InstallFailed"), code);
    if (written != 0)
        return written;
    show(executor, QStringLiteral("Deployment Failed"), CCommandExecutor::error);
    return code;
}

// CStageCommandExecutor: the staging run, its preparation and mount, and its completion.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"
#include "CISOMounter.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>

using namespace stagerun;

namespace {

// Runs one staging request from admission to the final logs. execute first decides whether staging
// may start, then lets prepareAndMount reset old state and mount the baseline ISO before the
// deployment manager and the components are staged. The steps pass a StageRun along: a step that
// stops the run leaves its code in result, and mounted tells the closing part what must be undone.
// Closing work follows failures as well as successes, provided the run was admitted, and posting
// the logs is done for refused runs too.
const RetCode kVirtualMediaBusy = 28;


// Looks at the two ends of the text, ignoring case. A query string after ".iso" makes the URI
// invalid, because the text must end with the extension.
bool validBaselineUri(const QString& uri)
{
    return (uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

} // namespace

CStageCommandExecutor::StageRun::StageRun() = default;
// Defined in this file, where CISOMounter is a complete type, as deleting the mounter held by the
// run requires.
CStageCommandExecutor::StageRun::~StageRun() = default;

// Returns what the status update returned, not the code passed in. Callers assign it to
// run.result, so an error while writing the status shows up there.
int CStageCommandExecutor::stageFailed(const QString& message, RetCode code, RetCode additional, QStringList arguments,
                                       QString messageId)
{
    return updateRequestStatus(QStringLiteral("StageFailed"), message, code, false, additional, arguments, messageId);
}

// Queue mode ends with 1 and a refused command with 49, 1 or 14. Just the last branch sets
// admitted, which guards the clean-up of things the other two never created.
int CStageCommandExecutor::execute()
{
    StageRun run;
    bool admitted = false;
    if (taskQueueMode) {
        if (clearStagingExecutor->execute() != 0)
            printUserMessage(QStringLiteral("Failed to clear staging directory"), true, true, information, 0);
        printUserMessage(QStringLiteral("Mox queued updates mode is enabled, staging operation is not required"), true,
                         true, information, 0);
        run.result = 1;
    } else if (!isCommandAllowed()) {
        // A running YXRYX instance gives 49 if the additional message could be stored and 1 if
        // not. A refusal for another reason gives 14.
        if (CGlobal::checkForRunningYXRYXInstance())
            run.result = setAdditionalMessageID({49}) == 0 ? 49 : 1;
        else
            run.result = 14;
    } else {
        admitted = true;
        // The chain stops at the first step that returns false. prepareAndMount has by then put
        // its code in run.result, and components are staged just when both steps succeeded.
        if (prepareAndMount(run) && stageDeploymentManager(run))
            stageComponents(run);
    }

    if (admitted) {
        CNamespaceAccess& ns = CNamespaceAccess::current();
        // True also for offline runs, where nothing was mounted by this code; hence the separate
        // offline test before dismounting. A run that failed earlier has no mounter to use, so
        // this test also protects the call through it.
        if (run.mounted) {
            const bool succeeded = run.result == 0 || run.result == 33;
            if (offline && !succeeded) {
                if (ns.gatherOfflineLogs(interface, run.stagingDirectory, QStringLiteral("Stage")) == 0)
                    printUserMessage(QStringLiteral("Successful collection of gatherlogs during offline mode"), true,
                                     true, information, 0);
                else
                    printUserMessage(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true,
                                     error, 0);
            } else if (!offline) {
                info(__FILE__, __LINE__, QStringLiteral("Dismounting ISO\n"));
                if (run.mounter->disMount(QStringLiteral("DVD")) != 0)
                    info(__FILE__, __LINE__, QStringLiteral("Dismounting ISO failed\n"));
            }
        }
        // Comes after the dismount, which still needs the mounter. Both objects are gone before
        // the logs are gathered.
        run.context.reset();
        run.mounter.reset();

        // Read again from the namespace because a run that ended in prepareAndMount has not had
        // this field filled there, and gathering logs needs the folder.
        run.stagingDirectory = ns.getString(interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
        if (ns.getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) {
            QString archive;
            // If the inventory stage was not reached, the last argument is true whatever
            // run.debranded says.
            CYXRYXAdapter::gatherLogs(QStringLiteral("Stage"), run.inventoryReached, true, run.stagingDirectory,
                                      archive, false, run.inventoryReached ? run.debranded : true);
        }
    }
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
    return run.result;
}

// Returns false with run.result set, or true with the ISO available and run.mounted set. Results
// of the previous run are cleared first, then the folders; the Staging status is written before
// the URI is examined, so a bad URI turns Staging into StageFailed.
bool CStageCommandExecutor::prepareAndMount(StageRun& run)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    if (!serviceModeFlag() && interface.isScheduleRequest())
        printUserMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and "
                                        "OnDemand stage will start"),
                         true, true, information, 0);

    info(__FILE__, __LINE__, QStringLiteral("Clearing existing system inventory and deploy results in VOB namespace\n"));
    ns.clearYXToolsSystemInventoryNS(interface);
    info(__FILE__, __LINE__, QStringLiteral("Clearing previous Additional Message ID's from VOB Settings \n"));
    ns.clearAdditionalMessageIDNS(interface, false);

    const QSharedPointer<CHIntent> reboot = ns.getHIntent(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    bool ok = false;
    const QString action = reboot.isNull() ? QString() : reboot->gs(QStringLiteral("Action"), ok);
    // A missing RebootOptions object is left missing. Values other than IfNeeded and No are reset:
    // "Always", for example, becomes IfNeeded with a delay of 60 seconds, and the object is stored
    // back.
    if (reboot && action != QLatin1String("IfNeeded") && action != QLatin1String("No")) {
        reboot->amm(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
        reboot->amm(QStringLiteral("DelaySeconds"), 60);
        reboot->amm(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
        ns.setHIntent(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), reboot);
    }

    const QString requestor = ns.getString(interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    // The namespace is validated just for this requestor; the && skips the call for others.
    if (requestor.compare(QLatin1String("YXLumet"), Qt::CaseInsensitive) == 0 && ns.validateXJNameSpace(interface) != 0) {
        run.result = stageFailed(QStringLiteral("VOB could not understand request received from YX Lumet. Staging failed"),
                                 58);
        return false;
    }
    // Unlike in queue mode, a failure here ends the run, as new packages would otherwise be mixed
    // with leftovers.
    if (clearStagingExecutor->execute() != 0) {
        run.result = stageFailed(QStringLiteral("Could not clear the staging directory. Staging failed"), 34);
        return false;
    }

    // Without the temporary folder there is no debug folder: "/ryx" is none of ours.
    const QString temp = QFileInfo(CGlobal::g_tmpDir.absolutePath()).canonicalFilePath();
    // canonicalFilePath() gives an empty string for a path that does not exist.
    if (temp.isEmpty()) {
        info(__FILE__, __LINE__, QStringLiteral("RYX debugLogDir not present: no temporary folder"));
    } else {
        const QString debugLogDir = temp + QStringLiteral("/ryx");
        info(__FILE__, __LINE__, QStringLiteral("RYX debugLogDir is %1").arg(debugLogDir));
        if (QFileInfo::exists(debugLogDir)) {
            info(__FILE__, __LINE__, QStringLiteral("Removing RYX debugLogDir before the update"));
            // Old debug logs are not worth failing a stage for: an error is logged as a warning
            // and the run continues.
            if (CGlobal::removeFolder(debugLogDir))
                info(__FILE__, __LINE__, QStringLiteral("Successfully removed RYX debug log dir folder"));
            else
                CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                             QStringLiteral("Failed to remove RYX debug log dir folder"));
        }
    }
    if (!CGlobal::removeYxryxDir(serviceModeFlag()))
        info(__FILE__, __LINE__, QStringLiteral("Failed to remove YXRYX directory."));

    // Started after the clearing above, so that time is not counted, while the mount attempts and
    // the waits between them are.
    CGlobal::g_timer.start();
    const int written = setStatusAndMessageID(QStringLiteral("Staging"), 33, {33}, false, QStringList(),
                                              QList<QStringList>(), QString());
    // Code 16 means the request changed in the meantime. The run stops without writing
    // StageFailed, so the status of the changed request is not overwritten.
    if (written == 16) {
        printUserMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous "
                                        "request. stage failed"),
                         true, true, information, 0);
        run.result = 16;
        return false;
    }
    if (written != 0) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Failed to update OS Settings name space"));
        run.result = written;
        return false;
    }
    printUserMessage(QStringLiteral("Staging in progress..."), true, true, information, 0);

    const QString uri = ns.getString(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    run.maskedUri = uri;
    // Masks the copy in place. Messages and logs use maskedUri; the unmasked uri is for validation
    // and mountISO and must not be printed, as it can hold a user name and password.
    CGlobal::maskUsernameAndPassword(run.maskedUri);
    if (!validBaselineUri(uri)) {
        run.result = stageFailed(QStringLiteral("Invalid baselineuri provided. Staging failed"), 35, 36, {run.maskedUri});
        return false;
    }

    run.mounter.reset(new CISOMounter(adapter));
    const int retryCount = ns.getInteger(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("StageRetryCount"));
    // A delay the processor got wrong neither waits backwards nor overflows.
    const int retryDelay =
        qBound(0, ns.getInteger(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("StageRetryDelay")), 2000000);
    // Counts from 1, so a retry count of 2 gives left = 2, 1, 0: three mounts with two waits
    // between them. A count of 0 or below still gives one attempt.
    int attempt = 1;
    RetCode mounted = 0;
    for (;;) {
        const int left = retryCount + 1 - attempt;
        // Leaves the loop before mountISO is called. Setting mounted to 0 lets the checks after
        // the loop pass as for a real mount.
        if (offline) {
            info(__FILE__, __LINE__,
                 QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
            run.mountPath = QStringLiteral("/mnt/boot");
            mounted = 0;
            break;
        }
        printUserMessage(QStringLiteral("Mounting Baseline URI %1...").arg(run.maskedUri), true, true, information, 0);
        info(__FILE__, __LINE__,
             QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                 .arg(CGlobal::extractWYNPathFromURI(run.maskedUri))
                 .arg(attempt)
                 .arg(left));
        mounted = run.mounter->mountISO(uri, run.mountPath, QStringLiteral("DVD"));
        // A busy drive is retried like other errors. The code matters again after the loop, where
        // it selects 40 instead of 39.
        if (mounted == kVirtualMediaBusy)
            printUserMessage(QStringLiteral("Mox Virtual Media is busy"), true, true, information, 0);
        if (mounted == 0 || left <= 0)
            break;
        setGranularMessage(113, QString(), true);
        printUserMessage(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                        "retries.")
                             .arg(retryDelay)
                             .arg(attempt)
                             .arg(retryCount),
                         true, true, information, 0);
        // The product is in milliseconds and must fit an int: the upper bound of 2000000 seconds
        // gives 2000000000, below the limit of 2147483647.
        CGlobal::sleep(retryDelay * 1000);
        ++attempt;
    }
    setGranularMessage(112, QString(), true);
    if (mounted == kVirtualMediaBusy) {
        run.result = stageFailed(QStringLiteral("ISO Mounting failed; Staging Failed"), 40);
        return false;
    }
    if (mounted != 0) {
        run.result = stageFailed(QStringLiteral("ISO Mounting failed; Staging Failed"), 39);
        return false;
    }
    if (offline)
        info(__FILE__, __LINE__, QStringLiteral("ISO already mounted in Offline Mode."));
    else
        info(__FILE__, __LINE__, QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(run.mountPath));
    // Set last, after the failure returns, because execute relies on it to dismount the ISO or
    // gather the offline logs.
    run.mounted = true;
    return true;
}

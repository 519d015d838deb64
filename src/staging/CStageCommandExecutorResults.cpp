// CStageCommandExecutor: staging the components, the dry run, the self-update and the stage results.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>

using namespace stagerun;

namespace {


// Carries a mounted baseline from copied components to a final stage status. stageComponents
// drives the sequence: it may download and verify packages, then runs the adapter's dry run or the
// direct deploy variant, trims the staging folder to what applies and writes the Staged status.
// The steps share one StageRun, whose result field both steers the branches and becomes the return
// code of the whole run. Failures before the dry run return straight away, a failed dry run goes
// through failedDryRun, and later outcomes end in readInventory, which comes last because it can
// still replace the result.
const qint64 kLeastDryRunMs = 300000;
// Serves two ways: it is the code stored and returned for a failed component check, and the value
// readInventory compares with what the adapter returns.
const RetCode kSignatureFailure = 79;




// Keeps the outcome of the download apart from run.result, so the self-discovery cleanup can run
// first and the early returns are decided afterwards.
enum class CopyOutcome { Copied, NothingToStage, CopyFailed, VerificationFailed };

} // namespace

void CStageCommandExecutor::stageComponents(StageRun& run)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const bool directDeploy = ns.getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
    // Chooses whether copying waits for the dry run. DirectDeploy rules that out whatever the
    // other flags say. Otherwise an offline run, a debranded one, or a self-discovery that was
    // read but listed no components goes to the dry run without a download. Example: DirectDeploy
    // false and offline true gives true, so the block below is skipped.
    const bool dryRunFirst = !directDeploy && (offline || run.debranded ||
                                               (run.selfDiscoveryRead && run.selfDiscoveryComponents.isEmpty()));

    if (!dryRunFirst) {
        bool nothingToStage = false;
        const int copied = downloadComponents(run.yxryxPath, run.stagingDirectory, run.stagedComponents,
                                              run.selfDiscoveryComponents, directDeploy, run.debranded, nothingToStage);
        CopyOutcome outcome = CopyOutcome::Copied;
        // Code 33 from the download has two meanings, and nothingToStage tells them apart. With
        // the flag set, the run ends below with 33, which execute treats as success. Without it,
        // packages were copied and work goes on.
        if (copied == 33 && nothingToStage) {
            outcome = CopyOutcome::NothingToStage;
            run.result = 33;
        } else if (copied == 33) {
            // The 33 of a good copy is turned into 0 here. If verification then fails,
            // componentSignatureFailure supplies the final value further down.
            run.result = 0;
            // A missing securityUtility counts as a failed verification. The check has to come
            // before the cleanup below, which deletes some of the files it looks at.
            if (!run.debranded && !offline &&
                (securityUtility.isNull() || securityUtility->verifyComponents(run.stagingDirectory) != 0))
                outcome = CopyOutcome::VerificationFailed;
        } else {
            outcome = CopyOutcome::CopyFailed;
            run.result = copied;
        }

        // Runs for every copy outcome, failures included, since the returns come after it.
        // Deletion errors are logged and leave run.result alone.
        if (!run.selfDiscoveryComponents.isEmpty()) {
            const QDir staging(run.stagingDirectory);
            const QStringList bundles = staging.entryList({QStringLiteral("bp*.xml")}, QDir::Files,
                                                          QDir::Name | QDir::IgnoreCase);
            if (!bundles.isEmpty() && !CGlobal::deleteFile(staging.absoluteFilePath(bundles.first())))
                logError(__FILE__, __LINE__, QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
            const QString database = under(run.stagingDirectory, QStringLiteral("db"));
            if (!CGlobal::removeFolder(database))
                logError(__FILE__, __LINE__, QStringLiteral("Failed to delete %1.").arg(database));
            for (const QString& name : run.selfDiscoveryComponents) {
                // The name is joined to the staging path and then deleted, so a value that is not
                // a plain file name is passed over instead of reaching a path elsewhere. The
                // remaining names are still handled.
                if (!isPlainFileName(name)) {
                    CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                                 QStringLiteral("Component name %1 is not a file name; skipped").arg(name));
                    continue;
                }
                if (!CGlobal::deleteFile(under(run.stagingDirectory, name)))
                    logError(__FILE__, __LINE__, QStringLiteral("Failed to delete %1.").arg(name));
                const QString conf = under(run.stagingDirectory, configFolderName(name));
                // Not every component has a configuration folder, so its absence is not reported
                // as an error.
                if (QFileInfo(conf).isDir() && !CGlobal::removeFolder(conf))
                    logError(__FILE__, __LINE__, QStringLiteral("Failed to delete %1.").arg(conf));
            }
        }

        // Both cases already hold their final run.result (33 or the download's own code), and the
        // inventory is not read for them.
        if (outcome == CopyOutcome::NothingToStage || outcome == CopyOutcome::CopyFailed)
            return;
        if (outcome == CopyOutcome::VerificationFailed) {
            run.result = componentSignatureFailure();
            return;
        }
    }

    printUserMessage(QStringLiteral("Analyzing applicable components..."), true, true, information, 0);
    QString version;
    // The fallback text overwrites the setting, so a version stored by an earlier run cannot be
    // mistaken for this baseline's.
    if (run.context->readWYNVersion(version) == 0)
        ns.setString(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), version);
    else
        ns.setString(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), QStringLiteral("Unknown"));

    // If the cleanup above removed the db folder, this test is false and the cache files are left
    // alone. Failing to remove them is logged and does not stop the run.
    if (QFileInfo::exists(under(run.stagingDirectory, QStringLiteral("db/BaselineDB.pdb")))) {
        QString directory;
        if (!run.context->getYxryxDirPath(serviceModeFlag(), directory) || !run.context->removeDbCacheFiles(directory))
            info(__FILE__, __LINE__, QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
    }

    const qint64 remaining = kStagingBudgetMs - CGlobal::stagingElapsed();
    info(__FILE__, __LINE__, QStringLiteral("Remaining time = %1").arg(remaining));
    // The limit is 300000 ms, or five minutes, and the comparison is inclusive: exactly 300000 ms
    // left gives up, 300001 goes on. Code 54 is not among the accepted results below, so it leads
    // to failedDryRun, where it selects the time-out branch. Direct deploy is held to the same
    // limit.
    if (remaining <= kLeastDryRunMs) {
        run.result = 54;
        run.selfUpdateGoAhead = true;
    } else if (!directDeploy) {
        setGranularMessage(115, QString(), true);
        run.result = run.context->stage(run.stagedComponents, run.selfUpdate, run.vobCompName,
                                        static_cast<int>(remaining));
        run.selfUpdateGoAhead = true;
        // Copied into the executor before the result is judged, so the dependency details are kept
        // even when the dry run failed.
        failedDependency = run.context->getFailedDependencyCompFlag();
        if (failedDependency)
            failedDependencyComponents = run.context->getFailedDependencyCompList();
    } else {
        // No dry run takes place in direct deploy. The self-update choice comes from the namespace
        // instead, and the fixed 2 lets the run pass the check below.
        directDeploySelfUpdate(run);
        run.result = 2;
    }
    info(__FILE__, __LINE__, QStringLiteral("stage() returned retCode=%1").arg(run.result));

    // Just 2, 3 and 4 let staging continue. Even 0 is a failure here, unlike in most other calls
    // of this method.
    if (run.result != 2 && run.result != 3 && run.result != 4) {
        failedDryRun(run);
        return;
    }

    // Must follow the dry run, and in direct deploy the self-update step as well, because that
    // step can remove the last entry of the list. An empty list ends the request as Activated, not
    // as an error.
    if (run.stagedComponents.isEmpty()) {
        info(__FILE__, __LINE__,
             QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
        printUserMessage(QStringLiteral("No applicable components found"), true, true, information, 0);
        run.result = updateRequestStatus(
            QStringLiteral("Activated"),
            QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"), 33, true, 109,
            QStringList(), QString());
        readInventory(run);
        return;
    }

    // Records whether the folder holds packages that still need checking: true from the start in
    // direct deploy, and set again after the copy from the ISO below.
    bool verify = directDeploy;
    if (!directDeploy) {
        info(__FILE__, __LINE__,
             QStringLiteral("stagingDirectory=%1 isoMapDrive=%2").arg(run.stagingDirectory, run.isoMapDrive));
        // In these cases the applicable packages are copied from the ISO now that the dry run has
        // named them, and a copy error fails the stage. In the other case the folder is already
        // filled and is trimmed down, where an error is merely logged.
        if (run.selfDiscoveryRead || run.debranded) {
            if (copyApplicableComponents(run.stagedComponents, run.stagingDirectory, run.isoMapDrive,
                                         run.vobCompName) != 0) {
                run.result = stageFailed(
                    QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed"),
                    44);
                readInventory(run);
                return;
            }
            verify = true;
        } else if (removeInApplicableComponents(run.stagingDirectory, run.stagedComponents) != 0) {
            info(__FILE__, __LINE__, QStringLiteral("Failed to delete inapplicable components"));
        }
    }
    if (verify && run.selfDiscoveryRead && !run.debranded &&
        (securityUtility.isNull() || securityUtility->verifyComponents(run.stagingDirectory) != 0)) {
        run.result = componentSignatureFailure();
        readInventory(run);
        return;
    }

    const QString text =
        QStringLiteral("Staged %1 components to [%2]").arg(run.stagedComponents.size()).arg(run.stagingDirectory);
    info(__FILE__, __LINE__, text);
    // In direct deploy IsSelfUpdate was an input and directDeploySelfUpdate has already corrected
    // it, so it is written here just for the dry-run path.
    if (!ns.getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy")))
        ns.setBool(interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), run.selfUpdate);
    // Both flags are needed: a dropped package can leave selfUpdateGoAhead true while selfUpdate
    // is false.
    if (run.selfUpdate && run.selfUpdateGoAhead) {
        ns.setString(interface, YXTOOLS_NS, QStringLiteral("VOBCompName"), run.vobCompName);
        ns.setString(interface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Pending"));
    }
    // The status write replaces the dry run's 2, 3 or 4 with its own return value. It must precede
    // readInventory, which may overwrite it with 79.
    run.result = updateRequestStatus(QStringLiteral("Staged"), text, 33, false, 109, QStringList(), QString());
    readInventory(run);
}

// Takes the self-update decision from the namespace and checks it against the staging folder. On
// return selfUpdate is true just when the package stays. A rejected one is switched off in the
// namespace too, and for a version that is not newer the file and its list entry are removed.
void CStageCommandExecutor::directDeploySelfUpdate(StageRun& run)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    run.selfUpdate = ns.getBool(interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    run.vobCompName = ns.getString(interface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
    info(__FILE__, __LINE__,
         QStringLiteral("ISSELFUPDATE=%1 VOBCOMPNAME=%2").arg(run.selfUpdate ? 1 : 0).arg(run.vobCompName));
    if (!run.selfUpdate) {
        run.selfUpdateGoAhead = false;
        return;
    }
    bool drop = false;
    if (!run.vobCompName.isEmpty() && !isPlainFileName(run.vobCompName)) {
        // The processor's name for the package must name a file of the staging folder.
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("VOB component name %1 is not a file name; skipped").arg(run.vobCompName));
        run.selfUpdate = false;
        run.selfUpdateGoAhead = false;
        ns.setBool(interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
        return;
    }
    // With no name stored, the staging folder is searched for a newer package. With a name, that
    // package alone is tested.
    if (run.vobCompName.isEmpty()) {
        if (getSelfUpdateDetails(run.stagedComponents, run.stagingDirectory, run.vobCompName)) {
            run.selfUpdateGoAhead = true;
        } else {
            info(__FILE__, __LINE__,
                 QStringLiteral("Unable to find the higher version of vob component in the staging directory\n"));
            run.selfUpdateGoAhead = false;
            drop = true;
        }
    } else {
        bool found = false;
        const bool allowed = isSelfUpdateAllowed(run.stagingDirectory, run.vobCompName, found);
        info(__FILE__, __LINE__, QStringLiteral("isSelfUpdateAllowed is : %1").arg(allowed ? 1 : 0));
        run.selfUpdateGoAhead = true;
        drop = !allowed;
    }
    if (!drop)
        return;
    info(__FILE__, __LINE__,
         QStringLiteral("VOB component %1 will not be updated, current version is higher or same version.")
             .arg(run.vobCompName));
    run.selfUpdate = false;
    ns.setBool(interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    // The name is tested again because it may have come from getSelfUpdateDetails, which the check
    // at the top did not cover.
    if (isPlainFileName(run.vobCompName) && !CGlobal::deleteFile(under(run.stagingDirectory, run.vobCompName)))
        info(__FILE__, __LINE__, QStringLiteral("Unable to delete VOB component %1").arg(run.vobCompName));
    for (int i = 0; i < run.stagedComponents.size(); ++i) {
        bool ok = false;
        const QSharedPointer<CHIntent>& record = run.stagedComponents.at(i);
        // gs() sets ok while the comparison is evaluated, so ok has to stand last in the
        // condition. The name match ignores case.
        if (record && record->gs(QStringLiteral("filename"), ok).compare(run.vobCompName, Qt::CaseInsensitive) == 0 &&
            ok) {
            // Removing the entry invalidates the record reference and shifts the indexes, so the
            // loop must end right here. One entry is removed at most.
            run.stagedComponents.removeAt(i);
            break;
        }
    }
}

// Writes StageFailed first. If that write fails, its code is returned at once, without the message
// or the clearing; otherwise the result is 79. Callers store the value in run.result.
int CStageCommandExecutor::componentSignatureFailure()
{
    const int written = setStatusAndMessageID(QStringLiteral("StageFailed"), kSignatureFailure, {}, false,
                                              QStringList(), QList<QStringList>(), QString());
    if (written != 0)
        return written;
    printUserMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true,
                     information, 0);
    clearAfterSignatureFailure(QStringLiteral("component"));
    return kSignatureFailure;
}

// Copies the adapter's inventory into the namespace. run.result changes just when the adapter
// reports 79, so callers must set their own result beforehand; other read errors are logged and
// leave a successful stage successful.
void CStageCommandExecutor::readInventory(StageRun& run)
{
    CYXToolsSystemInventoryNS inventory;
    const RetCode read = run.context->getInventoryResults(inventory);
    if (read == 0) {
        info(__FILE__, __LINE__, QStringLiteral("Updating inventory results to systeminventory"));
        if (CNamespaceAccess::current().setYXToolsSystemInventoryNS(interface, inventory) != 0)
            logError(__FILE__, __LINE__, QStringLiteral("Updating inventory results to systeminventory failed"));
    } else if (read == kSignatureFailure) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
        setStatusAndMessageID(QStringLiteral("StageFailed"), kSignatureFailure, {}, false, QStringList(),
                              QList<QStringList>(), QString());
        printUserMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true,
                         information, 0);
        clearAfterSignatureFailure(QStringLiteral("component"));
        run.result = kSignatureFailure;
    } else {
        info(__FILE__, __LINE__, QStringLiteral("Reading inventory results from RYX failed"));
    }
    // Set whether or not the read worked. execute uses it to choose the arguments for gathering
    // logs.
    run.inventoryReached = true;
}

// Tells a failed dry run from one that ran out of time. Code 54 counts as a time-out even while
// the elapsed time is within the budget, since stageComponents sets it when too little is left to
// start.
void CStageCommandExecutor::failedDryRun(StageRun& run)
{
    const qint64 elapsed = CGlobal::stagingElapsed();
    if (elapsed <= kStagingBudgetMs && run.result != 54) {
        // Needs the adapter, which execute releases once staging returns, so the message ID is
        // fetched here and not later.
        const QString id = run.context->getMessageIDFromRYXExecutionDetailsXML();
        run.result = stageFailed(QStringLiteral("RYX Inventory could not be completed successfully; Staging Failed"),
                                 run.debranded ? 99 : 46, 109, QStringList(), id);
    } else {
        // The division drops the remainder: 7290000 ms is logged as 121 minutes.
        logError(__FILE__, __LINE__,
                 QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                     .arg(elapsed / 60000));
        run.result = stageFailed(
            QStringLiteral("RYX Inventory could not be completed successfully because of time out occured; Staging Failed"),
            54);
    }
    run.inventoryReached = true;
}

// CStageCommandExecutor: locating the bundle and staging and verifying the deployment manager's files.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>

using namespace stagerun;

namespace {

// These files must be in the staging folder before the signature and version checks run. The two
// variants differ in the program, the two database tools and the service file; the other names are
// shared.
QStringList requiredFileList(bool debranded)
{
    if (debranded)
        return {GATHERLOGS_SCRIPT,           YXONCFGNAME,       YXRYXBINARY_DEBRANDED,
                YXONCFGDLLNAME,              YXRYXDROPTABLE_DEBRANDED, YXRYXMIGRATION_DEBRANDED,
                QStringLiteral("ryx_service_x64"), YXRYXBUILDFILENAME};
    return {GATHERLOGS_SCRIPT, YXONCFGNAME,    YXRYXBINARY,
            YXONCFGDLLNAME,    YXRYXDROPTABLE, YXRYXMIGRATION,
            QStringLiteral("yxryx_service_x64"), YXRYXBUILDFILENAME};
}

// Only the debranded variant has extra files. They are handed to copyRequiredFiles() in a list of
// their own, apart from the required ones.
QStringList additionalRequiredFileList(bool debranded)
{
    if (!debranded)
        return {};
    return {QStringLiteral("moxrest_dwex.so"), QStringLiteral("moxrest"), QStringLiteral("moxrest.conf"),
            QStringLiteral("redfish.conf")};
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. These files are copied last, after the checks have passed.
const QStringList& remainingFileList()
{
    static const QStringList names = {QStringLiteral("zoqi_cn.qm"), QStringLiteral("zoqi_en.qm"),
                                      QStringLiteral("zoqi_ja.qm"), QStringLiteral("masterdependency.xml"),
                                      QStringLiteral("platformdependency.xml")};
    return names;
}

} // namespace

// The outcome of the clearing is only logged and 0 is returned either way, so the signature
// failure stays the result of the stage.
int CStageCommandExecutor::clearAfterSignatureFailure(const QString& what)
{
    if (clearStagingExecutor->execute() == 0)
        info(__FILE__, __LINE__,
             QStringLiteral("Successfully cleared staging directory after %1 signature verify failure\n").arg(what));
    else
        info(__FILE__, __LINE__, QStringLiteral("Could not clear the staging directory after stage failure\n"));
    return 0;
}

// Runs in a fixed order: locate the bundle, read its component list, check the image, prepare the
// folder, copy the required files, verify them, check the version, copy the rest. On false,
// run.result holds the value to report; on true, run.context and the paths are ready for the steps
// that follow.
bool CStageCommandExecutor::stageDeploymentManager(StageRun& run)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString packages = under(run.mountPath, QStringLiteral("packages"));
    // Two bundle layouts are supported: a top-level packages folder is preferred, and
    // yx/swpackages is assumed without a test when there is none. A wrong guess shows up in the
    // image check below.
    run.yxryxPath = QFileInfo(packages).isDir() ? packages : under(run.mountPath, QStringLiteral("yx/swpackages"));
    run.stagingDirectory = ns.getString(interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    // Needed this early because the flag decides whether the database is read, which adapter is
    // built and which file names are expected.
    run.debranded = CYXRYXAdapter::isRYXDebranded(run.yxryxPath);

    const QString database = under(run.yxryxPath, QStringLiteral("db"));
    // The component list is read only for a branded bundle in online mode. In the other cases
    // selfDiscoveryRead is not set here and no database is copied.
    if (QFileInfo::exists(database) && !run.debranded && !offline) {
        // On a machine that never staged the folder is not there yet; without
        // it the database, and with it the bundle's own component list, is lost.
        // One that cannot be made loses only the list here: the bundle is
        // looked at first, and the stage fails on the folder below.
        const bool present =
            QFileInfo::exists(run.stagingDirectory) || CGlobal::prepareStagingFolder(run.stagingDirectory);
        // The database is opened from a copy in the staging folder, not from the mounted image.
        const QString stagedDatabase = under(run.stagingDirectory, QStringLiteral("db"));
        // The copy goes into the staging folder, which must pass its check first.
        const bool usable = present && CGlobal::checkStagingFolder(run.stagingDirectory).isEmpty();
        // The tests are evaluated from left to right, so nothing is copied into a folder that is
        // missing or failed its check. Either failure is logged and the stage goes on without the
        // list.
        if (!usable || !CGlobal::copyFolder(database, stagedDatabase, {QStringLiteral("BaselineDB.pdb")}, false, true,
                                            false, QStringList(), kStagingBudgetMs)) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        } else if (QFileInfo::exists(under(stagedDatabase, QStringLiteral("BaselineDB.pdb")))) {
            // The flag is set only when the list was read in full; a failure here means that all
            // components are staged, not that the stage fails.
            if (getSelfDiscoveryComponentList(run.selfDiscoveryComponents,
                                              under(stagedDatabase, QStringLiteral("BaselineDB.pdb")),
                                              run.yxryxPath) == 0)
                run.selfDiscoveryRead = true;
            else
                info(__FILE__, __LINE__,
                     QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all components "
                                    "will be downloaded."));
        }
    }
    // Keeps the rule that the list is empty whenever the flag is false, so nobody works with
    // entries from a read that did not succeed.
    if (!run.selfDiscoveryRead)
        run.selfDiscoveryComponents.clear();

    // The condition covers all three flags before the question mark. With any of them set, the
    // adapter gets the bundle folder itself as its source; otherwise it gets the staging folder.
    run.isoMapDrive = run.selfDiscoveryRead || run.debranded || offline ? run.yxryxPath : run.stagingDirectory;
    // The adapter is built only now because it takes the folder, drive and debranded values
    // settled above. The image and version checks below both go through it.
    run.context.reset(
        new CYXRYXAdapter(run.stagingDirectory, run.isoMapDrive, interface, adapter, offline, run.debranded));
    info(__FILE__, __LINE__, QStringLiteral("yxryxPath=%1").arg(run.yxryxPath));

    if (run.context->isWYNValid(run.yxryxPath) != 0) {
        run.result = stageFailed(QStringLiteral("Mounted ISO is not an WYN image\nStaging Failed"), 42, 43,
                                 {run.maskedUri});
        return false;
    }
    const QString program = run.debranded ? YXRYXBINARY_DEBRANDED : YXRYXBINARY;
    // A bundle without the program is refused here, before the staging folder is prepared and the
    // larger copies begin.
    if (!QFileInfo(under(under(run.yxryxPath, QStringLiteral("x64")), program)).isFile()) {
        run.result = stageFailed(QStringLiteral("Mounted WYN does not contain RYX; Staging Failed"), 45);
        return false;
    }
    // Created when missing, and checked either way before anything lands in it.
    if (!CGlobal::prepareStagingFolder(run.stagingDirectory)) {
        run.result = stageFailed(QStringLiteral("Staging directory creation failed; stage failed"), 52, 53,
                                 {run.stagingDirectory});
        return false;
    }

    const QStringList required = requiredFileList(run.debranded);
    const QStringList additional = additionalRequiredFileList(run.debranded);
    const QStringList& remaining = remainingFileList();

    const QString registry = under(run.yxryxPath, QStringLiteral("assets/RYXRegistryEN.json"));
    // This file is optional: its absence is passed over, and a failed copy is logged without
    // failing the stage.
    if (QFileInfo::exists(registry) &&
        !CGlobal::copyFile(registry, under(run.stagingDirectory, QStringLiteral("RYXRegistryEN.json")), false))
        info(__FILE__, __LINE__, QStringLiteral("Failed to copy RYXRegistryEN.json to staging directory"));

    quint64 needed = 0;
    // The remaining files are counted in now although they are copied last, so that a shortage
    // shows before the first copy and not halfway. The needed amount is filled in by the call and
    // goes into the failure message.
    if (!checkFreeSpaceYxryx(run.yxryxPath, required + remaining, run.stagingDirectory, needed)) {
        run.result = stageFailed(QStringLiteral("Insufficient available disk space to copy RYX files; Staging Failed"),
                                 37, 38, {run.stagingDirectory, QString::number(needed)});
        return false;
    }

    // Shared by both copy steps, and tells a plain copy failure from one after the time ran out.
    // The clock is read when the failure is handled: exactly 7200000 ms still gives 44, while
    // 7260000 ms is logged as 121 minutes and gives 54. It sets only run.result, so the caller
    // must still return false.
    auto copyFailed = [this, &run]() {
        const qint64 elapsed = CGlobal::stagingElapsed();
        if (elapsed <= kStagingBudgetMs) {
            run.result = stageFailed(QStringLiteral("RYX could not be copied to staging directory; Staging Failed"), 44);
            return;
        }
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 "
                                    "minutes")
                         .arg(elapsed / 60000));
        run.result = stageFailed(
            QStringLiteral("RYX could not be copied to staging directory in the alloted time for Staging; Staging Failed"),
            54);
    };
    if (copyRequiredFiles(run.yxryxPath, run.stagingDirectory, run.debranded, required, additional) != 0) {
        copyFailed();
        return false;
    }

    // The staged copies are verified, not the files on the image, and this must come before the
    // version check, which runs the program. A missing security utility counts as a failed
    // verification.
    if (securityUtility.isNull() || securityUtility->verifyYXRYXFiles(run.stagingDirectory) != 0) {
        const int written = stageFailed(QStringLiteral("Signature verification of RYX files failed; Staging Failed"), 72);
        run.result = written;
        // The folder is cleared only when stageFailed() handed back 72 itself; another value means
        // that reporting went differently, and the files are then left in place.
        if (written == 72)
            clearAfterSignatureFailure(QStringLiteral("RYX"));
        return false;
    }

    // Zero lets the stage go on. Codes 48 and 105 have messages of their own, for a version that
    // is too low in general and one too low for the higher security modes.
    const RetCode version = run.context->checkYXRYXVersion();
    switch (version) {
    case 0:
        break;
    case 48:
        run.result = stageFailed(QStringLiteral("Version of RYX in the baseline ISO is lower than 7.4; Staging Failed"), 48);
        return false;
    case 105:
        run.result = stageFailed(QStringLiteral("Version of RYX in the baseline ISO is lower than 8.1.0; in higher "
                                                "security modes, the minimum required version of RYX is 8.1.0; "
                                                "Staging Failed"),
                                 105);
        return false;
    default:
        // Any other code is passed on unchanged as the status code, so the cause found by the
        // check is not lost behind the general message.
        run.result = stageFailed(QStringLiteral("Unable to execute RYX to verify RYX version; Staging Failed"), version);
        return false;
    }

    // The remaining files come only for a deployment manager that passed both
    // checks: a refused bundle leaves nothing more behind, and its refusal is
    // not hidden behind a failed copy.
    if (copyRemainingFiles(run.yxryxPath, run.stagingDirectory, run.debranded, remaining) != 0) {
        copyFailed();
        return false;
    }
    return true;
}

// CInstallCommandExecutor: the staged-file check, version errors, database side files and the deploy run.
#include "CInstallCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QFile>

namespace {
// Checks the staged files against the stored inventory, turns version check errors into a failed
// request state, clears database side files and launches the deployment manager. The methods share
// the caller's CYXRYXAdapter, which does the file and process work, while the request state and
// messages go through the executor's own helpers. A run ends in postRYXExecute, whose result
// becomes the result of the deploy.
const char kSource[] = "src/installcommandexecutor";
const RetCode kVersionMismatch = 48;
const RetCode kHighSecurityVersionMismatch = 105;
const RetCode kBrandedExecutionError = 45;
const RetCode kExecutionError = 98;
const RetCode kLaunchInstall = 116;
const RetCode kVerifyStagedFiles = 119;

void record(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}
} // namespace

// True when no file is missing and the component comparison returns 0. The comparison runs even
// after missing files were found, so both checks get to do their own reporting.
bool CInstallCommandExecutor::checkRYXAndComponentsIntegrity(CYXRYXAdapter& context)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    setGranularMessage(kVerifyStagedFiles, QString(), true);
    const bool filesMissing = context.compareYXRYXFiles();
    RetCode components = 0;
    // With DirectDeploy set the inventory is not consulted: components stays 0 and the file check
    // decides alone.
    if (!ns.getBool(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"))) {
        CYXToolsSystemInventoryNS inventory;
        if (ns.getYXToolsSystemInventoryNS(m_interface, inventory) != 0) {
            // An inventory that cannot be read counts as a mismatch, so the check fails instead of
            // passing with nothing compared.
            components = 1;
        } else {
            // The deploy-finish of a self-update took the agent's package away.
            QStringList exclusions;
            // Unless the status is "Completed", in any letter case, the exclusion list stays empty
            // and the agent's own package is compared like the rest.
            if (ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"))
                    .compare(QLatin1String("Completed"), Qt::CaseInsensitive)
                == 0)
                exclusions << ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
            components = context.compareComponents(inventory, exclusions);
        }
    }
    return !filesMissing && components == 0;
}

// Returns the given code once the failure is stored and shown, or the write's code when storing
// fails. For 48 the state becomes "InstallFailed" with message id 48, and 48 is returned. A code
// without a case here returns 1 with no state written and nothing shown.
int CInstallCommandExecutor::handleRYXCheckErrors(RetCode code)
{
    QString message;
    switch (code) {
    case kVersionMismatch:
        message = QStringLiteral("Version of RYX in the baseline ISO is lower than 7.4; Deploy Failed");
        break;
    case kHighSecurityVersionMismatch:
        message = QStringLiteral("Version of RYX in the baseline ISO is lower than 8.1.0; in higher security modes, "
                                 "the minimum required version of RYX is 8.1.0; Deploy Failed");
        break;
    case kBrandedExecutionError:
    // Both codes share one text, but the state is written with the code that came in, so they stay
    // distinguishable there.
    case kExecutionError:
        message = QStringLiteral("Unable to execute RYX to verify RYX version; Deploy Failed");
        break;
    default:
        return 1;
    }
    // The state is stored before the user sees the message; if that fails, the message is withheld
    // and the write's code goes back.
    const int written = writeState(QStringLiteral("InstallFailed"), code);
    if (written != 0)
        return written;
    printUserMessage(message, true, true, error, 0);
    return code;
}

// Acts when the staging folder carries a BaselineDB.pdb, and then removes the cache files from the
// adapter's directory, not that staged file. Without a directory the removal is not tried. Failure
// is logged at INFO and does not stop the deploy.
void CInstallCommandExecutor::deleteRYXPDB(QString stagingDirectory, CYXRYXAdapter& context)
{
    if (!QFile::exists(stagingDirectory + QStringLiteral("/db/BaselineDB.pdb")))
        return;
    QString directory;
    if (!context.getYxryxDirPath(serviceMode, directory) || !context.removeDbCacheFiles(directory))
        record(CLogger::INFO, __LINE__, QStringLiteral("Unable to remove .db and .shm files\n"));
}

// The exit code of install() goes to the log and no further. postRYXExecute is static, so the
// flags and child executors are handed over as arguments.
int CInstallCommandExecutor::runRYXForDeployment(CYXRYXAdapter& context, bool debranded)
{
    Q_UNUSED(debranded);
    record(CLogger::INFO, __LINE__, QStringLiteral("Calling install() in yxryx adapter\n"));
    setGranularMessage(kLaunchInstall, QString(), true);
    const RetCode code = context.install();
    record(CLogger::INFO, __LINE__, QStringLiteral("install() returned retCode=%1\n").arg(code));
    // The outcome is read from the install-details report, not from the exit code.
    return postRYXExecute(this, m_interface, m_adapter, m_offline, serviceMode, m_rebootAfterDeploy, m_registerChild,
                          m_rebootChild, m_verifyChild);
}

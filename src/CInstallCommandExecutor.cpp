// CInstallCommandExecutor: construction, admission, the staging decision, the deploy's steps and the closing log gathering.
#include "CInstallCommandExecutor.h"

#include "CCommandExecutorFactory.h"
#include "CGlobal.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "CYXTOOLSApplication.h"
#include "VOBConstants.h"

#include <QDir>

#include <stdexcept>

namespace {
// Carries a deploy from admission to log gathering. execute() passes the gate, then follows the
// stored RequestStatus: a pending reboot is only completed, a pending request is staged first, and
// staged content goes either to the self-update or to deployStaged(). The steps share their
// progress through the namespace, which is why the status is read again after staging. Codes serve
// both as return values and as message IDs in the status. A refused command returns at once; every
// other path through execute() ends in the log gathering step.
const char kSource[] = "src/installcommandexecutor";
const RetCode kNotAllowed = 14;
// Success of a command step is 33, whereas status writes report success as 0. Testing a result
// against the wrong one turns a success into a failure.
const RetCode kSuccess = 33;
const RetCode kSelfUpdateRefused = 32;
const RetCode kRyxRunning = 49;
const RetCode kStagingValidationFailed = 50;
const RetCode kStagingValidationFailedDetail = 51;
const RetCode kRetryStageAtScheduleTime = 70;
const RetCode kMissingFiles = 78;
const RetCode kSignatureFailed = 79;
const RetCode kInstallDetailsNotRemoved = 109;
const RetCode kPendingRequestAccepted = 111;

void record(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}

// Ignores case, unlike the operation mode test in isCommandAllowed(), which is exact.
bool is(const QString& value, const char* word)
{
    return value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}
} // namespace

CInstallCommandExecutor::CInstallCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                 CHOXAdapter& adapter, QSharedPointer<CCommandExecutor> stageChild,
                                                 QSharedPointer<CCommandExecutor> rebootChild,
                                                 QSharedPointer<CCommandExecutor> registerChild,
                                                 QSharedPointer<CCommandExecutor> verifyChild,
                                                 QSharedPointer<CSecurityUtility> verifier, bool rebootAfterDeploy,
                                                 bool offline)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_adapter(adapter),
      m_stageChild(stageChild),
      m_rebootChild(rebootChild),
      m_registerChild(registerChild),
      m_verifyChild(verifyChild),
      m_verifier(verifier),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_offline(offline)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

// Shorthand for a status change with one message code and no further details. Callers treat 0 as
// stored and pass any other value on as their own result.
int CInstallCommandExecutor::writeState(const QString& state, RetCode code)
{
    return setStatusAndMessageID(state, code, {}, false, {}, {}, QString());
}

// Checks the mode, then the status, then whether RYX is running, and prints the reason for the
// first one that fails. It is not a pure query: an offline command also changes the Verify field,
// and does so before the status is examined.
bool CInstallCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Exactly "Offline", letter case included; anything else is online.
    const bool offlineMode =
        ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode")) == QLatin1String("Offline");
    // The executor's own flag and the stored mode must agree. A stored "offline" in lower case
    // counts as online, so it passes here for an online command and is refused by the next test
    // for an offline one.
    if (!m_offline && offlineMode) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            true, true, error, 0);
        return false;
    }
    if (m_offline && !offlineMode) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"), true,
            true, error, 0);
        return false;
    }
    if (m_offline) {
        // A failed write of this field is not fatal; only the success line is left out of the log.
        record(CLogger::INFO, __LINE__, QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // An offline deploy is never verified afterwards.
        if (ns.setString(m_interface, YXTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0)
            record(CLogger::INFO, __LINE__, QStringLiteral("successfully set verify field to noverify\n"));
    }
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // "InstalledPendingReboot" is admitted only when a reboot was requested with the deploy; a
    // plain deploy has nothing left to do in that state.
    const bool admitted = is(state, "Pending") || is(state, "Staged") || is(state, "Scheduled")
                          || (m_rebootAfterDeploy && is(state, "InstalledPendingReboot"));
    if (!admitted) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(state), true, true,
                         information, 0);
        return false;
    }
    if (CGlobal::checkForRunningYXRYXInstance()) {
        printUserMessage(QStringLiteral("An instance of RYX is already running. Deployment not allowed"), true, true,
                         information, 0);
        return false;
    }
    return true;
}

// Turns a refusal into an exit code. The gate returns only a bool, so the running instance is
// looked up again: none gives 14, one gives 49, and 1 means the message ID could not be stored. A
// command refused for its status also gets 49 if RYX happens to be running.
int CInstallCommandExecutor::checkIfRYXisRunningAndUpdate()
{
    if (!CGlobal::checkForRunningYXRYXInstance())
        return kNotAllowed;
    return setAdditionalMessageID({kRyxRunning}) == 0 ? kRyxRunning : 1;
}

// Runs the stage child for a "Pending" request, or for a "Scheduled" one whose messages ask for
// staging to be retried. Otherwise it returns 33 without doing anything, so a "Staged" request
// goes straight on to the deploy.
int CInstallCommandExecutor::doStagingIfNeeded(QString requestStatus, QStringList& messageIds, bool& collectLogs)
{
    // The stored messages are ID strings, so the numeric code 70 has to be translated before it
    // can be looked up among them.
    QString retryId;
    CGlobal::getRedfishMessageID(kRetryStageAtScheduleTime, retryId);
    const bool needed =
        is(requestStatus, "Pending") || (is(requestStatus, "Scheduled") && messageIds.contains(retryId, Qt::CaseInsensitive));
    if (!needed)
        return kSuccess;
    setGranularMessage(kPendingRequestAccepted, QString(), true);
    const int result = m_stageChild->execute();
    record(CLogger::INFO, __LINE__, QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    // Any result but 33 or 0 switches log gathering off. That includes 2, 3 and 4, with which
    // execute() still goes on.
    if (result != kSuccess && result != 0)
        collectLogs = false;
    return result;
}

int CInstallCommandExecutor::execute()
{
    // Leaves before the log gathering at the end, so a refused command collects nothing.
    if (!isCommandAllowed())
        return checkIfRYXisRunningAndUpdate();

    CNamespaceAccess& ns = CNamespaceAccess::current();
    // The status as it was before staging; it selects the branch and must not be reused after the
    // stage child has run.
    const QString requestStatus = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    QStringList messageIds = CHOXInterface::getAddMsgIDStrList(
        ns.getHIntentList(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs")));
    const QString stagingDirectory = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    // Stays false unless deployStaged() runs and determines it; the log gathering at the end needs
    // the value.
    bool debranded = false;
    bool collectLogs = true;
    int result = 1;

    // The gate lets this state through only with the reboot flag set. The flag is tested again
    // because the status is read a second time here and may have changed since; without it the
    // result is 1.
    if (is(requestStatus, "InstalledPendingReboot")) {
        // A repeated DEPLOYREBOOT: the deployment is there, only the reboot is missing.
        result = m_rebootAfterDeploy ? m_rebootChild->execute() : 1;
    } else {
        result = doStagingIfNeeded(requestStatus, messageIds, collectLogs);
        // 2, 3, 4 and 33 let the command continue, but they do not start a deploy by themselves:
        // the status read next decides that.
        if (result != 2 && result != 3 && result != 4 && result != kSuccess) {
            printUserMessage(QStringLiteral("Staging failed; could not proceed to deploy"), true, true, error, 0);
        } else {
            // Read afresh because staging may have moved it on. If it is now neither "Staged" nor
            // "Scheduled", nothing is deployed and the staging result is returned as it stands.
            const QString staged = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
            if (is(staged, "Staged") || is(staged, "Scheduled")) {
                // Only a notice for an interactive caller; the deploy goes ahead either way.
                if (!serviceMode && ns.isScheduleRequest(m_interface))
                    printUserMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be "
                                                    "ignored and OnDemand deploy will start."),
                                     true, true, information, 0);
                if (ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"))) {
                    result = triggerSelfUpdate(stagingDirectory);
                    // A refused self-update is translated from 32 to 79 and recorded as
                    // "InstallFailed". If that status cannot be stored, the error of the write is
                    // returned instead and the message is not printed.
                    if (result == kSelfUpdateRefused) {
                        const int written = writeState(QStringLiteral("InstallFailed"), kSignatureFailed);
                        if (written == 0)
                            printUserMessage(
                                QStringLiteral("Signature verification of components failed; Staging Failed"), true,
                                true, error, 0);
                        result = written != 0 ? written : kSignatureFailed;
                    }
                } else {
                    result = deployStaged(stagingDirectory, debranded);
                }
            }
        }
    }
    collectLogsAndWriteToBlobIfNeeded(m_interface, m_offline, debranded, collectLogs);
    return result;
}

// Takes the staged folder through the checks, the cleanup of old reports and the settings backup,
// then starts RYX. Where a failed check writes the status itself, an error in that write takes
// precedence over the check's own code. The debranded flag is an output for the caller's log
// gathering.
int CInstallCommandExecutor::deployStaged(const QString& stagingDirectory, bool& debranded)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Written before any other step, so the state shows a deploy under way; if it cannot be
    // stored, the deploy does not start.
    const int installing = writeState(QStringLiteral("Installing"), kSuccess);
    if (installing != 0)
        return installing;
    printUserMessage(QStringLiteral("Deploying using baseline %1")
                         .arg(ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"))),
                     true, true, information, 0);
    // Set ahead of the checks so that the caller has the right value even when one of them returns
    // early.
    debranded = CYXRYXAdapter::isRYXDebranded(stagingDirectory);

    // A folder the agent may not trust is reported as a missing one.
    const QString refused = QDir(stagingDirectory).exists() ? CGlobal::checkStagingFolder(stagingDirectory)
                                                            : QStringLiteral("it does not exist");
    // An empty string means the folder was accepted. The precise reason goes to the log, while the
    // status carries only the folder name.
    if (!refused.isEmpty()) {
        record(CLogger::ERROR, __LINE__, QStringLiteral("Staging folder %1 refused: %2").arg(stagingDirectory, refused));
        const int written = setStatusAndMessageID(QStringLiteral("InstallFailed"), kStagingValidationFailed,
                                                  {kStagingValidationFailedDetail}, false, {}, {{stagingDirectory}},
                                                  QString());
        if (written != 0)
            return written;
        printUserMessage(QStringLiteral("Staging directory does not exists; deploy failed"), true, true, error, 0);
        return kStagingValidationFailed;
    }

    CYXRYXAdapter context(stagingDirectory, stagingDirectory, m_interface, m_adapter, m_offline, debranded);
    // Missing files are ruled out before the version check, so that they are reported as 78 and
    // not as a version error.
    if (!checkRYXAndComponentsIntegrity(context)) {
        const int written = writeState(QStringLiteral("InstallFailed"), kMissingFiles);
        if (written != 0)
            return written;
        printUserMessage(
            QStringLiteral("Deployment failed due to missing RYX files/components in the staging directory"), true,
            true, error, 0);
        return kMissingFiles;
    }
    const RetCode version = context.checkYXRYXVersion();
    if (version != 0)
        return handleRYXCheckErrors(version);
    // A leftover details file is only logged and the deploy goes on, whereas a failure to remove
    // the install report below ends it.
    if (context.removeExecutionDetailsXMLs() == 1)
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Failed to remove RYX_Execution_Details.xml from path %1\n").arg(QStringLiteral("/var/log/ryx")));
    if (CYXRYXAdapter::removeInstallDetailsXML(debranded) != 0) {
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Failed to remove %1\n").arg(CYXRYXAdapter::getPathToInstallDetailsXML(debranded)));
        // An old report left in place would be read as this run's outcome.
        return setDeployFailed(this, debranded, kInstallDetailsNotRemoved, {});
    }
    deleteRYXPDB(stagingDirectory, context);

    // The state machine restores from this file when the provider is gone;
    // the backup's own result does not stop the deploy.
    try {
        // Written to one of the paths that IMPORTCONFIG recognises as the agent's own backup. A
        // null executor is skipped, and a std::runtime_error is logged as a warning; other
        // exception types are not caught here.
        const QSharedPointer<CCommandExecutor> backup = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
            serviceMode, true, CYXTOOLSApplication::installingBackupPath(), m_interface, true);
        if (backup)
            backup->execute();
    } catch (const std::runtime_error& e) {
        record(CLogger::WARN, __LINE__, QStringLiteral("Settings backup before the deploy not written: %1").arg(e.what()));
    }
    // Reached only when the folder, the files and the version were accepted and the old install
    // report is gone; the result becomes the exit code of execute().
    return runRYXForDeployment(context, debranded);
}

// Gathers logs only when four conditions hold together: the command is online, SaveLogs is set, no
// self-update is under way and staging did not switch collection off. It returns nothing, so the
// deploy's result is unaffected.
void CInstallCommandExecutor::collectLogsAndWriteToBlobIfNeeded(CHOXInterface& hox, bool offline, bool debranded,
                                                                bool collectLogs)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // These settings are read after the deploy steps, so they reflect what staging or the deploy
    // left in the namespace, not the values execute() started with.
    const bool saveLogs = ns.getBool(hox, YXTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"));
    const QString stagingDirectory = ns.getString(hox, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    const bool selfUpdate = ns.getBool(hox, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (offline || !saveLogs || selfUpdate || !collectLogs)
        return;
    QString archive;
    CYXRYXAdapter::gatherLogs(QStringLiteral("Deploy"), true, true, stagingDirectory, archive, false, debranded);
}

// DEPLOYFINISH: the command's order and the installation's initialisation.
#include "CInstallFinishCommandExecutor.h"

#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXTOOLSApplication.h"
#include "VOBConstants.h"

#include <QFile>

namespace {
// Runs the DEPLOYFINISH command by choosing a way to finish from the update mode and the recorded
// request state. An optional initialisation comes first and must succeed, because the mode and
// state are read from the namespaces it restores. Mode 85 is passed on whole to the application
// class, a request that was installing goes to the wait for the deployment manager, and a staged
// or scheduled one is finished only if a self-update was in progress. The deployment lock is what
// keeps two runs from finishing the same deployment.
const char kSource[] = "src/installfinishcommandexecutor";
const QString kBackupSettings = VOB_INSTALLATION_BACKUP;
const QString kUserSettings = QStringLiteral("/usr/local/vob/vob_cfg.dat");
const QString kRecoveryFile = QStringLiteral("/usr/local/vob/vob_recovery.dat");

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}
} // namespace

// The five executors share one type, so the compiler does not notice two of them swapped. Their
// order here also differs from the order of the members: register comes second here but fourth
// among the members.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
    QSharedPointer<CCommandExecutor> rebootExecutor, QSharedPointer<CCommandExecutor> registerExecutor,
    QSharedPointer<CCommandExecutor> verifyExecutor, QSharedPointer<CCommandExecutor> registerProviderExecutor,
    QSharedPointer<CCommandExecutor> deployExecutor, QString returnCode, bool initializeFirst, bool rebootAfterDeploy,
    bool offlineMode)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_hoxInterface(hox),
      m_hoxAdapter(adapter),
      m_rebootExecutor(rebootExecutor),
      m_registerProviderExecutor(registerProviderExecutor),
      m_verifyExecutor(verifyExecutor),
      m_registerExecutor(registerExecutor),
      m_deployExecutor(deployExecutor),
      m_returnCode(returnCode),
      m_initializeFirst(initializeFirst),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_offlineMode(offlineMode)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed()
{
    return true;
}

// Returns 1 when the initialisation fails or the lock is not obtained. A request state that is not
// handled below needs no finishing and gives 0.
int CInstallFinishCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    if (m_initializeFirst && !performInstallInitialization())
        return 1;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const int mode = ns.checkUpdateMode(m_hoxInterface);
    info(__LINE__, QStringLiteral("update mode is detected as : %1").arg(mode));
    if (mode == 85) {
        if (!holdsDeploymentLock())
            return 1;
        return CYXTOOLSApplication::deployFinishForTindra(true, m_hoxInterface, m_hoxAdapter, m_offlineMode,
                                                          m_returnCode);
    }

    const QString state = ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // The lock is not asked for yet: waitForRYXAndFinalize takes it once the deployment manager
    // has ended, since that program may still be running on behalf of the earlier run.
    if (same(state, "Installing")) {
        ns.syncFromHOX(m_hoxInterface, true, true, true, true);
        return waitForRYXAndFinalize();
    }
    if (same(state, "Staged") || same(state, "Scheduled")) {
        // InProgress is what runSelfUpdate wrote before the agent was replaced. With any other
        // status the staged request is left as it is.
        if (same(ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus")), "InProgress")) {
            if (!holdsDeploymentLock())
                return 1;
            ns.syncFromHOX(m_hoxInterface, true, true, true, true);
            finalizeSelfUpdate();
            // The deploy child runs only after finalizeSelfUpdate has set the status to Completed,
            // so it does not start with the self-update still marked as in progress.
            if (same(ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Mode")), "ondemand")) {
                if (m_deployExecutor)
                    m_deployExecutor->execute();
            } else {
                info(__LINE__, QStringLiteral("Mode is not ondemand; so exiting"));
            }
        }
        return 1;
    }
    return 0;
}

// A lock this process already has counts as success, so the method can be called more than once in
// a run.
bool CInstallFinishCommandExecutor::holdsDeploymentLock()
{
    // A run let in beside what an ended run started goes on only once it holds the lock itself.
    if (CDeploymentRunLock::heldHere() || CDeploymentRunLock::acquire())
        return true;
    // A refusal text means the lock could not be taken for a reason of its own, which is printed
    // as it stands; an empty one means another run has the lock, and the busy text is shown
    // instead.
    const QString refusal = CDeploymentRunLock::refusal();
    if (!refusal.isEmpty()) {
        CGlobal::printOnConsole(refusal, true);
        return false;
    }
    info(__LINE__, QStringLiteral("The deployment lock is still held elsewhere; the deployment is left to that run"));
    printUserMessage(CDeploymentRunLock::busyText(), true, true, error, 0);
    return false;
}

// Returns true only when the registration and both imports gave 0 and the recovery file was
// deleted. That file marks the initialisation as still owed, so it goes last and stays after a
// failure.
bool CInstallFinishCommandExecutor::performInstallInitialization()
{
    info(__LINE__, QStringLiteral("Performing the initialization related to installation"));
    // The registration puts every namespace anew from its defaults; without
    // an installation to finish that would only wipe the settings.
    if (!QFile::exists(kRecoveryFile)) {
        info(__LINE__, QStringLiteral("No recovery file; nothing to initialise"));
        return false;
    }
    // The registration must come before the imports: it resets the namespaces to their defaults
    // and would overwrite imported settings. A null executor counts as a failure, though the
    // imports below still run.
    const int providerResult = m_registerProviderExecutor ? m_registerProviderExecutor->execute() : 1;
    // Zero also stands for a settings file that does not exist, so a missing file does not hold up
    // the initialisation. With no backup file and a user import that returns 5, the user file and
    // the recovery file both stay, and the method returns false.
    int backupResult = 0;
    if (QFile::exists(kBackupSettings)) {
        info(__LINE__, QStringLiteral("Importing backup config"));
        backupResult = CYXTOOLSApplication::importSettingsFromBackup(serviceMode, m_hoxInterface, m_hoxAdapter,
                                                                     m_offlineMode, kBackupSettings, false);
    }
    int userResult = 0;
    if (QFile::exists(kUserSettings)) {
        info(__LINE__, QStringLiteral("Importing user config"));
        userResult = CYXTOOLSApplication::importSettingsFromBackup(serviceMode, m_hoxInterface, m_hoxAdapter,
                                                                   m_offlineMode, kUserSettings, false);
    }
    if (backupResult == 0 && CGlobal::deleteFile(kBackupSettings))
        info(__LINE__, QStringLiteral("Backup config file successfully deleted after import"));
    if (userResult == 0 && CGlobal::deleteFile(kUserSettings))
        info(__LINE__, QStringLiteral("User config file successfully deleted after import"));
    if (backupResult == 0 && providerResult == 0 && userResult == 0 && QFile::exists(kRecoveryFile)) {
        info(__LINE__, QStringLiteral("Recovery file exists, removing it"));
        if (CGlobal::deleteFile(kRecoveryFile)) {
            info(__LINE__, QStringLiteral("Recovery file successfully deleted after initialisation"));
            return true;
        }
    }
    return false;
}

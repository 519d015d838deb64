// The recover executor: an interrupted stage or deploy closed, or handed to deploy-finish; which states it takes.
#include "CRecoverCommandExecutor.h"

#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CISOMounter.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CYXRYXAdapter.h"
#include "VOBConstants.h"

#include <QFileInfo>

namespace {
// Brings a request that was cut off while staging, installing or activating into a state from
// which the agent can go on. The execute method reads the recorded state, gives way to another run
// that holds the deployment lock, and then picks one recovery path. Staging ends as failed or goes
// back to its schedule; installing ends as failed unless a self-update can still be finished or is
// still running. The new state is written before a recovery code is returned, and a failed write
// returns its own code instead.
const char kSource[] = "src/recovercommandexecutor";
const RetCode kNothingToRecover = 27;
const RetCode kRecoveryStageFailed = 56;
const RetCode kRecoveryDeployFailed = 57;
const RetCode kScheduleMissed = 63;
const RetCode kRetryStageAtScheduleTime = 70;

// Both probes belong to the whole process, not to one executor, so a probe that is set answers for
// every instance until setProbes is called again.
CRecoverCommandExecutor::Probe g_otherInstance;
CRecoverCommandExecutor::Probe g_deploymentManager;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}
} // namespace

void CRecoverCommandExecutor::setProbes(Probe otherInstanceRunning, Probe deploymentManagerRunning)
{
    g_otherInstance = std::move(otherInstanceRunning);
    g_deploymentManager = std::move(deploymentManagerRunning);
}

CRecoverCommandExecutor::CRecoverCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                 CHOXAdapter& adapter,
                                                 QSharedPointer<CCommandExecutor> deployFinishExecutor,
                                                 bool applianceTaskSettings)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_adapter(adapter),
      m_deployFinishExecutor(deployFinishExecutor),
      m_applianceTaskSettings(applianceTaskSettings)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed()
{
    return true;
}

bool CRecoverCommandExecutor::otherInstanceRunning() const
{
    if (g_otherInstance)
        return g_otherInstance();
    // Another run carries the request on only while it holds the deployment
    // lock (itself, or through the installer or deployment manager it
    // started); a service or on-demand process that merely runs does not.
    return CDeploymentRunLock::heldElsewhere();
}

// Returns 27 when there is nothing to do here: the state is not one it recovers, another run
// carries the request on, or a self-update was left to DEPLOYFINISH or to a running deployment
// manager.
int CRecoverCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    const QString staging = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    // The two activation states count only after completeActivationsWith was given a reboot child;
    // without one they end as nothing to recover.
    const bool activation =
        completesActivations() && (same(state, "InstalledPendingReboot") || same(state, "Activating"));
    if (!same(state, "Staging") && !same(state, "Installing") && !activation)
        return kNothingToRecover;
    // Must come before any state is written, since otherwise a request that another run is still
    // working on would be marked as failed.
    if (otherInstanceRunning())
        return kNothingToRecover;
    if (activation)
        return completeActivation(state);
    return same(state, "Staging") ? recoverStaging() : recoverInstalling(selfUpdate, staging);
}

// Call this before execute. A null reboot child leaves the activation states switched off,
// whatever the other two arguments are.
void CRecoverCommandExecutor::completeActivationsWith(QSharedPointer<CCommandExecutor> registerChild,
                                                      QSharedPointer<CRebootCommandExecutor> rebootChild,
                                                      CYXToolsServiceManagerSharedPtr serviceManager)
{
    m_registerChild = registerChild;
    m_rebootChild = rebootChild;
    m_serviceManager = serviceManager;
}

// Chooses the next state from the schedule, if there is one. A waiting schedule with the option
// StageImmediatelyAndRetryAtDeployTime becomes Scheduled with the additional code 70; one in
// progress becomes StageFailed; other schedules become ScheduleFailed with 63. A request without a
// schedule becomes StageFailed.
int CRecoverCommandExecutor::recoverStaging()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    QString next = QStringLiteral("StageFailed");
    QList<RetCode> additional;
    bool eject = false;
    if (ns.isScheduleRequest(m_interface)) {
        const QString status = ns.getScheduleStatus(m_interface);
        if (same(status, "In Progress")) {
            // stays StageFailed
        } else if (same(status, "Waiting") &&
                   same(ns.getScheduleOption(m_interface), "StageImmediatelyAndRetryAtDeployTime")) {
            next = QStringLiteral("Scheduled");
            additional << kRetryStageAtScheduleTime;
            // Only the retry path ejects the medium, and not when the appliance task settings are
            // in use.
            eject = !m_applianceTaskSettings;
        } else {
            next = QStringLiteral("ScheduleFailed");
            additional << kScheduleMissed;
        }
    }
    if (eject) {
        // A fresh mounter mounted nothing: this only asks the processor to eject.
        CISOMounter mounter(m_adapter);
        // A failed eject is logged and does not stop the recovery; the new state is still written.
        if (mounter.disMount(QStringLiteral("DVD")) == 0)
            info(__LINE__, QStringLiteral("Dismounting ISO Success\n"));
        else
            CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Dismounting ISO failed\n"));
    }
    const int written = setStatusAndMessageID(next, kRecoveryStageFailed, additional, false, {}, {}, QString());
    if (written != 0)
        return written;
    if (next == QLatin1String("StageFailed"))
        info(__LINE__, QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    // Returned for Scheduled and ScheduleFailed as well: it says that the staging was interrupted,
    // while the written state says what comes next.
    return kRecoveryStageFailed;
}

// Writes InstallFailed and returns 57. If the write fails, its code is returned and IsSelfUpdate
// stays set, so the next recovery still sees a self-update.
int CRecoverCommandExecutor::markInstallFailed(bool resetSelfUpdate)
{
    const int written =
        setStatusAndMessageID(QStringLiteral("InstallFailed"), kRecoveryDeployFailed, {}, false, {}, {}, QString());
    if (written != 0)
        return written;
    info(__LINE__, QStringLiteral("Successfully recovered from installing; state set to InstallFailed"));
    if (resetSelfUpdate)
        CNamespaceAccess::current().setBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    return kRecoveryDeployFailed;
}

// An ordinary deployment is marked as failed at once. For a self-update the install details are
// looked for first, then a running deployment manager; only when both are missing is it marked as
// failed and the flag cleared.
int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString& stagingDirectory)
{
    if (!selfUpdate)
        return markInstallFailed(false);
    const bool debranded = CYXRYXAdapter::isRYXDebranded(stagingDirectory);
    // The details file shows that the deployment manager left results to take over, so
    // DEPLOYFINISH sets the final state and nothing is written here.
    if (QFileInfo::exists(CYXRYXAdapter::getPathToInstallDetailsXML(debranded))) {
        info(__LINE__, QStringLiteral("RYX_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
        if (m_deployFinishExecutor)
            m_deployFinishExecutor->execute();
        return kNothingToRecover;
    }
    // A probe, if set, replaces the real process check. While the deployment manager runs, the
    // state stays Installing, so a later recovery can look again.
    const bool running = g_deploymentManager ? g_deploymentManager() : CGlobal::checkForRunningYXRYXInstance();
    if (running) {
        info(__LINE__, QStringLiteral("RYX is running; no recovery needed\n"));
        return kNothingToRecover;
    }
    return markInstallFailed(true);
}

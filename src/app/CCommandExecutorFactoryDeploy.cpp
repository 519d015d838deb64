// CCommandExecutorFactory: the baseline DEPLOY, DEPLOYREBOOT, VERIFY and schedule graphs.
#include "CCommandExecutorFactory.h"

#include "CClearStagingDirectoryCommandExecutor.h"
#include "CDeregisterCommandExecutor.h"
#include "CGlobal.h"
#include "CHighSecurityOfflineDeployCommandExecutor.h"
#include "CInstallCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CScheduleCommandExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "CStageCommandExecutor.h"
#include "CStartCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CVerifyCommandExecutor.h"
#include "CYXToolsLinuxServiceManager.h"
#include "VOBConstants.h"

#include <stdexcept>

namespace {
// Builds the baseline deploy, deploy-reboot, schedule and verify executor graphs.
// buildBaselineInstall wires an install executor over its stage, reboot, register and verify
// children, and a BaselineRow supplies the flags that differ between commands. The schedule
// builder writes the Verify member, reads Mode, then puts a schedule executor over such an install
// and the install's own stage. The verify builder makes a smaller graph, with just a service
// manager, stop and deregister beneath it.
const int kSchedule = 21;

bool named(const QSharedPointer<CHIntent>& record, const char* token)
{
    // ok is read only after gs has run, since && evaluates left to right. A null record is no
    // match.
    bool ok = false;
    return record && record->gs(QStringLiteral("parameter_name"), ok).compare(QLatin1String(token), Qt::CaseInsensitive) == 0
           && ok;
}
} // namespace

// Children are built before the executors that take them: start before register, stop before
// deregister, deregister before verify. Keep that order when adding one.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildBaselineInstall(const BaselineRow& row,
                                                                               QSharedPointer<CCommandExecutor>* stage)
{
    const QSharedPointer<CSecurityUtility> verifier(new CSecurityUtilityLinux());
    const QSharedPointer<CCommandExecutor> clearStaging(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_quiet, m_hox, true, m_taskQueueMode));
    const QSharedPointer<CCommandExecutor> stageExecutor(new CStageCommandExecutor(
        m_serviceMode, m_quiet, m_adapter, m_hox, clearStaging, verifier, row.stageOffline, false));
    const QSharedPointer<CCommandExecutor> reboot(
        new CRebootCommandExecutor(m_serviceMode, m_quiet, m_hox, row.rebootConfirm, row.rebootTaskQueue));
    // One manager serves start, stop, register, deregister and verify. Each call of this method
    // makes a new one, so two graphs share no executor or manager.
    const CYXToolsServiceManagerSharedPtr manager(new CYXToolsLinuxServiceManager(m_hox));
    const QSharedPointer<CCommandExecutor> start(
        new CStartCommandExecutor(m_serviceMode, m_quiet, manager, m_adapter, m_hox, m_taskQueueMode));
    const QSharedPointer<CCommandExecutor> stop(
        new CStopCommandExecutor(m_serviceMode, m_quiet, manager, m_adapter, m_hox));
    const QSharedPointer<CCommandExecutor> registerExecutor(
        new CRegisterCommandExecutor(m_serviceMode, m_quiet, manager, start, programPath(), m_adapter, m_hox,
                                     row.registerInAnyMode, row.registerInstallOnly));
    const QSharedPointer<CCommandExecutor> deregister(
        new CDeregisterCommandExecutor(m_serviceMode, m_quiet, manager, stop, m_adapter, m_hox, false));
    const QSharedPointer<CCommandExecutor> verify(new CVerifyCommandExecutor(
        m_serviceMode, m_quiet, m_hox, m_adapter, deregister, manager, row.verifyAfterDeploy, false));
    // This is the very object the install holds, so a caller that keeps it works on the same stage
    // as the install.
    if (stage)
        *stage = stageExecutor;
    return QSharedPointer<CCommandExecutor>(new CInstallCommandExecutor(
        m_serviceMode, m_quiet, m_hox, m_adapter, stageExecutor, reboot, registerExecutor, verify, verifier,
        row.rebootAfterDeploy, row.installOffline));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeployCommandExecutorLegacy()
{
    // Positions follow BaselineRow. The appliance flag sets stageOffline and installOffline
    // together; rebootConfirm is true and rebootAfterDeploy false.
    return buildBaselineInstall({m_applianceTaskSettings, true, false, true, true, true, false, m_applianceTaskSettings});
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeployReboot()
{
    // Both offline flags stay false whatever the run's mode; against the legacy row, rebootConfirm
    // is off and rebootAfterDeploy on.
    return buildBaselineInstall({false, false, false, true, true, true, true, false});
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildSchedule(const QList<QSharedPointer<CHIntent>>& parameters)
{
    // For id 21 this writes only when the parameter list is empty; otherwise the member keeps its
    // value.
    writeVerifyMember(kSchedule, parameters);
    // Whether the scheduled deploy reboots is the agent's mode at this moment.
    const bool reboot = CNamespaceAccess::current()
                            .getString(m_hox, YXTOOLS_NS, QStringLiteral("Mode"))
                            .compare(QLatin1String("autodeployreboot"), Qt::CaseInsensitive)
                        == 0;
    QSharedPointer<CCommandExecutor> stage;
    // The reboot flag is fixed here: "AutoDeployReboot" in any letter case gives true, another
    // text false, and a later change of Mode does not alter this graph.
    const QSharedPointer<CCommandExecutor> install = buildBaselineInstall(
        {m_applianceTaskSettings, true, m_taskQueueMode, true, true, true, reboot, m_applianceTaskSettings}, &stage);
    return QSharedPointer<CCommandExecutor>(
        new CScheduleCommandExecutor(m_serviceMode, m_quiet, m_hox, stage, install, m_applianceTaskSettings));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildVerify(const QList<QSharedPointer<CHIntent>>& parameters)
{
    // "force" counts at any position in the list, not just as the first record.
    bool force = false;
    for (const QSharedPointer<CHIntent>& record : parameters)
        force = force || named(record, "force");
    const CYXToolsServiceManagerSharedPtr manager(new CYXToolsLinuxServiceManager(m_hox));
    const QSharedPointer<CCommandExecutor> stop(
        new CStopCommandExecutor(m_serviceMode, m_quiet, manager, m_adapter, m_hox));
    const QSharedPointer<CCommandExecutor> deregister(
        new CDeregisterCommandExecutor(m_serviceMode, m_quiet, manager, stop, m_adapter, m_hox, false));
    return QSharedPointer<CCommandExecutor>(
        new CVerifyCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter, deregister, manager, false, force));
}

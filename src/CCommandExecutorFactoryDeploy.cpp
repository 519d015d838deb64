// CCommandExecutorFactory: the baseline DEPLOY, DEPLOYREBOOT and VERIFY graphs and the Verify member written before a deploy.
#include "CCommandExecutorFactory.h"

#include "CClearStagingDirectoryCommandExecutor.h"
#include "CDeregisterCommandExecutor.h"
#include "CGlobal.h"
#include "CInstallCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "CStageCommandExecutor.h"
#include "CStartCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CVerifyCommandExecutor.h"
#include "CYXToolsLinuxServiceManager.h"
#include "VOBConstants.h"

#include <stdexcept>

namespace {
const char kSource[] = "src/commandexecutorfactory";

// A null record never matches. The order of the && operands matters: gs sets ok while the name is
// compared, so ok has to be tested last; tested earlier it would still be false and nothing would
// match.
bool named(const QSharedPointer<CHIntent>& record, const char* token)
{
    bool ok = false;
    return record && record->gs(QStringLiteral("parameter_name"), ok).compare(QLatin1String(token), Qt::CaseInsensitive) == 0
           && ok;
}
} // namespace

// Stores the value as the Verify member of YXTOOLS_NS. A result of 0 counts as success, and only
// then is logText recorded, so the log line shows that the write took place.
void CCommandExecutorFactory::writeVerify(const QString& value, const QString& logText)
{
    // A failed write is not reported: the graph is built all the same.
    if (CNamespaceAccess::current().setString(m_hox, YXTOOLS_NS, QStringLiteral("Verify"), value) == 0)
        CGlobal::log(CLogger::INFO, kSource, __LINE__, logText);
}

// Builds the install graph from the leaves up, because each executor takes its children in its
// constructor: clearStaging before stage, start before register, stop before deregister,
// deregister before verify, and the install last. The row carries the flags in which the callers
// differ; the rest come from the factory's members or are fixed here. One manager is shared by
// start, stop, register, deregister and verify, and one verifier by stage and install.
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
    // A caller that passes a pointer gets the very stage executor the install holds, not a second
    // one; by default callers here pass none.
    if (stage)
        *stage = stageExecutor;
    return QSharedPointer<CCommandExecutor>(new CInstallCommandExecutor(
        m_serviceMode, m_quiet, m_hox, m_adapter, stageExecutor, reboot, registerExecutor, verify, verifier,
        row.rebootAfterDeploy, row.installOffline));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeployCommandExecutorLegacy()
{
    // The row is filled by position with plain booleans, so the values must keep the order
    // BaselineRow expects: two swapped ones would still compile and quietly build a different
    // graph. The appliance setting fills both the first and the last place.
    return buildBaselineInstall({m_applianceTaskSettings, true, false, true, true, true, false, m_applianceTaskSettings});
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeploy(const QList<QSharedPointer<CHIntent>>& parameters)
{
    bool noAutoVerify = false;
    bool offlineHighSecurity = false;
    QList<QSharedPointer<CHIntent>> records = parameters;
    // getOptions takes the list by non-const reference, hence the local copy; the caller's list is
    // const. Both flags start false, so they hold a defined value whatever getOptions finds.
    getOptions(records, noAutoVerify, offlineHighSecurity);
    // The high-security offline deploy is not part of this build; the
    // task-queue graph brings its own Verify write.
    if (offlineHighSecurity)
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    if (m_taskQueueMode)
        return createDeployCommandExecutorTindra();
    // Reached only outside task-queue mode and after the refusal above, so a refused deploy leaves
    // the Verify member as it was. With noAutoVerify set, "noAutoVerify" is written before the
    // graph is built.
    const QString value = noAutoVerify ? QStringLiteral("noAutoVerify") : QStringLiteral("autoVerify");
    writeVerify(value, QStringLiteral("successfully set verify field to %1\n").arg(value));
    return createDeployCommandExecutorLegacy();
}

// Outside task-queue mode there are three cases: an empty list writes autoVerify, a first record
// named noautoverify in any letter case writes noAutoVerify, and any other first record writes
// nothing, so the stored member keeps its value. The graph is the same in all three.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeployReboot(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    if (m_taskQueueMode)
        return createDeployCommandExecutorTindra();
    // Only the head of the list is looked at.
    if (parameters.isEmpty())
        writeVerify(QStringLiteral("autoVerify"), QStringLiteral("successfully set verify field to autoverify"));
    else if (named(parameters.first(), "noautoverify"))
        writeVerify(QStringLiteral("noAutoVerify"), QStringLiteral("successfully set verify field to noautoverify"));
    return buildBaselineInstall({false, false, false, true, true, true, true, false});
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildVerify(const QList<QSharedPointer<CHIntent>>& parameters)
{
    bool force = false;
    // Unlike the deploy-reboot check, this looks through the whole list, so force counts at any
    // position. Once it is found, the || skips the remaining name checks.
    for (const QSharedPointer<CHIntent>& record : parameters)
        force = force || named(record, "force");
    const CYXToolsServiceManagerSharedPtr manager(new CYXToolsLinuxServiceManager(m_hox));
    const QSharedPointer<CCommandExecutor> stop(
        new CStopCommandExecutor(m_serviceMode, m_quiet, manager, m_adapter, m_hox));
    const QSharedPointer<CCommandExecutor> deregister(
        new CDeregisterCommandExecutor(m_serviceMode, m_quiet, manager, stop, m_adapter, m_hox, false));
    // A verify of its own, with no install around it: the flag a deploy fills from
    // row.verifyAfterDeploy is false here, and the last one carries force, which the install graph
    // fixes at false.
    return QSharedPointer<CCommandExecutor>(
        new CVerifyCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter, deregister, manager, false, force));
}

// CCommandExecutorFactory: the deploy-finish and recovery graphs.
#include "CCommandExecutorFactory.h"

#include "CInstallCommandExecutor.h"
#include "CInstallFinishCommandExecutor.h"
#include "CRecoverCommandExecutor.h"
#include "CRebootCommandExecutor.h"
#include "CRegisterProviderCommandExecutor.h"
#include "CVerifyCommandExecutor.h"

// Builds the deploy-finish and recovery executors on top of baseline install graphs. The finish
// executor takes the install itself as well as that install's reboot, register and verify
// children, so both work on the same objects. Recovery wraps a finish executor built from a row of
// its own, and on request also takes the children of a second, separate install graph.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeployFinishOver(const BaselineRow& row,
                                                                                const QString& returnCode,
                                                                                bool initializeFirst)
{
    const QSharedPointer<CCommandExecutor> root = buildBaselineInstall(row);
    // The unchecked cast holds only while buildBaselineInstall returns a CInstallCommandExecutor;
    // root keeps the object alive behind the raw pointer.
    auto* install = static_cast<CInstallCommandExecutor*>(root.data());
    const QSharedPointer<CCommandExecutor> registerProvider(
        new CRegisterProviderCommandExecutor(m_serviceMode, m_quiet, m_adapter, m_hox));
    // The same reboot, register and verify executors as the install holds.
    return QSharedPointer<CCommandExecutor>(new CInstallFinishCommandExecutor(
        m_serviceMode, m_quiet, m_hox, m_adapter, install->rebootChild(), install->registerChild(),
        install->verifyChild(), registerProvider, root, returnCode, initializeFirst, false, false));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeployFinish(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    // The row equals DEPLOYREBOOT's. Without a leading "vobreturncode" record the return code is
    // "1".
    return buildDeployFinishOver({false, false, false, true, true, true, true, false},
                                 returnCodeTextOf(parameters, QStringLiteral("1")), true);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildRecovery(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    // Recovery fixes the return code at "1" and leaves the register and verify flags off; of the
    // baseline flags only rebootAfterDeploy is fixed on, while rebootTaskQueue follows the run.
    const QSharedPointer<CCommandExecutor> finish =
        buildDeployFinishOver({false, false, m_taskQueueMode, false, false, false, true, false}, QStringLiteral("1"),
                              false);
    // Held by its concrete type because completeActivationsWith is called on it below; the return
    // converts it to the base pointer.
    QSharedPointer<CRecoverCommandExecutor> recover(
        new CRecoverCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter, finish, m_applianceTaskSettings));
    bool activation = false;
    for (const QSharedPointer<CHIntent>& record : parameters)
        activation = activation || parameterNamed(record, "activation");
    if (activation) {
        // DEPLOYREBOOT's own register and reboot children: the service
        // installed as its deploy installs it, the reboot asked without a
        // prompt, as the interrupted run had its answer.
        const QSharedPointer<CCommandExecutor> root =
            buildBaselineInstall({false, false, m_taskQueueMode, true, true, true, true, false});
        const auto* install = static_cast<CInstallCommandExecutor*>(root.data());
        // Both raw pointers are borrowed from root, which ends with this block, so only shared
        // pointers may be handed on. The manager comes from this graph's verify executor, as the
        // register child was built with the same one.
        const auto* verify = static_cast<CVerifyCommandExecutor*>(install->verifyChild().data());
        recover->completeActivationsWith(install->registerChild(),
                                         install->rebootChild().staticCast<CRebootCommandExecutor>(),
                                         verify->serviceManager());
    }
    return recover;
}

// CCommandExecutorFactory: the deploy-finish and recovery graphs.
#include "CCommandExecutorFactory.h"

#include "CInstallCommandExecutor.h"
#include "CInstallFinishCommandExecutor.h"
#include "CRecoverCommandExecutor.h"
#include "CRegisterProviderCommandExecutor.h"

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeployFinishOver(const BaselineRow& row,
                                                                                const QString& returnCode,
                                                                                bool initializeFirst)
{
    const QSharedPointer<CCommandExecutor> root = buildBaselineInstall(row);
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
    return buildDeployFinishOver({false, false, false, true, true, true, true, false},
                                 returnCodeTextOf(parameters, QStringLiteral("1")), true);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildRecovery()
{
    const QSharedPointer<CCommandExecutor> finish =
        buildDeployFinishOver({false, false, m_taskQueueMode, false, false, false, true, false}, QStringLiteral("1"),
                              false);
    return QSharedPointer<CCommandExecutor>(
        new CRecoverCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter, finish, m_applianceTaskSettings));
}

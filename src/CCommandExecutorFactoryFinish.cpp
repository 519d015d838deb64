// CCommandExecutorFactory: the deploy-finish and recovery graphs.
#include "CCommandExecutorFactory.h"

#include "CInstallCommandExecutor.h"
#include "CInstallFinishCommandExecutor.h"
#include "CRecoverCommandExecutor.h"
#include "CRegisterProviderCommandExecutor.h"

namespace {
// Null records and records whose read leaves ok false do not match. The unnamed namespace keeps
// this helper local to its source file, so it does not clash with the same name elsewhere.
bool named(const QSharedPointer<CHIntent>& record, const char* token)
{
    bool ok = false;
    return record && record->gs(QStringLiteral("parameter_name"), ok).compare(QLatin1String(token), Qt::CaseInsensitive) == 0
           && ok;
}
} // namespace

// Only the first record is looked at. Under the name vobreturncode, a value of " 0 " gives "0",
// and a blank one gives an empty text rather than the fallback.
QString CCommandExecutorFactory::returnCodeText(const QList<QSharedPointer<CHIntent>>& parameters,
                                                const QString& otherwise)
{
    if (parameters.isEmpty() || !named(parameters.first(), "vobreturncode"))
        return otherwise;
    bool ok = false;
    return parameters.first()->gs(QStringLiteral("parameter_value"), ok).trimmed();
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildDeployFinishOver(const BaselineRow& row,
                                                                                const QString& returnCode,
                                                                                bool initializeFirst)
{
    const QSharedPointer<CCommandExecutor> root = buildBaselineInstall(row);
    // The unchecked cast relies on buildBaselineInstall always returning a
    // CInstallCommandExecutor; if it ever returns another type, this must change too. The raw
    // pointer is only borrowed, and root keeps the object alive while the children are fetched.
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
    // Without a vobreturncode record at the head of the list, the finish gets "1" as its return
    // code.
    return buildDeployFinishOver({false, false, false, true, true, true, true, false},
                                 returnCodeText(parameters, QStringLiteral("1")), true);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildRecovery()
{
    // Recovery takes no parameters, so the return code is always "1". It also passes false for
    // initializeFirst, where a normal finish passes true, and hands the finished graph to the
    // recover executor as its child.
    const QSharedPointer<CCommandExecutor> finish =
        buildDeployFinishOver({false, false, m_taskQueueMode, false, false, false, true, false}, QStringLiteral("1"),
                              false);
    return QSharedPointer<CCommandExecutor>(
        new CRecoverCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter, finish, m_applianceTaskSettings));
}

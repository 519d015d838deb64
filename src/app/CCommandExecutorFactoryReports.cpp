// The executor factory: STATUS outside task-queue mode, VERSION and ISSELFUPDATE.
#include "CCommandExecutorFactory.h"

#include "CIsSelfUpdateCommandExecutor.h"
#include "CStatusCommandExecutor.h"
#include "CVersionCommandExecutor.h"

// Turns parameter records into the flags of the status, version and self-update query executors.
// The name test here is also used by the factory's other builders: a null record, a failed read or
// a different name all give false.
bool CCommandExecutorFactory::parameterNamed(const QSharedPointer<CHIntent>& record, const char* token)
{
    bool ok = false;
    return record &&
           record->gs(QStringLiteral("parameter_name"), ok).compare(QLatin1String(token), Qt::CaseInsensitive) == 0 &&
           ok;
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildStatus(const QList<QSharedPointer<CHIntent>>& parameters)
{
    // The flag stays true once a record has matched, so position and duplicates do not matter.
    bool serverSettings = false;
    for (const auto& record : parameters)
        serverSettings = serverSettings || parameterNamed(record, "serversettings");
    return QSharedPointer<CCommandExecutor>(new CStatusCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter,
                                                                       m_applianceTaskSettings, serverSettings));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildVersion(const QList<QSharedPointer<CHIntent>>& parameters)
{
    // Only the first record is looked at: "short" in second place leaves the normal form. The
    // empty check must precede first(), which needs a non-empty list.
    const bool shortForm = !parameters.isEmpty() && parameterNamed(parameters.first(), "short");
    return QSharedPointer<CCommandExecutor>(new CVersionCommandExecutor(m_serviceMode, m_quiet, m_hox, shortForm));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildIsSelfUpdate()
{
    return QSharedPointer<CCommandExecutor>(new CIsSelfUpdateCommandExecutor(m_serviceMode, m_quiet, m_hox));
}

// CCommandExecutorFactory: the IMPORTCONFIG and IMPORTCONFIGFROMWYN graphs.
#include "CCommandExecutorFactory.h"

#include "CImportConfigCommandExecutor.h"
#include "CImportConfigFromWYNCommandExecutor.h"

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildImportConfig(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    bool everything = false;
    for (const QSharedPointer<CHIntent>& record : parameters)
        everything = everything || parameterNamed(record, "importeverything");
    // The SET child starts with the import's records; the import replaces them.
    return QSharedPointer<CCommandExecutor>(new CImportConfigCommandExecutor(
        m_serviceMode, m_quiet, m_hox, parameters, buildSetExecutor(parameters, m_quiet, true), everything,
        m_applianceTaskSettings));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildImportFromWyn(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    // Quiet throughout, whatever the run's flag.
    return QSharedPointer<CCommandExecutor>(new CImportConfigFromWYNCommandExecutor(
        m_serviceMode, true, m_adapter, m_hox, parameters, buildSetExecutor(parameters, true, true)));
}

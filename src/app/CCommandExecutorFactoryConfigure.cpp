// The executor factory: CONFIGURE, in the run's offline mode.
#include "CCommandExecutorFactory.h"

#include "CConfigureCommandExecutor.h"

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildConfigure(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    bool serverSettings = false;
    for (const auto& record : parameters)
        serverSettings = serverSettings || parameterNamed(record, "serversettings");
    // Offline mode is the appliance task-settings mode of the run.
    return QSharedPointer<CCommandExecutor>(new CConfigureCommandExecutor(
        m_serviceMode, m_quiet, parameters, m_hox, m_adapter, m_applianceTaskSettings, serverSettings));
}

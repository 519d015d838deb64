// The executor factory: the STAGE graph.
#include "CCommandExecutorFactory.h"

#include "CClearStagingDirectoryCommandExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "CStageCommandExecutor.h"

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildStage()
{
    // The stage clears the folder also in the states a staging leaves behind.
    const QSharedPointer<CCommandExecutor> clearStaging(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_quiet, m_hox, true, m_taskQueueMode));
    const QSharedPointer<CSecurityUtility> verifier(new CSecurityUtilityLinux());
    return QSharedPointer<CCommandExecutor>(new CStageCommandExecutor(m_serviceMode, m_quiet, m_adapter, m_hox,
                                                                      clearStaging, verifier,
                                                                      m_applianceTaskSettings, m_taskQueueMode));
}

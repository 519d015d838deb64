// The factory's row of the import-keys command.
#include "CCommandExecutorFactory.h"

#include "CImportKeysCommandExecutor.h"
#include "CSecurityUtilityLinux.h"

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createImportKeysCommandExecutor(
    QList<QSharedPointer<CHIntent>> parameters)
{
    // Every graph gets a verifier of its own.
    return QSharedPointer<CCommandExecutor>(new CImportKeysCommandExecutor(
        m_serviceMode, m_quiet, m_hox, QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), parameters));
}

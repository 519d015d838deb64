// The settings graphs: SET with its service and backup children, EXPORTCONFIG and the backup export.
#include "CCommandExecutorFactory.h"

#include "CDeregisterCommandExecutor.h"
#include "CExportConfigCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CSetCommandExecutor.h"
#include "CStartCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CYXToolsLinuxServiceManager.h"

namespace {
// Builds the SET graph and the two kinds of configuration export. SET, and the imports that reuse
// its builder, get register and deregister children plus a backup export that writes under this
// file name. A plain export takes the caller's records and the run's quiet flag, while a backup
// export is given a single file record and is quiet.
const QString kSettingsBackup = QStringLiteral("backup_cfg.dat");
} // namespace

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildSetGraph(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    return buildSetExecutor(parameters, m_quiet, false);
}

// Each service child takes the quiet argument, not m_quiet: the import from WYN passes true even
// when the run itself is not quiet.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildSetExecutor(
    const QList<QSharedPointer<CHIntent>>& parameters, bool quiet, bool imported)
{
    // Start, stop, register and deregister share this one manager, so a change to one child's
    // manager must be made for all four.
    const CYXToolsServiceManagerSharedPtr manager(new CYXToolsLinuxServiceManager(m_hox));
    const QSharedPointer<CCommandExecutor> start(
        new CStartCommandExecutor(m_serviceMode, quiet, manager, m_adapter, m_hox, m_taskQueueMode));
    const QSharedPointer<CCommandExecutor> stop(new CStopCommandExecutor(m_serviceMode, quiet, manager, m_adapter, m_hox));
    // The two closing flags are false here, where the baseline deploy rows pass true for
    // registerInAnyMode and registerInstallOnly.
    const QSharedPointer<CCommandExecutor> registerChild(new CRegisterCommandExecutor(
        m_serviceMode, quiet, manager, start, programPath(), m_adapter, m_hox, false, false));
    const QSharedPointer<CCommandExecutor> deregisterChild(
        new CDeregisterCommandExecutor(m_serviceMode, quiet, manager, stop, m_adapter, m_hox, false));
    const QSharedPointer<CCommandExecutor> backup =
        formExportConfigCommandExecutorObject(m_serviceMode, true, kSettingsBackup, m_hox, false);
    return QSharedPointer<CCommandExecutor>(new CSetCommandExecutor(m_serviceMode, quiet, m_hox, parameters,
                                                                    registerChild, deregisterChild, backup, imported));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildExportConfig(
    const QList<QSharedPointer<CHIntent>>& parameters)
{
    return QSharedPointer<CCommandExecutor>(
        new CExportConfigCommandExecutor(m_serviceMode, m_quiet, false, m_hox, parameters, false));
}

// Being static, it can be called without a factory, so the service mode and the interface come in
// as arguments. The fixed true is the quiet flag.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::formExportConfigCommandExecutorObject(
    bool serviceMode, bool backup, QString fileName, CHOXInterface& hox, bool withSelfUpdateState)
{
    QList<QSharedPointer<CHIntent>> records;
    records.append(backupFileRecord(fileName));
    return QSharedPointer<CCommandExecutor>(
        new CExportConfigCommandExecutor(serviceMode, true, backup, hox, records, withSelfUpdateState));
}

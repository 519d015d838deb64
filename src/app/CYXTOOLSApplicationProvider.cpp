// Provider migration, the settings backups and the recovery of an interrupted initialisation.
#include "CYXTOOLSApplication.h"

#include "CCommandExecutorFactory.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>

// Carries the settings across the removal or replacement of the registered provider by exporting
// them to backup files and importing them again. One path uses a backup in the config folder
// beside the program folder, the other uses backups in the working folder, and both end in the
// same import, which a static hook can replace. A 0 means the import succeeded, while 1 covers
// failure and nothing to do alike. The remaining operations each build and run a single executor,
// for the initialisation recovery and for finishing a queued update.
CYXTOOLSApplication::ImportFn CYXTOOLSApplication::s_import = nullptr;

namespace {
const char kSource[] = "src/yxtoolsapplication";
// Looked for as a part of the provider type. Changing it makes a provider registered under the old
// value count as outdated and be replaced.
const QString kSchemaVersion = QStringLiteral("2.4.0");
const QString kBackup = QStringLiteral("backup_cfg.dat");
const QString kSelfUpdateBackup = QStringLiteral("backup_cfg_selfupdate.dat");
const QString kImportedSuffix = QStringLiteral(".imported");

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

// A file of the working folder; empty while the folder does not exist.
QString workingFile(const QString& name)
{
    // Without the test for an empty folder the result would be a path in the root directory, such
    // as "/backup_cfg.dat".
    const QString folder = CGlobal::g_engineTmpDir.canonicalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

// A null value makes a record with a name only, used as a switch. A pointer to an empty string
// still adds a value.
QSharedPointer<CHIntent> parameterRecord(const QString& name, const QString* value)
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->amm(QStringLiteral("parameter_name"), name);
    if (value)
        record->amm(QStringLiteral("parameter_value"), *value);
    return record;
}
} // namespace

// The hook is static and so shared by the whole process; a null one brings back the executor.
void CYXTOOLSApplication::setImportHook(ImportFn hook)
{
    s_import = hook;
}

// cleanPath works on the text alone: a program folder /a/bin gives
// /a/config/backup_cfg_installing.dat, whether or not it exists. The application object must exist
// first.
QString CYXTOOLSApplication::installingBackupPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../config/backup_cfg_installing.dat"));
}

int CYXTOOLSApplication::importSettingsFromBackup(bool serviceMode, CHOXInterface& hox, CHOXAdapter& adapter,
                                                  bool applianceTaskSettings, QString file, bool importEverything)
{
    // The hook stands in for the whole import and is not given the interface or the adapter.
    if (s_import)
        return s_import(serviceMode, applianceTaskSettings, file, importEverything);
    QList<QSharedPointer<CHIntent>> parameters;
    parameters.append(parameterRecord(QStringLiteral("FILENAME"), &file));
    if (importEverything)
        parameters.append(parameterRecord(QStringLiteral("importeverything"), nullptr));
    CCommandExecutorFactory factory(adapter, hox, serviceMode, applianceTaskSettings, true, false);
    QSharedPointer<CCommandExecutor> executor;
    // A refused import gives 1, the same value restoreProvider returns when it has no backup.
    if (!factory.create(7, parameters, executor)) {
        info(__LINE__, QStringLiteral("Unable to create import command executor object"));
        info(__LINE__, QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    const int result = executor->execute();
    if (result != 0)
        info(__LINE__, QStringLiteral("Unable to import settings from backup"));
    return result;
}

int CYXTOOLSApplication::restoreProvider(bool serviceMode, CHOXInterface& hox, CHOXAdapter& adapter,
                                         bool applianceTaskSettings)
{
    const QString path = installingBackupPath();
    if (!QFile::exists(path))
        return 1;
    // An existing namespace is left as it is: the import is skipped and 1 returned.
    const int result = CNamespaceAccess::current().doesYXVOBNameSpaceExists(adapter)
                           ? 1
                           : importSettingsFromBackup(serviceMode, hox, adapter, applianceTaskSettings, path, true);
    // The backup serves once. It is deleted after a skipped or failed import too, so a later run
    // does not find it again.
    CGlobal::deleteFile(path);
    return result;
}

// Has two roads. A provider of another version is removed and its settings imported again; one of
// the right version is touched only in the Offline mode.
int CYXTOOLSApplication::migrateProvider(bool serviceMode)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString type = ns.getYXVOBProviderType(m_hoxInterface);
    // With an unknown type nothing may be removed, because its version cannot be compared.
    if (type.isEmpty()) {
        info(__LINE__, QStringLiteral("Could not read provider type from MOX"));
        return 1;
    }
    QString underscored = kSchemaVersion;
    underscored.replace(QLatin1Char('.'), QLatin1Char('_'));

    // Either spelling is accepted, so a type containing "2.4.0" or "2_4_0" counts as current.
    if (!type.contains(kSchemaVersion) && !type.contains(underscored)) {
        const bool selfUpdate = ns.getBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
        info(__LINE__, QStringLiteral("Self Update flag on HOX is %1").arg(selfUpdate ? 1 : 0));
        // The export must come before the provider is removed, while its settings can still be
        // read.
        if (selfUpdate) {
            // workingFile returns an empty path for a missing folder, so the folder is made first.
            QDir().mkpath(CGlobal::g_engineTmpDir.absolutePath());
            QSharedPointer<CCommandExecutor> exporter = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
                serviceMode, true, kSelfUpdateBackup, m_hoxInterface, true);
            // The result is not used; the check further down looks for the file instead.
            exporter->execute();
        }
        info(__LINE__, QStringLiteral("Provider Migration: Removing VOB external provider"));
        const RetCode removed = ns.deregisterYXToolsNS(m_hoxAdapter);
        // Returns before any import, so a provider that could not be removed keeps its settings.
        if (removed != 0) {
            CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Failed to remove the VOB external Provider"));
            return removed;
        }
        info(__LINE__, QStringLiteral("Successfully removed VOB external Provider"));
        // These namespaces were initialised against the provider just removed, so they are reset
        // before the import.
        for (const QString& name : {YXTOOLS_NS, YXTOOLS_SETTINGS_NS, YXTOOLS_SYSTEM_INVENTORY_NS})
            ns.unInitialize(m_hoxInterface, name);
        info(__LINE__, QStringLiteral("Importing settings from backup"));

        // The working folder is looked up again: the export may have made it.
        const QString selfUpdateBackup = workingFile(kSelfUpdateBackup);
        // The file alone decides, not the flag read above: a self-update backup left by an earlier
        // run is also preferred to the ordinary one.
        if (!selfUpdateBackup.isEmpty() && QFile::exists(selfUpdateBackup)) {
            const int result = importSettingsFromBackup(serviceMode, m_hoxInterface, m_hoxAdapter,
                                                        m_applianceTaskSettings, selfUpdateBackup, false);
            // An imported self-update backup is set aside, so that a later
            // migration takes the ordinary backup and not these old settings.
            if (result == 0) {
                const QString aside = selfUpdateBackup + kImportedSuffix;
                // QFile::rename does not overwrite, so an older set-aside file would make it fail.
                CGlobal::deleteFile(aside);
                QFile::rename(selfUpdateBackup, aside);
            }
            // Cleared whatever the import gave. After a failure the backup keeps its name, so a
            // later migration can still find it.
            ns.setBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
            return result;
        }
        return importSettingsFromBackup(serviceMode, m_hoxInterface, m_hoxAdapter, m_applianceTaskSettings,
                                        workingFile(kBackup), false);
    }

    const QString mode = ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // Outside the Offline mode, or with appliance task settings, there is nothing to import and 1
    // is returned.
    if (m_applianceTaskSettings || mode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) != 0)
        return 1;
    const QString backup = workingFile(kBackup);
    if (!backup.isEmpty() && QFile::exists(backup)) {
        info(__LINE__, QStringLiteral("Importing settings from backup"));
        // Written before the import and kept even if that fails.
        ns.setString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
        const int result =
            importSettingsFromBackup(serviceMode, m_hoxInterface, m_hoxAdapter, m_applianceTaskSettings, backup, false);
        // A failed import leaves the mode Offline, so the next call tries the backup again.
        if (result == 0)
            ns.setString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"), QStringLiteral("Online"));
        return result;
    }
    CYXToolsNS agent;
    // Without a backup the namespaces are only initialised, the settings one after the agent one
    // succeeded. The method returns 1 in either case.
    if (ns.initYXToolsNS(m_hoxAdapter, agent) != 0) {
        info(__LINE__, QStringLiteral("Failed to initiate YXToolsNS"));
    } else {
        CYXToolsSettingsNS settings;
        if (ns.initYXToolsSettingsNS(m_hoxAdapter, settings) != 0)
            info(__LINE__, QStringLiteral("Failed to initiate YXToolsSettingsNS"));
    }
    return 1;
}

// The on-demand command waiting on this goes ahead only after a 0, so a refused executor stops it
// as well.
int CYXTOOLSApplication::recoverInitialisation()
{
    info(__LINE__, QStringLiteral("In CYXTOOLSApplication::recoverInitialisation()"));
    QSharedPointer<CCommandExecutor> executor;
    if (!createExecutor(16, true, false, executor) || !executor)
        return 1;
    info(__LINE__, QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}

// Passes the return code on as text in a parameter record. The task-queue flag goes to the
// factory, and a refused executor gives 1.
int CYXTOOLSApplication::deployFinishForTindra(bool taskQueueMode, CHOXInterface& hox, CHOXAdapter& adapter,
                                               bool applianceTaskSettings, QString returnCode)
{
    QList<QSharedPointer<CHIntent>> parameters;
    parameters.append(parameterRecord(QStringLiteral("vobreturncode"), &returnCode));
    CCommandExecutorFactory factory(adapter, hox, false, applianceTaskSettings, false, taskQueueMode);
    QSharedPointer<CCommandExecutor> executor;
    if (!factory.create(25, parameters, executor)) {
        info(__LINE__, QStringLiteral("moxqueuedupdate command executor object creation failed"));
        return 1;
    }
    info(__LINE__, QStringLiteral("moxqueuedupdate object creation successful"));
    return executor->execute();
}

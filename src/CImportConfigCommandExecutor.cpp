// IMPORTCONFIG: the state gate, the file applied through SET and the inventory written back.
#include "CImportConfigCommandExecutor.h"

#include "CGlobal.h"
#include "CInstallFinishCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CSetCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {
// Applies a saved configuration file by turning it into records and running them through the SET
// executor, provided the current deploy state allows it. execute() asks the state gate first,
// takes the path from the first parameter, has the reader parse the file and hands the records to
// SET. Afterwards the inventory JSON in the staging directory may be copied back into the
// namespace. The exit code reflects only the gate, the file and SET; how the inventory import went
// is visible in the log alone.
const char kSource[] = "src/importconfigcommandexecutor";

// Compares whole words without regard to case: "idle" matches "Idle", but "Stage" does not match
// "Staged". An empty state matches none of the words used here.
bool isOneOf(const QString& state, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (state.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Resolves links and ".." so that two spellings of one file compare equal. Qt returns an empty
// string for a file that does not exist, so callers must rule out empty before comparing two
// results.
QString canonical(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}
} // namespace

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                           QList<QSharedPointer<CHIntent>> parameters,
                                                           QSharedPointer<CCommandExecutor> setExecutor,
                                                           bool importEverything, bool applianceTaskSettings)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_parameters(parameters),
      m_setExecutor(setExecutor),
      m_importEverything(importEverything),
      m_applianceTaskSettings(applianceTaskSettings),
      m_reader(hox, false, quiet)
{
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

bool CImportConfigCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (isOneOf(state, {"Idle", "Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                        "InstalledPendingReboot"}))
        return true;
    // These states are refused in a normal deploy but accepted while the agent updates itself, so
    // "Installing" passes only with IsSelfUpdate set or through the offline rule below.
    if (selfUpdate && isOneOf(state, {"Staged", "Scheduled", "Installing"}))
        return true;
    // Offline mode is the last way in and admits whatever state is left, unless the command was
    // built for appliance task settings: then "Staged" without a self-update is refused even when
    // offline.
    const QString mode = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    if (!m_applianceTaskSettings && mode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0)
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state),
                     true, true, information, 0);
    return false;
}

bool CImportConfigCommandExecutor::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent>>& records)
{
    return m_reader.readConfigFileContents(path, records);
}

bool CImportConfigCommandExecutor::isConfigParameterNameValid(QString name, int& id)
{
    return m_reader.isConfigParameterNameValid(name, id);
}

bool CImportConfigCommandExecutor::isConfigParameterValueValid(int id, QString value)
{
    return m_reader.isConfigParameterValueValid(id, value);
}

// Answers true only when both tests hold: the resolved path is one of four known backup locations,
// and the file there is a regular one owned by root. The result decides whether SET relaxes its
// staging folder rule.
bool CImportConfigCommandExecutor::isOwnBackupFile(const QString& path)
{
    const QString file = canonical(path);
    // Needed before the comparisons: a backup that does not exist also resolves to an empty
    // string, and two empty strings would count as a match.
    if (file.isEmpty())
        return false;
    // Empty when the working directory does not exist; without the check below, the names would
    // then be compared as "/backup_cfg.dat" in the root directory.
    const QString working = CGlobal::g_engineTmpDir.canonicalPath();
    const bool named = (!working.isEmpty() && (file == working + QStringLiteral("/backup_cfg.dat") ||
                                               file == working + QStringLiteral("/backup_cfg_selfupdate.dat"))) ||
                       file == canonical(CYXTOOLSApplication::installingBackupPath()) ||
                       file == canonical(CInstallFinishCommandExecutor::installationBackupPath());
    if (!named)
        return false;
    // lstat() looks at the entry itself instead of following a link, and a failed call counts as
    // not our own backup.
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

int CImportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    printUserMessage(QStringLiteral("Importing configuration settings"), true, true, information, 0);

    QString path;
    // Only the first parameter is considered. If it is not named FILENAME, the path stays empty
    // and the command ends in the "does not exist" branch.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        if (m_parameters.first()->gs(QStringLiteral("parameter_name"), ok) == QLatin1String("FILENAME") && ok)
            path = m_parameters.first()->gs(QStringLiteral("parameter_value"), ok);
    }

    // Stays 1 when the file is missing or cannot be read; only SET replaces it.
    int result = 1;
    QList<QSharedPointer<CHIntent>> records;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        printUserMessage(QStringLiteral("Config file %1 does not exist in WYN").arg(path), true, true, error, 0);
    } else if (!readConfigFileContents(path, records)) {
        printUserMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true, error, 0);
    } else {
        // The agent's own backups may restore a staging folder that holds
        // files; any other file is held to SET's emptiness rule.
        if (auto* set = dynamic_cast<CSetCommandExecutor*>(m_setExecutor.data()))
            set->setRestoringOwnBackup(isOwnBackupFile(path));
        // The restore flag must be set before this call, because the records are applied here. The
        // SET executor is dereferenced, so it must not be null once a file has been read.
        result = CConfigFileReader::applyThroughSet(*this, *m_setExecutor, records);
    }

    // Runs even when the file was missing or SET failed, and leaves the result as it was.
    if (m_importEverything || CNamespaceAccess::current().getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate")))
        importInventory();
    return result;
}

// The namespace is written only after a successful read, so a missing or malformed file leaves the
// stored inventory untouched.
void CImportConfigCommandExecutor::importInventory()
{
    CYXToolsSystemInventoryNS inventory;
    const bool read = importSystemInventoryNS(inventory) == 0;
    if (read && CNamespaceAccess::current().setYXToolsSystemInventoryNS(m_interface, inventory) == 0)
        CGlobal::log(CLogger::INFO, kSource, __LINE__,
                     QStringLiteral("Successfully imported system inventory name space content"));
    else
        CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                     QStringLiteral("Failed to import system inventory name space content"));
}

// Returns 0 with the inventory filled, or 1 with it unchanged: the output is assigned only after
// the file was found, read and parsed.
int CImportConfigCommandExecutor::importSystemInventoryNS(CHIntent& inventory)
{
    CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Importing system inventory content"));
    const QString path =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory")) +
        QLatin1Char('/') + EXPORT_SYSTEM_INVENTORY_FILE_NAME;
    if (!QFileInfo::exists(path)) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("File %1 does not exists").arg(path));
        return 1;
    }
    QString text;
    if (!CGlobal::readFromFile(text, path)) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Failed to read from %1").arg(path));
        return 1;
    }
    const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
    if (!parsed) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    // The type and OData annotations describe the exported JSON resource, not the inventory, so
    // they are dropped before the content is handed back for storing.
    for (const char* member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        parsed->removeMember(QLatin1String(member));
    inventory = *parsed;
    return 0;
}

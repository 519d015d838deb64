// The export's files: the target path, the configuration file and the system inventory.
#include "CExportConfigCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {
// Handles the files of an export: it picks the target path, writes the settings text and puts the
// system inventory as JSON into the staging directory. writeConfigFile parts on m_settingsBackup,
// a backup passing a folder check before it replaces its file. The inventory goes its own way,
// with its folder checked before anything is written.
const char kSource[] = "src/exportconfigcommandexecutor";

void logError(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, kSource, line, message);
}

// The folder a backup goes into: made for root alone when missing, and used
// only while nobody but root may change it.
bool backupFolderUsable(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    // The umask can take bits from the mkdir mode, so chmod sets 0700 on a folder just made. An
    // existing folder keeps its mode, and the check below decides about it, as it does when mkdir
    // fails.
    if (::mkdir(native.constData(), 0700) == 0)
        ::chmod(native.constData(), 0700);
    const QString why = CGlobal::checkWorkingFolder(folder);
    if (why.isEmpty())
        return true;
    logError(__LINE__, QStringLiteral("The backup folder %1 is refused: %2").arg(folder, why));
    return false;
}
} // namespace

QString CExportConfigCommandExecutor::formConfigFileName()
{
    // Read once, so date and time in the name belong together even around midnight. The time is in
    // 24-hour form, such as 14-07-09, and two calls within one second give the same name.
    const QDateTime now = QDateTime::currentDateTime();
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + EXPORT_CONFIG_DEFAULT_FILE_NAME
           + QLatin1Char('_') + now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_')
           + now.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".dat");
}

QString CExportConfigCommandExecutor::targetPath()
{
    // Only the first record counts: a FILENAME further back, a null record or an empty value leads
    // to the default name.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        const QString name = m_parameters.first()->gs(QStringLiteral("parameter_name"), ok);
        if (ok && name == QLatin1String("FILENAME")) {
            const QString path = m_parameters.first()->gs(QStringLiteral("parameter_value"), ok);
            if (ok && !path.isEmpty())
                return path;
        }
    }
    return formConfigFileName();
}

bool CExportConfigCommandExecutor::writeConfigFile(const QString& path, const QString& text)
{
    if (!m_settingsBackup) {
        QString content = text;
        return CGlobal::writeToFile(content, path);
    }
    // Made absolute and cleaned first, so a relative name also yields a real folder to check. The
    // check stands before the replace, and a refused folder means nothing is written.
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return backupFolderUsable(QFileInfo(target).absolutePath()) && CGlobal::replaceFile(target, text);
}

int CExportConfigCommandExecutor::exportSystemInventoryNS()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    CYXToolsSystemInventoryNS inventory;
    ns.getYXToolsSystemInventoryNS(m_interface, inventory);
    // Both type members go before the JSON is formed, so the file does not carry them.
    inventory.removeMember(TYPE_TAG);
    inventory.removeMember(ODATA_TYPE);
    const QString json = inventory.toJsonFromHIntent();

    const QString folder = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    // An empty StagingDirectory fails here too, since an empty path is no directory; otherwise the
    // file path below would start at "/".
    if (!QFileInfo(folder).isDir()) {
        logError(__LINE__, QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(folder));
        return 1;
    }
    // The folder is the processor's word: root writes there only where a
    // staging folder may be.
    const QString why = CGlobal::checkStagingFolder(folder);
    if (!why.isEmpty()) {
        logError(__LINE__, QStringLiteral("Staging Directory %1 is refused: %2; system inventory export failed").arg(folder, why));
        return 1;
    }
    const QString path = folder + QLatin1Char('/') + EXPORT_SYSTEM_INVENTORY_FILE_NAME;
    if (!CGlobal::replaceFile(path, json)) {
        logError(__LINE__, QStringLiteral("Could not write to %1; system inventory export failed").arg(path));
        return 1;
    }
    return 0;
}

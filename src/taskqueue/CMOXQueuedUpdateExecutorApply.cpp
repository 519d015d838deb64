// One update item of the queue: checks, download, self-update test,
// installation and result; the version comparison, the result-log tail and
// the TPM bypass parameter.
#include "CMOXQueuedUpdateExecutor.h"
#include "QueuedUpdateHelpers.h"

#include "CAuditLog.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CInstall.h"
#include "CMOXUpdateTask.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using queued::record;
using queued::textOf;

// Takes one update item from its component record to a state and a result in m_body.
// applyUpdateQueueItem checks the record and file name, downloads into the staging folder, checks
// the file on disk, compares versions for the agent's own package, writes an optional
// configuration file and hands the zip to m_install. Refusals ahead of the installer go through
// failItem; after it, the installer's code and result key decide. The code here raises the
// cumulative flags but does not clear them, so they gather over several items.
const RetCode kEntryFailed = 93;



// Keeps a null QString out of the result log and message id handed to setBody; Qt tells null from
// empty.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// A name that stays one entry inside the staging folder, also once ".zip" is taken off.
bool isPlainComponentName(const QString& name)
{
    // A slash of either kind could lead to another folder, and a NUL would end the path early in a
    // C call such as lstat.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    // The stem later names the configuration folder, so it is tested as well: ".zip" leaves
    // nothing and "...zip" leaves "..".
    const QString stem = CInstall::zipStem(name);
    return name != QLatin1String(".") && name != QLatin1String("..") && !stem.isEmpty() &&
           stem != QLatin1String(".") && stem != QLatin1String("..");
}

bool isSelfUpdatePackage(const QSharedPointer<CHIntent>& component)
{
    // The package is recognised by its display name alone. simplified() folds runs of white space
    // into one space, so "VOB  tools 3" matches too.
    return textOf(component, "name").simplified().contains(QLatin1String("Vob Tools"), Qt::CaseInsensitive);
}

void auditEvent(const QString& message, int code, const QString& prefix, bool withResult)
{
    // Without a global logger the event is dropped, so callers need no check of their own.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postEventLog(message, code, prefix, withResult, CAuditLog::ALL_LOGS,
                                         CAuditLog::LOG_TO_DEFAULT);
}

// Gives lower-case hex, or a null string when the file cannot be opened or read; the caller counts
// that as a mismatch.
QString sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Component identifiers whose firmware executables take "/tpmbypass" while a TPM is on.
const char* const kTpmBypassComponents[] = {
    "4B0D3A52-7C1E-4E8A-9B21-0F6D2C9A1E01", "4B0D3A52-7C1E-4E8A-9B21-0F6D2C9A1E02",
    "4B0D3A52-7C1E-4E8A-9B21-0F6D2C9A1E03", "4B0D3A52-7C1E-4E8A-9B21-0F6D2C9A1E04",
    "4B0D3A52-7C1E-4E8A-9B21-0F6D2C9A1E05", "4B0D3A52-7C1E-4E8A-9B21-0F6D2C9A1E06",
};

} // namespace

const char CMOXQueuedUpdateExecutor::kInstalledVersion[] = "2019.03.00";

// Fills m_body with the Exception state and a new Result record that holds just the message id. It
// returns kEntryFailed so that a caller can refuse an item with a single return statement.
RetCode CMOXQueuedUpdateExecutor::failItem(const QString& messageId)
{
    // The result log keeps what the walk put there (the ownership marker).
    m_body->amm(QStringLiteral("State"), CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Exception));
    QSharedPointer<CHIntent> result(new CHIntent());
    result->amm(QStringLiteral("MessageId"), messageId);
    m_body->amm(QStringLiteral("Result"), result);
    m_cumulativeFailure = true;
    return kEntryFailed;
}

// The tests run from cheap to costly: file type, size, then digest. The first one that fails
// supplies the text which the caller prints before it removes the file.
QString CMOXQueuedUpdateExecutor::checkDownloadedFile(const QString& path, QSharedPointer<CHIntent> component)
{
    // lstat looks at the entry itself, so a symbolic link in the download's place is refused
    // instead of being followed to its target.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    bool ok = false;
    if (component->hasMember(QStringLiteral("sizebytes"))) {
        // A size that is present but unusable or negative refuses the file, while a missing one
        // only gives a warning. With 1000 named and 999 bytes on disk, the file is refused.
        const qlonglong expected = component->gll(QStringLiteral("sizebytes"), ok);
        if (!ok || expected < 0)
            return QStringLiteral("the repository gives no usable size");
        if (static_cast<qlonglong>(st.st_size) != expected)
            return QStringLiteral("it holds %1 bytes, the repository names %2")
                .arg(static_cast<qlonglong>(st.st_size))
                .arg(expected);
    } else {
        record(CLogger::WARN, __LINE__, QStringLiteral("The repository names no size for %1").arg(path));
    }
    // The digest is compared only when the record carries one. Case is ignored because toHex()
    // gives lower case while the record may use capitals.
    const QString digest = textOf(component, "sha256").trimmed();
    if (!digest.isEmpty()) {
        const QString actual = sha256Of(path);
        if (actual.isEmpty() || actual.compare(digest, Qt::CaseInsensitive) != 0)
            return QStringLiteral("its SHA-256 digest %1 is not the repository's %2").arg(actual, digest);
    }
    return QString();
}

// Returns kEntryFailed for an item refused before installation, 0 for an own package that is
// already up to date, and otherwise the installer's code. In each case m_body then holds the state
// and result for the caller to write back.
RetCode CMOXQueuedUpdateExecutor::applyUpdateQueueItem(QSharedPointer<CHIntent> item, bool& selfUpdate)
{
    bool ok = false;
    // A null item leaves ok false, so it ends in the same refusal as an unusable component record.
    const QSharedPointer<CHIntent> component = item ? item->gh(QStringLiteral("component"), ok) : QSharedPointer<CHIntent>();
    if (!ok || !component) {
        record(CLogger::ERROR, __LINE__, QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        return failItem(UpdateBadParameter);
    }
    const QString exception = CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Exception);
    record(CLogger::INFO, __LINE__, QStringLiteral("Component Content  : %1").arg(shownRecord(component)));
    // Asked before the download, so a component that is not the agent's to install puts no file in
    // the staging folder.
    if (!updatableByAgent(component)) {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Component state is set to %1, Component not to be updated by Agent").arg(exception));
        return failItem(UpdateBadParameter);
    }

    const QString file = textOf(component, "filename");
    const QString executionParameters = textOf(component, "executionparameters");
    // This has to come before the path is built: the name is taken from the record, and "../x.zip"
    // joined to the staging folder would point outside it.
    if (!isPlainComponentName(file)) {
        printUserMessage(QStringLiteral("The component file name [%1] is not a plain file name; it is not downloaded")
                             .arg(QString(file).replace(QChar(0), QStringLiteral("\\0"))),
                         true, true, error, 0);
        return failItem(UpdateBadParameter);
    }
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory").arg(file), true, true,
                     information, 7);
    const QString path = QDir(m_stagingDirectory).absoluteFilePath(file);
    if (m_task->downloadComponent(file, path) != 0) {
        printUserMessage(QStringLiteral("Downloading component %1 to staging directory failed").arg(file), true, true,
                         error, 0);
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Component state is set to %1, Component download failed").arg(exception));
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
        // A failed removal is only logged, and the item's result stays the same.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            if (!QFile::remove(path))
                record(CLogger::INFO, __LINE__, QStringLiteral("Failed to delete partially downloaded file %1").arg(path));
        }
        return failItem(UpdateRepositoryUnavailable);
    }
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory successful").arg(file), true, true,
                     information, 0);

    // Nothing runs from a file that is not the one the repository describes.
    const QString refusal = checkDownloadedFile(path, component);
    if (!refusal.isEmpty()) {
        printUserMessage(QStringLiteral("The downloaded component %1 is refused: %2").arg(file, refusal), true, true,
                         error, 0);
        // The item fails with UpdateInvalidFile whether or not the removal works.
        if (!QFile::remove(path))
            record(CLogger::ERROR, __LINE__, QStringLiteral("Failed to delete the refused file %1").arg(path));
        return failItem(UpdateInvalidFile);
    }

    // The match is case-sensitive, so "a.ZIP" ends here with UpdateInvalidOS.
    if (!file.contains(QLatin1String(".zip"))) {
        printUserMessage(QStringLiteral("The component is not a VMWARE component : %1").arg(file), true, true, error, 0);
        auditEvent(QStringLiteral("%1 does not apply to VMWARE").arg(file), 0, QString(), false);
        return failItem(UpdateInvalidOS);
    }

    CNamespaceAccess& ns = CNamespaceAccess::current();
    const bool ownPackage = isSelfUpdatePackage(component);
    if (ownPackage) {
        record(CLogger::INFO, __LINE__, QStringLiteral("Self Update is detected"));
        const QString available = textOf(component, "version").simplified();
        const QString installed = QString::fromLatin1(kInstalledVersion);
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Available version is %1 and Installed version is %2.").arg(available, installed));
        // When the versions are equal, this call also resets the rewrite request, so it is made
        // once and its answer kept.
        selfUpdate = checkForUpgrade(available, installed, path);
        if (selfUpdate) {
            // The flag is raised before the deployment starts and taken back below if the
            // installer ends with kEntryFailed.
            ns.setBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), true);
            selfUpdate = false;
        } else {
            const QString message = QStringLiteral("Component (%1) is already up to date. skipping the update").arg(file);
            const QString complete = CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Complete);
            // Being up to date counts as success: the entry becomes Complete without an
            // installation, and the cumulative flags stay as they were.
            setBody(complete, message, UpToDate);
            record(CLogger::INFO, __LINE__, QStringLiteral("Component state to be set to %1").arg(complete));
            record(CLogger::INFO, __LINE__, QStringLiteral("Component results set to %1").arg(UpToDate));
            selfUpdate = false;
            printUserMessage(message, true, true, information, 0);
            auditEvent(message, 101, QStringLiteral("Application Log"), true);
            return 0;
        }
    }

    QStringList parameters;
    if (executionParameters.isEmpty()) {
        record(CLogger::INFO, __LINE__, QStringLiteral("Execution Parameters is empty"));
    } else {
        record(CLogger::INFO, __LINE__, QStringLiteral("Execution Parameters is [%1]").arg(executionParameters));
        // KeepEmptyParts turns a doubled space into an empty parameter: "/s  /f" gives "/s", ""
        // and "/f".
        parameters = executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    }

    const QString configuration = textOf(component, "configuration");
    if (configuration.isEmpty()) {
        record(CLogger::INFO, __LINE__, QStringLiteral("Component configuration is empty"));
    } else {
        // Must be set before the configuration is written, since generateComponentConfigFile
        // refuses an empty m_configFolder. For "fw.zip" it is "fw_config" inside the staging
        // folder.
        m_configFolder = QDir(m_stagingDirectory).absoluteFilePath(CInstall::zipStem(file) + QStringLiteral("_config"));
        writeComponentConfiguration(configuration);
    }

    printUserMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                         .arg(file, parameters.join(QLatin1Char(' '))),
                     true, true, information, 7);
    QString log;
    QString key;
    qint64 processId = 0;
    // The installer's text comes back in log and its message id in key; both are still empty
    // before this call.
    const int installed = m_install->deployVMwareComponent(m_stagingDirectory, file, parameters, selfUpdate, log, key,
                                                           processId);
    QString state;
    convertRetCodeState(installed, state);
    // The body carries only the tail of the log, while generateComponentLogFile below is given the
    // whole text.
    setBody(state, nonNull(getCompLogFor2048Bits(log)), nonNull(key));
    record(CLogger::INFO, __LINE__, QStringLiteral("Component state to be set to %1").arg(state));
    record(CLogger::INFO, __LINE__, QStringLiteral("Component results set to %1").arg(key));
    if (CInstall::generateComponentLogFile(file, log) == 1)
        record(CLogger::WARN, __LINE__, QStringLiteral("Writing component log failed for component %1").arg(file));
    // The key is searched rather than compared whole, so text around UpdateRebootRequired does not
    // hide it. Once raised, the flag holds for the items that follow.
    if (!m_cumulativeReboot && key.contains(UpdateRebootRequired, Qt::CaseInsensitive))
        m_cumulativeReboot = true;
    // A result that names no success is a failure, whatever state the installer's code gave.
    if (failedMessage(key))
        m_cumulativeFailure = true;
    printUserMessage(QStringLiteral("Component (%1) deployment completed with (%2)").arg(file, key), true, true,
                     information, 7);
    // Only kEntryFailed takes the self-update flag back; with other codes it stays as it was set
    // before the deployment.
    if (installed == kEntryFailed && ownPackage) {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Setting isselfupdate flag to false as VOB component went into exception state"));
        ns.setBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    }
    return installed;
}

// Decodes the base64 text to JSON and passes a record of Type "File" to
// generateComponentConfigFile. Nothing is returned: a failure is logged and the caller goes on to
// deploy the component.
void CMOXQueuedUpdateExecutor::writeComponentConfiguration(const QString& encoded)
{
    QByteArray bytes = QByteArray::fromBase64(encoded.toLatin1());
    // Bytes from the first NUL onwards are cut off, so that padding after the text does not reach
    // the JSON parser.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QSharedPointer<CHIntent> object = CHIntent::toHIntentFromJson(QString::fromUtf8(bytes));
    if (!object) {
        record(CLogger::ERROR, __LINE__, QStringLiteral("Component configuration data can not be converted to JSON data"));
        return;
    }
    if (textOf(object, "Type").compare(QLatin1String("File"), Qt::CaseInsensitive) == 0) {
        if (!generateComponentConfigFile(object))
            record(CLogger::ERROR, __LINE__, QStringLiteral("Component Configuration file generation failed."));
    } else {
        record(CLogger::ERROR, __LINE__, QStringLiteral("Only file variable type is supported for component configuration"));
    }
}

// Compares three dot-separated fields as numbers from the left, and the first difference decides.
// Against 2019.03.00, "2019.4" is newer because 4 > 3 in the second field, and "2018.12.00" is
// older by the first. A fourth field is ignored.
bool CMOXQueuedUpdateExecutor::checkForUpgrade(QString available, QString installed, QString packagePath)
{
    const QStringList a = available.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = installed.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // value(i) gives an empty string past the end of the list, and a field that is no number
        // counts as 0. "2019.3" therefore equals "2019.03.00".
        int x = a.value(i).toInt(&ok, 10);
        if (!ok)
            x = 0;
        int y = b.value(i).toInt(&ok, 10);
        if (!ok)
            y = 0;
        if (x != y)
            return x > y;
    }
    // Reached only when the three fields are equal; a requested rewrite then lets the same version
    // be installed again. The request has to be read before it is reset.
    const bool rewrite = CGlobal::isVOBRewriteRequested(packagePath);
    CGlobal::resetVOBRewriteFlag();
    return rewrite;
}

// Keeps the end of the log, at most 2048 bytes of UTF-8, rather than its beginning. The limit is
// in bytes, so text outside ASCII yields fewer characters.
QString CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(QString log)
{
    QByteArray bytes = log.toUtf8();
    if (bytes.size() > 2048)
        bytes = bytes.right(2048);
    // Start at a character, not inside one.
    int start = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 turns into 0x80. If the
    // cut falls just after the first byte of a three-byte character, two bytes are skipped and
    // 2046 remain.
    while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
        ++start;
    bytes = bytes.mid(start);
    // Searched after the tail is taken, so only a NUL within those last bytes shortens the result.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return nonNull(QString::fromUtf8(bytes));
}

// Changes the list in place by the adapter's TPM state: 0 is handled as enabled and 1 as disabled,
// while another value leaves the list alone.
void CMOXQueuedUpdateExecutor::addRemoveTpmBypassFlagIfNeeded(QString componentId, QStringList& parameters)
{
    const QString bypass = QStringLiteral("/tpmbypass");
    const int tpm = m_adapter.tpmCheck();
    if (tpm == 0) {
        // A parameter already present in upper or lower case is enough; a second one is not added.
        if (parameters.contains(bypass, Qt::CaseInsensitive))
            return;
        const QString id = componentId.toUpper();
        // With the TPM on, a component whose identifier is not in the table keeps its parameters
        // unchanged.
        for (const char* known : kTpmBypassComponents) {
            if (id.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) {
                record(CLogger::INFO, __LINE__,
                       QStringLiteral("TPM is enabled but Execution parameter list does not contain /tpmbypass, add "
                                      "/tpmbypass in the list."));
                parameters.append(bypass);
                return;
            }
        }
    } else if (tpm == 1) {
        if (parameters.contains(bypass, Qt::CaseInsensitive)) {
            record(CLogger::INFO, __LINE__,
                   QStringLiteral("TPM is disabled but Execution parameter list contains /tpmbypass, remove tpmbypass "
                                  "from the list."));
            parameters.removeOne(bypass);
        }
    } else {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Unable to retrieve tpm state, allow component installation with execution parameter "
                              "list."));
    }
}

// CONFIGURE: the script's source, its chunks from the blob store, the join, the signature and the exit codes.
#include "CConfigureCommandExecutor.h"

#include "CBlobCommand.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

// The built-in resources live in a static library: nothing pulls them in
// unless a user asks (outside any namespace, as the macro needs).
static void initConfigureResources()
{
    // The argument has to match the base name of the .qrc file, otherwise the program does not
    // link.
    Q_INIT_RESOURCE(vob);
}

namespace {
// The built-in keys a configure script must be signed with.
const char* const kTrustedKeys = ":/configurekeys.gpg";

// The digits after the key's stem, without leading zeros ("" for none).
QString suffixDigits(const QString& key, int stemLength)
{
    // With a stem of 5 characters, "abcde007" gives "7", while "abcde" and "abcde000" both give
    // "". Such equal suffixes keep their listing order, because the sort in gatherChunkKeys() is
    // stable.
    QString digits = key.mid(stemLength);
    int zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    return digits.mid(zeros);
}
} // namespace

QString CConfigureCommandExecutor::joinedName(const QString& type)
{
    if (same(type, "BIOS"))
        return BIOS_ACTUATOR_ZIP;
    if (same(type, "STORAGE"))
        return LOCALSTORAGE_ACTUATOR_ZIP;
    // The empty name is how another type is refused: scriptSource() never accepts an empty script
    // name and aggregateZipFiles() stops on it.
    return QString();
}

QString CConfigureCommandExecutor::scriptFolder()
{
    // The trailing slash matters, because callers append file names to this path directly.
    return CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME) + QStringLiteral("/configure/");
}

bool CConfigureCommandExecutor::scriptSource(const QString& programName, const QString& type, QString& nameSpace,
                                             QString& scriptName, int& parts)
{
    static const QRegularExpression plainNamespace(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    // Empty pieces are not counted: "/a/b/NAME" gives a, b and NAME, so parts is 3, the namespace
    // is "b" and the script is NAME. The three outputs are filled even when the result is false.
    const QStringList names = programName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts = names.size();
    nameSpace.clear();
    scriptName = names.isEmpty() ? QString() : names.last();
    if (parts >= 2)
        nameSpace = names.at(parts - 2);
    // The name becomes a file name and the namespace a blob command's word:
    // only the script the type calls for, from a namespace of plain letters.
    const bool nameOk = !scriptName.isEmpty() && scriptName == joinedName(type);
    // With a single part there is no namespace to check. The script name has to equal
    // joinedName(type) exactly, with its case, although the type itself is compared without case.
    const bool namespaceOk = parts < 2 || plainNamespace.match(nameSpace).hasMatch();
    if (!nameOk || !namespaceOk) {
        logError(__FILE__, __LINE__, QStringLiteral("The configure script %1 is not one VOB runs").arg(programName));
        return false;
    }
    return true;
}

QStringList CConfigureCommandExecutor::gatherChunkKeys(const QByteArray& listing, const QString& type)
{
    const bool storage = same(type, "STORAGE");
    if (!storage && !same(type, "BIOS"))
        return {};
    const QRegularExpression pattern(storage ? REGEX_STORAGE : REGEX_BIOS);
    // The suffix is taken by position, so the pattern's first group must capture a key that begins
    // with the joined name.
    const int stemLength = (storage ? LOCALSTORAGE_ACTUATOR_ZIP : BIOS_ACTUATOR_ZIP).size();
    QStringList keys;
    // Latin-1 maps each byte to one character, so no byte of the reply can fail to decode.
    QRegularExpressionMatchIterator it = pattern.globalMatch(QString::fromLatin1(listing));
    while (it.hasNext())
        keys.append(it.next().captured(1));
    // Chunks join in the order of their number, not of their text.
    std::stable_sort(keys.begin(), keys.end(), [stemLength](const QString& a, const QString& b) {
        const QString x = suffixDigits(a, stemLength);
        const QString y = suffixDigits(b, stemLength);
        // Without leading zeros, a shorter run of digits is the smaller number, and equal lengths
        // compare correctly as text. So "9" comes before "10" and "002" before "10", and a long
        // suffix cannot overflow because nothing is converted to an integer.
        if (x.size() != y.size())
            return x.size() < y.size();
        return x < y;
    });
    return keys;
}

QString CConfigureCommandExecutor::copyBinFileFromBlobToPath(QString key, QString folder)
{
    // The appliance lists the chunks in its own namespace but leaves their
    // bytes in "tmp".
    static const QString chunkNamespace = QStringLiteral("tmp");
    QString command;
    QByteArray reply;
    // The steps run in this order and stop at the first that fails. The file is looked for last
    // because it is what the join needs, whatever the command reported. The folder was emptied at
    // the start of the entry, so a chunk found here is not left from an earlier one.
    if (key.isEmpty() || !CBlobCommand::readCommand(key, chunkNamespace, folder + key, command) ||
        CNamespaceAccess::current().runBlobCommand(m_adapter, command, reply) != 0 ||
        !QFile::exists(folder + key)) {
        logError(__FILE__, __LINE__, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    return folder + key;
}

int CConfigureCommandExecutor::aggregateZipFiles(QString type, QString folder, QStringList chunkPaths)
{
    const QString joined = joinedName(type);
    // Reached with no chunks when the listing had no matching key or was never made.
    if (chunkPaths.isEmpty() || joined.isEmpty()) {
        logError(__FILE__, __LINE__, QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return 1;
    }
    if (chunkPaths.size() == 1)
        logInfo(__FILE__, __LINE__, QStringLiteral("Aggregation of files not needed. Only a single file present"));
    // Joined beside the target first: a chunk may carry the joined name itself.
    const QString target = folder + joined;
    QFile out(target + QStringLiteral(".joining"));
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const QString& path : chunkPaths) {
        if (!ok)
            break;
        QFile chunk(path);
        ok = !path.isEmpty() && chunk.open(QIODevice::ReadOnly);
        while (ok && !chunk.atEnd()) {
            // Reading in blocks of 1,048,576 bytes avoids holding a whole chunk in memory. An
            // empty block before the end of the file is a read error, and a short write fails the
            // join as well.
            const QByteArray block = chunk.read(1 << 20);
            ok = !block.isEmpty() && out.write(block) == block.size();
        }
    }
    // Flushing brings out write errors still hidden in the buffer. flush() stands first so that it
    // runs even when ok is already false, and it cannot turn a failure back into success.
    if (out.isOpen())
        ok = out.flush() && ok;
    out.close();
    if (ok) {
        // QFile::rename() does not overwrite, so the old target has to go first. It may be a chunk
        // with the joined name, whose bytes are already in the .joining file.
        QFile::remove(target);
        ok = out.rename(target);
    }
    if (!ok) {
        // Removes the partial .joining file.
        out.remove();
        // The cat command exists only as log text; the join itself is the loop above.
        logError(__FILE__, __LINE__,
              QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure operation will fail")
                  .arg(joined, QStringLiteral("cat ") + chunkPaths.join(QLatin1Char(' '))));
        return 1;
    }
    if (chunkPaths.size() > 1)
        logInfo(__FILE__, __LINE__, QStringLiteral("Aggregation of files done. File created in staging directory"));
    return 0;
}

int CConfigureCommandExecutor::validateSignature(QString folder, QString name)
{
    const QString script = folder + name;
    if (!QFile::exists(script)) {
        logError(__FILE__, __LINE__,
              QStringLiteral("The location does not have any public key files or unable to read the location"));
        return 1;
    }
    // gpgv trusts only the keyring it is given, in a home of its own: keys
    // that travel with the signatures are never taken in.
    QTemporaryDir home(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("gpgv-XXXXXX")));
    // The directory and this keyring are deleted when home goes out of scope, so gpgv has to
    // finish within this method.
    const QString keyring = home.path() + QStringLiteral("/trustedkeys.gpg");
    // Must come before the key file is opened, since its ":/" path resolves only once the resource
    // is registered.
    initConfigureResources();
    QFile builtIn(QString::fromUtf8(kTrustedKeys));
    const QByteArray keys = builtIn.open(QIODevice::ReadOnly) ? builtIn.readAll() : QByteArray();
    QFile written(keyring);
    // An empty key file or a short write counts as not ready, so gpgv is never started with a
    // missing or cut keyring.
    const bool ready = home.isValid() && !keys.isEmpty() && written.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       written.write(keys) == keys.size() && written.flush();
    written.close();
    if (!ready) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("The built-in keys (%1 bytes) could not be written to %2")
                     .arg(keys.size())
                     .arg(home.isValid() ? keyring : home.errorString()));
        logError(__FILE__, __LINE__,
                 QStringLiteral("Unable to import any public key files or unable to read the location"));
        return 1;
    }
    // The detached signature comes first and the file it signs second. The signature is read from
    // the folder that CONFIGURE with STAGE fills, so it has to be there before this run. The time
    // option keeps a wrong clock on the machine from failing the check by itself.
    const QStringList arguments{QStringLiteral("--homedir"),
                                home.path(),
                                QStringLiteral("--keyring"),
                                keyring,
                                QStringLiteral("--ignore-time-conflict"),
                                kSignatureFolder + name + QStringLiteral(".sig"),
                                script};
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    // Both are needed: gpgv has to have run and to have exited with 0. Otherwise the result is 1
    // and what gpgv wrote to its error output goes to the log.
    if (CGlobal::runProcess(home.path(), QStringLiteral("gpgv"), arguments, output, errors, exitCode, -1) &&
        exitCode == 0) {
        logInfo(__FILE__, __LINE__,
             QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the device.")
                 .arg(name));
        return 0;
    }
    logError(__FILE__, __LINE__, QStringLiteral("The GPG verification of the file %1 failed").arg(name));
    if (!errors.isEmpty())
        logInfo(__FILE__, __LINE__, QString::fromUtf8(errors));
    return 1;
}

QString CConfigureCommandExecutor::mapExitCodeForConfigure(int exitCode, QString type)
{
    static const QHash<int, QString> bios{{1, QStringLiteral("BiosSettingFailLoadSettingsBlob")},
                                          {2, QStringLiteral("BiosSettingFailLoadCurrentSettings")},
                                          {3, QStringLiteral("BiosSettingFailApplySettings")},
                                          {4, QStringLiteral("BiosSettingFailValidateSettings")},
                                          {101, QStringLiteral("BiosSettingInternalError")},
                                          {201, QStringLiteral("BiosWriteResultToBlobFailed")}};
    static const QHash<int, QString> storage{
        {1, QStringLiteral("LssStorageSettingFailLoadSettingsBlob")},
        {2, QStringLiteral("LssFailEstablishInitialState")},
        {3, QStringLiteral("LssFailEstablishReadControllerNode")},
        {4, QStringLiteral("LssMismatchConfigurationsNotSupportedEncryption")},
        {5, QStringLiteral("LssReinitializeControllerFailed")},
        {6, QStringLiteral("LssInternalError")},
        {7, QStringLiteral("LssMultipleLogicalDrives")},
        {8, QStringLiteral("LssMismatchGuid")},
        {9, QStringLiteral("LssMismatchConfigurationsNotSupported")},
        {10, QStringLiteral("LssLogicalDriveAddFailed")},
        {11, QStringLiteral("LssSetPriorityNoneFailed")},
        {13, QStringLiteral("LssInternalErrorDuringExecution")},
        {14, QStringLiteral("LssWriteResultToBlobFailed")},
        {15, QStringLiteral("LssMismatchConfigurationsNotSupportedAcuDrivetype")},
        {111, QStringLiteral("LssSetPriorityPrimaryFailed")},
        {170, QStringLiteral("LssNoLogicalDriveResent")},
        {171, QStringLiteral("LssB140IMismatchGuid")},
        {173, QStringLiteral("LssUnableDeleteLogicalDrive")}};
    // The same code means different things by type: 4 is BiosSettingFailValidateSettings for BIOS
    // but LssMismatchConfigurationsNotSupportedEncryption for STORAGE.
    const QHash<int, QString>& table = same(type, "BIOS") ? bios : storage;
    // A code missing from the table, such as 12 for STORAGE, gets the same ID that
    // closeEntriesLeftRunning() stores. The STORAGE success code 16 is handled by the caller and
    // does not come here.
    return table.value(exitCode, QStringLiteral("IncorrectExitCodeForConfigure"));
}

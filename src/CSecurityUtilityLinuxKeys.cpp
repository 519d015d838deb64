// Verifier: public keys into rpm's key ring, built-in and operator-supplied, and the key bookkeeping file.
#include "CSecurityUtilityLinux.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

// Brings public keys into rpm's key ring and keeps a file of the key packages accepted as signers.
// importKnownComponentKeys() adds the built-in keys rpm does not list yet. importPublicKeys()
// takes an operator's loose key files and archives, drops those already recorded, imports the rest
// one by one and records what the ring then holds. readGPGKeyFile() supplies those records, both
// to this import and to the signer check of staged packages. Unpacked archives and copies of
// built-in keys live in private folders that are removed before the call returns.
#define KEY_LOG(type, message) CGlobal::log(CLogger::type, __FILE__, __LINE__, (message))

namespace {

const int kStartLimitMs = 30000;
const QString kListingFile = QStringLiteral("outfile.txt");
const QString kQueryFile = QStringLiteral("outfile_rpm_check_grep_signature.txt");

// Reader and writer both take the path from here. Nothing is put between the two parts, so the
// constants themselves must supply the separator.
QString keyFilePath()
{
    return VOB_INSTALL_PATH + GPG_KEY_FILE;
}

// Compares names without their folders, so keys unpacked into different private folders sort
// together with the loose ones.
bool byNameIgnoringCase(const QString& left, const QString& right)
{
    return QFileInfo(left).fileName().compare(QFileInfo(right).fileName(), Qt::CaseInsensitive) < 0;
}

} // namespace

RetCode CSecurityUtilityLinux::importKnownComponentKeys()
{
    KEY_LOG(DEBUG, QStringLiteral("Import the known keys"));
    const QStringList queryArguments = {Q, GPG_GPGKEY};
    const QString query = commandText(RPM_COMMAND, queryArguments);
    KEY_LOG(DEBUG, QStringLiteral("command : [%1]").arg(query));
    ChildRun listed;
    if (!runRpmLimited(QString(), queryArguments, listed))
        return 1;
    // The text decides, not the exit code: when it matches none of the patterns, the whole
    // built-in set counts as missing.
    const QString installed = QString::fromUtf8(listed.output).simplified();
    KEY_LOG(DEBUG, QStringLiteral("command : [%1] output : [%2]").arg(query, installed));

    QStringList missing;
    for (const KnownKey& key : knownKeys()) {
        // If the patterns of the first and third of three keys match, missing holds just the
        // second key's file name.
        if (!QRegularExpression(key.pattern).match(installed).hasMatch())
            missing.append(key.fileName);
    }
    if (missing.isEmpty()) {
        KEY_LOG(INFO, QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    KEY_LOG(INFO, QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                      .arg(missing.join(QStringLiteral(", "))));

    // A fresh folder per call: nothing another user placed in the shared temporary
    // folder can stand in for a key or be written through.
    const QString folder = makePrivateFolder(CGlobal::g_tmpDir.absolutePath());
    QStringList copied;
    for (const QString& name : missing) {
        const QString source = QStringLiteral(":/") + name;
        // Without a private folder this path serves the error message alone; the test below then
        // keeps anything from being written to the shared temporary folder.
        const QString target = folder.isEmpty() ? CGlobal::g_tmpDir.absolutePath() + QLatin1Char('/') + name
                                                : folder + QLatin1Char('/') + name;
        const QByteArray content = builtInResource(name);
        // An empty resource counts as a failed copy, as does a target that already exists.
        if (!folder.isEmpty() && !content.isEmpty() && writeNewFile(target, content)) {
            copied.append(target);
            KEY_LOG(DEBUG, QStringLiteral("Copied source file [%1] to destnation [%2]").arg(source, target));
        } else {
            KEY_LOG(ERROR, QStringLiteral("Unable to copy source file [%1] to destnation [%2]").arg(source, target));
        }
    }
    RetCode result = 1;
    // All or nothing: with three keys missing and two copied, rpm is not run and the result stays
    // 1.
    if (copied.size() == missing.size()) {
        const QStringList importArguments = QStringList(IMPORT_OPTION) + copied;
        const QString command = commandText(RPM_COMMAND, importArguments);
        KEY_LOG(DEBUG, QStringLiteral("command : [%1]").arg(command));
        ChildRun imported;
        if (runRpmLimited(folder, importArguments, imported) && imported.exitCode == 0) {
            // The ring is the only thing changed here; the bookkeeping file gets its built-in
            // records from readGPGKeyFile().
            result = 0;
        } else if (imported.end == ChildRun::Finished) {
            // A start failure or timeout was already logged by runRpmLimited(), so this covers
            // just a finished run with a nonzero exit code.
            KEY_LOG(ERROR, QStringLiteral("command : [%1] failed with output : [%2]")
                               .arg(command, QString::fromUtf8(imported.output).simplified()));
        }
    }
    // Has to come after the import, because rpm reads the key files from this folder.
    if (!folder.isEmpty())
        CGlobal::removeFolder(folder);
    return result;
}

// If the file cannot be opened, the list is empty and no built-in record is added; checkSigner()
// then rejects the package.
QStringList CSecurityUtilityLinux::readGPGKeyFile()
{
    QFile file(keyFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        KEY_LOG(INFO, QStringLiteral("Reading Contents from GPG file:%1 failed").arg(GPG_KEY_FILE));
        return QStringList();
    }
    // Each record ends in a semicolon, so "k1;k2;" gives k1 and k2 and the empty part after the
    // last one is dropped.
    QStringList records = QString::fromLatin1(file.readAll()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    file.close();
    for (const KnownKey& key : knownKeys()) {
        if (!records.contains(key.packageName)) {
            // Added to the returned list whatever the append to the file does, so this caller sees
            // the built-in record either way.
            records.append(key.packageName);
            writeToGPGKeyFile(key.packageName);
        }
    }
    return records;
}

bool CSecurityUtilityLinux::writeToGPGKeyFile(QString record)
{
    // The list of trusted signers: never written through a link, never open to others.
    const int fd = ::open(QFile::encodeName(keyFilePath()).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The encoding and the closing semicolon must match what readGPGKeyFile() expects; a record
    // containing a semicolon would be read back as two.
    const QByteArray bytes = record.toLatin1() + ';';
    const ssize_t wrote = ::write(fd, bytes.constData(), size_t(bytes.size()));
    Q_UNUSED(wrote);
    ::close(fd);
    return true;
}

RetCode CSecurityUtilityLinux::importPublicKeys(QString directory, bool fromCommand)
{
    Q_UNUSED(fromCommand);
    // Programs get the folder as their working folder; the process's own stays put.
    return performImportKeysOperation(directory);
}

// Paths of unpacked keys point into the folders added to unpackFolders, so the caller must not
// remove those until it has finished with the keys.
QStringList CSecurityUtilityLinux::collectKeyFiles(const QString& directory, QStringList& unpackFolders)
{
    const QDir folder(directory);
    const QStringList archives =
        folder.entryList({QStringLiteral("*.gz"), QStringLiteral("*.GZ")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    QStringList keys;
    if (archives.isEmpty())
        KEY_LOG(INFO, QStringLiteral("No collection of public keys found. Trying to update all individual keys available in the location."));
    for (const QString& archive : archives) {
        // Each archive into a fresh private folder, owned by root whatever the archive
        // says; only plain top-level key files are taken out of it.
        const QString unpack = makePrivateFolder(CGlobal::g_engineTmpDir.absolutePath());
        if (unpack.isEmpty()) {
            KEY_LOG(ERROR, QStringLiteral("Failed to open the TAR file to access the public keys. Verification of components might fail."));
            continue;
        }
        // Noted before tar runs, so the folder is removed later even when unpacking fails.
        unpackFolders.append(unpack);
        const ChildRun run =
            runChild(unpack, TAR_COMMAND,
                     {TAR_OPTIONS, folder.absoluteFilePath(archive), TOUCH_OPTIONS, QStringLiteral("--no-same-owner"),
                      QStringLiteral("--no-same-permissions")},
                     false, kStartLimitMs, -1);
        // Each archive's listing takes the place of the one before, so the last archive's listing
        // remains.
        placeWorkFile(directory, kListingFile, run.output);
        // The outcome is logged, not acted on: key files that tar did unpack before failing are
        // still collected below.
        if (run.end == ChildRun::Finished && run.exitCode == 0)
            KEY_LOG(INFO, QStringLiteral("Successfully unzipped the %1 file").arg(archive));
        else
            KEY_LOG(ERROR, QStringLiteral("Failed to open the TAR file to access the public keys. Verification of components might fail."));
        const QFileInfoList unpacked = QDir(unpack).entryInfoList(
            {QStringLiteral("*.pub"), QStringLiteral("*.PUB")}, QDir::Files | QDir::NoSymLinks);
        for (const QFileInfo& entry : unpacked)
            keys.append(entry.absoluteFilePath());
    }
    const QStringList loose =
        folder.entryList({QStringLiteral("*.pub"), QStringLiteral("*.PUB")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : loose)
        keys.append(folder.absoluteFilePath(name));
    // The sort is stable and archive keys were added first, so of two files with the same name the
    // unpacked one is imported before the loose one.
    std::stable_sort(keys.begin(), keys.end(), byNameIgnoringCase);
    return keys;
}

RetCode CSecurityUtilityLinux::performImportKeysOperation(QString directory)
{
    QStringList unpackFolders;
    QStringList keys = collectKeyFiles(directory, unpackFolders);
    // Every return below goes through this, which removes the unpack folders on success and
    // failure alike.
    auto finish = [&unpackFolders](RetCode result) {
        for (const QString& unpack : unpackFolders)
            CGlobal::removeFolder(unpack);
        return result;
    };
    if (keys.isEmpty()) {
        KEY_LOG(WARN, QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return finish(1);
    }

    // The package query of a key file: the installed packages whose names hold
    // the file's name without ".pub", lower-cased, as one blank-joined text;
    // false when rpm cannot run or no package matches.
    auto query = [this, &directory](const QString& name, QString& text) {
        // ABCD1234.pub gives abcd1234, which matches an installed gpg-pubkey-abcd1234 package. The
        // match therefore rests on the file being named after its key id.
        const QString search = QString(name).remove(QStringLiteral(".pub")).toLower();
        QString lines;
        const bool found = queryInstalledContaining(search, directory, lines);
        // Written before the result is tested, so a search without a match leaves an empty file
        // rather than the previous answer.
        placeWorkFile(directory, kQueryFile, lines.toUtf8());
        if (!found) {
            KEY_LOG(ERROR, QStringLiteral("The command [%1] did not run correctly.")
                               .arg(commandText(RPM_COMMAND, {QA_GREP, search})));
            return false;
        }
        text = QString(lines).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
        return true;
    };

    const QStringList records = readGPGKeyFile();
    if (!records.isEmpty()) {
        QStringList remaining;
        for (const QString& key : keys) {
            const QString name = QFileInfo(key).fileName();
            QString text;
            // Dropped only if the ring holds the key and a record equals the matching text. A key
            // in the ring without a record stays in the list, so it is imported again and
            // recorded.
            if (query(name, text) && !text.isEmpty() && records.contains(text)) {
                KEY_LOG(INFO, QStringLiteral("Removed the key=[%1] from the list").arg(name));
                continue;
            }
            remaining.append(key);
        }
        keys = remaining;
    }
    if (keys.isEmpty()) {
        KEY_LOG(WARN, QStringLiteral("Found no new keys to import from the input set of public keys"));
        // Having nothing new to import counts as success, unlike the folder without key files
        // above, which returns 1.
        return finish(0);
    }

    RetCode result = 1;
    for (const QString& key : keys) {
        const QString name = QFileInfo(key).fileName();
        // One run per key, so a file rpm refuses does not hold back the others.
        const ChildRun run = runChild(directory, RPM_COMMAND, {IMPORT_OPTION, key}, false, kStartLimitMs, -1);
        if (run.end != ChildRun::Finished || run.exitCode != 0) {
            KEY_LOG(WARN, QStringLiteral("Failed to import the public key=[%1]. Verification of components might have a problem.")
                              .arg(name));
            continue;
        }
        KEY_LOG(INFO, QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM verification using updated public keys.")
                          .arg(name));
        // One imported key is enough: with three keys and two refusals the result is still 0, and
        // the refusals appear as warnings.
        result = 0;
        // The record is what the ring holds under the file's name, a key that
        // was there before the import included.
        QString record;
        // The import still counts when no record can be made, but checkSigner() does not accept
        // the key until the file holds one.
        if (!query(name, record) || record.isEmpty())
            continue;
        if (writeToGPGKeyFile(record))
            KEY_LOG(INFO, QStringLiteral("Successfully written key=[%1] into GPG key file").arg(record));
        else
            KEY_LOG(WARN, QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(record));
    }
    return finish(result);
}

// Verifier: staged components by the built-in list and by package signature and signer.
#include "CSecurityUtilityLinux.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>

// Decides whether the firmware programs and packages in a staging folder pass, by a built-in
// checksum list and by rpm signature and signer. verifyComponents() handles a whole folder: it
// stores the folder in m_stagingDirectory and places the list there, which the two helpers it
// calls depend on, then checks executables before packages. Packages whose signature or signer is
// not confirmed fall back to the checksum list. verifyComponent() handles one package without that
// fallback: it needs a good signature and then a signer among the built-in keys.
#define COMP_LOG(type, message) CGlobal::log(CLogger::type, __FILE__, __LINE__, (message))

namespace {

// Serves both as the name of the built-in resource and as the file name sha512sum reads in the
// staging folder, so the two must stay equal.
const QString kUnsignedList = QStringLiteral("wynUnsignedComponents.sha512");
// Names of the work files of earlier versions; a check leaves none behind.
const QStringList kWorkFiles = {
    QStringLiteral("outfile.txt"),
    QStringLiteral("outfile_rpm_checksig.txt"),
    QStringLiteral("outfile_rpm_check_signer.txt"),
    QStringLiteral("outfile_rpm_check_grep_signature.txt"),
};
const int kStartLimitMs = 30000;
// Applied in runRpmLimited(); the other runs in this file pass -1 and wait for the child without a
// limit.
const int kFinishLimitMs = 300000;

// Returns bare file names, hidden ones included. Qt ignores case in these patterns unless
// QDir::CaseSensitive is given, so Fw.Scexe is found too, and a file that fits both patterns is
// listed once.
QStringList filesMatching(const QString& folder, const QStringList& patterns)
{
    return QDir(folder).entryList(patterns, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

void removeWorkFiles(const QString& folder)
{
    for (const QString& name : kWorkFiles)
        CGlobal::deleteFile(folder + QLatin1Char('/') + name);
}

} // namespace

RetCode CSecurityUtilityLinux::verifyComponents(QString stagingDirectory)
{
    const QStringList executables =
        filesMatching(stagingDirectory, {QStringLiteral("*.SCEXE"), QStringLiteral("*.scexe")});
    // Must be set before either helper runs, as both build their paths and working folder from it.
    m_stagingDirectory = stagingDirectory;
    // Packages confirmed by signature and signer do not need the list, so a failed copy is logged
    // and the check goes on.
    if (!placeResource(kUnsignedList, stagingDirectory))
        COMP_LOG(ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. Verification will fail.")
                            .arg(kUnsignedList, stagingDirectory));
    RetCode result = 0;
    // Without executables the checksum run is skipped and packages are checked at once. If an
    // executable fails, the packages are not looked at and no keys are imported.
    if (!executables.isEmpty() && verifyUnsignedComponents(executables) != 0) {
        COMP_LOG(ERROR, QStringLiteral("SHA512SUM verification of SCEXEs has failed."));
        result = 1;
    } else {
        COMP_LOG(INFO, QStringLiteral("SHA512SUM verification of SCEXEs has succeeded. Proceeding to RPM verification."));
        if (verifySignedRPMComponents() != 0) {
            COMP_LOG(ERROR, QStringLiteral("Checksig verification of RPMs has failed."));
            result = 1;
        } else {
            COMP_LOG(INFO, QStringLiteral("Checksig verification of RPMs has succeeded."));
        }
    }
    removeWorkFiles(stagingDirectory);
    return result;
}

RetCode CSecurityUtilityLinux::verifyUnsignedComponents(QStringList fileNames)
{
    // The list names far more files than are staged: the exit status says nothing.
    const ChildRun run = runChild(m_stagingDirectory, QStringLiteral("sha512sum"),
                                  {QStringLiteral("-c"), kUnsignedList}, false, kStartLimitMs, -1);
    // Starts as failed and turns to 0 in one place, when no name is left pending.
    RetCode result = 1;
    if (run.end != ChildRun::Finished) {
        COMP_LOG(ERROR, QStringLiteral("RPM verification failed to run. Staging will not proceed."));
    } else {
        const ChecksumReport report = parseChecksumOutput(run.output);
        QStringList pending;
        for (const QString& name : fileNames) {
            // Names are compared exactly. With a.scexe and b.scexe staged and the output "a.scexe:
            // OK" and "b.scexe: FAILED", both are seen but b.scexe stays pending, so the result is
            // 1.
            if (!report.seen.contains(name)) {
                COMP_LOG(ERROR, QStringLiteral("The component [%1] was not found in the RPM checksig command output.").arg(name));
                pending.append(name);
            } else if (report.ok.contains(name)) {
                COMP_LOG(INFO, QStringLiteral("The verification of the component=[%1] succeeded. It has been removed from componentList.")
                                   .arg(name));
            } else {
                // Seen but not OK means the digest differed or the file could not be read; the
                // name appears in the summary message below.
                pending.append(name);
            }
        }
        if (pending.isEmpty()) {
            COMP_LOG(INFO, QStringLiteral("The verification of the entire component list has succeeded."));
            result = 0;
        } else {
            COMP_LOG(ERROR, QStringLiteral("The verification failed. The components not verified are=[%1].")
                                .arg(pending.join(QStringLiteral("##"))));
        }
    }
    CGlobal::deleteFile(m_stagingDirectory + QStringLiteral("/outfile.txt"));
    return result;
}

RetCode CSecurityUtilityLinux::verifySignedRPMComponents()
{
    // Starts with every package found; a name comes off once both its signature and its signer are
    // confirmed.
    QStringList pending = filesMatching(m_stagingDirectory, {QStringLiteral("*.RPM"), QStringLiteral("*.rpm")});
    const QString keysFolder = m_stagingDirectory + QStringLiteral("/keys");
    if (QDir().mkpath(keysFolder) && QFileInfo(keysFolder).isDir())
        COMP_LOG(INFO, QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keysFolder));
    // A failed import does not end the check: a package whose signer is already in the ring, or
    // which the checksum list covers, can still pass.
    if (importKnownComponentKeys() != 0)
        COMP_LOG(ERROR, QStringLiteral("The import of the public keys has failed."));
    else
        COMP_LOG(INFO, QStringLiteral("The import of the public keys is successful."));
    // Tested after the import, so the built-in keys reach the ring even when no package is staged.
    if (pending.isEmpty())
        return 0;

    QStringList arguments(CHECKSIG);
    // The folder in front keeps a name that begins with a dash from being read as an option. The
    // results come back as bare file names, which is what pending holds.
    for (const QString& name : pending)
        arguments.append(m_stagingDirectory + QLatin1Char('/') + name);
    // One run covers the whole set, so its exit status cannot tell which package failed; the lines
    // reported good decide for each package.
    const ChildRun run = runChild(m_stagingDirectory, RPM_COMMAND, arguments, false, kStartLimitMs, -1);
    if (run.end != ChildRun::Finished) {
        COMP_LOG(ERROR, QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    } else {
        for (const QString& name : checksigGoodPackages(run.output)) {
            COMP_LOG(INFO, QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding to Signer verification.")
                               .arg(name));
            // With a, b and c pending, good lines for a and b, and a confirmed signer for a alone,
            // b and c remain for the checksum list.
            if (checkSigner(name) == 0)
                pending.removeAll(name);
            else
                COMP_LOG(WARN, QStringLiteral("Signer could not be verified for %1").arg(name));
        }
    }
    CGlobal::deleteFile(m_stagingDirectory + QStringLiteral("/outfile_rpm_checksig.txt"));
    if (pending.isEmpty())
        return 0;
    COMP_LOG(INFO, QStringLiteral("%1 components could not be verified through signature; verifying them using checksum")
                       .arg(pending.size()));
    // Returns 0 when each remaining package is reported OK by the list; a single one that is not
    // makes the whole folder fail.
    return verifyUnsignedComponents(pending);
}

// Finds out which installed key package signed the file and accepts it if the bookkeeping file
// records it. The chain runs from the signature lines to the key id, then to the installed
// packages whose names contain that id, then to the records. A break at any point leaves the
// result at 1.
RetCode CSecurityUtilityLinux::checkSigner(QString packageFileName)
{
    RetCode result = 1;
    // The bare name works because rpm runs in the staging folder; asArgument() guards a name that
    // would read as an option.
    const QStringList queryArguments = {QPI, asArgument(packageFileName)};
    const ChildRun query = runChild(m_stagingDirectory, RPM_COMMAND, queryArguments, false, kStartLimitMs, -1);
    // A run that did not finish gives an empty text and so takes the same branch as output without
    // signature lines.
    const QString signature = query.end == ChildRun::Finished ? signatureLines(query.output) : QString();
    if (signature.isEmpty()) {
        COMP_LOG(ERROR, QStringLiteral("The command=[%1] did not run properly. The signer verification for component [%2] might fail.")
                            .arg(commandText(RPM_COMMAND, queryArguments), packageFileName));
    } else if (!signature.contains(QLatin1String("key ID"), Qt::CaseInsensitive)) {
        // An unsigned package: not a signer failure worth a record.
    } else {
        const QString keyId = keyIdOfSignature(signature);
        QString installed;
        // An empty id has to be caught before the query, because every package name contains the
        // empty string.
        if (keyId.isEmpty()) {
            COMP_LOG(ERROR, QStringLiteral("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.")
                                .arg(packageFileName));
        } else if (!queryInstalledContaining(keyId, m_stagingDirectory, installed)) {
            COMP_LOG(ERROR, QStringLiteral("The command [%1] did not run correctly. The signer verification for component [%2] might fail.")
                                .arg(commandText(RPM_COMMAND, {QA}), packageFileName));
        } else {
            // Several matches become one text: packages p1 and p2 give "p1 p2", which passes only
            // if a record holds exactly that text.
            const QString signer = QString(installed).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
            // This read can also write, since readGPGKeyFile() appends built-in records the file
            // lacks.
            const QStringList known = signer.isEmpty() ? QStringList() : readGPGKeyFile();
            if (signer.isEmpty()) {
                COMP_LOG(ERROR, QStringLiteral("Unable to determine Signer Information for component [%1].").arg(packageFileName));
            } else if (known.isEmpty()) {
                COMP_LOG(ERROR, QStringLiteral("GPG key imported list was empty. Verification failed for [%1]").arg(packageFileName));
            } else if (known.contains(signer)) {
                COMP_LOG(INFO, QStringLiteral("Signer information for the component=[%1] verified.").arg(packageFileName));
                result = 0;
            } else {
                COMP_LOG(ERROR, QStringLiteral("Signer information for the component=[%1] not available in the list of verified ZAM public keys. Verification failed.")
                                    .arg(packageFileName));
            }
        }
    }
    CGlobal::deleteFile(m_stagingDirectory + QStringLiteral("/outfile_rpm_check_signer.txt"));
    CGlobal::deleteFile(m_stagingDirectory + QStringLiteral("/outfile_rpm_check_grep_signature.txt"));
    return result;
}

// Filters the full package listing here, with case respected. It returns false both when rpm did
// not finish and when no name matches, and lines is then left as the caller passed it.
bool CSecurityUtilityLinux::queryInstalledContaining(const QString& text, const QString& folder, QString& lines)
{
    const ChildRun run = runChild(folder, RPM_COMMAND, {QA}, false, kStartLimitMs, -1);
    if (run.end != ChildRun::Finished)
        return false;
    QStringList kept;
    for (const QByteArray& line : run.output.split('\n')) {
        const QString name = QString::fromUtf8(line);
        if (name.contains(text))
            kept.append(name);
    }
    if (kept.isEmpty())
        return false;
    // Each name ends in a newline, as in "p1\np2\n"; the callers turn newlines into blanks and
    // trim the last one.
    lines = kept.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return true;
}

bool CSecurityUtilityLinux::runRpmLimited(const QString& folder, const QStringList& arguments, ChildRun& run)
{
    const QString command = commandText(RPM_COMMAND, arguments);
    // Error output is merged into the normal output, so rpm's complaints reach the callers'
    // messages and tests.
    run = runChild(folder, RPM_COMMAND, arguments, true, kStartLimitMs, kFinishLimitMs);
    if (run.end == ChildRun::NotStarted)
        COMP_LOG(ERROR, QStringLiteral("Process start failed with command : %1").arg(command));
    else if (run.end == ChildRun::TimedOut)
        COMP_LOG(ERROR, QStringLiteral("RPM query [%1] timed out").arg(command));
    // True means the child ended by itself, whatever its exit code; callers judge success from
    // exitCode or from the text.
    return run.end == ChildRun::Finished;
}

bool CSecurityUtilityLinux::runLimitedRpm(const QString& option, const QString& packagePath, QString& simplifiedOutput)
{
    const QStringList arguments = {option, packagePath};
    COMP_LOG(DEBUG, QStringLiteral("command : [%1]").arg(commandText(RPM_COMMAND, arguments)));
    ChildRun run;
    if (!runRpmLimited(QString(), arguments, run))
        return false;
    // Runs of blanks and line breaks shrink to one blank, so the text tests do not depend on rpm's
    // column layout.
    simplifiedOutput = QString::fromUtf8(run.output).simplified();
    return true;
}

// Does not use m_stagingDirectory, so it can be called on its own. It imports no keys, and rpm
// needs the signer's public key in its ring to report a good signature, so
// importKnownComponentKeys() belongs before it.
RetCode CSecurityUtilityLinux::verifyComponent(QString packagePath)
{
    QString output;
    if (!runLimitedRpm(CHECKSIG, packagePath, output))
        return 1;
    COMP_LOG(DEBUG, QStringLiteral("rpm query output : [%1]").arg(output));
    if (!checksigSignatureGood(output)) {
        COMP_LOG(ERROR, QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]").arg(packagePath, output));
        return 1;
    }
    // A good signature from a key someone put in the ring is not enough: it must be ours.
    return checkComponentForKnownKey(packagePath);
}

// Looks at who signed, not at whether the signature holds; verifyComponent() calls it after the
// signature test has passed.
RetCode CSecurityUtilityLinux::checkComponentForKnownKey(QString packagePath)
{
    COMP_LOG(DEBUG, QStringLiteral("Checking the component for known key"));
    QString output;
    if (!runLimitedRpm(QPI, packagePath, output))
        return 1;
    if (hasKnownSigner(output))
        return 0;
    COMP_LOG(ERROR, QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]").arg(packagePath, output));
    return 1;
}

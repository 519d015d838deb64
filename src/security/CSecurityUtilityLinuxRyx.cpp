// Verifier: the deployment manager's program files, by signed hash file or built-in release list.
#include "CSecurityUtilityLinux.h"

#include "CGlobal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// Checks that the deployment manager's program files in a staging folder match a known digest,
// answering 0 for a match and 1 otherwise. The files found in the folder choose one of three ways:
// a signed list with one digest per file, a signed digest over all the digest lines, or a list for
// a release named by a build file. The signed ways check the signature before any digest. The
// release way passes its folder on in m_stagingDirectory, which must be set before its later
// methods run. The way chosen is final: its failure leads to no other.
#define RYX_LOG(type, message) CGlobal::log(CLogger::type, __FILE__, __LINE__, (message))

namespace {

const QString kAggregateHash = QStringLiteral("ryx_aggr_linux64.hash");
const QString kAggregateSignature = QStringLiteral("ryx_aggr_linux64.compsig");
const QString kSingleHash = QStringLiteral("ryx_linux64.hash");
const QString kSingleSignature = QStringLiteral("ryx_linux64.compsig");
const QString kComputedHash = QStringLiteral("vob-ryx.hash");
const QString kNewKey = QStringLiteral("NEWMOX5.pem");
const QString kOldKey = QStringLiteral("MOX5.rsa");
const QString kOutputFile = QStringLiteral("outfile.txt");

// Order and spelling count here: digestLines() joins its lines in list order with each name as
// written, so moving or renaming an entry changes the digest that verifyRYXUsingHash() compares.
const QStringList kOlderFiles = {
    QStringLiteral("gatherlogs.sh"),          QStringLiteral("x64/yxoncfg"),
    QStringLiteral("x64/yxryx_bin_x64"),      QStringLiteral("x64/yxryx_service_x64"),
    QStringLiteral("x64/yxryx_drop_table_x64"), QStringLiteral("x64/libyxoncfg64.so"),
    QStringLiteral("x64/yxryx_migration_x64"),
};
// Serves both signed checks. The single hash depends on its order; the aggregate check looks up
// each name by itself, so there the order only decides which mismatch is reported first.
const QStringList kDebrandedFiles = {
    QStringLiteral("gatherlogs.sh"),        QStringLiteral("x64/yxoncfg"),
    QStringLiteral("x64/ryx_bin_x64"),      QStringLiteral("x64/ryx_service_x64"),
    QStringLiteral("x64/ryx_drop_table_x64"), QStringLiteral("x64/libyxoncfg64.so"),
    QStringLiteral("x64/ryx_migration_x64"),
};

QString inFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// What sha512sum prints for each readable file given as an argument.
QByteArray digestLines(const QString& folder, const QStringList& names)
{
    QByteArray lines;
    for (const QString& name : names) {
        QFile file(inFolder(folder, name));
        // A file that cannot be opened or read to its end adds no line and no error. The joined
        // text is then shorter, so it matches only a shipped hash that was also made without that
        // file.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha512);
        if (!hash.addData(&file))
            continue;
        // Two blanks after the digest and a line feed at the end follow sha512sum's layout. The
        // name is the relative one from the list, so the staging folder's location does not enter
        // the digest.
        lines += hash.result().toHex() + "  " + QFile::encodeName(name) + '\n';
    }
    return lines;
}

} // namespace

// The aggregate hash is looked for first, so it wins when both hash files are present.
RetCode CSecurityUtilityLinux::verifyYXRYXFiles(QString stagingDirectory)
{
    if (QFileInfo::exists(inFolder(stagingDirectory, kAggregateHash)))
        return verifyRYXUsingAggrHash(stagingDirectory);
    if (QFileInfo::exists(inFolder(stagingDirectory, kSingleHash)))
        return verifyRYXUsingHash(stagingDirectory);

    // performSHA512SUMValidation() receives only a release and takes the folder from here; the
    // signed ways get it as an argument.
    m_stagingDirectory = stagingDirectory;
    // The pattern ignores case and takes in hidden files. Sorting by name fixes which release is
    // tried first.
    const QStringList buildFiles = QDir(stagingDirectory)
                                       .entryList({QStringLiteral("*ryx*_b*.txt")}, QDir::Files | QDir::Hidden,
                                                  QDir::Name | QDir::IgnoreCase);
    const QStringList releases = determineYxryxVersion(buildFiles);
    if (releases.isEmpty()) {
        RYX_LOG(ERROR, QStringLiteral("The YXRYX version cannot be determined at stagingDirectory=[%1]. Staging will fail.")
                           .arg(stagingDirectory));
        return 1;
    }
    return checkYXRYXSignature(releases);
}

// Each listed file must match its own entry in the aggregate. The first failure ends the check,
// and 0 is reached only after the last name.
RetCode CSecurityUtilityLinux::verifyRYXUsingAggrHash(QString stagingDirectory)
{
    placeResource(kNewKey, stagingDirectory);
    // The aggregate's digests are the reference for every comparison below, so its signature has
    // to hold before the text is read.
    if (!CGlobal::verifyHashSignature(inFolder(stagingDirectory, kAggregateHash),
                                      inFolder(stagingDirectory, kAggregateSignature),
                                      inFolder(stagingDirectory, kNewKey), true))
        return 1;
    QString aggregate;
    if (!CGlobal::readFromFile(aggregate, inFolder(stagingDirectory, kAggregateHash))) {
        RYX_LOG(ERROR, QStringLiteral("Unable to read the file %1").arg(kAggregateHash));
        return 1;
    }
    for (const QString& name : kDebrandedFiles) {
        // An argument list: a blank or a quote in the folder's name is just a character.
        const ChildRun run =
            runChild(stagingDirectory, QStringLiteral("sha512sum"), {asArgument(inFolder(stagingDirectory, name))}, false, 30000, 30000);
        QByteArray output = run.output.trimmed();
        // sha512sum exits with a non-zero code when it cannot read the file, so a normal end, exit
        // code 0 and some output are all required.
        if (run.end != ChildRun::Finished || run.exitCode != 0 || output.isEmpty()) {
            RYX_LOG(ERROR, QStringLiteral("Unable to generate sha512sum hash for %1").arg(name));
            return 1;
        }
        // sha512sum marks a line whose name it had to escape with a leading "\".
        if (output.startsWith('\\'))
            output.remove(0, 1);
        // The digest ends at the first blank: "ab12  /stage/gatherlogs.sh" gives "ab12". Output
        // without a blank is taken whole.
        const QString computed = QString::fromLatin1(output.left(output.indexOf(' ') < 0 ? output.size()
                                                                                          : output.indexOf(' ')));
        const QString recorded = getChecksum(aggregate, name);
        // Two empty texts would compare as equal, so a missing entry or digest is refused before
        // the comparison. The case of the hex digits does not matter.
        if (computed.isEmpty() || recorded.isEmpty() || computed.compare(recorded, Qt::CaseInsensitive) != 0) {
            RYX_LOG(ERROR, QStringLiteral("Verification failed for %1").arg(name));
            RYX_LOG(INFO, QStringLiteral("Command output=%1").arg(computed));
            RYX_LOG(INFO, QStringLiteral("Checksum available in agg hash=%1").arg(recorded));
            return 1;
        }
        RYX_LOG(INFO, QStringLiteral("Verification of %1 has succeeded").arg(name));
    }
    return 0;
}

RetCode CSecurityUtilityLinux::verifyRYXUsingHash(QString stagingDirectory)
{
    QStringList releases;
    // This one answer picks the key, the file names and the last signature argument together. They
    // must stay in step, or one set of names would be held against the other set's hash.
    const bool debranded = CGlobal::readRYXVersion(stagingDirectory, releases) == 76;
    const QString key = debranded ? kNewKey : kOldKey;
    placeResource(key, stagingDirectory);
    if (!CGlobal::verifyHashSignature(inFolder(stagingDirectory, kSingleHash),
                                      inFolder(stagingDirectory, kSingleSignature), inFolder(stagingDirectory, key),
                                      debranded))
        return 1;

    const QByteArray lines = digestLines(stagingDirectory, debranded ? kDebrandedFiles : kOlderFiles);
    // A digest of the digest lines. The "-" is the name sha512sum prints for standard input, so
    // the text looks like the output of sha512sum fed through a pipe.
    const QByteArray computed = QCryptographicHash::hash(lines, QCryptographicHash::Sha512).toHex() + "  -\n";
    const QString computedPath = inFolder(stagingDirectory, kComputedHash);
    // An earlier run's file goes first, and a failure of either step ends the check, so what is
    // read back below is this run's digest.
    if (!CGlobal::deleteFile(computedPath) || !writeNewFile(computedPath, computed)) {
        RYX_LOG(ERROR, QStringLiteral("Unable to generate vob-ryx.hash"));
        return 1;
    }
    QFile ours(computedPath);
    if (!ours.open(QIODevice::ReadOnly)) {
        RYX_LOG(ERROR, QStringLiteral("Unable to read hash from %1").arg(kComputedHash));
        return 1;
    }
    QFile shipped(inFolder(stagingDirectory, kSingleHash));
    if (!shipped.open(QIODevice::ReadOnly)) {
        RYX_LOG(ERROR, QStringLiteral("Unable to read hash from %1").arg(kSingleHash));
        return 1;
    }
    // Trimming only evens out blanks and line ends around the text; the case of the digits and the
    // blanks before "-" must agree exactly.
    if (ours.readAll().trimmed() == shipped.readAll().trimmed()) {
        RYX_LOG(INFO, QStringLiteral("Verification of ryx hash has succeeded"));
        return 0;
    }
    RYX_LOG(ERROR, QStringLiteral("Hash strings of RYX files in WYN did not match with the hash strings carried by VOB"));
    return 1;
}

// The release is what follows "ryx" in the part before the first underscore: "yxryx180_b160.txt"
// gives "yxryx180", then "yx" and "180", so "180". The split respects case, so a name with "RYX"
// passes the folder filter but yields nothing here.
QStringList CSecurityUtilityLinux::determineYxryxVersion(QStringList buildFileNames)
{
    QStringList releases;
    for (const QString& name : buildFileNames) {
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("ryx"));
        // "ryx_b1.txt" splits into two empty pieces and adds an empty release, which
        // performSHA512SUMValidation() refuses.
        if (pieces.size() >= 2)
            releases.append(pieces.at(1));
    }
    return releases;
}

RetCode CSecurityUtilityLinux::checkYXRYXSignature(QStringList releases)
{
    // One matching release is enough; a failed one only moves the loop on to the next.
    for (const QString& release : releases) {
        if (performSHA512SUMValidation(release) == 0) {
            RYX_LOG(INFO, QStringLiteral("The verification of RYX Files for version=[%1] has succeeded.").arg(release));
            return 0;
        }
    }
    return 1;
}

RetCode CSecurityUtilityLinux::performSHA512SUMValidation(QString release)
{
    if (release.isEmpty()) {
        RYX_LOG(ERROR, QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString list = QStringLiteral("ryx") + release + QStringLiteral(".sha512");
    if (!placeResource(list, m_stagingDirectory))
        RYX_LOG(ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied").arg(list));
    // The command below names the list without a folder, so the list has to lie in the staging
    // folder itself.
    if (!QFileInfo::exists(inFolder(m_stagingDirectory, list))) {
        RYX_LOG(ERROR, QStringLiteral("The SHA512 file=[%1] could not be located in stagingDirectory=[%2]. verification will fail.")
                           .arg(list, m_stagingDirectory));
        return 1;
    }
    const QString outputFile = inFolder(m_stagingDirectory, kOutputFile);
    CGlobal::deleteFile(outputFile);
    // With -c, sha512sum reads the names in the list relative to its working folder, hence the
    // staging folder as the place to run. Exit code 0 means that every listed file was read and
    // matched.
    const ChildRun run = runChild(m_stagingDirectory, QStringLiteral("sha512sum"), {QStringLiteral("-c"), list}, false,
                                  30000, -1);
    // Starts as a failure, so only a child that finished with exit code 0 can turn it into a
    // success.
    RetCode result = 1;
    if (run.end == ChildRun::Finished && run.exitCode == 0) {
        RYX_LOG(INFO, QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running verified RYX.")
                          .arg(release));
        result = 0;
    } else if (run.end != ChildRun::Finished) {
        RYX_LOG(ERROR, QStringLiteral("Reading of the SHA512SUM command output failed. verification failed for RYX version =[%1].")
                           .arg(release));
    } else {
        RYX_LOG(ERROR, QStringLiteral("The SHA512 verification of version=[%1] has failed. RYX not verified.").arg(release));
        RYX_LOG(ERROR, QStringLiteral("The Output of the RYX verification command is [%1].")
                           .arg(QString::fromUtf8(run.output)));
    }
    CGlobal::deleteFile(outputFile);
    return result;
}

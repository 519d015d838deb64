#ifndef CSECURITYUTILITYLINUX_H
#define CSECURITYUTILITYLINUX_H

#include "CSecurityUtility.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The verifier on Linux: sha512sum, rpm, tar and the hash-file signature check.
// Programs run without a shell, with argument lists, in the folder they work on;
// the process's current folder is never changed.
class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    CSecurityUtilityLinux();
    ~CSecurityUtilityLinux() override;

    RetCode verifyComponents(QString stagingDirectory) override;
    RetCode verifyComponent(QString packagePath) override;
    RetCode verifyYXRYXFiles(QString stagingDirectory) override;
    RetCode importKnownComponentKeys() override;
    RetCode checkComponentForKnownKey(QString packagePath) override;

    // Import of the keys an operator supplies in a folder (loose "*.pub" files and
    // gzip tar archives of them); records every key package it adds. The flag is
    // the import-keys command's and changes nothing.
    RetCode importPublicKeys(QString directory, bool fromCommand);
    RetCode performImportKeysOperation(QString directory);
    // Records of the key bookkeeping file, seeded with the built-in keys' packages.
    QStringList readGPGKeyFile();
    // Appends one record; false when the file cannot be opened.
    bool writeToGPGKeyFile(QString record);

    // One built-in public key, in the fixed order of the built-in table.
    struct KnownKey {
        QString fileName;     // "<KEYID>.pub", also its resource name
        QString packageName;  // what rpm names the key once imported
        QString pattern;      // detection pattern in rpm's package listing
    };
    static const QList<KnownKey>& knownKeys();
    // The built-in resource of that name; empty when there is none.
    static QByteArray builtInResource(const QString& name);

    // ---- Readers of program output (outside input) ----
    // Result of "sha512sum -c" over a list: the names reported, and those reported OK
    // on a whole line of their own ("\"-led lines carry an escaped name).
    struct ChecksumReport {
        QSet<QString> seen;
        QSet<QString> ok;
    };
    static ChecksumReport parseChecksumOutput(const QByteArray& output);
    // The digest a hash text records for a file: the first line containing the
    // name (case ignored) up to its first blank.
    static QString getChecksum(const QString& text, const QString& fileName);
    // Package file names of the "rpm --checksig" lines that report good.
    static QStringList checksigGoodPackages(const QByteArray& output);
    // Whether one package's simplified "--checksig" output reports its signature good.
    static bool checksigSignatureGood(const QString& simplifiedOutput);
    // Signature lines of "rpm -qpi" output, and the key id carried by their last word.
    static QString signatureLines(const QByteArray& output);
    static QString keyIdOfSignature(const QString& signatureText);
    // Whether "-qpi" output names one of the built-in keys as the signer.
    static bool hasKnownSigner(const QString& simplifiedOutput);

    // ---- Time seam of the limited rpm runs ----
    // Milliseconds from an arbitrary origin; null restores the monotonic clock.
    typedef qint64 (*ClockFn)();
    static void setClock(ClockFn now);

    // How a child program ended.
    struct ChildRun {
        enum End { NotStarted, TimedOut, Finished };
        End end = NotStarted;
        int exitCode = -1;
        QByteArray output;
        QByteArray errors;
    };
    // Runs program (found along the children's search path) in folder; a finish limit
    // below 0 means none. A child given up at the limit is killed.
    static ChildRun runChild(const QString& folder, const QString& program, const QStringList& arguments,
                             bool mergeChannels, int startLimitMs, int finishLimitMs);

private:
    // Writes a new file; an entry already there (a link among them) fails it.
    static bool writeNewFile(const QString& path, const QByteArray& content);
    // Replaces any entry of that name in the folder by a copy of the built-in resource.
    static bool placeResource(const QString& name, const QString& folder);
    // A work file left for the operator in a folder others may write to: whatever
    // stands in its place (a planted link too) is removed, never written through.
    static void placeWorkFile(const QString& folder, const QString& name, const QByteArray& content);
    // A fresh folder only its owner may enter, below base; empty on failure.
    static QString makePrivateFolder(const QString& base);
    static QString commandText(const QString& program, const QStringList& arguments);

    RetCode verifyRYXUsingAggrHash(QString stagingDirectory);
    RetCode verifyRYXUsingHash(QString stagingDirectory);
    QStringList determineYxryxVersion(QStringList buildFileNames);
    RetCode checkYXRYXSignature(QStringList releases);
    RetCode performSHA512SUMValidation(QString release);

    RetCode verifyUnsignedComponents(QStringList fileNames);
    RetCode verifySignedRPMComponents();
    RetCode checkSigner(QString packageFileName);
    // rpm under the limits of the one-package checks and the key import (30 s to start,
    // 300 s to end); false after the logged failure when it did not finish.
    static bool runRpmLimited(const QString& folder, const QStringList& arguments, ChildRun& run);
    // "rpm" with one argument and the package, under the limits of the one-package checks;
    // the simplified output, or false after the logged failure.
    bool runLimitedRpm(const QString& option, const QString& packagePath, QString& simplifiedOutput);

    // Absolute paths of the folder's key files, its archives' among them (unpacked into
    // private folders that go to unpackFolders, for the caller to remove).
    QStringList collectKeyFiles(const QString& directory, QStringList& unpackFolders);
    // Lines of "rpm -qa" containing text, or false when rpm cannot run or none does.
    bool queryInstalledContaining(const QString& text, const QString& folder, QString& lines);
    // A file name as a program argument: one that would read as an option is led by "./".
    static QString asArgument(const QString& name);

    QString m_stagingDirectory;
};

#endif

#ifndef SECURITYFIXTURE_H
#define SECURITYFIXTURE_H

#include "CGlobal.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

// Fixture material of the verifier's tests: the trees and keys in testbed/, real
// sha512sum, rpm, gpg and openssl, all inside the private root.
namespace securitytest {

inline QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("VOB_SOURCE_DIR"));
}
inline QString testbed(const QString& path)
{
    return sourceDir() + QStringLiteral("/testbed/") + path;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

inline void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        writeFile(to + QLatin1Char('/') + QDir(from).relativeFilePath(path), readFile(path));
    }
}

// Runs a program to its end; its standard output (and error when merged).
inline QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
                      bool merge = false, const QString& folder = QString())
{
    QProcess process;
    if (merge)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// The seven digest lines as sha512sum prints them for names in folder.
inline QByteArray digestLines(const QString& folder, const QStringList& names, bool upperCase = false)
{
    QByteArray lines;
    for (const QString& name : names) {
        QByteArray hex = QCryptographicHash::hash(readFile(folder + QLatin1Char('/') + name),
                                                  QCryptographicHash::Sha512)
                             .toHex();
        if (upperCase)
            hex = hex.toUpper();
        lines += hex + "  " + name.toUtf8() + '\n';
    }
    return lines;
}

// A signature file over signed with a private key of testbed/keys: header with the
// Base64 signature, the image marker, the image; the signature covers marker, image
// and then the signed file.
inline void writeSignature(const QString& signedFile, const QString& signatureFile, const QString& keyName)
{
    const QByteArray image = QByteArray("YXIMAGE\0", 8) + "vob test image\n";
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"dgst", "-sha512", "-sign", testbed(QStringLiteral("keys/") + keyName)});
    ASSERT_TRUE(openssl.waitForStarted());
    openssl.write(image + readFile(signedFile));
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished(60000));
    const QByteArray signature = openssl.readAllStandardOutput();
    ASSERT_EQ(openssl.exitCode(), 0);
    ASSERT_FALSE(signature.isEmpty());
    const QByteArray header = "Hash File Signature\nSignature: " + signature.toBase64() +
                              "\nFingerprint Length: 20\nFingerprint: 0a1b\n";
    writeFile(signatureFile, header + image);
}

inline QStringList releaseFileNames(bool debranded)
{
    if (debranded)
        return {"gatherlogs.sh", "x64/yxoncfg", "x64/ryx_bin_x64", "x64/ryx_service_x64", "x64/ryx_drop_table_x64",
                "x64/libyxoncfg64.so", "x64/ryx_migration_x64"};
    return {"gatherlogs.sh", "x64/yxoncfg", "x64/yxryx_bin_x64", "x64/yxryx_service_x64", "x64/yxryx_drop_table_x64",
            "x64/libyxoncfg64.so", "x64/yxryx_migration_x64"};
}

// The verifier's fixed folders as start-up leaves them, fresh in every private root.
inline void prepareAgentFolders()
{
    CGlobal::g_tmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    CGlobal::g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    QDir().mkpath(QStringLiteral("/var/tmp/vob"));
    QDir().mkpath(QStringLiteral("/opt/vob"));
}

// The logger wraps long records, at a blank or inside a word: compare without white space.
inline QString squeezed(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}
inline QString unwrapped(const LogCapture& log)
{
    return squeezed(log.records());
}
inline bool logHas(const LogCapture& log, const QString& text)
{
    return unwrapped(log).contains(squeezed(text));
}

inline QString installedKeys()
{
    return QString::fromUtf8(run(QStringLiteral("rpm"), {"-q", "gpg-pubkey"})).trimmed();
}

} // namespace securitytest

#endif

// Signature files: the split into header and image part, the Base64 signature cut out
// of the header, and the whole check reading the file from disk.
#include "CGlobal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace {

const char kPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDlq6bUD8Kr2/NINWM8hW8eNox+\n"
    "ACgdTLWvoxGlYHlZ1FX74J4vubLkY48uIbh+67YndlLk/C0KjIyTGwyp4Rki+Gc/\n"
    "6dwicockbvQdxmz1f5oWzWNqoK733BciDmEZUZATts596qJWDBDznkuKvBQ4s/n5\n"
    "FH1RTA2oMaHDSOP3xwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

QString g_dir;

// True only if every byte was taken. Empty content succeeds, since 0 bytes written equals size 0.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

// Sets up the crypto functions, then writes the key and the checked file once, as only the
// signature file changes between runs. The process id in the directory name keeps parallel
// processes apart.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (CGlobal::setupCryptoLibraryFunctions() != 0)
        abort();
    g_dir = QDir::tempPath() + QStringLiteral("/fuzz_signature.%1").arg(getpid());
    QDir().mkpath(g_dir);
    // atexit takes a plain function pointer, so the lambda captures nothing and reads the global
    // g_dir.
    std::atexit([] { QDir(g_dir).removeRecursively(); });
    if (!writeFile(g_dir + "/key.pem", kPublicKey) || !writeFile(g_dir + "/checked", "hash list\n"))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), int(size));
    QByteArray header, image;
    CGlobal::splitSignatureFile(content, header, image);
    // The split may neither lose nor reorder a byte: the two parts joined must give the input
    // again.
    if (header.size() + image.size() != content.size() || header + image != content)
        abort();
    // The length is given because the marker's eighth byte is a NUL, which a plain C string would
    // drop.
    if (!image.isEmpty() && !image.startsWith(QByteArray("YXIMAGE\0", 8)))
        abort();
    CGlobal::signatureFromHeader(header);

    if (!writeFile(g_dir + "/sig", content))
        abort();
    // The verdict is ignored. The call only has to get through the file without a crash.
    CGlobal::verifyHashSignature(g_dir + "/checked", g_dir + "/sig", g_dir + "/key.pem", true);
    return 0;
}

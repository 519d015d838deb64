// CGlobal's signature verification of signed files through libcrypto.
#include "CGlobal.h"
#include "CGlobalCryptoPrivate.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

using namespace cglobal_crypto;

// ==== Signature verification ====

namespace {

// The closing zero byte is part of the marker: sizeof gives 8, and the search compares all eight
// bytes.
const char kImageMarker[8] = {'Y', 'X', 'I', 'M', 'A', 'G', 'E', '\0'};
// 0x2000000 is 33554432 bytes, or 32 MiB, exactly 2048 blocks of kHashBlockSize.
const qint64 kSignedFileLimit = 0x2000000;
const int kHashBlockSize = 16384;
const int kEvpPkeyRsa = 6;

// What one verification holds in the crypto library. Null means not held, so the release works
// from whatever step a check has reached.
struct SignatureObjects {
    void* rsa = nullptr;
    void* pkey = nullptr;
    void* mdctx = nullptr;
};

// Either the wrapper or the bare RSA key is freed, never both, since freeing the wrapper frees an
// assigned key too. The reset at the end makes a second call harmless.
void releaseSignatureObjects(SignatureObjects& objects)
{
    if (objects.mdctx && CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free)
        CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free(objects.mdctx);
    // The key wrapper owns the RSA key once it was assigned.
    if (objects.pkey && CGlobal::g_OpenSSL_fptr_EVP_PKEY_free)
        CGlobal::g_OpenSSL_fptr_EVP_PKEY_free(objects.pkey);
    else if (objects.rsa && CGlobal::g_OpenSSL_fptr_RSA_free)
        CGlobal::g_OpenSSL_fptr_RSA_free(objects.rsa);
    objects = SignatureObjects();
}

// The shared failure exit of verifyHashSignature(): it records, releases and returns false, so a
// caller can return its result directly. line comes from the caller, so the record points to the
// step that failed.
bool signatureFailure(SignatureObjects& objects, int line, const QString& message)
{
    cryptoLog(CRYPTO_ERROR, line, message);
    releaseSignatureObjects(objects);
    return false;
}

} // namespace

// The marker stays with the image and is therefore hashed with it. If it starts at offset 300 of a
// 1000-byte file, header gets 300 bytes and image 700. Without a marker everything is header and
// image is empty.
void CGlobal::splitSignatureFile(const QByteArray& content, QByteArray& header, QByteArray& image)
{
    const int marker = content.indexOf(QByteArray::fromRawData(kImageMarker, sizeof(kImageMarker)));
    if (marker < 0) {
        header = content;
        image.clear();
        return;
    }
    header = content.left(marker);
    image = content.mid(marker);
}

// Cuts out the text between the first signature tag and the last fingerprint tag and decodes it.
// For "Signature: QUJD", a line break and "Fingerprint Length", begin is 11 and end is 15, so
// "QUJD" decodes to the three bytes "ABC". A missing tag, an empty span or a failed decoding gives
// an empty array.
QByteArray CGlobal::signatureFromHeader(const QByteArray& header)
{
    static const QByteArray signatureTag("Signature: ");
    static const QByteArray fingerprintTag("Fingerprint Length");
    const int tag = header.indexOf(signatureTag);
    const int fingerprint = header.lastIndexOf(fingerprintTag);
    if (tag < 0 || fingerprint < 0)
        return QByteArray();
    const int begin = tag + signatureTag.size();
    // The byte before the fingerprint tag is the line break that ends the Base64 text.
    const int end = fingerprint - 1;
    if (end <= begin)
        return QByteArray();
    QByteArray text;
    text.reserve(end - begin);
    // Only characters of the Base64 alphabet are kept, so line breaks and spaces inside a wrapped
    // signature don't reach the decoder.
    for (int i = begin; i < end; ++i) {
        const char c = header.at(i);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=')
            text.append(c);
    }
    qint64 length = 0;
    unsigned char* bytes = base64Decode(text.constData(), text.size(), length);
    if (!bytes)
        return QByteArray();
    // The bytes are copied before the decoder's buffer, which belongs to this method, is freed.
    const QByteArray signature(reinterpret_cast<const char*>(bytes), int(length));
    free(bytes);
    return signature;
}

// The SHA-512 digest runs over the image part of the signature file followed by the content of
// fileToVerify, so the signature covers both, in that order. Each failure leaves through
// signatureFailure(), and true is returned only after the library has confirmed the signature.
bool CGlobal::verifyHashSignature(QString fileToVerify, QString signatureFile, QString publicKeyFile,
                                  bool keyIsSubjectPublicKeyInfo)
{
    cryptoLog(CRYPTO_INFO, __LINE__, QString("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                                         .arg(fileToVerify, signatureFile));
    SignatureObjects objects;
    if (!g_OpenSSL_fptr_RSA_new || !(objects.rsa = g_OpenSSL_fptr_RSA_new()))
        return signatureFailure(objects, __LINE__, "Unable to initialize RSA structure");

    FILE* keyFile = fopen(publicKeyFile.toLatin1().constData(), "rb");
    if (!keyFile)
        return signatureFailure(objects, __LINE__, "Unable to find MOX.rsa public key file");
    // The two readers expect different PEM forms: "BEGIN PUBLIC KEY" for SubjectPublicKeyInfo and
    // "BEGIN RSA PUBLIC KEY" for the bare RSA form. The flag has to match the key file, or reading
    // fails.
    const fptr_PEM_read_RSA readKey =
        keyIsSubjectPublicKeyInfo ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    // The library may release or replace the object it was given; objects.rsa follows it.
    void* read = readKey(keyFile, &objects.rsa, nullptr, nullptr);
    // Closed before the result is looked at, so that the failure path doesn't leave the file open.
    fclose(keyFile);
    if (!read)
        return signatureFailure(objects, __LINE__,
                                QString("Unable to read an RSA public key from %1").arg(publicKeyFile));
    objects.rsa = read;

    if (!(objects.pkey = g_OpenSSL_fptr_EVP_PKEY_new()))
        return signatureFailure(objects, __LINE__, "Unable to initialize EVP_PKEY structure");
    if (g_OpenSSL_fptr_EVP_PKEY_assign(objects.pkey, kEvpPkeyRsa, objects.rsa) != 1) {
        // Not taken over by the wrapper: released on its own.
        if (g_OpenSSL_fptr_EVP_PKEY_free)
            g_OpenSSL_fptr_EVP_PKEY_free(objects.pkey);
        // With the wrapper cleared, the release takes its other branch and frees the RSA key,
        // which still belongs to this method.
        objects.pkey = nullptr;
        return signatureFailure(objects, __LINE__, "Unable to initialize EVP_PKEY structure");
    }

    if (!(objects.mdctx = g_OpenSSL_fptr_EVP_MD_CTX_create()))
        return signatureFailure(objects, __LINE__, "Unable to initialize EVP context");
    // Chosen once, because start and finish must come from the same interface. DigestVerifyInit
    // binds the key now, while the older DigestInit only starts a hash and EVP_VerifyFinal gets
    // the key at the end.
    const bool newer = g_OpenSSL_fptr_EVP_DigestVerifyInit != nullptr;
    const int started = newer ? g_OpenSSL_fptr_EVP_DigestVerifyInit(objects.mdctx, nullptr, g_OpenSSL_fptr_EVP_sha512(),
                                                                   nullptr, objects.pkey)
                              : g_OpenSSL_fptr_EVP_DigestInit(objects.mdctx, g_OpenSSL_fptr_EVP_sha512(), nullptr);
    if (started != 1)
        return signatureFailure(objects, __LINE__, "Verify init mdctx failed");

    QFile signature(signatureFile);
    if (!signature.open(QIODevice::ReadOnly))
        return signatureFailure(objects, __LINE__, QString("Error opening the hash signature file at %1").arg(signatureFile));
    QByteArray content;
    while (!signature.atEnd()) {
        const QByteArray piece = signature.read(1000);
        if (piece.isEmpty())
            break;
        content.append(piece);
    }
    signature.close();
    QByteArray header;
    QByteArray image;
    splitSignatureFile(content, header, image);
    // The image must go in before the checked file, since swapping the two would change the
    // digest. An empty image adds nothing to it.
    if (g_OpenSSL_fptr_EVP_DigestUpdate(objects.mdctx, image.constData(), size_t(image.size())) != 1)
        return signatureFailure(objects, __LINE__, "Failed to hash the data");

    QFile checked(fileToVerify);
    if (!checked.open(QIODevice::ReadOnly))
        return signatureFailure(objects, __LINE__, QString("Error in opening %1").arg(fileToVerify));
    QByteArray block(kHashBlockSize, '\0');
    qint64 hashed = 0;
    while (hashed < kSignedFileLimit) {
        // The request never exceeds what is left up to the limit, so hashed can reach
        // kSignedFileLimit but not pass it.
        const qint64 got = checked.read(block.data(), qMin<qint64>(kHashBlockSize, kSignedFileLimit - hashed));
        // A negative count is a read error and fails the check; 0 is the end of the file and ends
        // the loop normally.
        if (got < 0)
            return signatureFailure(objects, __LINE__, QString("Error in opening %1").arg(fileToVerify));
        if (got == 0)
            break;
        if (g_OpenSSL_fptr_EVP_DigestUpdate(objects.mdctx, block.constData(), size_t(got)) != 1)
            return signatureFailure(objects, __LINE__, "Failed to hash the data");
        hashed += got;
    }
    // A file past the limit would be vouched for by its first part only.
    char extra;
    // Trying one more byte tells a file of exactly 33554432 bytes, which is accepted, from one of
    // 33554433, which is refused.
    if (hashed >= kSignedFileLimit && checked.read(&extra, 1) > 0)
        return signatureFailure(objects, __LINE__,
                                QString("File %1 is larger than the signature check allows (%2 bytes)")
                                    .arg(fileToVerify)
                                    .arg(kSignedFileLimit));
    checked.close();

    const QByteArray signatureBytes = signatureFromHeader(header);
    const unsigned char* sig = reinterpret_cast<const unsigned char*>(signatureBytes.constData());
    const int verified =
        newer ? g_OpenSSL_fptr_EVP_DigestVerifyFinal(objects.mdctx, sig, size_t(signatureBytes.size()))
              : g_OpenSSL_fptr_EVP_VerifyFinal(objects.mdctx, sig, unsigned(signatureBytes.size()), objects.pkey);
    // Compared with 1 and not just tested for nonzero, because these library calls can also report
    // errors with negative values.
    if (verified != 1)
        return signatureFailure(objects, __LINE__, newer ? "EVP_DigestVerifyFinal failure" : "EVP_VerifyFinal failure");
    releaseSignatureObjects(objects);
    return true;
}

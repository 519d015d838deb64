/*
 * Checks the signature verification of a file against signatures made by the openssl program, so
 * the two sides share no test code. The suite makes two key pairs once in a temporary folder; the
 * tests then write a signature file and a checked file under fixed names there and ask for a
 * verdict. What gets signed is the image part of the signature file, beginning at its marker,
 * followed by the checked file. The last test swaps the library function pointers held in CGlobal
 * to drive the older interface through the same cases.
 */
#include "CGlobal.h"
#include "LogRecords.h"
#include "OpenSslCli.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

namespace {

// The length is given because the marker ends in a zero byte: seven letters and the zero make 8.
// Built from the literal alone, the array would stop before the zero.
const QByteArray kMarker("YXIMAGE\0", 8);

// Keys made by the openssl program: a private key and its public half in both PEM forms.
class SignatureVerification : public ::testing::Test
{
protected:
    // Key generation is slow, so it runs once for the suite. The folder must exist first, since
    // makeKey builds its file names from it.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        makeKey("signer");
        makeKey("stranger");
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the folder with the keys and the files the tests wrote.
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(loadSystemCrypto()); }

    // One private key gives two public files: pkey -pubout writes the general public key form, rsa
    // -RSAPublicKey_out the bare RSA form. Both hold the same key, so a different verdict can only
    // come from how the file is read.
    static void makeKey(const QString& name)
    {
        bool ok = false;
        const QString key = path(name + ".key");
        runOpenSsl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key}, {}, &ok);
        ASSERT_TRUE(ok);
        runOpenSsl({"pkey", "-in", key, "-pubout", "-out", path(name + ".spki.pem")}, {}, &ok);
        ASSERT_TRUE(ok);
        runOpenSsl({"rsa", "-in", key, "-RSAPublicKey_out", "-out", path(name + ".pkcs1.pem")}, {}, &ok);
        ASSERT_TRUE(ok);
    }

    static QString path(const QString& name) { return s_dir->filePath(name); }

    static void write(const QString& name, const QByteArray& content)
    {
        QFile file(path(name));
        // Truncation matters because the tests write the same names again and again, and a shorter
        // content must not keep the tail of a longer one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }

    // Signs message with the named key through the openssl program; Base64 in lines of 64.
    static QByteArray sign(const QByteArray& message, const QString& keyName = "signer")
    {
        bool ok = false;
        const QByteArray signature = runOpenSsl({"dgst", "-sha512", "-sign", path(keyName + ".key")}, message, &ok);
        EXPECT_TRUE(ok);
        // A 2048-bit key gives a signature of 256 bytes, which is 344 Base64 characters: five
        // lines of 64 and one of 24, each ended by a line feed.
        const QByteArray text = signature.toBase64();
        QByteArray lines;
        for (int i = 0; i < text.size(); i += 64)
            lines += text.mid(i, 64) + "\n";
        return lines;
    }

    static QByteArray header(const QByteArray& base64Lines)
    {
        // The signature text sits between its tag and the fingerprint tag; the rows of the first
        // test take away or move one of these.
        return "Hash File Signature\nSignature: " + base64Lines + "Fingerprint Length: 20\nFingerprint: 0a1b\n";
    }

    // The key file and the flag are separate arguments so that a test can pair them wrongly.
    static bool verify(const QString& keyForm = "spki", bool spki = true)
    {
        return CGlobal::verifyHashSignature(path("checked"), path("sig"), path("signer." + keyForm + ".pem"), spki);
    }

    static QTemporaryDir* s_dir;
};

QTemporaryDir* SignatureVerification::s_dir = nullptr;

} // namespace

TEST_F(SignatureVerification, SignatureFilesOfEachShape)
{
    const QByteArray checked("ryx_linux64 hash list\nabc  file1\n");
    // The explicit length of 15 keeps the zero byte near the end: 2 bytes, 11 of text, then 2
    // more. Binary bytes show that the image part is not handled as text.
    const QByteArray image = kMarker + QByteArray("\x01\x02image bytes\x00\xff", 15);
    const QByteArray good = header(sign(image + checked)) + image;
    QByteArray crlf = good;
    // The image is cut off before the line breaks are changed and put back after, so only the
    // header text gets carriage returns and the signed bytes stay as they were.
    crlf.replace(good.indexOf(kMarker), image.size(), QByteArray());
    crlf.replace("\n", "\r\n");
    crlf += image;
    QByteArray changedImage = good;
    // The third byte from the end is the last letter of the image text, so the marker and the
    // header stay intact and only signed content differs.
    changedImage[changedImage.size() - 3] = 'X';
    // A well-formed signature by the second key, while verify always reads the first key's public
    // half.
    const QByteArray wrongSigner = header(sign(image + checked, "stranger")) + image;
    const QByteArray noFingerprint = "Signature: " + sign(image + checked) + image;
    const QByteArray noSignatureTag = header(sign(image + checked)).replace("Signature: ", "Sig: ") + image;
    // With one marker letter changed, the signature still covers the image, but the file no longer
    // has a marker to find it by.
    const QByteArray markerLost = QByteArray(good).replace(kMarker, QByteArray("YXIMAGX\0", 8));
    const QByteArray misordered = "Fingerprint Length: 20\nSignature: " + sign(image + checked) + image;

    const struct {
        const char* label;
        QByteArray signatureFile;
        QByteArray checkedFile;
        bool expected;
    } cases[] = {
        {"marker, image and checked file", good, checked, true},
        {"carriage-return line breaks", crlf, checked, true},
        {"no marker: the checked file alone", header(sign(checked)), checked, true},
        {"empty checked file: the image alone", header(sign(image)) + image, QByteArray(), true},
        {"changed checked file", good, QByteArray(checked).replace("abc", "abd"), false},
        {"changed image part", changedImage, checked, false},
        {"image marker of a file signed with it damaged", markerLost, checked, false},
        {"other signer", wrongSigner, checked, false},
        {"no fingerprint tag", noFingerprint, checked, false},
        {"no signature tag", noSignatureTag, checked, false},
        {"fingerprint tag before the signature", misordered, checked, false},
        {"marker only", kMarker, checked, false},
        {"empty signature file", QByteArray(), checked, false},
    };
    for (const auto& c : cases) {
        // Both files are rewritten for each row, so no row depends on the one before.
        write("sig", c.signatureFile);
        write("checked", c.checkedFile);
        EXPECT_EQ(verify(), c.expected) << c.label;
    }
}

TEST_F(SignatureVerification, KeyFormFollowsTheFlag)
{
    const QByteArray checked("content");
    write("checked", checked);
    // Here the image part is the marker alone, the shortest one that can be signed along with the
    // checked file.
    write("sig", header(sign(kMarker + checked)) + kMarker);
    EXPECT_TRUE(verify("spki", true));
    EXPECT_TRUE(verify("pkcs1", false));
    // The right key in the other form is refused: the flag alone decides how the file is read,
    // with no second try.
    EXPECT_FALSE(verify("spki", false));
    EXPECT_FALSE(verify("pkcs1", true));
}

TEST_F(SignatureVerification, MissingFilesAreLoggedAndRefused)
{
    LogCapture log;
    // Start from a valid set, then make one path at a time absent, so a refusal can only come from
    // that file.
    write("checked", "x");
    write("sig", header(sign(kMarker + "x")) + kMarker);
    EXPECT_FALSE(CGlobal::verifyHashSignature(path("checked"), path("sig"), path("absent.pem"), true));
    EXPECT_GE(recordIndex(log, "[ERROR]", "Unable to find MOX.rsa public key file"), 0);
    EXPECT_FALSE(CGlobal::verifyHashSignature(path("checked"), path("absent.sig"), path("signer.spki.pem"), true));
    EXPECT_GE(recordIndex(log, "[ERROR]", "Error opening the hash signature file at " + path("absent.sig")), 0);
    EXPECT_FALSE(CGlobal::verifyHashSignature(path("absent"), path("sig"), path("signer.spki.pem"), true));
    EXPECT_GE(recordIndex(log, "[ERROR]", "Error in opening " + path("absent")), 0);
    // All three files can be opened now, but the signature covers "y" while the file holds "x", so
    // the failure comes from the last step of the check.
    write("sig", header(sign(kMarker + "y")) + kMarker);
    EXPECT_FALSE(verify());
    EXPECT_GE(recordIndex(log, "[ERROR]", "EVP_DigestVerifyFinal failure"), 0);
    EXPECT_TRUE(log.records().contains("Inside verifyHasSignature: filetobeverified=[" + path("checked")));
}

TEST_F(SignatureVerification, CheckedFileUpToTheCapOnly)
{
    // 0x2000000 is 33554432 bytes, or 32 MiB.
    const qint64 cap = 0x2000000;
    QByteArray content(int(cap), '\0');
    // Scattered non-zero bytes at a step that does not divide the usual block sizes, so that
    // blocks read twice, skipped or swapped would change the digest.
    for (int i = 0; i < content.size(); i += 4093)
        content[i] = char(i * 31);
    write("checked", content);
    write("sig", header(sign(kMarker + content)) + kMarker);
    EXPECT_TRUE(verify()) << "exactly at the cap";

    // A longer file would be vouched for by its first 32 MiB alone: refused.
    QFile file(path("checked"));
    // The file grows to 40 MiB while its first 32 MiB still fit the signature, so only the size
    // check can turn it down.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(8 << 20, 'z'));
    // Closing flushes the buffered bytes, so verify sees the full length.
    file.close();
    LogCapture log;
    EXPECT_FALSE(verify());
    EXPECT_TRUE(log.records().contains("is larger than the signature check allows"));
}

TEST_F(SignatureVerification, OlderVerifyInterfaceGivesTheSameAnswers)
{
    // The older generation's path, driven through the same library's older functions.
    CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    // Without the two newer functions the check has to go through the older pair set below. SetUp
    // has loaded the library by now, so its handle can be searched.
    CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestInit =
        reinterpret_cast<CGlobal::fptr_EVP_DigestInit>(dlsym(CGlobal::g_openSSLHandle, "EVP_DigestInit_ex"));
    CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal =
        reinterpret_cast<CGlobal::fptr_EVP_VerifyFinal>(dlsym(CGlobal::g_openSSLHandle, "EVP_VerifyFinal"));
    ASSERT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestInit, nullptr);
    ASSERT_NE(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);

    LogCapture log;
    const QByteArray checked("hash list");
    const QByteArray image = kMarker + "image";
    write("checked", checked);
    write("sig", header(sign(image + checked)) + image);
    EXPECT_TRUE(verify());
    write("checked", "hash lisT");
    EXPECT_FALSE(verify());
    // The logged function name shows that the older path gave the verdict.
    EXPECT_GE(recordIndex(log, "[ERROR]", "EVP_VerifyFinal failure"), 0);
}

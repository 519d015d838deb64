/*
 * Checks CGlobal's hex, AES-CBC, base64 and credential scrambling helpers against fixed examples
 * and the openssl command line tool. For AES, one side encrypts and the other decrypts, with the
 * helpers below building the padded layout that both must agree on. The two key sizes use
 * different layouts, so their helpers are not interchangeable. Many raw-buffer functions take a
 * length by reference and overwrite it with the output length. Buffers from the hex and cbc
 * functions are released with delete[], those from the base64 and credential functions with free.
 */
#include "CGlobal.h"
#include "OpenSslCli.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>

namespace {

// Keys are passed as hex text, two digits to a byte: 32 digits for AES-128 and 64 for AES-256.
const QString kKey128 = QStringLiteral("000102030405060708090a0b0c0d0e0f");
const QString kKey256 = QStringLiteral("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

class Ciphers : public ::testing::Test
{
protected:
    // If loading fails, the test stops before its body runs. The hex, base64 and scrambler tests
    // use plain TEST and do not go through this step.
    void SetUp() override { ASSERT_TRUE(loadSystemCrypto()); }
};

QByteArray fromHex(const QString& hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

// Runs one AES-CBC pass in the openssl tool. With -nopad the tool neither adds nor strips padding,
// so decrypting exposes the framing bytes as they are, and the input must be a whole number of
// 16-byte blocks. A failed run is recorded, but the output is still returned.
QByteArray opensslCipher(bool decrypt, const char* cipher, const QString& key, const QByteArray& input)
{
    bool ok = false;
    const QByteArray out = runOpenSsl({"enc", decrypt ? "-d" : "-e", QString("-%1").arg(cipher), "-K", key, "-iv",
                                       QString(32, '0'), "-nopad"},
                                      input, &ok);
    EXPECT_TRUE(ok) << cipher;
    return out;
}

// The layout for AES-128 is a leading 16-byte block filled with the pad count, then the data, then
// that many pad bytes of the same value. For 20 bytes the pad is 12, giving 16 + 20 + 12 = 48.
// Data that already fills its blocks gets a pad of 0 but keeps the leading block, so empty input
// still makes 16 bytes.
QByteArray framed128(const QByteArray& data)
{
    const int pad = data.size() % 16 ? 16 - data.size() % 16 : 0;
    return QByteArray(16, char(pad)) + data + QByteArray(pad, char(pad));
}

// The layout for AES-256 has no leading block and fills up to 32 bytes, twice the cipher's block
// size. 33 bytes get 31 pad bytes and become 64; empty input and exact multiples of 32 stay as
// they are.
QByteArray framed256(const QByteArray& data)
{
    const int pad = data.size() % 32 ? 32 - data.size() % 32 : 0;
    return data + QByteArray(pad, char(pad));
}

// Only the letters A to Z occur, so the data cannot end in a byte that reads as padding or be
// confused with the zero bytes that follow decrypted AES-128 data.
QByteArray sampleText(int length)
{
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text.append(char('A' + i % 26));
    return text;
}

} // namespace

TEST(HexCodec, EncodesLowerCaseAndDecodesEitherCase)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    qint64 length = 3;
    // length goes in as 3 bytes and comes back as 6 digits. The result is read with that length
    // and not as a terminated string.
    char* hex = CGlobal::hexEncode(bytes, length);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(QByteArray(hex, int(length)), QByteArray("00abff"));
    delete[] hex;

    // In "zz1g" both z count as 0 and so does g, giving the bytes 00 and 10. "abc" yields only ab,
    // because the c has no partner. The expected arrays state their sizes since they contain zero
    // bytes.
    const struct {
        const char* digits;
        QByteArray bytes;
    } cases[] = {
        {"00ABff", QByteArray("\x00\xab\xff", 3)},
        {"zz1g", QByteArray("\x00\x10", 2)}, // other characters count as 0
        {"abc", QByteArray("\xab", 1)},      // an odd last digit is ignored
        {"", QByteArray()},
    };
    for (const auto& c : cases) {
        qint64 n = qint64(strlen(c.digits));
        unsigned char* out = CGlobal::hexDecode(c.digits, n);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), int(n)), c.bytes) << c.digits;
        delete[] out;
    }
    // The lookups are opposite in direction: value 10 to the digit a, and the digit F to the value
    // 15.
    EXPECT_EQ(CGlobal::hexToCharLookup(10), 'a');
    EXPECT_EQ(CGlobal::charTohexLookup('F'), 15);
}

TEST_F(Ciphers, Aes128FramingMatchesOpenSslBothWays)
{
    // The lengths lie on both sides of the 16-byte block size, where the pad jumps from 1 to 0 and
    // then to 15, plus empty and longer input.
    for (int length : {0, 5, 15, 16, 17, 20, 33, 200}) {
        const QByteArray data = sampleText(length);
        QString hex;
        // encrypt reports success as 0, whereas encryptAES256 and the cbc functions return true.
        ASSERT_EQ(CGlobal::encrypt(QString::fromLatin1(data), hex, kKey128), 0) << length;
        EXPECT_EQ(hex, hex.toLower());
        EXPECT_EQ(opensslCipher(true, "aes-128-cbc", kKey128, fromHex(hex)), framed128(data)) << length;

        // The deployment manager's direction: a framing made elsewhere, read back here.
        const QByteArray cipher = opensslCipher(false, "aes-128-cbc", kKey128, framed128(data));
        unsigned char* plain = nullptr;
        qint64 n = cipher.size();
        ASSERT_TRUE(CGlobal::cbcDecrypt(reinterpret_cast<const unsigned char*>(cipher.constData()), kKey128.toLatin1(),
                                        &plain, &n));
        // The returned length remains that of the cipher text and does not reveal where the data
        // ends. The leading block and the pad are replaced by zeros after the data: for 20 bytes,
        // n is 48 and 28 zeros follow.
        ASSERT_EQ(n, cipher.size());
        const QByteArray expected = data + QByteArray(int(n) - data.size(), '\0');
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(plain), int(n)), expected) << length;
        delete[] plain;
    }
}

TEST_F(Ciphers, Aes256FramingMatchesOpenSslBothWays)
{
    // 16 is included because it fills an AES block but not the 32-byte unit used here, so it still
    // gets 16 pad bytes.
    for (int length : {0, 1, 16, 31, 32, 33, 64, 100}) {
        const QByteArray data = sampleText(length);
        QString hex;
        ASSERT_TRUE(CGlobal::encryptAES256(QString::fromLatin1(data), kKey256, hex, false)) << length;
        EXPECT_EQ(hex, hex.toLower());
        EXPECT_EQ(opensslCipher(true, "aes-256-cbc", kKey256, fromHex(hex)), framed256(data)) << length;

        const QByteArray cipher = opensslCipher(false, "aes-256-cbc", kKey256, framed256(data));
        QString plain;
        ASSERT_TRUE(CGlobal::decryptAES256(QString::fromLatin1(cipher.toHex()), kKey256, plain, false)) << length;
        // Unlike cbcDecrypt, this function removes the padding, so the result has exactly the
        // original length.
        EXPECT_EQ(plain.toLatin1(), data) << length;
    }
}

TEST_F(Ciphers, EncryptedLengthsAndKeyRequirements)
{
    // Digits are twice the framed size. 17 bytes take 16 + 17 + 15 = 48 bytes, hence 96 digits; 31
    // and 32 bytes end at the same 48, and empty input is the leading block alone with 32 digits.
    const struct {
        int length;
        int digits;
    } cases[] = {{0, 32}, {16, 64}, {17, 96}, {31, 96}, {32, 96}};
    for (const auto& c : cases) {
        QString hex;
        ASSERT_EQ(CGlobal::encrypt(QString(c.length, 'x'), hex, kKey128), 0);
        EXPECT_EQ(hex.size(), c.digits) << c.length;
    }
    QString untouched = QStringLiteral("before");
    EXPECT_EQ(CGlobal::encrypt(QStringLiteral("data"), untouched, QString()), 1);
    // One digit short of a full key is refused just like an empty key. The refused calls share one
    // output string, so the single check at the end shows that none of them wrote to it.
    EXPECT_EQ(CGlobal::encrypt(QStringLiteral("data"), untouched, kKey128.left(31)), 1);
    EXPECT_FALSE(CGlobal::encryptAES256(QStringLiteral("data"), kKey256.left(63), untouched, false));
    EXPECT_FALSE(CGlobal::decryptAES256(QString(64, 'a'), kKey256.left(63), untouched, false));
    EXPECT_EQ(untouched, QStringLiteral("before"));

    // Only the first 32 or 64 digits are key; upper-case digits are the same key.
    QString a, b;
    ASSERT_EQ(CGlobal::encrypt(QStringLiteral("same"), a, kKey128 + "ffff"), 0);
    ASSERT_EQ(CGlobal::encrypt(QStringLiteral("same"), b, kKey128.toUpper()), 0);
    EXPECT_EQ(a, b);
}

TEST_F(Ciphers, Aes128DecryptionRejectsBadLengthsAndKeepsLengthOnSuccess)
{
    const QByteArray data = sampleText(20);
    unsigned char* cipher = nullptr;
    qint64 n = data.size();
    ASSERT_TRUE(CGlobal::cbcEncrypt(reinterpret_cast<const unsigned char*>(data.constData()), kKey128.toLatin1(),
                                    &cipher, &n));
    // 16 leading bytes, 20 of data and 12 of padding.
    ASSERT_EQ(n, 48);
    unsigned char* plain = nullptr;
    qint64 m = n;
    ASSERT_TRUE(CGlobal::cbcDecrypt(cipher, kKey128.toLatin1(), &plain, &m));
    EXPECT_EQ(m, 48);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(plain), int(m)), data + QByteArray(28, '\0'));
    delete[] plain;

    // The cipher length must be a positive multiple of 16; 0 is refused as well as the uneven
    // lengths.
    for (qint64 bad : {0, 15, 17, 40}) {
        qint64 len = bad;
        // A non-null start value that is not dereferenced: it makes visible that a failed call
        // sets the pointer to null.
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        EXPECT_FALSE(CGlobal::cbcDecrypt(cipher, kKey128.toLatin1(), &out, &len)) << bad;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0);
    }
    delete[] cipher;
}

TEST_F(Ciphers, Aes256HexDataCarriesRawBytes)
{
    // A 32-byte key wrapped under another: no padding block is added.
    const QString keyText = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddee80");
    QString wrapped;
    // With the last argument true the text is taken as hex digits: 64 digits are 32 bytes, which
    // fill one unit and come back as 64 digits. With false each digit is a character of its own,
    // so the same text is 64 bytes and gives 128 digits.
    ASSERT_TRUE(CGlobal::encryptAES256(keyText, kKey256, wrapped, true));
    EXPECT_EQ(wrapped.size(), 64);
    QString asText;
    ASSERT_TRUE(CGlobal::encryptAES256(keyText, kKey256, asText, false));
    EXPECT_EQ(asText.size(), 128);

    QString back;
    ASSERT_TRUE(CGlobal::decryptAES256(wrapped, kKey256, back, true));
    // The key survives because its last byte is 0x80, outside the range that reads as padding.
    EXPECT_EQ(back, keyText);

    // A last byte of 1 to 31 reads as padding: that many bytes are lost.
    const QString shortens = keyText.left(62) + "05";
    ASSERT_TRUE(CGlobal::encryptAES256(shortens, kKey256, wrapped, true));
    ASSERT_TRUE(CGlobal::decryptAES256(wrapped, kKey256, back, true));
    EXPECT_EQ(back, shortens.left(54));

    // 62 digits are 31 bytes, not a whole number of blocks. Empty input, in contrast, succeeds and
    // gives an empty result.
    EXPECT_FALSE(CGlobal::decryptAES256(QString(62, 'a'), kKey256, back, true));
    ASSERT_TRUE(CGlobal::decryptAES256(QString(), kKey256, back, true));
    EXPECT_TRUE(back.isEmpty());
}

TEST_F(Ciphers, Aes256TextRoundTripKeepsNonAscii)
{
    // The first text has characters beyond Latin-1, so the results are compared as QString. The
    // last one is exactly 32 bytes, gets no padding and ends in a letter, so nothing is stripped
    // from it.
    for (const QString& text : {QStringLiteral("Passw\u00f6rd \u65e5\u672c\u8a9e \u20ac"), QString(),
                                QStringLiteral("exactly-thirty-two-bytes-of-text")}) {
        QString cipher, plain;
        ASSERT_TRUE(CGlobal::encryptAES256(text, kKey256, cipher, false));
        ASSERT_TRUE(CGlobal::decryptAES256(cipher, kKey256, plain, false));
        EXPECT_EQ(plain, text);
    }
}

TEST(Base64, StandardAlphabetWithPrefixAndErrors)
{
    // The inputs cover each possible remainder modulo 3, and so two, one or no = signs. The bytes
    // fb ff produce + and /, the two characters in which the standard alphabet differs from the
    // URL variant.
    const struct {
        const char* plain;
        const char* encoded;
    } vectors[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& v : vectors) {
        const qint64 n = qint64(strlen(v.plain));
        // The prefix is put in front unencoded, and the result is a terminated string. Decoding
        // takes the text without the prefix.
        char* text = CGlobal::base64Encode(reinterpret_cast<const unsigned char*>(v.plain), n, "Basic ");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(QByteArray(text), QByteArray("Basic ") + v.encoded);
        free(text);
        qint64 decoded = 0;
        unsigned char* bytes = CGlobal::base64Decode(v.encoded, qint64(strlen(v.encoded)), decoded);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(bytes), int(decoded)), QByteArray(v.plain));
        free(bytes);
    }
    // Zero bytes of input give null, not an empty string.
    EXPECT_EQ(CGlobal::base64Encode(reinterpret_cast<const unsigned char*>("x"), 0, nullptr), nullptr);
    // Starts at a value other than 0 so that the first refused text shows the length being reset.
    qint64 decoded = 7;
    // In turn: a character outside the alphabet, a = between digits, and more text after the
    // padding.
    for (const char* bad : {"Zm9v!", "Z=g=", "Zg==Zg=="}) {
        EXPECT_EQ(CGlobal::base64Decode(bad, qint64(strlen(bad)), decoded), nullptr) << bad;
        EXPECT_EQ(decoded, 0);
    }
}

TEST(CredentialScrambler, RoundTripsAndRefusesDamagedText)
{
    char* first = CGlobal::encodeCredentialData("abcd");
    char* second = CGlobal::encodeCredentialData("abcd");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(strlen(first), 16u);
    EXPECT_STRNE(first, second) << "random bytes make each scrambling differ";
    // The two texts differ yet both decode to the same value, so decoding needs nothing but the
    // text itself.
    for (const char* scrambled : {first, second}) {
        char* plain = CGlobal::decodeCredentialData(scrambled);
        ASSERT_NE(plain, nullptr);
        EXPECT_STREQ(plain, "abcd");
        free(plain);
    }
    const char* utf8 = "p\xc3\xa4ss:w@rd/\xe2\x82\xac";
    char* scrambled = CGlobal::encodeCredentialData(utf8);
    char* plain = CGlobal::decodeCredentialData(scrambled);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, utf8);
    free(plain);
    free(scrambled);

    // A changed text byte no longer matches its check value.
    qint64 n = 0;
    // The change is made on the decoded bytes and encoded again, so the damaged text is still
    // valid base64 and its refusal comes from the check value.
    unsigned char* raw = CGlobal::base64Decode(first, qint64(strlen(first)), n);
    raw[7] ^= 0x01;
    char* damaged = CGlobal::base64Encode(raw, n);
    EXPECT_EQ(CGlobal::decodeCredentialData(damaged), nullptr);
    free(damaged);
    free(raw);

    EXPECT_EQ(CGlobal::encodeCredentialData(nullptr), nullptr);
    // Empty input is refused like a null pointer, so callers must handle an empty credential
    // themselves.
    EXPECT_EQ(CGlobal::encodeCredentialData(""), nullptr);
    EXPECT_EQ(CGlobal::decodeCredentialData(nullptr), nullptr);
    EXPECT_EQ(CGlobal::decodeCredentialData("AAECAwQFBg=="), nullptr) << "7 bytes";
    EXPECT_EQ(CGlobal::decodeCredentialData("not base64!"), nullptr);
    free(first);
    free(second);
}

/*
 * Takes CCryptoInterfaceLinux through the life of its two keys, an AES key and the pass phrase
 * that wraps it for export. The central tests use two objects: a writer hands over its pass phrase
 * in plain form and its AES key wrapped, and a reader must end up with the same key and read the
 * writer's cipher text. The pass phrase has to be in place before a wrapped export or import, or
 * the call fails. Results are 0 for success and 1 for failure, and the fixture sets up the crypto
 * library functions before each test.
 */
#include "CCryptoInterfaceLinux.h"
#include "CGlobal.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>

namespace {

using Key = CCryptoInterface::cryptokeytypes;

class KeyInterface : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works without the
    // library functions.
    void SetUp() override { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
};

// Uses EXPECT because ASSERT needs a function that returns nothing. After a failed export the
// caller goes on with whatever is in the text.
QString exported(CCryptoInterface& crypto, Key type, bool wrapped)
{
    QString out;
    EXPECT_EQ(crypto.exportKey(type, out, wrapped), 0);
    return out;
}

// The count is in hex digits, two for each key byte, so a 32-byte key has 64. The size test is
// needed because the pattern alone also matches an empty text.
bool isLowerHex(const QString& text, int digits)
{
    return text.size() == digits && QRegularExpression("^[0-9a-f]*$").match(text).hasMatch();
}

} // namespace

TEST_F(KeyInterface, GeneratedKeysAreLowerHexOfTheKeySize)
{
    // The default size is 32 bytes, as the 64 digits below show; 16 bytes give 32 digits.
    CCryptoInterfaceLinux standard;
    CCryptoInterfaceLinux small(16);
    ASSERT_EQ(standard.generateKey(CCryptoInterface::AES_KEY), 0);
    ASSERT_EQ(standard.generateKey(CCryptoInterface::PASS_PHRASE), 0);
    ASSERT_EQ(small.generateKey(CCryptoInterface::AES_KEY), 0);
    EXPECT_TRUE(isLowerHex(exported(standard, CCryptoInterface::AES_KEY, false), 64));
    EXPECT_TRUE(isLowerHex(exported(standard, CCryptoInterface::PASS_PHRASE, false), 64));
    EXPECT_TRUE(isLowerHex(exported(small, CCryptoInterface::AES_KEY, false), 32));
    // The pass phrase never leaves wrapped.
    EXPECT_EQ(exported(standard, CCryptoInterface::PASS_PHRASE, true),
              exported(standard, CCryptoInterface::PASS_PHRASE, false));
    // Equal texts would mean that both kinds share one place and the second generateKey overwrote
    // the first.
    EXPECT_NE(exported(standard, CCryptoInterface::AES_KEY, false),
              exported(standard, CCryptoInterface::PASS_PHRASE, false));
}

TEST_F(KeyInterface, WrappedKeysComeBackWholeOverManyGeneratedKeys)
{
    // About one random key in eight ends in a byte of 1 to 31, which unwrapping would cut off.
    int endingLow = 0;
    // A last byte of 1 to 31 has a chance of 31 in 256, so 400 unfiltered keys would hold about 48
    // of them. A final count of 0 therefore shows that generateKey avoids such keys, not that the
    // run was lucky.
    for (int i = 0; i < 400; ++i) {
        CCryptoInterfaceLinux writer;
        ASSERT_EQ(writer.generateKey(CCryptoInterface::PASS_PHRASE), 0);
        ASSERT_EQ(writer.generateKey(CCryptoInterface::AES_KEY), 0);
        const QString key = exported(writer, CCryptoInterface::AES_KEY, false);
        // The last two digits are the last byte: "1f" is 31 and counts, "20" is 32 and does not.
        const int last = key.right(2).toInt(nullptr, 16);
        endingLow += (last >= 1 && last <= 31) ? 1 : 0;
        const QString wrapped = exported(writer, CCryptoInterface::AES_KEY, true);
        // Wrapping adds no length, 32 bytes in and 32 bytes out.
        ASSERT_TRUE(isLowerHex(wrapped, 64));

        CCryptoInterfaceLinux reader;
        // The pass phrase goes in first, since importing the wrapped key in the next step needs
        // it.
        ASSERT_EQ(reader.importKey(CCryptoInterface::PASS_PHRASE, exported(writer, CCryptoInterface::PASS_PHRASE, false),
                                   false),
                  0);
        ASSERT_EQ(reader.importKey(CCryptoInterface::AES_KEY, wrapped, true), 0);
        ASSERT_EQ(exported(reader, CCryptoInterface::AES_KEY, false), key) << i;

        QString cipher, plain;
        // The accented letter lies outside ASCII, so the round trip also covers the conversion
        // between text and bytes.
        ASSERT_EQ(writer.encrypt(QStringLiteral("s3cr\u00e9t"), cipher), 0);
        ASSERT_EQ(reader.decrypt(cipher, plain), 0);
        ASSERT_EQ(plain, QStringLiteral("s3cr\u00e9t"));
    }
    EXPECT_EQ(endingLow, 0);
}

TEST_F(KeyInterface, KeyFilesOfEarlierKeysStayReadable)
{
    const QString passPhrase = QStringLiteral("8f2e753eda95b2d47be8e910956707ca69a5dcdac58aa95edf1c33be45477c58");
    // An empty second text stands for a key that comes back whole. With a last byte of 03 three
    // bytes go, leaving 58 of 64 digits; with 1f, 31 of 32 bytes go and only "00" is left.
    const struct {
        QString key;
        QString unwrapped;
    } cases[] = {
        // A last byte of 0 or 32 and up is no padding.
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccdd2000", ""},
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddee20", ""},
        // A key forced to end in 1 to 31 loses that many bytes, as earlier key files did.
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddee03",
         "00112233445566778899aabbccddeeff00112233445566778899aabbcc"},
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddee1f", "00"},
    };
    for (const auto& c : cases) {
        CCryptoInterfaceLinux writer;
        writer.importKey(CCryptoInterface::PASS_PHRASE, passPhrase, false);
        // Set by import because generateKey does not produce keys with such endings.
        writer.importKey(CCryptoInterface::AES_KEY, c.key, false);
        const QString wrapped = exported(writer, CCryptoInterface::AES_KEY, true);
        CCryptoInterfaceLinux reader;
        reader.importKey(CCryptoInterface::PASS_PHRASE, passPhrase, false);
        ASSERT_EQ(reader.importKey(CCryptoInterface::AES_KEY, wrapped, true), 0);
        EXPECT_EQ(exported(reader, CCryptoInterface::AES_KEY, false), c.unwrapped.isEmpty() ? c.key : c.unwrapped);
    }
}

TEST_F(KeyInterface, CipherFollowsTheKeySize)
{
    LogCapture log;
    CCryptoInterfaceLinux input(16);
    ASSERT_EQ(input.generateKey(CCryptoInterface::AES_KEY), 0);
    QString cipher;
    ASSERT_EQ(input.encrypt(QString(), cipher), 0);
    // Even an empty text takes one full 16-byte block, which is 32 hex digits.
    EXPECT_EQ(cipher.size(), 32);
    QString reference;
    ASSERT_EQ(CGlobal::encrypt(QStringLiteral("KEY=VALUE"), reference, exported(input, CCryptoInterface::AES_KEY, false)), 0);
    ASSERT_EQ(input.encrypt(QStringLiteral("KEY=VALUE"), cipher), 0);
    EXPECT_EQ(cipher, reference);
    QString untouched = QStringLiteral("untouched");
    // With a 16-byte key the object encrypts but refuses to decrypt, even its own cipher text, and
    // leaves the output as it was.
    EXPECT_EQ(input.decrypt(cipher, untouched), 1);
    EXPECT_EQ(untouched, QStringLiteral("untouched"));

    CCryptoInterfaceLinux odd(24);
    // Generating a 24-byte key succeeds; the size is turned down only when the key is used.
    ASSERT_EQ(odd.generateKey(CCryptoInterface::AES_KEY), 0);
    EXPECT_EQ(odd.encrypt(QStringLiteral("x"), cipher), 1);
    EXPECT_GE(recordIndex(log, "[ERROR]", "Key Size [24] is not supported"), 0);
}

TEST_F(KeyInterface, FailuresAreReportedAndLeaveKeysAlone)
{
    LogCapture log;
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::AES_KEY), 0);
    const QString key = exported(crypto, CCryptoInterface::AES_KEY, false);
    const auto unknown = static_cast<Key>(2);
    // Filled beforehand to show that a refused export does not write to its output.
    QString out = QStringLiteral("kept");

    EXPECT_EQ(crypto.importKey(unknown, QStringLiteral("abcd"), false), 1);
    EXPECT_EQ(crypto.exportKey(unknown, out, false), 1);
    EXPECT_EQ(crypto.generateKey(unknown), 1);
    EXPECT_EQ(out, QStringLiteral("kept"));
    EXPECT_GE(recordIndex(log, "[ERROR]", "Import operation of an unknown type [2] is requested"), 0);
    EXPECT_GE(recordIndex(log, "[ERROR]", "Export operation of an unknown type [2] is requested"), 0);
    EXPECT_GE(recordIndex(log, "[ERROR]", "Key generation of an unknown type [2] is requested"), 0);

    // Without a pass phrase nothing can be wrapped or unwrapped.
    EXPECT_EQ(crypto.exportKey(CCryptoInterface::AES_KEY, out, true), 1);
    EXPECT_GE(recordIndex(log, "[ERROR]", "Failed to encrypt the session key"), 0);
    // The text is well-formed hex of the right length, so the missing pass phrase is what makes
    // the import fail.
    EXPECT_EQ(crypto.importKey(CCryptoInterface::AES_KEY, QString(64, 'a'), true), 1);
    EXPECT_GE(recordIndex(log, "[ERROR]", "Failed to decrypt the session key"), 0);
    EXPECT_EQ(crypto.destroyKey(), 0);
    // Neither the refused calls nor destroyKey may have changed the stored key.
    EXPECT_EQ(exported(crypto, CCryptoInterface::AES_KEY, false), key);

    // No key material reaches the log.
    EXPECT_FALSE(log.records().contains(key));
}

TEST_F(KeyInterface, ReleasedThroughTheInterface)
{
    // The object is deleted through a pointer to its base class when the test ends, which needs a
    // virtual destructor in CCryptoInterface.
    std::unique_ptr<CCryptoInterface> crypto(new CCryptoInterfaceLinux(32));
    ASSERT_EQ(crypto->generateKey(CCryptoInterface::AES_KEY), 0);
}

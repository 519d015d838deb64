// CGlobal's ciphers and encodings: hex, AES in CBC mode through libcrypto, base64, credential data.
#include "CGlobal.h"
#include "CGlobalCryptoPrivate.h"

#include <mbedtls/base64.h>

#include <cstdlib>
#include <cstring>
#include <limits>

using namespace cglobal_crypto;

// ==== Ciphers and encodings ====

namespace {

// Both directions take this vector through prepareCipher. They have to agree on it: in CBC a
// differing vector changes the first decrypted block and leaves the later ones as they are.
const unsigned char kZeroIv[16] = {0};
// Room for a context of the older interface generation, whose layout was public.
const size_t kOwnCipherContextSize = 512;
// The seed and the factor below are part of the stored credential format. Changing either one
// makes decodeCredentialData reject text that was encoded with the old values.
const quint32 kCredentialSeed = 0x2545F491u;
const quint32 kCredentialFactor = 0x01000193u;

// A fresh cipher context: the library's own when it can make one, else ownBuffer.
void* newCipherContext(unsigned char* ownBuffer)
{
    // The new-function pointer is only looked up when the library lacks EVP_CIPHER_CTX_init, so a
    // null pointer here normally means the older generation, for which the caller's buffer serves
    // as the context. If the library's own allocation returns null there is no fallback to the
    // buffer: prepareCipher then refuses the null context.
    void* ctx = ownBuffer;
    if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
        ctx = CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
    } else {
        memset(ownBuffer, 0, kOwnCipherContextSize);
    }
    return ctx;
}

// Comparing ctx with ownBuffer tells who owns the memory. A context from the library is handed
// back to it, while one in the caller's buffer is only cleaned up inside, because its storage
// belongs to the caller's stack frame. Passing the wrong buffer would send stack memory to the
// library's free function.
void releaseCipherContext(void* ctx, unsigned char* ownBuffer)
{
    if (!ctx)
        return;
    if (ctx != ownBuffer) {
        if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free)
            CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free(ctx);
    } else if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup) {
        CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup(ctx);
    }
}

// Common part of the four init methods, which differ only in the direction function and the
// algorithm getter they pass. Null pointers, such as those present before a library is loaded,
// give false here and are never called.
bool prepareCipher(const unsigned char* key, void* ctx, CGlobal::fptr_EVP_CipherInit_ex init,
                   CGlobal::fptr_EVP_algorithm cipher)
{
    if (!ctx || !key || !init || !cipher || !CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init)
        return false;
    // Clearing has to come first, because it wipes the context: done later, it would discard the
    // key and the padding setting. This pointer may hold either EVP_CIPHER_CTX_init or
    // EVP_CIPHER_CTX_reset, depending on the library.
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init(ctx);
    if (init(ctx, cipher(), nullptr, key, kZeroIv) != 1)
        return false;
    // The framings carry their own padding; the library must neither add nor hold back a block.
    return !CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding
        || CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

// Length is in and out: the input size on entry, the number of bytes produced on success. On
// failure it keeps its old value and null is returned. The result comes from new[], so the caller
// releases it with delete[].
unsigned char* runCipherStep(void* ctx, const unsigned char* data, int* length, CGlobal::fptr_EVP_CipherUpdate update)
{
    if (!ctx || !length || *length < 0 || (*length > 0 && !data) || !update)
        return nullptr;
    // One spare block: the library may assume that much room behind the input length.
    unsigned char* out = new unsigned char[size_t(*length) + 16];
    // There is no final call after the update. With whole blocks and padding off the update
    // already delivers everything, so 48 bytes in give 48 bytes out.
    int outLength = 0;
    if (update(ctx, out, &outLength, data, *length) != 1) {
        delete[] out;
        return nullptr;
    }
    *length = outLength;
    return out;
}

// Runs one whole-block cipher operation under a fresh context.
unsigned char* runCipher(bool encrypt, bool aes256, const unsigned char* key, const unsigned char* data, qint64 length)
{
    // The library counts in int, so the limit keeps the cast below exact and leaves room for the
    // spare block. The cbc methods stop at 1 << 30 bytes of input, which stays under this limit
    // even with their framing added.
    if (length < 0 || length > std::numeric_limits<int>::max() - 32)
        return nullptr;
    // The buffer must outlive every use of ctx, as ctx may point into it. That is why creation,
    // use and release all happen inside this function.
    alignas(16) unsigned char ownBuffer[kOwnCipherContextSize];
    void* ctx = newCipherContext(ownBuffer);
    bool ready;
    if (encrypt)
        ready = aes256 ? CGlobal::evp_aes_encrypt256_init(key, ctx) : CGlobal::evp_aes_encrypt128_init(key, ctx);
    else
        ready = aes256 ? CGlobal::evp_aes_decrypt256_init(key, ctx) : CGlobal::evp_aes_decrypt128_init(key, ctx);
    unsigned char* out = nullptr;
    if (ready) {
        // The produced length stays local. Callers take the output to be as long as the input,
        // which holds because they pass whole blocks only.
        int len = int(length);
        out = encrypt ? CGlobal::evp_aes_encrypt_any_cbc(ctx, data, &len)
                      : CGlobal::evp_aes_decrypt_any_cbc(ctx, data, &len);
    }
    // Runs on failure paths too, so a context whose preparation failed is released as well.
    releaseCipherContext(ctx, ownBuffer);
    return out;
}

// The first 'bytes' key bytes out of the key's hex digits; empty when the key is too short.
QByteArray keyBytes(const QByteArray& key, int bytes)
{
    // Two digits make one byte, so 16 key bytes need 32 digits and 32 key bytes need 64. Digits
    // beyond that are ignored, and the cbc methods treat the empty result as failure.
    if (key.size() < 2 * bytes)
        return QByteArray();
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char((CGlobal::charTohexLookup(key.at(2 * i)) << 4) | CGlobal::charTohexLookup(key.at(2 * i + 1)));
    return out;
}

// Wraps hexEncode for the QString methods: it copies the digits and frees the raw array, so the
// caller owns nothing but the returned value.
QByteArray hexText(const unsigned char* bytes, qint64 length)
{
    qint64 digits = length;
    char* hex = CGlobal::hexEncode(bytes, digits);
    QByteArray text(hex, int(digits));
    delete[] hex;
    return text;
}

// Counterpart of hexText. The length changes from digits to bytes inside hexDecode, so it must be
// read after that call.
QByteArray hexBytes(const QByteArray& hex)
{
    qint64 length = hex.size();
    unsigned char* bytes = CGlobal::hexDecode(hex.constData(), length);
    QByteArray out(reinterpret_cast<const char*>(bytes), int(length));
    delete[] bytes;
    return out;
}

// The value depends on the order of the bytes as well as on their content, since each step
// multiplies the previous result before adding the next byte. Overflow wraps modulo 2^32, which is
// defined for the unsigned type. For zero bytes the result is the seed itself.
quint32 credentialCheck(const unsigned char* bytes, size_t length)
{
    quint32 value = kCredentialSeed;
    for (size_t i = 0; i < length; ++i)
        value = value * kCredentialFactor + bytes[i];
    return value;
}

// XORs the bytes before the four random ones, walking backwards from the last check byte.
void credentialMix(unsigned char* buffer, size_t total)
{
    // Needs total to be at least 4; encoding passes n + 8 and decoding checks for 8 first. The
    // last four bytes are read but not changed, so running the function a second time restores the
    // original bytes.
    const unsigned char* random = buffer + total - 4;
    // With total 11 the loop covers indexes 6 down to 0: byte 6 meets random[0], byte 5 random[1],
    // byte 4 random[2], byte 3 random[3], and byte 2 starts again at random[0].
    size_t k = 0;
    for (size_t i = total - 4; i-- > 0; ++k)
        buffer[i] ^= random[k % 4];
}

} // namespace

// A character that is no hex digit yields 0, the same as '0', so callers get no sign of malformed
// text.
int CGlobal::charTohexLookup(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The mask keeps the index within the sixteen digits for every int; 0x1a, for example, gives 'a'.
char CGlobal::hexToCharLookup(int value)
{
    return "0123456789abcdef"[value & 0x0f];
}

// Length enters as a byte count and leaves as a digit count, twice as large. Null or empty input
// still returns an array, with length 0. No terminator is written into the spare byte, so users
// must go by the length and release the array with delete[].
char* CGlobal::hexEncode(const unsigned char* bytes, qint64& length)
{
    const qint64 count = (bytes && length > 0) ? length : 0;
    char* out = new char[size_t(count) * 2 + 1];
    for (qint64 i = 0; i < count; ++i) {
        out[2 * i] = hexToCharLookup(bytes[i] >> 4);
        out[2 * i + 1] = hexToCharLookup(bytes[i] & 0x0f);
    }
    length = count * 2;
    return out;
}

unsigned char* CGlobal::hexDecode(const char* hex, qint64& length)
{
    // Integer division drops an odd last digit: "abc" has length 3, gives a count of 1 and yields
    // the single byte 0xab. The array has one spare byte, so it is never of size zero, and it
    // needs delete[].
    const qint64 count = (hex && length > 0) ? length / 2 : 0;
    unsigned char* out = new unsigned char[size_t(count) + 1];
    for (qint64 i = 0; i < count; ++i)
        out[i] = (unsigned char)((charTohexLookup(hex[2 * i]) << 4) | charTohexLookup(hex[2 * i + 1]));
    length = count;
    return out;
}

// Key points to 16 raw bytes, not to hex digits; the two 256-bit methods read 32. A caller has to
// run the init method matching direction and key size before the any_cbc method, as runCipher
// does.
bool CGlobal::evp_aes_encrypt128_init(const unsigned char* key, void* ctx)
{
    return prepareCipher(key, ctx, g_OpenSSL_fptr_EVP_EncryptInit_ex, g_OpenSSL_fptr_EVP_aes_128_cbc);
}

bool CGlobal::evp_aes_decrypt128_init(const unsigned char* key, void* ctx)
{
    return prepareCipher(key, ctx, g_OpenSSL_fptr_EVP_DecryptInit_ex, g_OpenSSL_fptr_EVP_aes_128_cbc);
}

bool CGlobal::evp_aes_encrypt256_init(const unsigned char* key, void* ctx)
{
    return prepareCipher(key, ctx, g_OpenSSL_fptr_EVP_EncryptInit_ex, g_OpenSSL_fptr_EVP_aes_256_cbc);
}

bool CGlobal::evp_aes_decrypt256_init(const unsigned char* key, void* ctx)
{
    return prepareCipher(key, ctx, g_OpenSSL_fptr_EVP_DecryptInit_ex, g_OpenSSL_fptr_EVP_aes_256_cbc);
}

unsigned char* CGlobal::evp_aes_encrypt_any_cbc(void* ctx, const unsigned char* data, int* length)
{
    // Initialising again without cipher, key or vector keeps those of the preparation.
    if (!ctx || !g_OpenSSL_fptr_EVP_EncryptInit_ex
        || g_OpenSSL_fptr_EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr) != 1)
        return nullptr;
    return runCipherStep(ctx, data, length, g_OpenSSL_fptr_EVP_EncryptUpdate);
}

// Nothing is initialised again here, unlike in encryption, so a second call on the same context
// would carry on the CBC chain from the last block of the first.
unsigned char* CGlobal::evp_aes_decrypt_any_cbc(void* ctx, const unsigned char* data, int* length)
{
    return runCipherStep(ctx, data, length, g_OpenSSL_fptr_EVP_DecryptUpdate);
}

// Length is the data size on entry and the cipher size on success, or 0 on failure once both
// output pointers have been accepted. The caller releases the result with delete[].
bool CGlobal::cbcEncrypt(const unsigned char* data, const QByteArray& key, unsigned char** out, qint64* length)
{
    if (!out || !length)
        return false;
    *out = nullptr;
    const qint64 dataLength = *length;
    const QByteArray keyData = keyBytes(key, 16);
    if (keyData.isEmpty() || dataLength < 0 || (dataLength > 0 && !data) || dataLength > (1LL << 30)) {
        *length = 0;
        return false;
    }
    // One leading block is added and the data is filled up to a multiple of 16. For 20 bytes, pad
    // is 12 and framed is 16 + 20 + 12 = 48. Data that already fits gets pad 0 and no extra block
    // at the end, and empty data becomes a single block.
    const int pad = dataLength % 16 ? int(16 - dataLength % 16) : 0;
    const qint64 framed = 16 + dataLength + pad;
    // Filling the whole array with the pad count writes the leading block and the tail in one go;
    // the data is then copied over the middle. cbcDecrypt skips that leading block and takes the
    // count from the last byte.
    QByteArray plain(static_cast<int>(framed), static_cast<char>(pad));
    if (dataLength > 0)
        memcpy(plain.data() + 16, data, size_t(dataLength));
    *out = runCipher(true, false, reinterpret_cast<const unsigned char*>(keyData.constData()),
                     reinterpret_cast<const unsigned char*>(plain.constData()), framed);
    *length = *out ? framed : 0;
    return *out != nullptr;
}

// On success length is left at the cipher size and does not shrink to the data size. The bytes
// behind the data are zeros, so callers have to find the end of the data themselves.
bool CGlobal::cbcDecrypt(const unsigned char* data, const QByteArray& key, unsigned char** out, qint64* length)
{
    if (!out || !length)
        return false;
    *out = nullptr;
    const qint64 cipherLength = *length;
    const QByteArray keyData = keyBytes(key, 16);
    if (!data || keyData.isEmpty() || cipherLength < 16 || cipherLength % 16 != 0
        || cipherLength > (1LL << 30)) {
        *length = 0;
        return false;
    }
    unsigned char* plain = runCipher(false, false, reinterpret_cast<const unsigned char*>(keyData.constData()),
                                     data, cipherLength);
    if (!plain) {
        *length = 0;
        return false;
    }
    // Padding is recognised only if the last p bytes all equal p; otherwise the bytes stay as they
    // are. As a signed char, a last byte of 0x80 or more is negative and fails the range test.
    // Since p is at most 16 and the input at least 16 bytes, the start index cannot fall below 0.
    const signed char p = static_cast<signed char>(plain[cipherLength - 1]);
    if (p >= 1 && p <= 16) {
        bool run = true;
        for (qint64 i = cipherLength - p; i < cipherLength; ++i)
            run = run && plain[i] == (unsigned char)p;
        if (run)
            memset(plain + cipherLength - p, 0, size_t(p));
    }
    // The leading block is dropped and 16 zeros are appended, which keeps the size. For 20 data
    // bytes the 48 decrypted ones become 20 of data, 12 of cleared padding and 16 appended zeros.
    unsigned char* result = new unsigned char[size_t(cipherLength)];
    memcpy(result, plain + 16, size_t(cipherLength - 16));
    memset(result + cipherLength - 16, 0, 16);
    delete[] plain;
    *out = result;
    return true;
}

bool CGlobal::cbcEncrypt256(const unsigned char* data, const QByteArray& key, unsigned char** out, qint64* length)
{
    if (!out || !length)
        return false;
    *out = nullptr;
    const qint64 dataLength = *length;
    const QByteArray keyData = keyBytes(key, 32);
    if (!data || keyData.isEmpty() || dataLength < 0 || dataLength > (1LL << 30)) {
        *length = 0;
        return false;
    }
    // This framing has no leading block and pads to 32 bytes, twice the AES block: 40 bytes get
    // pad 24 and become 64. A multiple of 32 gets nothing added, and an empty input stays at
    // length 0.
    const int pad = dataLength % 32 ? int(32 - dataLength % 32) : 0;
    const qint64 framed = dataLength + pad;
    QByteArray plain(static_cast<int>(framed), static_cast<char>(pad));
    if (dataLength > 0)
        memcpy(plain.data(), data, size_t(dataLength));
    *out = runCipher(true, true, reinterpret_cast<const unsigned char*>(keyData.constData()),
                     reinterpret_cast<const unsigned char*>(plain.constData()), framed);
    *length = *out ? framed : 0;
    return *out != nullptr;
}

bool CGlobal::cbcDecrypt256(const unsigned char* data, const QByteArray& key, unsigned char** out, qint64* length)
{
    if (!out || !length)
        return false;
    *out = nullptr;
    const qint64 cipherLength = *length;
    const QByteArray keyData = keyBytes(key, 32);
    if (!data || keyData.isEmpty() || cipherLength < 0 || cipherLength % 32 != 0 || cipherLength > (1LL << 30)) {
        *length = 0;
        return false;
    }
    // Empty input is a success with length 0. The one-byte array keeps the pointer non-null, as
    // decryptAES256 treats a null result as failure; its content is not set.
    if (cipherLength == 0) {
        *out = new unsigned char[1];
        return true;
    }
    unsigned char* plain = runCipher(false, true, reinterpret_cast<const unsigned char*>(keyData.constData()),
                                     data, cipherLength);
    if (!plain) {
        *length = 0;
        return false;
    }
    // Only the last byte is consulted, and unlike in cbcDecrypt the length shrinks. With 64 bytes
    // ending in 24, 40 are kept. A value outside 1 to 31 keeps all of them.
    const signed char p = static_cast<signed char>(plain[cipherLength - 1]);
    const qint64 kept = (p >= 1 && p <= 31) ? cipherLength - p : cipherLength;
    unsigned char* result = new unsigned char[size_t(kept) + 1];
    memcpy(result, plain, size_t(kept));
    delete[] plain;
    *out = result;
    *length = kept;
    return true;
}

// Returns 0 for success and 1 for failure, the reverse of the bool methods below. Out is written
// only on success.
int CGlobal::encrypt(const QString& data, QString& out, const QString& key)
{
    if (key.isEmpty())
        return 1;
    // Text goes in as Latin-1 here but as UTF-8 in encryptAES256, so an é is one byte in this
    // method and two in the other. Whoever reads the result must decode accordingly.
    const QByteArray bytes = data.toLatin1();
    unsigned char* cipher = nullptr;
    qint64 length = bytes.size();
    if (!cbcEncrypt(reinterpret_cast<const unsigned char*>(bytes.constData()), key.toLatin1(), &cipher, &length)) {
        cryptoLog(CRYPTO_INFO, __LINE__, "Data encryption failed");
        return 1;
    }
    cryptoLog(CRYPTO_INFO, __LINE__, QString("Data encryption success return buffer size is %1").arg(length));
    out = QString::fromLatin1(hexText(cipher, length));
    delete[] cipher;
    return 0;
}

bool CGlobal::encryptAES256(const QString& data, const QString& key, QString& out, bool dataIsHex)
{
    const QByteArray bytes = dataIsHex ? hexBytes(data.toLatin1()) : data.toUtf8();
    unsigned char* cipher = nullptr;
    qint64 length = bytes.size();
    if (!cbcEncrypt256(reinterpret_cast<const unsigned char*>(bytes.constData()), key.toUtf8(), &cipher, &length)) {
        cryptoLog(CRYPTO_INFO, __LINE__, "Encryption failed");
        return false;
    }
    out = QString::fromLatin1(hexText(cipher, length));
    delete[] cipher;
    return true;
}

bool CGlobal::decryptAES256(const QString& cipher, const QString& key, QString& out, bool outputAsHex)
{
    const QByteArray bytes = hexBytes(cipher.toLatin1());
    unsigned char* plain = nullptr;
    qint64 length = bytes.size();
    if (!cbcDecrypt256(reinterpret_cast<const unsigned char*>(bytes.constData()), key.toUtf8(), &plain, &length)
        || !plain) {
        cryptoLog(CRYPTO_INFO, __LINE__, "Decryption failed.");
        return false;
    }
    if (outputAsHex) {
        out = QString::fromLatin1(hexText(plain, length));
    } else {
        // Text ends at the first zero byte, or at length if there is none. Hex output keeps every
        // byte, so binary content should be fetched that way.
        const void* zero = memchr(plain, 0, size_t(length));
        const qint64 textLength = zero ? static_cast<const unsigned char*>(zero) - plain : length;
        out = QString::fromUtf8(reinterpret_cast<const char*>(plain), int(textLength));
    }
    delete[] plain;
    return true;
}

char* CGlobal::base64Encode(const unsigned char* bytes, qint64 length, const char* prefix)
{
    if (!bytes || length <= 0)
        return nullptr;
    // Called without a buffer, the function only reports the size needed, including its
    // terminator: 11 bytes encode to 16 characters, so needed is 17. The prefix is put in front
    // unencoded.
    size_t needed = 0;
    mbedtls_base64_encode(nullptr, 0, &needed, bytes, size_t(length));
    const size_t prefixLength = prefix ? strlen(prefix) : 0;
    // Memory comes from malloc, so the result is released with free, not with delete[] as for the
    // hex and AES results.
    char* out = static_cast<char*>(malloc(prefixLength + needed + 1));
    if (!out)
        return nullptr;
    if (prefixLength)
        memcpy(out, prefix, prefixLength);
    size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out) + prefixLength, needed + 1, &written, bytes,
                              size_t(length))
        != 0) {
        free(out);
        return nullptr;
    }
    out[prefixLength + written] = '\0';
    return out;
}

unsigned char* CGlobal::base64Decode(const char* text, qint64 length, qint64& decodedLength)
{
    decodedLength = 0;
    if (!text || length < 0)
        return nullptr;
    const unsigned char* source = reinterpret_cast<const unsigned char*>(text);
    size_t needed = 0;
    // Probing without a buffer normally reports that it is too small, so only the
    // invalid-character code ends the attempt here. Empty text passes and yields a non-null buffer
    // with decodedLength 0. The decoded bytes get no terminator.
    const int probe = mbedtls_base64_decode(nullptr, 0, &needed, source, size_t(length));
    if (probe == MBEDTLS_ERR_BASE64_INVALID_CHARACTER)
        return nullptr;
    unsigned char* out = static_cast<unsigned char*>(malloc(needed + 1));
    if (!out)
        return nullptr;
    size_t written = 0;
    if (mbedtls_base64_decode(out, needed + 1, &written, source, size_t(length)) != 0) {
        free(out);
        return nullptr;
    }
    decodedLength = qint64(written);
    return out;
}

char* CGlobal::encodeCredentialData(const char* text)
{
    if (!text || !*text)
        return nullptr;
    const size_t n = strlen(text);
    // Layout before mixing: n text bytes, four check bytes with the lowest first, then four random
    // bytes. The text "abc" thus takes 11 bytes.
    unsigned char* buffer = static_cast<unsigned char*>(malloc(n + 8));
    if (!buffer)
        return nullptr;
    memcpy(buffer, text, n);
    const quint32 check = credentialCheck(buffer, n);
    for (int i = 0; i < 4; ++i) {
        buffer[n + i] = (unsigned char)(check >> (8 * i));
        buffer[n + 4 + i] = (unsigned char)(randomByte() & 0xff);
    }
    credentialMix(buffer, n + 8);
    char* out = base64Encode(buffer, qint64(n + 8));
    // The plain buffer is overwritten before it is freed; the text in it was mixed only with
    // random bytes stored right beside it.
    memset(buffer, 0, n + 8);
    free(buffer);
    return out;
}

char* CGlobal::decodeCredentialData(const char* text)
{
    if (!text)
        return nullptr;
    qint64 m = 0;
    unsigned char* buffer = base64Decode(text, qint64(strlen(text)), m);
    if (!buffer)
        return nullptr;
    // Eight bytes are the check and random parts alone. Anything shorter would make the offsets
    // below negative.
    if (m < 8) {
        free(buffer);
        return nullptr;
    }
    credentialMix(buffer, size_t(m));
    quint32 stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= quint32(buffer[m - 8 + i]) << (8 * i);
    // Must follow the reading of the stored check. Besides clearing the tail, it puts a zero right
    // behind the text, which is what makes the returned buffer a C string. The caller releases it
    // with free.
    memset(buffer + m - 8, 0, 8);
    if (credentialCheck(buffer, size_t(m - 8)) != stored) {
        memset(buffer, 0, size_t(m));
        free(buffer);
        return nullptr;
    }
    return reinterpret_cast<char*>(buffer);
}

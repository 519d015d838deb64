// CCryptoInterfaceLinux: AES-CBC keys and ciphers through the run-time cryptography library.
#include "CCryptoInterfaceLinux.h"

#include "CGlobal.h"

#include <QByteArray>

#include <cstdio>

namespace {

// The caller passes its own line, so the record points at the failing step and not at this helper.
void keyLog(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, __FILE__, line, message);
}

void wipe(QString& text)
{
    // The fill has to come before clear(), which lets go of the buffer. QString shares its data
    // between copies, so another copy keeps its text.
    text.fill(QChar(0));
    text.clear();
}

// Reads count random bytes; false when the device cannot be opened or read whole.
bool readRandom(int count, QByteArray& bytes)
{
    FILE* device = fopen("/dev/urandom", "rb");
    if (!device) {
        keyLog(__LINE__, "Unable to open /dev/urandom to generate the key");
        return false;
    }
    bytes.resize(count);
    const size_t got = fread(bytes.data(), 1, size_t(count), device);
    fclose(device);
    // The item size is 1, so got counts bytes. A short read is a failure, and the part already
    // read is zeroed.
    if (got != size_t(count)) {
        bytes.fill('\0');
        keyLog(__LINE__, "Unable to read /dev/urandom");
        return false;
    }
    return true;
}

} // namespace

CCryptoInterfaceLinux::CCryptoInterfaceLinux() : m_keySize(32) {}

// Takes any size. generateKey() refuses sizes of 0 or less, and the cipher methods refuse those
// they do not support.
CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize) : m_keySize(keySize) {}

CCryptoInterfaceLinux::~CCryptoInterfaceLinux()
{
    wipe(m_passPhrase);
    wipe(m_aesKey);
}

int CCryptoInterfaceLinux::generateKey(cryptokeytypes type)
{
    if (type != AES_KEY && type != PASS_PHRASE) {
        keyLog(__LINE__, QString("Key generation of an unknown type [%1] is requested").arg(int(type)));
        keyLog(__LINE__, "Failed to generate key");
        return 1;
    }
    // Also keeps the look at the last byte below valid, which needs at least one byte.
    if (m_keySize <= 0) {
        keyLog(__LINE__, QString("Key Size [%1] is not supported").arg(m_keySize));
        keyLog(__LINE__, "Failed to generate key");
        return 1;
    }
    QByteArray bytes;
    for (;;) {
        if (!readRandom(m_keySize, bytes)) {
            keyLog(__LINE__, "Failed to generate key");
            return 1;
        }
        // Unwrapping drops a last byte of 1 to 31 as padding, so such an AES key would
        // not come back whole from its key file.
        const unsigned char last = static_cast<unsigned char>(bytes.at(bytes.size() - 1));
        // A last byte of 16 draws the whole key again, while 0 or 32 is kept. The pass phrase
        // takes the first draw.
        if (type == PASS_PHRASE || last == 0 || last > 31)
            break;
    }
    QString& target = type == AES_KEY ? m_aesKey : m_passPhrase;
    // Reached only once the new bytes are there, so a failed generation leaves the previous key in
    // place.
    wipe(target);
    // Keys are held as hex text: 32 bytes become 64 characters.
    target = QString::fromLatin1(bytes.toHex());
    bytes.fill('\0');
    return 0;
}

int CCryptoInterfaceLinux::destroyKey()
{
    return 0;
}

int CCryptoInterfaceLinux::exportKey(cryptokeytypes type, QString& out, bool wrapped)
{
    if (type == AES_KEY) {
        if (!wrapped) {
            out = m_aesKey;
            return 0;
        }
        // Wraps under the current pass phrase, so that must be generated or imported first. The
        // last argument is true for wrapping and false for ordinary text; importKey() has to pass
        // the same value.
        if (!CGlobal::encryptAES256(m_aesKey, m_passPhrase, out, true)) {
            keyLog(__LINE__, "Failed to encrypt the session key");
            return 1;
        }
        return 0;
    }
    if (type == PASS_PHRASE) {
        out = m_passPhrase;
        return 0;
    }
    keyLog(__LINE__, QString("Export operation of an unknown type [%1] is requested").arg(int(type)));
    return 1;
}

// For a wrapped AES key, import the pass phrase first, because unwrapping uses the one held at
// that moment.
int CCryptoInterfaceLinux::importKey(cryptokeytypes type, const QString& in, bool wrapped)
{
    if (type == PASS_PHRASE) {
        m_passPhrase = in;
        return 0;
    }
    if (type == AES_KEY) {
        if (!wrapped) {
            m_aesKey = in;
            return 0;
        }
        // Unwraps into a local, so a failure leaves the current AES key untouched.
        QString key;
        if (!CGlobal::decryptAES256(in, m_passPhrase, key, true)) {
            keyLog(__LINE__, "Failed to decrypt the session key");
            return 1;
        }
        wipe(m_aesKey);
        m_aesKey = key;
        // key and m_aesKey share one buffer here; fill() detaches key first, so the member keeps
        // its text.
        wipe(key);
        return 0;
    }
    keyLog(__LINE__, QString("Import operation of an unknown type [%1] is requested").arg(int(type)));
    return 1;
}

int CCryptoInterfaceLinux::encrypt(const QString& plain, QString& out)
{
    if (m_keySize == 16) {
        QString cipher;
        const int result = CGlobal::encrypt(plain, cipher, m_aesKey);
        // The caller's text is replaced only on success; otherwise the helper's result is passed
        // on.
        if (result == 0)
            out = cipher;
        return result;
    }
    // The AES-256 helpers answer true for success, so the result is turned into the 0 and 1 of the
    // interface.
    if (m_keySize == 32)
        return CGlobal::encryptAES256(plain, m_aesKey, out, false) ? 0 : 1;
    keyLog(__LINE__, QString("Key Size [%1] is not supported").arg(m_keySize));
    return 1;
}

int CCryptoInterfaceLinux::decrypt(const QString& cipher, QString& out)
{
    if (m_keySize != 32) {
        keyLog(__LINE__, QString("Key Size [%1] is not supported").arg(m_keySize));
        return 1;
    }
    return CGlobal::decryptAES256(cipher, m_aesKey, out, false) ? 0 : 1;
}

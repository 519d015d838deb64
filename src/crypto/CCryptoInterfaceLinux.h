// CCryptoInterfaceLinux: the key interface on the run-time cryptography library.
#ifndef CCRYPTOINTERFACELINUX_H
#define CCRYPTOINTERFACELINUX_H

#include "CCryptoInterface.h"

// AES-CBC keys through the run-time cryptography library: key size 16 ciphers with
// AES-128, key size 32 with AES-256; wrapping always uses AES-256 under the pass phrase.
class CCryptoInterfaceLinux : public CCryptoInterface
{
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keySize);
    ~CCryptoInterfaceLinux() override;

    CCryptoInterfaceLinux(const CCryptoInterfaceLinux&) = delete;
    CCryptoInterfaceLinux& operator=(const CCryptoInterfaceLinux&) = delete;

    int generateKey(cryptokeytypes type) override;
    int destroyKey() override;
    int exportKey(cryptokeytypes type, QString& out, bool wrapped) override;
    int importKey(cryptokeytypes type, const QString& in, bool wrapped) override;
    int encrypt(const QString& plain, QString& out) override;
    int decrypt(const QString& cipher, QString& out) override;

private:
    QString m_passPhrase;
    QString m_aesKey;
    qint32 m_keySize;
};

#endif

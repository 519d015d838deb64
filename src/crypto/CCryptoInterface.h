// CCryptoInterface: the key interface.
#ifndef CCRYPTOINTERFACE_H
#define CCRYPTOINTERFACE_H

#include <QString>

// Key interface: generates, hands out and takes back keys and ciphers text with them.
// Every operation answers 0 for success and 1 for failure.
class CCryptoInterface
{
public:
    enum cryptokeytypes { AES_KEY = 0, PASS_PHRASE = 1 };

    // Owners release implementations through this interface; the keys must go with them.
    virtual ~CCryptoInterface() = default;

    virtual int generateKey(cryptokeytypes type) = 0;
    virtual int destroyKey() = 0;
    virtual int exportKey(cryptokeytypes type, QString& out, bool wrapped) = 0;
    virtual int importKey(cryptokeytypes type, const QString& in, bool wrapped) = 0;
    virtual int encrypt(const QString& plain, QString& out) = 0;
    virtual int decrypt(const QString& cipher, QString& out) = 0;
};

#endif

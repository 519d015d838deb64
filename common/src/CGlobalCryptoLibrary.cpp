// CGlobal's run-time cryptography library: finding libcrypto, opening it and resolving its functions.
#include "CGlobal.h"
#include "CGlobalCryptoPrivate.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <dlfcn.h>

using namespace cglobal_crypto;

// ==== Run-time cryptography library ====

namespace {

// Reading dlerror also resets it, so a second call for the same failure would find nothing. The
// text is therefore fetched once per failure and passed on.
QString loaderError()
{
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

// Looks a symbol up; on a miss the loader's error text is put into error.
template <typename T>
bool resolveSymbol(void* handle, const char* name, T& slot, QString& error)
{
    // Drops any message left by an earlier call, so that the text read after a miss belongs to
    // this lookup.
    dlerror();
    void* address = dlsym(handle, name);
    // The slot is written on a miss as well and then holds null. This lets a second name be tried
    // on the same slot, and leaves optional functions testable by a simple null check.
    slot = reinterpret_cast<T>(address);
    if (address)
        return true;
    error = loaderError();
    return false;
}

// Has to name every function pointer of the class that resolveCryptoFunctions fills. One left out
// would keep an address from a rejected candidate after that library is closed. The library handle
// is not touched here.
void clearCryptoPointers()
{
    CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
    CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
    CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
    CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
    CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestInit = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
    CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;
}

// A required function without fallback; logs the candidate's rejection when missing.
template <typename T>
bool requireSymbol(void* handle, const char* name, T& slot, const char* format)
{
    // The format needs a %1 for the loader's text. Misses are logged as errors here because they
    // reject the whole candidate, while a miss that still has an alternative is logged as
    // information by the caller.
    QString error;
    if (resolveSymbol(handle, name, slot, error))
        return true;
    cryptoLog(CRYPTO_ERROR, __LINE__, QString::fromLatin1(format).arg(error));
    return false;
}

// Resolves every function of one opened candidate, in the order the load depends on.
bool resolveCryptoFunctions(void* h)
{
    // The chain stops at the first missing function, so after a false result some pointers are set
    // and others are not. The caller has to clear them all before going on.
    QString error;
    if (!requireSymbol(h, "AES_set_decrypt_key", CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key,
                       "Unable to find symbol AES_set_decrypt_key, error is : [%1]")
        || !requireSymbol(h, "AES_set_encrypt_key", CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key,
                          "Unable to find symbol AES_set_encrypt_key, error is [%1]")
        || !requireSymbol(h, "AES_cbc_encrypt", CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt,
                          "Unable to find symbol AES_cbc_encrypt, error is [%1]")
        || !requireSymbol(h, "RSA_new", CGlobal::g_OpenSSL_fptr_RSA_new, "Unable to find symbol RSA_new, error is [%1]")
        || !requireSymbol(h, "PEM_read_RSA_PUBKEY", CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY,
                          "Unable to find symbol PEM_read_RSA_PUBKEY, error is [%1]")
        || !requireSymbol(h, "PEM_read_RSAPublicKey", CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey,
                          "Unable to find symbol PEM_read_RSAPublicKey, error is [%1]")
        || !requireSymbol(h, "EVP_PKEY_new", CGlobal::g_OpenSSL_fptr_EVP_PKEY_new,
                          "Unable to find symbol EVP_PKEY_new, error is [%1]")
        || !requireSymbol(h, "EVP_PKEY_assign", CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign,
                          "Unable to find symbol EVP_PKEY_assign, error is [%1]"))
        return false;

    // OpenSSL 1.1 renamed this function to EVP_MD_CTX_new. Either one lands in the same slot, so
    // code that creates a digest context need not know which generation was loaded. Only when both
    // names are missing is the candidate rejected.
    if (!resolveSymbol(h, "EVP_MD_CTX_create", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
        cryptoLog(CRYPTO_INFO, __LINE__, QString("Unable to find symbol EVP_MD_CTX_create, [%1]").arg(error));
        cryptoLog(CRYPTO_INFO, __LINE__, "Look for EVP_MD_CTX_new");
        if (!requireSymbol(h, "EVP_MD_CTX_new", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create,
                           "Unable to find symbol EVP_MD_CTX_create, error is [%1]"))
            return false;
    }

    if (!requireSymbol(h, "EVP_sha512", CGlobal::g_OpenSSL_fptr_EVP_sha512,
                       "Unable to find symbol EVP_sha512, error is [%1]")
        || !requireSymbol(h, "EVP_DigestUpdate", CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate,
                          "Unable to find symbol EVP_DigestUpdate, error is [%1]"))
        return false;

    // Signature checking needs one complete pair: DigestVerifyInit with DigestVerifyFinal, or
    // DigestInit_ex with VerifyFinal. The second pair is looked up only if the first function is
    // missing, so after a successful load a null g_OpenSSL_fptr_EVP_DigestVerifyInit means that
    // the other pair is the one to use. A library with only half of the first pair is rejected.
    if (resolveSymbol(h, "EVP_DigestVerifyInit", CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, error)) {
        if (!requireSymbol(h, "EVP_DigestVerifyFinal", CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal,
                           "Unable to find symbol EVP_DigestVerifyFinal, error is [%1]"))
            return false;
    } else {
        cryptoLog(CRYPTO_INFO, __LINE__, QString("Unable to find symbol EVP_DigestVerifyInit, [%1]").arg(error));
        cryptoLog(CRYPTO_INFO, __LINE__, "Look for EVP_DigestInit_ex");
        if (!requireSymbol(h, "EVP_DigestInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DigestInit,
                           "Unable to find symbol EVP_DigestInit_ex, error is [%1]")
            || !requireSymbol(h, "EVP_VerifyFinal", CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal,
                              "Unable to find symbol EVP_VerifyFinal, error is [%1]"))
            return false;
    }

    // This choice also decides where cipher contexts live. If the older function is found,
    // EVP_CIPHER_CTX_new is not looked up, its pointer stays null, and newCipherContext works in
    // its own buffer. If only EVP_CIPHER_CTX_reset exists, the context layout is no longer public
    // and the library should allocate the context itself.
    if (!resolveSymbol(h, "EVP_CIPHER_CTX_init", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
        cryptoLog(CRYPTO_INFO, __LINE__, QString("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(error));
        cryptoLog(CRYPTO_INFO, __LINE__, "Look for EVP_CIPHER_CTX_reset");
        if (!requireSymbol(h, "EVP_CIPHER_CTX_reset", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init,
                           "Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]"))
            return false;
        // A miss is only logged and does not reject the candidate; newCipherContext then falls
        // back to its own buffer.
        if (!resolveSymbol(h, "EVP_CIPHER_CTX_new", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, error))
            cryptoLog(CRYPTO_INFO, __LINE__, "Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new");
    }

    // The cipher methods cannot work without these six, in either direction or key size, so none
    // of them has a fallback.
    if (!requireSymbol(h, "EVP_EncryptInit_ex", CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex,
                       "Unable to find symbol EVP_EncryptInit_ex, error is [%1]")
        || !requireSymbol(h, "EVP_DecryptInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex,
                          "Unable to find symbol EVP_DecryptInit_ex, error is [%1]")
        || !requireSymbol(h, "EVP_aes_256_cbc", CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc,
                          "Unable to find symbol EVP_aes_256_cbc, error is [%1]")
        || !requireSymbol(h, "EVP_aes_128_cbc", CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc,
                          "Unable to find symbol EVP_aes_128_cbc, error is [%1]")
        || !requireSymbol(h, "EVP_EncryptUpdate", CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate,
                          "Unable to find symbol EVP_EncryptUpdate, error is [%1]")
        || !requireSymbol(h, "EVP_DecryptUpdate", CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate,
                          "Unable to find symbol EVP_DecryptUpdate, error is [%1]"))
        return false;

    // Called where the library has it: OpenSSL 3 holds the last decrypted
    // block back unless padding is off; 1.0 and 1.1 leave it in the output
    // buffer either way.
    resolveSymbol(h, "EVP_CIPHER_CTX_set_padding", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding, error);
    // Optional release functions; a library without them only leaks.
    resolveSymbol(h, "EVP_CIPHER_CTX_free", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free, error);
    // Used by releaseCipherContext for contexts in its own buffer, whereas the free function above
    // serves those the library allocated. A library may well offer just one of the two.
    resolveSymbol(h, "EVP_CIPHER_CTX_cleanup", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, error);
    // Old name first, then the newer one, as with the matching create function. The failed first
    // lookup leaves null in the slot, so the second can fill it. Misses among these release
    // functions are not logged.
    if (!resolveSymbol(h, "EVP_MD_CTX_destroy", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, error))
        resolveSymbol(h, "EVP_MD_CTX_free", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, error);
    resolveSymbol(h, "EVP_PKEY_free", CGlobal::g_OpenSSL_fptr_EVP_PKEY_free, error);
    resolveSymbol(h, "RSA_free", CGlobal::g_OpenSSL_fptr_RSA_free, error);
    // Reaching this point means every required function is set. The optional ones may still be
    // null and need a check before each use.
    return true;
}

} // namespace

// Set only once a candidate has been accepted. The function pointers below lead into this library,
// so they are valid only while it stays open.
void* CGlobal::g_openSSLHandle = nullptr;
// All pointers start as null and stay so until loadOpenSSLLibrary succeeds. Cipher calls made
// before that fail with false or null, since prepareCipher and runCipherStep test the pointers
// they need.
CGlobal::fptr_AES_set_key CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
CGlobal::fptr_AES_set_key CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
CGlobal::fptr_AES_cbc_encrypt CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
CGlobal::fptr_PEM_read_RSA CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
CGlobal::fptr_PEM_read_RSA CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
CGlobal::fptr_EVP_PKEY_assign CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
// Holds EVP_MD_CTX_create or EVP_MD_CTX_new, whichever the library offers.
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
CGlobal::fptr_EVP_algorithm CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
CGlobal::fptr_EVP_DigestUpdate CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
CGlobal::fptr_EVP_DigestVerifyInit CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
CGlobal::fptr_EVP_DigestVerifyFinal CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
// Filled from EVP_DigestInit_ex, and only when EVP_DigestVerifyInit is missing, so it is normally
// null with a library that has the latter.
CGlobal::fptr_EVP_DigestInit CGlobal::g_OpenSSL_fptr_EVP_DigestInit = nullptr;
CGlobal::fptr_EVP_VerifyFinal CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
// May hold EVP_CIPHER_CTX_reset instead. Both leave a context empty and ready for a cipher.
CGlobal::fptr_EVP_CIPHER_CTX_init CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
CGlobal::fptr_EVP_CipherInit_ex CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
CGlobal::fptr_EVP_CipherInit_ex CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
CGlobal::fptr_EVP_algorithm CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
CGlobal::fptr_EVP_algorithm CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
CGlobal::fptr_EVP_CipherUpdate CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
CGlobal::fptr_EVP_CipherUpdate CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
// May be null after a successful load; prepareCipher then skips the call and still reports the
// context as ready.
CGlobal::fptr_EVP_CIPHER_CTX_set_padding CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;

// The order matters: if two folders hold the same file name, the earlier folder supplies the path.
QStringList CGlobal::openSSLLibraryFolders()
{
    // Repeated slashes count as one on Linux, so these are /usr/lib64 and /lib64.
    QStringList folders{QStringLiteral("//usr//lib64"), QStringLiteral("//lib64")};
    // The platform's own multiarch folder comes last.
#if defined(__x86_64__)
    folders << QStringLiteral("/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
    folders << QStringLiteral("/usr/lib/aarch64-linux-gnu");
#endif
    return folders;
}

// Gives the names alone and discards the paths. A caller that wants to load exactly the files
// found needs the longer overload.
int CGlobal::getOpenSSLLibraries(QStringList& names)
{
    QStringList paths;
    return getOpenSSLLibraries(openSSLLibraryFolders(), names, paths);
}

// Returns 0 when at least one file was found and 1 otherwise, in which case names and paths keep
// their previous content.
int CGlobal::getOpenSSLLibraries(const QStringList& folders, QStringList& names, QStringList& paths)
{
    // A name found in several folders is taken from the first one.
    QMap<QString, QString> found;
    // Two patterns are needed because the second requires a dot and so misses the plain
    // libcrypto.so. A name such as libcrypto.so.3 matches only the second.
    const QStringList patterns{QStringLiteral("libcrypto.so"), QStringLiteral("libcrypto.so.*")};
    for (const QString& folder : folders) {
        const QDir dir(folder);
        // A folder that does not exist gives an empty list, so missing folders are passed over
        // without an error.
        const QStringList entries = dir.entryList(patterns, QDir::Files, QDir::Name);
        for (const QString& entry : entries) {
            if (!found.contains(entry))
                found.insert(entry, dir.absoluteFilePath(entry));
        }
    }
    if (found.isEmpty())
        return 1;
    // QMap orders its keys by plain character comparison.
    names = found.keys();
    // Both lists follow the map's key order, so names.at(i) and paths.at(i) describe the same
    // file. loadOpenSSLLibrary relies on this pairing.
    paths = found.values();
    return 0;
}

// Tries the candidates from last to first and stops at the first that has all required functions.
// With the sorted names libcrypto.so, libcrypto.so.1.1 and libcrypto.so.3, the attempts go 3, then
// 1.1, then the plain name. Returns 0 on success and 1 when none fits or the list is empty.
int CGlobal::loadOpenSSLLibrary(const QStringList& names, const QStringList& paths)
{
    for (int i = names.size() - 1; i >= 0; --i) {
        // Optional functions found in an earlier library must not survive into this attempt, so
        // each candidate starts with all pointers null.
        clearCryptoPointers();
        const QString& name = names.at(i);
        // The absolute path, so that the loader's search path cannot redirect the name.
        void* handle = dlopen(QFile::encodeName(paths.value(i, name)).constData(), RTLD_LAZY);
        // A file that cannot be opened, for instance one built for another architecture, costs
        // only this attempt. The same index in paths supplies the file, or the bare name is used
        // if paths is shorter.
        if (!handle) {
            cryptoLog(CRYPTO_ERROR, __LINE__, QString("Failed opening library %1, error is [%2]").arg(name, loaderError()));
            continue;
        }
        if (resolveCryptoFunctions(handle)) {
            // The handle is stored and deliberately not closed, because closing it could unload
            // the code behind the pointers just resolved.
            g_openSSLHandle = handle;
            cryptoLog(CRYPTO_INFO, __LINE__, QString("OpenSSL library %1 on the system is going to be used").arg(name));
            return 0;
        }
        // Pointers are cleared before the library is closed, so none of them is left aiming at
        // code that may be unloaded. A failing dlclose is logged and the search goes on.
        clearCryptoPointers();
        if (dlclose(handle) != 0)
            cryptoLog(CRYPTO_ERROR, __LINE__, QString("dlclose call failed for library %1, error is : [%2]").arg(name, loaderError()));
    }
    // No candidate was accepted. Any pointers set on the way have been cleared again, so cipher
    // calls keep failing cleanly instead of reaching a half-resolved library.
    return 1;
}

// Has to succeed before any of the AES methods can work; hex, base64 and credential coding do not
// depend on it. Returns 0 on success and 1 on failure.
int CGlobal::setupCryptoLibraryFunctions()
{
    QStringList names;
    QStringList paths;
    // The same folder list serves search and load, and the absolute paths go along with the names.
    // Only the case of no file at all is logged here, as rejected candidates are logged one by one
    // during loading.
    if (getOpenSSLLibraries(openSSLLibraryFolders(), names, paths) != 0) {
        cryptoLog(CRYPTO_ERROR, __LINE__, "Failed to locate libcrypto.so or libcrypto.so.* files on the system");
        return 1;
    }
    return loadOpenSSLLibrary(names, paths);
}

/*
 * Checks how CGlobal finds candidate libcrypto files and binds its function pointers from one of
 * them. The candidate tests fill temporary folders and compare the lists of names and paths; the
 * load tests mostly copy libraries into such a folder, load from it and inspect the pointers.
 * Pointers and library handle are shared through CGlobal, so what one test loads is still there
 * for the next, and each load test therefore does its own load before it looks at them. Where the
 * log matters, a LogCapture is made before the load, so the records show which candidate was
 * refused or chosen.
 */
#include "CGlobal.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

namespace {

const char* kSystemLibrary = "/usr/lib/x86_64-linux-gnu/libcrypto.so.3";

// Opening for writing is enough to create an empty file, which serves the name search and also
// stands for a library that cannot be opened. A failed ASSERT leaves only this helper, so the
// calling test runs on, already marked as failed.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
}

void copyTo(const char* source, const QString& target)
{
    // QFile::copy does not overwrite, so the target name must still be free in its folder.
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(source), target)) << source;
}

// Every pointer the loader sets, read through one list.
QList<void*> allPointers()
{
    // The casts give function pointers of many types one common type. A pointer the loader sets
    // but this list lacks would escape both the check for leftovers of a refused library and the
    // check that everything is cleared.
    return {reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_RSA_new),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_PKEY_new),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_sha512),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestInit),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_PKEY_free),
            reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_RSA_free)};
}

// Whether address lies inside the library file that handle came from.
bool fromLibrary(void* address, const char* file)
{
    Dl_info info;
    // dladdr returns 0 when no loaded object contains the address, and a null pointer counts as
    // coming from no library.
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return false;
    // Both sides are resolved to canonical paths, so a temporary folder reached through a symbolic
    // link still compares equal. The file has to exist at this point, because canonicalFilePath
    // gives an empty string for a missing one.
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath()
        == QFileInfo(QString::fromLocal8Bit(file)).canonicalFilePath();
}

} // namespace

TEST(CryptoLibraryCandidates, SortedByNameOncePerNameFilesOnly)
{
    // The two folders share the name libcrypto.so.1.1, and a folder that does not exist is
    // searched between them.
    QTemporaryDir first, second;
    for (const char* name : {"libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1", "libcrypto.a", "libssl.so.3"})
        touch(first.filePath(name));
    // A folder with a matching name must not be listed, as only files count.
    ASSERT_TRUE(QDir(first.path()).mkdir("libcrypto.so.9"));
    for (const char* name : {"libcrypto.so.1.1", "libcrypto.so.10"})
        touch(second.filePath(name));

    QStringList names, paths;
    ASSERT_EQ(CGlobal::getOpenSSLLibraries({first.path(), QStringLiteral("/nonexistent"), second.path()}, names, paths), 0);
    // The order is that of text, not of version numbers: libcrypto.so.1.1 comes before
    // libcrypto.so.10 because a dot sorts before a zero. The static archive and libssl are left
    // out by their names.
    EXPECT_EQ(names, QStringList({"libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1", "libcrypto.so.10"}));
    // Each path stands at the index of its name, and for the doubled libcrypto.so.1.1 the earlier
    // folder wins.
    EXPECT_EQ(paths, QStringList({first.filePath("libcrypto.so"), first.filePath("libcrypto.so.1.0.2"),
                                  first.filePath("libcrypto.so.1.1"), second.filePath("libcrypto.so.10")}));

    QTemporaryDir empty;
    QStringList kept{"unchanged"};
    // Finding nothing gives 1 and leaves the caller's list of names as it was, rather than
    // emptying it.
    EXPECT_EQ(CGlobal::getOpenSSLLibraries({empty.path(), QStringLiteral("/nonexistent")}, kept, paths), 1);
    EXPECT_EQ(kept, QStringList{"unchanged"});
}

TEST(CryptoLibraryCandidates, FixedFoldersFindThePlatformLibrary)
{
    // Just the first two folders and their order are fixed here; the doubled slashes are part of
    // the expected text.
    EXPECT_EQ(CGlobal::openSSLLibraryFolders().mid(0, 2), QStringList({"//usr//lib64", "//lib64"}));
    QStringList names;
    ASSERT_EQ(CGlobal::getOpenSSLLibraries(names), 0);
    // This needs a machine with OpenSSL 3 installed in one of the fixed folders.
    EXPECT_TRUE(names.contains("libcrypto.so.3")) << qPrintable(names.join(','));
}

TEST(CryptoLibraryLoad, NewerGenerationThroughItsFallbacks)
{
    LogCapture log;
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    ASSERT_NE(CGlobal::g_openSSLHandle, nullptr);
    // The two verify interfaces exclude each other: with the DigestVerify pair bound, the older
    // DigestInit and VerifyFinal pair stays null, so a caller can choose by testing for null.
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestInit, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    // The pointer keeps the older name but holds the address of the newer function. Asking dlsym
    // for the newer name on the same handle gives the address to compare with.
    EXPECT_EQ(reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create),
              dlsym(CGlobal::g_openSSLHandle, "EVP_MD_CTX_new"));
    EXPECT_EQ(reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
              dlsym(CGlobal::g_openSSLHandle, "EVP_CIPHER_CTX_reset"));

    // Rising indexes prove the order of events: first the fallback for the digest context, then
    // the one for the cipher context, and the library is announced as chosen after both.
    const int mdInfo = recordIndex(log, "[INFO]", "Look for EVP_MD_CTX_new");
    const int cipherInfo = recordIndex(log, "[INFO]", "Look for EVP_CIPHER_CTX_reset");
    const int chosen = recordIndex(log, "[INFO]", "OpenSSL library libcrypto.so.3 on the system is going to be used");
    EXPECT_GE(mdInfo, 0);
    EXPECT_GT(cipherInfo, mdInfo);
    EXPECT_GT(chosen, cipherInfo) << qPrintable(log.records());
    // The older name was tried first, and its failed lookup is logged even though the load
    // succeeds.
    EXPECT_TRUE(log.records().contains("Unable to find symbol EVP_MD_CTX_create, ["));
}

TEST(CryptoLibraryLoad, OlderGenerationUsesTheOlderVerifyInterface)
{
    QTemporaryDir dir;
    copyTo(FAKECRYPTO_OLD, dir.filePath("libcrypto.so.1.0.2"));
    // Names and paths are handed over directly, paired by index, so no folder search takes part.
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary({"libcrypto.so.1.0.2"}, {dir.filePath("libcrypto.so.1.0.2")}), 0);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestInit, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    // A library without this function is still accepted, since the load above returned 0.
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    // The older name exists in this library, so the pointer comes from it directly and not from
    // the fallback.
    EXPECT_EQ(reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create),
              dlsym(CGlobal::g_openSSLHandle, "EVP_MD_CTX_create"));
}

// Only the functions the ciphers and the signature check resolve by name decide;
// the padding switch is used where the library has it.
TEST(CryptoLibraryLoad, LibraryWithoutThePaddingSwitchIsTaken)
{
    LogCapture log;
    QTemporaryDir dir;
    // This name sorts last and the load tries the highest name first, so the library without the
    // padding function is reached before the complete one. Refusing it would show as
    // libcrypto.so.3 being chosen.
    copyTo(FAKECRYPTO_NOPADDING, dir.filePath("libcrypto.so.9"));
    copyTo(kSystemLibrary, dir.filePath("libcrypto.so.3"));
    QStringList names, paths;
    ASSERT_EQ(CGlobal::getOpenSSLLibraries({dir.path()}, names, paths), 0);
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(names, paths), 0);
    EXPECT_GE(recordIndex(log, "[INFO]", "OpenSSL library libcrypto.so.9 on the system is going to be used"), 0)
        << qPrintable(log.records());
    // A missing optional function must not leave an error in the log.
    EXPECT_FALSE(log.records().contains("[ERROR]")) << qPrintable(log.records());
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding, nullptr);
    // The address itself is checked, because the log line alone would not prove which file the
    // pointers came from.
    EXPECT_TRUE(fromLibrary(reinterpret_cast<void*>(CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate),
                            qPrintable(dir.filePath("libcrypto.so.9"))));
}

TEST(CryptoLibraryLoad, RejectedCandidateLeavesNoPointerBehind)
{
    LogCapture log;
    QTemporaryDir dir;
    // Highest-sorted first: a library without the low-level CBC function, then an unreadable file.
    copyTo(FAKECRYPTO_NOAESCBC, dir.filePath("libcrypto.so.9"));
    // An empty file is no valid library, so opening it fails before a symbol is looked up.
    touch(dir.filePath("libcrypto.so.4"));
    copyTo(kSystemLibrary, dir.filePath("libcrypto.so.3"));
    QStringList names, paths;
    ASSERT_EQ(CGlobal::getOpenSSLLibraries({dir.path()}, names, paths), 0);
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(names, paths), 0);

    // Null entries are skipped because a good load leaves some pointers unset, such as the unused
    // verify pair. A pointer still set from libcrypto.so.9 would lie in another file and fail
    // here.
    for (void* pointer : allPointers()) {
        if (pointer) {
            EXPECT_TRUE(fromLibrary(pointer, qPrintable(dir.filePath("libcrypto.so.3"))));
        }
    }
    // The text in brackets is the dynamic linker's own message, which starts with the full path of
    // the library.
    EXPECT_GE(recordIndex(log, "[ERROR]", "Unable to find symbol AES_cbc_encrypt, error is ["
                                  + dir.filePath("libcrypto.so.9") + ": undefined symbol: AES_cbc_encrypt]"),
              0)
        << qPrintable(log.records());
    EXPECT_TRUE(log.records().contains("Failed opening library libcrypto.so.4, error is ["));
    EXPECT_GE(recordIndex(log, "[INFO]", "OpenSSL library libcrypto.so.3 on the system is going to be used"), 0);
}

TEST(CryptoLibraryLoad, NoUsableCandidateGivesOneAndClearsEverything)
{
    QTemporaryDir dir;
    copyTo(FAKECRYPTO_NOAESCBC, dir.filePath("libcrypto.so.1.1"));
    EXPECT_EQ(CGlobal::loadOpenSSLLibrary({"libcrypto.so.1.1"}, {dir.filePath("libcrypto.so.1.1")}), 1);
    // Earlier tests in the same process may have left pointers set, so the nulls show that a
    // failed load also clears the results of a previous one.
    for (void* pointer : allPointers())
        EXPECT_EQ(pointer, nullptr);
}

#include "CGlobal.h"

#include "CDBConnectionPool.h"
#include "CLogger.h"
#include "VOBConstants.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <dlfcn.h>
#include <mbedtls/base64.h>

#include <cstdlib>
#include <cstring>
#include <limits>

// ==== Working folders, run flags, console and database set-up ====
QDir CGlobal::g_engineTmpDir;
QDir CGlobal::g_tmpDir;
QDir CGlobal::g_oldYXVOBDir;
bool CGlobal::isAuto = false;
bool CGlobal::g_vobRewriteFlag = false;
bool CGlobal::g_vobRewriteCalculated = false;

namespace {

const char kVersionText[] = "2.4.0.0";
const char kWorkingFolderName[] = "vob";

// Creates base/vob (and any missing parent of base) for root alone, or checks
// the one already there. Prints why a folder is refused.
bool prepareWorkingFolder(const QString& base)
{
    if (!QDir().mkpath(base))
        return false;
    const QString path = base + QLatin1Char('/') + QLatin1String(kWorkingFolderName);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0) {
        if (::chmod(native.constData(), 0700) != 0)
            return false;
    } else if (errno != EEXIST) {
        return false;
    }
    const QString why = CGlobal::checkWorkingFolder(path);
    if (!why.isEmpty()) {
        CGlobal::printOnConsole(QStringLiteral("ERROR :: The VOB directory %1 is refused: %2").arg(path, why),
                                true);
        return false;
    }
    return true;
}

} // namespace

QString CGlobal::checkWorkingFolder(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("it cannot be examined (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != 0)
        return QStringLiteral("it is not owned by root");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("it is writable by group or others");
    return QString();
}

bool CGlobal::setTempDir(QString base)
{
    if (!base.isEmpty()) {
        g_engineTmpDir.setPath(base);
        if (prepareWorkingFolder(base)) {
            g_engineTmpDir.setPath(base + QLatin1Char('/') + QLatin1String(kWorkingFolderName));
            return true;
        }
        printOnConsole(QStringLiteral("ERROR :: Not able to create the VOB directory in %1\n")
                           .arg(QDir(base).canonicalPath()),
                       true);
    }
    const QString varTmp = QStringLiteral("/var/tmp");
    g_engineTmpDir.setPath(varTmp);
    if (prepareWorkingFolder(varTmp)) {
        getOldYXVOBDir();
        g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
        QString unused;
        getTempDir(unused);
        return true;
    }
    printOnConsole(QStringLiteral("ERROR :: Not able to create the VOB directory in %1\n")
                       .arg(QDir(varTmp).canonicalPath()),
                   true);
    // Left at the folder that failed, never at /var/tmp itself, so nothing
    // later puts files straight into a shared folder.
    g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    return false;
}

bool CGlobal::getTempDir(QString&)
{
    g_tmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    return true;
}

bool CGlobal::getYXRYXTempDir(QString& folder)
{
    folder = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::getTempPath(QString& folder)
{
    folder = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::getOldYXVOBDir()
{
    g_oldYXVOBDir.setPath(QStringLiteral("/opt/yx"));
    g_oldYXVOBDir.setPath(g_oldYXVOBDir.filePath(QStringLiteral("yxvob")));
    return true;
}

bool CGlobal::getAppDataStagingDirPath(QString&)
{
    return false;
}

bool CGlobal::isAutoMode()
{
    return isAuto;
}

bool CGlobal::isVOBSameVersion(QString version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    auto number = [&parts](int i) {
        if (i >= parts.size())
            return 0;
        QString part = parts.at(i);
        if (i == 2)
            part = part.section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const int value = part.toInt(&ok);
        return ok ? value : 0;
    };
    return number(0) == 2 && number(1) == 4 && number(2) == 0;
}

bool CGlobal::isVOBRewriteRequested(QString)
{
    g_vobRewriteFlag = false;
    return false;
}

void CGlobal::resetVOBRewriteFlag()
{
    g_vobRewriteFlag = false;
    g_vobRewriteCalculated = false;
}

bool CGlobal::getVOBVersionStr(QString, QString&)
{
    return false;
}

void CGlobal::printOnConsole(const QString& text, bool newline)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    if (newline)
        fputc('\n', stdout);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printOnConsoleT(const QString& text)
{
    printOnConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

int CGlobal::getch()
{
    // Only a terminal has modes to switch; other input is read as it comes.
    termios saved;
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? c : -1;
}

QString CGlobal::getContentFromConsole(const QString& prompt, bool echo)
{
    printOnConsole(prompt, true);
    fflush(stdout);
    QByteArray entry;
    for (;;) {
        const int c = getch();
        if (c < 0 || c == '\n')
            break;
        if (c == 127) {
            if (!entry.isEmpty()) {
                entry.chop(1);
                if (echo)
                    fputs("\b \b", stdout);
            }
        } else {
            entry.append(static_cast<char>(c));
            if (echo)
                fputc(c, stdout);
        }
        if (echo)
            fflush(stdout);
    }
    fputc('\n', stdout);
    fflush(stdout);
    return QString::fromLatin1(entry);
}

QString CGlobal::getPassword(const QString& prompt)
{
    return getContentFromConsole(prompt.isEmpty() ? QStringLiteral("Password: ") : prompt, false).trimmed();
}

void CGlobal::hexDump(const unsigned char* data, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QString::number(data[i], 16) + QLatin1Char(' ');
    log(CLogger::INFO, __FILE__, __LINE__, text);
}

void CGlobal::sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&wait, nullptr);
}

namespace {
// The text between the first start marker and the last end marker; null when
// either marker is missing.
QString betweenMarkers(const QString& text, const QString& start, const QString& end)
{
    QString copy = text;
    const int endAt = copy.lastIndexOf(end);
    if (endAt < 0)
        return QString();
    copy.remove(endAt, end.size());
    const int startAt = copy.indexOf(start);
    if (startAt < 0)
        return QString();
    copy.remove(startAt, start.size());
    return copy.trimmed();
}
} // namespace

bool CGlobal::checkStringWithinSubstrings(QString text, QString start, QString end)
{
    return !betweenMarkers(text, start, end).isEmpty();
}

QString CGlobal::extractStringWithinSubstrings(QString text, QString start, QString end)
{
    return betweenMarkers(text, start, end);
}

bool CGlobal::closeStandardFds()
{
    log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("YXTools: closeStandardFds\n"));
    return true;
}

void CGlobal::initiateShutDown()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(static_cast<QEvent::Type>(192)));
}

void CGlobal::unInitializeVOBLogger()
{
    delete gp_logger;
    gp_logger = nullptr;
}

void CGlobal::cleanUp()
{
    unInitializeVOBLogger();
}

int CGlobal::setDatabase()
{
    const QString versionFolder = QString::fromLatin1(kVersionText).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString canonical = g_engineTmpDir.canonicalPath();
    // A working folder that is missing or was refused must not place the
    // database anywhere else (an empty path would mean the root folder).
    const bool usable = !canonical.isEmpty() && checkWorkingFolder(g_engineTmpDir.absolutePath()).isEmpty();
    const QString base = canonical + QLatin1Char('/');
    if (!usable || !QDir().mkpath(base + versionFolder)) {
        const QString message =
            QCoreApplication::translate("CGlobal", "Failed to the create the database version folder %1 in directory %2")
                .arg(versionFolder, g_engineTmpDir.absolutePath());
        log(CLogger::ERROR, __FILE__, __LINE__, message);
        printOnConsole(message, true);
        initiateShutDown();
        return 1;
    }
    CDBConnectionPool::getInstance()->setFileName(base + versionFolder + QStringLiteral("/vob.pdb"));
    if (gp_logger)
        gp_logger->registerLogFile(g_engineTmpDir.absoluteFilePath(QStringLiteral("database.log")),
                                   QStringLiteral("Database Log"));
    return 0;
}

// ==== Global logger, log files and health-log buffering ====
CLogger* CGlobal::gp_logger = nullptr;
QString CGlobal::g_gLogFilepath;

void CGlobal::log(CLogger::LogType type, const char* sourceFile, int line, const QString& message, int category)
{
    if (gp_logger)
        gp_logger->postLog(g_gLogFilepath, type, QByteArray(sourceFile), line,
                           message, category, 3);
}

// ==== Result codes and message ids ====

// ==== Credential masking and small text helpers ====
void CGlobal::maskUsernameAndPassword(QString& uri)
{
    // Any scheme, any letter case: whatever stands between the first "://" and
    // the last '@' after a ':' may hold a user name and password.
    static const QRegularExpression userInfo(QStringLiteral("://.*:.*@"),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::DotMatchesEverythingOption);
    if (!userInfo.match(uri).hasMatch())
        return;
    const int schemeEnd = uri.indexOf(QStringLiteral("://")) + 3;
    const int at = uri.lastIndexOf(QLatin1Char('@'));
    uri = uri.left(schemeEnd) + REPLACINGSTRING + uri.mid(at + 1);
    log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("the masked uri is : %1").arg(uri));
}

QString CGlobal::extractWYNPathFromURI(QString uri)
{
    return uri.mid(uri.lastIndexOf(QLatin1Char('/')) + 1);
}

QString CGlobal::generateUUID()
{
    return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

int CGlobal::randomByte()
{
    int value;
    do {
        value = rand();
    } while ((value & 0xff) == 0);
    return value;
}

// ==== Run-time cryptography library ====

namespace {

const CLogger::LogType CRYPTO_INFO = CLogger::INFO;
const CLogger::LogType CRYPTO_ERROR = CLogger::ERROR;

void cryptoLog(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, __FILE__, line, message);
}

QString loaderError()
{
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

// Looks a symbol up; on a miss the loader's error text is put into error.
template <typename T>
bool resolveSymbol(void* handle, const char* name, T& slot, QString& error)
{
    dlerror();
    void* address = dlsym(handle, name);
    slot = reinterpret_cast<T>(address);
    if (address)
        return true;
    error = loaderError();
    return false;
}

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
    QString error;
    if (resolveSymbol(handle, name, slot, error))
        return true;
    cryptoLog(CRYPTO_ERROR, __LINE__, QString::fromLatin1(format).arg(error));
    return false;
}

// Resolves every function of one opened candidate, in the order the load depends on.
bool resolveCryptoFunctions(void* h)
{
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

    if (!resolveSymbol(h, "EVP_CIPHER_CTX_init", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
        cryptoLog(CRYPTO_INFO, __LINE__, QString("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(error));
        cryptoLog(CRYPTO_INFO, __LINE__, "Look for EVP_CIPHER_CTX_reset");
        if (!requireSymbol(h, "EVP_CIPHER_CTX_reset", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init,
                           "Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]"))
            return false;
        if (!resolveSymbol(h, "EVP_CIPHER_CTX_new", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, error))
            cryptoLog(CRYPTO_INFO, __LINE__, "Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new");
    }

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
                          "Unable to find symbol EVP_DecryptUpdate, error is [%1]")
        || !requireSymbol(h, "EVP_CIPHER_CTX_set_padding", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding,
                          "Unable to find symbol EVP_CIPHER_CTX_set_padding, error is [%1]"))
        return false;

    // Optional release functions; a library without them only leaks.
    resolveSymbol(h, "EVP_CIPHER_CTX_free", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free, error);
    resolveSymbol(h, "EVP_CIPHER_CTX_cleanup", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, error);
    if (!resolveSymbol(h, "EVP_MD_CTX_destroy", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, error))
        resolveSymbol(h, "EVP_MD_CTX_free", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, error);
    resolveSymbol(h, "EVP_PKEY_free", CGlobal::g_OpenSSL_fptr_EVP_PKEY_free, error);
    resolveSymbol(h, "RSA_free", CGlobal::g_OpenSSL_fptr_RSA_free, error);
    return true;
}

} // namespace

void* CGlobal::g_openSSLHandle = nullptr;
CGlobal::fptr_AES_set_key CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
CGlobal::fptr_AES_set_key CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
CGlobal::fptr_AES_cbc_encrypt CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
CGlobal::fptr_PEM_read_RSA CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
CGlobal::fptr_PEM_read_RSA CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
CGlobal::fptr_EVP_PKEY_assign CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
CGlobal::fptr_EVP_algorithm CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
CGlobal::fptr_EVP_DigestUpdate CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
CGlobal::fptr_EVP_DigestVerifyInit CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
CGlobal::fptr_EVP_DigestVerifyFinal CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
CGlobal::fptr_EVP_DigestInit CGlobal::g_OpenSSL_fptr_EVP_DigestInit = nullptr;
CGlobal::fptr_EVP_VerifyFinal CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
CGlobal::fptr_EVP_CIPHER_CTX_init CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
CGlobal::fptr_new CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
CGlobal::fptr_EVP_CipherInit_ex CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
CGlobal::fptr_EVP_CipherInit_ex CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
CGlobal::fptr_EVP_algorithm CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
CGlobal::fptr_EVP_algorithm CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
CGlobal::fptr_EVP_CipherUpdate CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
CGlobal::fptr_EVP_CipherUpdate CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
CGlobal::fptr_EVP_CIPHER_CTX_set_padding CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
CGlobal::fptr_free CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;

QStringList CGlobal::openSSLLibraryFolders()
{
    QStringList folders{QStringLiteral("//usr//lib64"), QStringLiteral("//lib64")};
    // The platform's own multiarch folder comes last.
#if defined(__x86_64__)
    folders << QStringLiteral("/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
    folders << QStringLiteral("/usr/lib/aarch64-linux-gnu");
#endif
    return folders;
}

int CGlobal::getOpenSSLLibraries(QStringList& names)
{
    QStringList paths;
    return getOpenSSLLibraries(openSSLLibraryFolders(), names, paths);
}

int CGlobal::getOpenSSLLibraries(const QStringList& folders, QStringList& names, QStringList& paths)
{
    // A name found in several folders is taken from the first one.
    QMap<QString, QString> found;
    const QStringList patterns{QStringLiteral("libcrypto.so"), QStringLiteral("libcrypto.so.*")};
    for (const QString& folder : folders) {
        const QDir dir(folder);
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
    paths = found.values();
    return 0;
}

int CGlobal::loadOpenSSLLibrary(const QStringList& names, const QStringList& paths)
{
    for (int i = names.size() - 1; i >= 0; --i) {
        clearCryptoPointers();
        const QString& name = names.at(i);
        // The absolute path, so that the loader's search path cannot redirect the name.
        void* handle = dlopen(QFile::encodeName(paths.value(i, name)).constData(), RTLD_LAZY);
        if (!handle) {
            cryptoLog(CRYPTO_ERROR, __LINE__, QString("Failed opening library %1, error is [%2]").arg(name, loaderError()));
            continue;
        }
        if (resolveCryptoFunctions(handle)) {
            g_openSSLHandle = handle;
            cryptoLog(CRYPTO_INFO, __LINE__, QString("OpenSSL library %1 on the system is going to be used").arg(name));
            return 0;
        }
        clearCryptoPointers();
        if (dlclose(handle) != 0)
            cryptoLog(CRYPTO_ERROR, __LINE__, QString("dlclose call failed for library %1, error is : [%2]").arg(name, loaderError()));
    }
    return 1;
}

int CGlobal::setupCryptoLibraryFunctions()
{
    QStringList names;
    QStringList paths;
    if (getOpenSSLLibraries(openSSLLibraryFolders(), names, paths) != 0) {
        cryptoLog(CRYPTO_ERROR, __LINE__, "Failed to locate libcrypto.so or libcrypto.so.* files on the system");
        return 1;
    }
    return loadOpenSSLLibrary(names, paths);
}

// ==== Ciphers and encodings ====

namespace {

const unsigned char kZeroIv[16] = {0};
// Room for a context of the older interface generation, whose layout was public.
const size_t kOwnCipherContextSize = 512;
const quint32 kCredentialSeed = 0x2545F491u;
const quint32 kCredentialFactor = 0x01000193u;

// A fresh cipher context: the library's own when it can make one, else ownBuffer.
void* newCipherContext(unsigned char* ownBuffer)
{
    void* ctx = ownBuffer;
    if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
        ctx = CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
    } else {
        memset(ownBuffer, 0, kOwnCipherContextSize);
    }
    return ctx;
}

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

bool prepareCipher(const unsigned char* key, void* ctx, CGlobal::fptr_EVP_CipherInit_ex init,
                   CGlobal::fptr_EVP_algorithm cipher)
{
    if (!ctx || !key || !init || !cipher || !CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init)
        return false;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init(ctx);
    if (init(ctx, cipher(), nullptr, key, kZeroIv) != 1)
        return false;
    // The framings carry their own padding; the library must neither add nor hold back a block.
    return CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

unsigned char* runCipherStep(void* ctx, const unsigned char* data, int* length, CGlobal::fptr_EVP_CipherUpdate update)
{
    if (!ctx || !length || *length < 0 || (*length > 0 && !data) || !update)
        return nullptr;
    // One spare block: the library may assume that much room behind the input length.
    unsigned char* out = new unsigned char[size_t(*length) + 16];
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
    if (length < 0 || length > std::numeric_limits<int>::max() - 32)
        return nullptr;
    alignas(16) unsigned char ownBuffer[kOwnCipherContextSize];
    void* ctx = newCipherContext(ownBuffer);
    bool ready;
    if (encrypt)
        ready = aes256 ? CGlobal::evp_aes_encrypt256_init(key, ctx) : CGlobal::evp_aes_encrypt128_init(key, ctx);
    else
        ready = aes256 ? CGlobal::evp_aes_decrypt256_init(key, ctx) : CGlobal::evp_aes_decrypt128_init(key, ctx);
    unsigned char* out = nullptr;
    if (ready) {
        int len = int(length);
        out = encrypt ? CGlobal::evp_aes_encrypt_any_cbc(ctx, data, &len)
                      : CGlobal::evp_aes_decrypt_any_cbc(ctx, data, &len);
    }
    releaseCipherContext(ctx, ownBuffer);
    return out;
}

// The first 'bytes' key bytes out of the key's hex digits; empty when the key is too short.
QByteArray keyBytes(const QByteArray& key, int bytes)
{
    if (key.size() < 2 * bytes)
        return QByteArray();
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char((CGlobal::charTohexLookup(key.at(2 * i)) << 4) | CGlobal::charTohexLookup(key.at(2 * i + 1)));
    return out;
}

QByteArray hexText(const unsigned char* bytes, qint64 length)
{
    qint64 digits = length;
    char* hex = CGlobal::hexEncode(bytes, digits);
    QByteArray text(hex, int(digits));
    delete[] hex;
    return text;
}

QByteArray hexBytes(const QByteArray& hex)
{
    qint64 length = hex.size();
    unsigned char* bytes = CGlobal::hexDecode(hex.constData(), length);
    QByteArray out(reinterpret_cast<const char*>(bytes), int(length));
    delete[] bytes;
    return out;
}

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
    const unsigned char* random = buffer + total - 4;
    size_t k = 0;
    for (size_t i = total - 4; i-- > 0; ++k)
        buffer[i] ^= random[k % 4];
}

} // namespace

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

char CGlobal::hexToCharLookup(int value)
{
    return "0123456789abcdef"[value & 0x0f];
}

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
    const qint64 count = (hex && length > 0) ? length / 2 : 0;
    unsigned char* out = new unsigned char[size_t(count) + 1];
    for (qint64 i = 0; i < count; ++i)
        out[i] = (unsigned char)((charTohexLookup(hex[2 * i]) << 4) | charTohexLookup(hex[2 * i + 1]));
    length = count;
    return out;
}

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

unsigned char* CGlobal::evp_aes_decrypt_any_cbc(void* ctx, const unsigned char* data, int* length)
{
    return runCipherStep(ctx, data, length, g_OpenSSL_fptr_EVP_DecryptUpdate);
}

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
    const int pad = dataLength % 16 ? int(16 - dataLength % 16) : 0;
    const qint64 framed = 16 + dataLength + pad;
    QByteArray plain(static_cast<int>(framed), static_cast<char>(pad));
    if (dataLength > 0)
        memcpy(plain.data() + 16, data, size_t(dataLength));
    *out = runCipher(true, false, reinterpret_cast<const unsigned char*>(keyData.constData()),
                     reinterpret_cast<const unsigned char*>(plain.constData()), framed);
    *length = *out ? framed : 0;
    return *out != nullptr;
}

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
    const signed char p = static_cast<signed char>(plain[cipherLength - 1]);
    if (p >= 1 && p <= 16) {
        bool run = true;
        for (qint64 i = cipherLength - p; i < cipherLength; ++i)
            run = run && plain[i] == (unsigned char)p;
        if (run)
            memset(plain + cipherLength - p, 0, size_t(p));
    }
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
    const signed char p = static_cast<signed char>(plain[cipherLength - 1]);
    const qint64 kept = (p >= 1 && p <= 31) ? cipherLength - p : cipherLength;
    unsigned char* result = new unsigned char[size_t(kept) + 1];
    memcpy(result, plain, size_t(kept));
    delete[] plain;
    *out = result;
    *length = kept;
    return true;
}

int CGlobal::encrypt(const QString& data, QString& out, const QString& key)
{
    if (key.isEmpty())
        return 1;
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
    size_t needed = 0;
    mbedtls_base64_encode(nullptr, 0, &needed, bytes, size_t(length));
    const size_t prefixLength = prefix ? strlen(prefix) : 0;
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
    if (m < 8) {
        free(buffer);
        return nullptr;
    }
    credentialMix(buffer, size_t(m));
    quint32 stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= quint32(buffer[m - 8 + i]) << (8 * i);
    memset(buffer + m - 8, 0, 8);
    if (credentialCheck(buffer, size_t(m - 8)) != stored) {
        memset(buffer, 0, size_t(m));
        free(buffer);
        return nullptr;
    }
    return reinterpret_cast<char*>(buffer);
}

// ==== Signature verification ====

namespace {

const char kImageMarker[8] = {'Y', 'X', 'I', 'M', 'A', 'G', 'E', '\0'};
const qint64 kSignedFileLimit = 0x2000000;
const int kHashBlockSize = 16384;
const int kEvpPkeyRsa = 6;

struct SignatureObjects {
    void* rsa = nullptr;
    void* pkey = nullptr;
    void* mdctx = nullptr;
};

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

bool signatureFailure(SignatureObjects& objects, int line, const QString& message)
{
    cryptoLog(CRYPTO_ERROR, line, message);
    releaseSignatureObjects(objects);
    return false;
}

} // namespace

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
    const QByteArray signature(reinterpret_cast<const char*>(bytes), int(length));
    free(bytes);
    return signature;
}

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
    const fptr_PEM_read_RSA readKey =
        keyIsSubjectPublicKeyInfo ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    // The library may release or replace the object it was given; objects.rsa follows it.
    void* read = readKey(keyFile, &objects.rsa, nullptr, nullptr);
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
        objects.pkey = nullptr;
        return signatureFailure(objects, __LINE__, "Unable to initialize EVP_PKEY structure");
    }

    if (!(objects.mdctx = g_OpenSSL_fptr_EVP_MD_CTX_create()))
        return signatureFailure(objects, __LINE__, "Unable to initialize EVP context");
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
    if (g_OpenSSL_fptr_EVP_DigestUpdate(objects.mdctx, image.constData(), size_t(image.size())) != 1)
        return signatureFailure(objects, __LINE__, "Failed to hash the data");

    QFile checked(fileToVerify);
    if (!checked.open(QIODevice::ReadOnly))
        return signatureFailure(objects, __LINE__, QString("Error in opening %1").arg(fileToVerify));
    QByteArray block(kHashBlockSize, '\0');
    qint64 hashed = 0;
    while (hashed < kSignedFileLimit) {
        const qint64 got = checked.read(block.data(), qMin<qint64>(kHashBlockSize, kSignedFileLimit - hashed));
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
    if (verified != 1)
        return signatureFailure(objects, __LINE__, newer ? "EVP_DigestVerifyFinal failure" : "EVP_VerifyFinal failure");
    releaseSignatureObjects(objects);
    return true;
}

// ==== Instance guards, pid file and process checks ====

// ==== Process runners ====

// ==== Files, folders and zip archives ====

// ==== Platform probes ====

// ==== Virtual media and mounts ====

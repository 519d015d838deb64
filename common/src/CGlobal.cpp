#include "CGlobal.h"

#include "CDBConnectionPool.h"
#include "CHIntent.h"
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
    if (g_sleepHook != nullptr)
        return g_sleepHook(milliseconds);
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
    CHIntent::initializeDataBase();
    if (gp_logger)
        gp_logger->registerLogFile(g_engineTmpDir.absoluteFilePath(QStringLiteral("database.log")),
                                   QStringLiteral("Database Log"));
    return 0;
}

// ==== Global logger, log files and health-log buffering ====
CLogger* CGlobal::gp_logger = nullptr;
QString CGlobal::g_gLogFilepath;

const qint64 CGlobal::m_maxLogFileSize = 9999999;

QString CGlobal::getLogFileNameAndDoCleanup(QString dir, QString appName)
{
    const QString defaultName = appName + QStringLiteral("_1.log");
    QDir folder(dir);
    if (!folder.exists())
        return folder.absoluteFilePath(defaultName);

    const QStringList names = folder.entryList(QStringList() << appName + QStringLiteral("_*.log"), QDir::Files);
    static const QRegularExpression numbered(QStringLiteral("vob[service]*_(\\d+).log"));
    QMap<qulonglong, QString> byNumber;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qulonglong number = match.captured(1).toULongLong(&ok);
        if (ok)
            byNumber.insert(number, name);
    }
    if (byNumber.isEmpty())
        return folder.absoluteFilePath(defaultName);

    const qulonglong highest = byNumber.lastKey();
    QString chosen = byNumber.last();
    if (QFileInfo(folder.filePath(chosen)).size() > m_maxLogFileSize) {
        chosen = QStringLiteral("%1_%2.log").arg(appName).arg(highest + 1);
        // Keep the full file just left; every older one goes.
        while (byNumber.size() > 1) {
            folder.remove(byNumber.first());
            byNumber.erase(byNumber.begin());
        }
    }
    return folder.absoluteFilePath(chosen);
}

void CGlobal::log(CLogger::LogType type, const char* sourceFile, int line, const QString& message, int category)
{
    if (gp_logger)
        gp_logger->postLog(g_gLogFilepath, type, QByteArray(sourceFile), line,
                           message, category, 3);
}

// ==== Result codes and message ids ====
int CGlobal::getRedfishMessageID(RetCode code, QString& messageId)
{
    const QString prefix = g_isBry10orHigher ? QStringLiteral("VOB") : QStringLiteral("YXVOB");
    messageId = prefix + QStringLiteral(".2.4.0.") + convertRetCodeToMessageID(code);
    return 0;
}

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
#include "VOBConstants.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

#define HOST_INFO(message) CGlobal::log(CLogger::INFO, __FILE__, __LINE__, (message))
#define HOST_ERROR(message) CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, (message))

// Process listing with the whole command line of every process, whatever
// terminal (or none) started it.
bool listProcesses(const QStringList& psArguments, QByteArray& listing)
{
    QByteArray errors;
    int exitCode = -1;
    if (!CGlobal::runProcess(QString(), QStringLiteral("ps"), psArguments, listing, errors, exitCode, 30000))
        return false;
    // ps -C exits 1 when nothing matched; its (empty) listing is still valid.
    return exitCode == 0 || exitCode == 1;
}

const QStringList kRyxServiceNames = {QStringLiteral("yxryx_service_x86"), QStringLiteral("ryx_service_x86"),
                                      QStringLiteral("yxryx_service_x64"), QStringLiteral("ryx_service_x64")};

} // namespace

const QString CGlobal::m_pidFilePath = QStringLiteral("/var/run/vobd.pid");
int CGlobal::m_fdServiceLockFile = -1;
int CGlobal::m_fdOnDemandLockFile = -1;

bool CGlobal::writeLinuxServicePidToFile()
{
    HOST_INFO(QStringLiteral("YXTools: writeLinuxServicePidToFile\n"));
    QFile file(m_pidFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid()));
    const bool written = file.write(pid) == pid.size();
    file.close();
    return written;
}

bool CGlobal::readLinuxServicePidFile(int& pid)
{
    QFile file(m_pidFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString first = QString::fromLatin1(file.readLine()).trimmed();
    bool ok = false;
    const int value = first.toInt(&ok, 10);
    pid = ok ? value : 0;
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    HOST_INFO(QStringLiteral("YXTools: deleteLinuxServicePidFile\n"));
    QFile::remove(m_pidFilePath);
}

bool CGlobal::isProcessRunning(qint64 pid)
{
    // kill() reads 0 and negative ids as process groups: no single process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

bool CGlobal::listingHasProcess(const QByteArray& listing, const QString& processName)
{
    const QRegularExpression pattern(QRegularExpression::escape(processName) + QStringLiteral("($|\\s)"));
    const QList<QByteArray> lines = listing.split('\n');
    for (const QByteArray& line : lines) {
        if (pattern.match(QString::fromLocal8Bit(line).trimmed()).hasMatch())
            return true;
    }
    return false;
}

bool CGlobal::checkInstanceisRunninginLinux(QString processName)
{
    QByteArray listing;
    if (!listProcesses({QStringLiteral("-e"), QStringLiteral("-ww"), QStringLiteral("-o"), QStringLiteral("args=")}, listing))
        return false;
    return listingHasProcess(listing, processName);
}

bool CGlobal::checkForRunningYXRYXInstance()
{
    for (const QString& name : kRyxServiceNames) {
        if (checkInstanceisRunninginLinux(name))
            return true;
    }
    return false;
}

void CGlobal::countYXVOBInstances(const QByteArray& listing, int& serviceCount, int& onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    const QList<QByteArray> lines = listing.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLocal8Bit(raw).simplified();
        const int at = line.lastIndexOf(QStringLiteral("vob"), -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString rest = line.mid(at).trimmed();
        const QStringList slashParts = rest.split(QLatin1Char('/'));
        if (slashParts.size() >= 2) {
            if (slashParts.at(0).trimmed() == QLatin1String("vob") && slashParts.at(1).trimmed() == QLatin1String("svc"))
                ++serviceCount;
            continue;
        }
        const QStringList dashParts = rest.split(QLatin1Char('-'));
        if (dashParts.size() >= 2 && dashParts.at(0).trimmed() == QLatin1String("vob"))
            ++onDemandCount;
    }
}

bool CGlobal::checkYXVOBInstanceisRunninginLinux(int& serviceCount, int& onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    QByteArray listing;
    if (!listProcesses({QStringLiteral("-C"), QStringLiteral("vob"), QStringLiteral("-ww"), QStringLiteral("-o"),
                        QStringLiteral("args=")},
                       listing))
        return false;
    countYXVOBInstances(listing, serviceCount, onDemandCount);
    return true;
}

bool CGlobal::isYXVOBServiceRunning()
{
    int serviceCount = 0;
    int onDemandCount = 0;
    if (!checkYXVOBInstanceisRunninginLinux(serviceCount, onDemandCount))
        return false;
    return serviceCount > 0;
}

bool CGlobal::isYXVOBOnDemandRunning()
{
    return false;
}

int CGlobal::lockRunningYXToolsInstance(InstanceToCheck)
{
    return 0;
}

int CGlobal::unlockFileForConcurrency(InstanceToCheck)
{
    return 0;
}

bool CGlobal::checkForRunningYXToolsInstance(InstanceToCheck)
{
    return true;
}

int CGlobal::checkForFileLock(InstanceToCheck)
{
    return 1;
}

int CGlobal::lockFileForConcurrency(InstanceToCheck which)
{
    HOST_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    const bool onDemand = which == ONDEMAND_INSTANCE;
    // Lock files sit in the root-only working folder, not in the shared /tmp.
    const QString path = g_engineTmpDir.absoluteFilePath(onDemand ? QStringLiteral("ondemand.lock")
                                                                  : QStringLiteral("service.lock"));
    HOST_INFO(QStringLiteral("lockFile = [%1]").arg(path));
    if (onDemand)
        HOST_INFO(QStringLiteral("Inside the Ondemand lock attempt"));

    int& fd = onDemand ? m_fdOnDemandLockFile : m_fdServiceLockFile;
    // Closing any descriptor of the file would drop the lock already held, so
    // an open one is kept and asked again.
    if (fd < 0)
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) {
        HOST_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
        return 1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        HOST_ERROR((onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                             : QStringLiteral("Could not lock service lock file=%1"))
                       .arg(path));
        return 1;
    }
    HOST_INFO((onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                        : QStringLiteral("Locked the service file lock=%1"))
                  .arg(path));
    return 0;
}


// ==== Process runners ====

const QString CGlobal::m_childSearchPath = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

namespace {

// A bare program name is looked up along the fixed search path only.
QString resolveProgram(const QString& program)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program, CGlobal::m_childSearchPath.split(QLatin1Char(':')));
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), CGlobal::m_childSearchPath);
    return environment;
}

// Environment block for posix_spawn: the agent's own with PATH replaced.
std::vector<QByteArray> spawnEnvironment()
{
    std::vector<QByteArray> block;
    const QStringList entries = childEnvironment().toStringList();
    for (const QString& entry : entries)
        block.push_back(entry.toLocal8Bit());
    return block;
}

// Decoded status of a finished child: its exit status, or the signal that
// ended it; anything else (not started, stopped) is -1, never success.
int decodeWaitStatus(int rawStatus)
{
    if (rawStatus == -1)
        return -1;
    if (WIFEXITED(rawStatus))
        return WEXITSTATUS(rawStatus);
    if (WIFSIGNALED(rawStatus))
        return WTERMSIG(rawStatus);
    return -1;
}

enum class OutputTarget { Inherit, Discard, File };

// Runs a program without a shell and waits for it without limit; returns the
// raw wait status, -1 when it could not be run, or the shell's 127 status
// when the program is not on the search path.
int spawnAndWait(const QString& program, const QList<QByteArray>& arguments, OutputTarget target,
                 const QString& outputFile = QString())
{
    const QString resolved = resolveProgram(program);
    if (resolved.isEmpty())
        return 127 << 8;

    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(QFile::encodeName(resolved));
    for (const QByteArray& argument : arguments)
        argumentBytes.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes = spawnEnvironment();
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray outputPath = target == OutputTarget::File ? QFile::encodeName(outputFile) : QByteArray("/dev/null");
    if (target != OutputTarget::Inherit) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argumentBytes.front().constData(), &actions, nullptr, argv.data(),
                                      envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int rawStatus = 0;
    while (::waitpid(pid, &rawStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return rawStatus;
}

// The two records and the decoding every status-only runner shares.
int decodeAndLog(int rawStatus, bool log)
{
    if (log)
        HOST_INFO(QStringLiteral("System command completed with return code (%1)").arg(rawStatus));
    const int result = decodeWaitStatus(rawStatus);
    if (log)
        HOST_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
    return result;
}

QList<QByteArray> argumentBytes(const QStringList& arguments)
{
    QList<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.append(argument.toLocal8Bit());
    return bytes;
}

enum class RunEnd { NotStarted, TimedOut, Finished };

struct ChildRun {
    ChildRun(const QString& dir, const QString& name, const QStringList& args, int limit)
        : workingDir(dir), program(name), arguments(args), finishLimit(limit)
    {
    }

    QString workingDir;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment = childEnvironment();
    bool mergeChannels = false;
    bool writeInput = false;
    QByteArray input;
    int startLimit = 30000;
    int finishLimit = -1;
    bool logTimeout = false;

    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
};

// One child on a pipe: start, optional input line, wait; the process object
// kills a child still running when it goes out of scope.
RunEnd runChild(ChildRun& run)
{
    const QString resolved = resolveProgram(run.program);
    if (resolved.isEmpty())
        return RunEnd::NotStarted;
    QProcess process;
    if (run.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(run.environment);
    process.setWorkingDirectory(run.workingDir);
    process.start(resolved, run.arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(run.startLimit))
        return RunEnd::NotStarted;
    if (run.writeInput) {
        process.write(run.input);
        process.write("\n");
    }
    if (!process.waitForFinished(run.finishLimit) && process.state() != QProcess::NotRunning) {
        if (run.logTimeout)
            HOST_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(run.finishLimit));
        return RunEnd::TimedOut;
    }
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    // A child killed by a signal has no exit status to report.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return RunEnd::Finished;
}

// The status and input forms: outputs and exit code only when it finished.
bool runWithStatus(ChildRun& run, QByteArray& output, QByteArray& errors, int& exitCode)
{
    run.logTimeout = true;
    if (runChild(run) != RunEnd::Finished)
        return false;
    output = run.output.trimmed();
    errors = run.errors.trimmed();
    exitCode = run.exitCode;
    return true;
}

// Captured run under the rules of execCmdWithOutput: 30 s to finish, success
// only with exit status 0 and some output.
bool captureWithStatusZero(const QString& program, const QStringList& arguments, const QString& described,
                           QByteArray& output)
{
    ChildRun run(QString(), program, arguments, 30000);
    const RunEnd end = runChild(run);
    if (end != RunEnd::Finished) {
        HOST_ERROR(QStringLiteral("Failed to exec %1.").arg(described));
        return false;
    }
    output = run.output.trimmed();
    if (run.exitCode == 0 && !output.isEmpty())
        return true;
    HOST_ERROR(QStringLiteral("The command %1 failed with return code (%2)").arg(described).arg(run.exitCode));
    return false;
}

bool endsWithDevNull(const QString& path)
{
    return path.endsWith(QLatin1String("/dev/null"));
}

} // namespace

int CGlobal::executeSystemCommand(QString commandLine, bool log)
{
    return decodeAndLog(spawnAndWait(QStringLiteral("/bin/sh"), {QByteArray("-c"), commandLine.toLatin1()},
                                     OutputTarget::Inherit),
                        log);
}

bool CGlobal::execute(QString commandLine, QByteArray& output, QString outputFile, QStringList, bool removeFile)
{
    const bool removable = removeFile && !endsWithDevNull(outputFile);
    if (removable && QFileInfo::exists(outputFile))
        QFile::remove(outputFile);

    // The output is redirected by the runner, not by text added to the line.
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.setStandardOutputFile(outputFile, QIODevice::Truncate);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, QIODevice::ReadOnly);
    if (process.waitForStarted(-1))
        process.waitForFinished(-1);

    QFile file(outputFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        HOST_ERROR(QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    output = file.readAll();
    file.close();
    if (removable)
        QFile::remove(outputFile);
    return true;
}

bool CGlobal::execCmdWithOutput(const QString& commandLine, QByteArray& output)
{
    CGlobal::log(CLogger::DEBUG, __FILE__, __LINE__, QStringLiteral("exec command: %1").arg(commandLine));
    return captureWithStatusZero(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, commandLine, output);
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    run.environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    return runChild(run) == RunEnd::Finished;
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                         int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    if (runChild(run) != RunEnd::Finished)
        return false;
    output = run.output.trimmed();
    return true;
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                         QByteArray& errors, int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    run.mergeChannels = true;
    if (runChild(run) != RunEnd::Finished)
        return false;
    output = run.output.trimmed();
    errors = run.errors.trimmed();
    return true;
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                         QByteArray& errors, int& exitCode, int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    return runWithStatus(run, output, errors, exitCode);
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray input,
                         QByteArray& output, QByteArray& errors, int& exitCode, int timeLimit, QString toolRoot,
                         bool debranded)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    if (!toolRoot.isEmpty())
        run.environment.insert(debranded ? QStringLiteral("RYX_ROOT") : QStringLiteral("YXRYX_ROOT"), toolRoot);
    run.writeInput = true;
    run.input = input;
    return runWithStatus(run, output, errors, exitCode);
}

bool CGlobal::runProcessDetached(QString workingDir, QString program, QStringList arguments, qint64& pid)
{
    const QString resolved = resolveProgram(program);
    if (resolved.isEmpty())
        return false;
    QProcess process;
    process.setProgram(resolved);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(childEnvironment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 started = 0;
    if (!process.startDetached(&started))
        return false;
    pid = started;
    return true;
}


// ==== Files, folders and zip archives ====

QElapsedTimer CGlobal::g_timer;
// Far above any component or bundle; stops an archive that would fill the disk.
const qint64 CGlobal::m_maxUnzipTotalBytes = Q_INT64_C(16) * 1024 * 1024 * 1024;

namespace {

qint64 stopwatchReading()
{
    return CGlobal::g_timer.isValid() ? CGlobal::g_timer.elapsed() : 0;
}

bool isSymLink(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool pathExistsNoFollow(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

bool unlinkEntry(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

// A link is copied as a link (never through it); a copy onto an existing
// entry fails either way.
bool copyEntry(const QString& source, const QString& destination)
{
    if (isSymLink(source)) {
        QByteArray raw(4096, '\0');
        const ssize_t length = ::readlink(QFile::encodeName(source).constData(), raw.data(), raw.size());
        if (length <= 0 || length >= raw.size())
            return false;
        raw.truncate(static_cast<int>(length));
        return ::symlink(raw.constData(), QFile::encodeName(destination).constData()) == 0;
    }
    return QFile::copy(source, destination);
}

// The check copyFolder makes after each entry when it has a time limit: true
// when the limit has passed and the walk must end now.
bool timeLimitPassed(int timeLimit, int& counter)
{
    if (timeLimit <= 0)
        return false;
    if (++counter < 10)
        return false;
    const qint64 elapsed = stopwatchReading();
    HOST_INFO(QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3").arg(10).arg(elapsed).arg(timeLimit));
    if (elapsed > timeLimit)
        return true;
    counter = 0;
    return false;
}

// Removes what a folder lists, never entering a link: a link (to a file or a
// folder) is itself removed.
bool removeFolderContents(const QString& folder)
{
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir()) {
            if (!unlinkEntry(entry.absoluteFilePath()))
                return false;
        }
    }
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && entry.isDir()) {
            if (!CGlobal::removeFolder(folder + QLatin1Char('/') + entry.fileName()))
                return false;
        }
    }
    return true;
}

// Exactly one file of the patterns (other than the dropped name) in a folder.
int findSingleFile(const QString& folder, const QStringList& patterns, const QString& droppedName,
                   const QString& message, QString& name)
{
    QStringList names = QDir(folder).entryList(patterns, QDir::Files);
    names.removeDuplicates();
    if (!droppedName.isEmpty())
        names.removeAll(droppedName);
    if (names.size() == 1) {
        name = names.first();
        return 0;
    }
    HOST_ERROR(message.arg(folder).arg(names.size()));
    return 1;
}

// An entry name joined to the destination must stay inside it.
bool entryStaysInside(const QString& destination, const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return false;
    const QString base = QDir::cleanPath(destination);
    const QString joined = QDir::cleanPath(destination + QLatin1Char('/') + name);
    return joined == base || joined.startsWith(base + QLatin1Char('/'));
}

struct ZipCloser {
    void operator()(void* archive) const
    {
        if (archive)
            unzClose(archive);
    }
};

void logShortEntry(const char* what, quint64 count, const QString& entryName, quint64 declaredSize)
{
    HOST_ERROR(QStringLiteral("Only %1 bytes are %2 %3 whereas actual file size is %4")
                   .arg(count)
                   .arg(QLatin1String(what), entryName)
                   .arg(declaredSize));
}

// Streams the current entry of the archive into the target file in blocks;
// false after the error is logged.
bool streamEntry(unzFile archive, const QString& entryName, const QString& target, quint64 declaredSize,
                 qint64& totalBytes)
{
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        HOST_ERROR(QStringLiteral("Failed to open %1 for writing").arg(target));
        return false;
    }
    static const int kBlock = 64 * 1024;
    QByteArray block(kBlock, '\0');
    quint64 readTotal = 0;
    quint64 writtenTotal = 0;
    int count = 0;
    while ((count = unzReadCurrentFile(archive, block.data(), kBlock)) > 0) {
        readTotal += static_cast<quint64>(count);
        totalBytes += count;
        if (totalBytes > CGlobal::m_maxUnzipTotalBytes) {
            HOST_ERROR(QStringLiteral("Archive unpacks to more than %1 bytes; stopped at %2")
                           .arg(CGlobal::m_maxUnzipTotalBytes)
                           .arg(entryName));
            return false;
        }
        const qint64 written = out.write(block.constData(), count);
        if (written > 0)
            writtenTotal += static_cast<quint64>(written);
        if (written != count) {
            logShortEntry("written to", writtenTotal, entryName, declaredSize);
            return false;
        }
    }
    if (readTotal != declaredSize) {
        logShortEntry("read from", readTotal, entryName, declaredSize);
        return false;
    }
    if (!out.flush()) {
        logShortEntry("written to", 0, entryName, declaredSize);
        return false;
    }
    out.close();
    return true;
}

} // namespace

bool CGlobal::copyFolder(QString source, QString destination, QStringList nameFilters, bool recursive,
                         bool setOwnerExecute, bool move, QStringList exclusions, int timeLimit)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return false;
    if (!QDir(destination).exists() && !QDir().mkdir(destination))
        return false;

    const QFileInfoList files = sourceDir.entryInfoList(nameFilters, QDir::Files, QDir::Unsorted);
    int counter = 0;
    for (int index = 0; index < files.size(); ++index) {
        const QString name = files.at(index).fileName();
        bool stepOk = true;
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            HOST_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
        } else {
            const QString from = source + QLatin1Char('/') + name;
            const QString to = destination + QLatin1Char('/') + name;
            HOST_INFO(QStringLiteral("copying file: %1").arg(from));
            stepOk = false;
            for (int attempt = 0; attempt < 3 && !stepOk; ++attempt) {
                stepOk = copyEntry(from, to);
                if (!stepOk)
                    HOST_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(from));
            }
            if (stepOk) {
                HOST_INFO(QStringLiteral("file succesfully copied"));
                const bool link = isSymLink(to);
                if (move)
                    unlinkEntry(from);
                if (setOwnerExecute && !link)
                    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            }
        }
        if (timeLimitPassed(timeLimit, counter))
            return stepOk;
        if (index + 1 < files.size()) {
            if (!stepOk)
                return false;
        } else if (!recursive || !stepOk) {
            return stepOk;
        }
    }
    if (files.isEmpty() && !recursive)
        return true;

    // Subfolders, whatever the filters; a link to a folder is copied as a link.
    const QFileInfoList folders = sourceDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (folders.isEmpty())
        return true;
    bool result = true;
    counter = 0;
    for (const QFileInfo& folder : folders) {
        const QString from = source + QLatin1Char('/') + folder.fileName();
        const QString to = destination + QLatin1Char('/') + folder.fileName();
        if (folder.isSymLink()) {
            result = copyEntry(from, to);
            if (result && move)
                unlinkEntry(from);
        } else {
            result = copyFolder(from, to, nameFilters, true, setOwnerExecute, move, QStringList(), 0);
        }
        if (timeLimitPassed(timeLimit, counter))
            return result;
        if (!result)
            return false;
    }
    return result;
}

bool CGlobal::removeFolder(QString folder)
{
    if (isSymLink(folder))
        return unlinkEntry(folder);
    if (!QDir(folder).exists())
        return false;
    if (!removeFolderContents(folder))
        return false;
    if (QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return QDir().rmdir(folder);
    return true;
}

bool CGlobal::clearFolder(QString folder)
{
    // Clearing through a link would empty a folder somewhere else.
    if (isSymLink(folder) || !QDir(folder).exists())
        return false;
    return removeFolderContents(folder);
}

bool CGlobal::copyFile(QString source, QString destination, bool overwrite)
{
    if (!pathExistsNoFollow(source))
        return false;
    if (overwrite && pathExistsNoFollow(destination))
        unlinkEntry(destination);
    return copyEntry(source, destination);
}

bool CGlobal::deleteFile(QString file)
{
    if (file.isEmpty())
        return false;
    if (!pathExistsNoFollow(file))
        return true;
    return unlinkEntry(file);
}

bool CGlobal::writeToFile(QString& text, QString file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const int nul = text.indexOf(QChar(0));
    out.write((nul < 0 ? text : text.left(nul)).toUtf8());
    out.close();
    return true;
}

bool CGlobal::readFromFile(QString& text, QString file)
{
    QFile in(file);
    if (!in.exists() || !in.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&in);
    text = stream.readAll();
    return true;
}

int CGlobal::readLinuxFile(QString file, QStringList& lines)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        HOST_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(file));
        return 1;
    }
    QStringList found;
    QTextStream stream(&in);
    QString line;
    while (stream.readLineInto(&line)) {
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            found.append(simple);
    }
    if (found.isEmpty()) {
        HOST_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(file));
        return 1;
    }
    lines.append(found);
    return 0;
}

bool CGlobal::getFreeDiskSpace(QString path, quint64& bytes)
{
    const QStringList arguments = {QStringLiteral("-P"), path};
    QByteArray output;
    if (!captureWithStatusZero(QStringLiteral("df"), arguments,
                               QStringLiteral("df ") + arguments.join(QLatin1Char(' ')), output))
        return false;
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() < 2) {
        HOST_ERROR(QStringLiteral("Unexpected df output for %1").arg(path));
        return false;
    }
    const QList<QByteArray> fields = lines.at(1).simplified().split(' ');
    bool ok = false;
    const quint64 blocks = fields.size() >= 4 ? fields.at(3).toULongLong(&ok, 10) : 0;
    if (!ok || blocks > std::numeric_limits<quint64>::max() / 1024) {
        HOST_ERROR(QStringLiteral("Unexpected df output for %1").arg(path));
        return false;
    }
    bytes = blocks * 1024;
    HOST_INFO(QStringLiteral("space available in bytes  is %1").arg(bytes));
    return true;
}

void CGlobal::getYXRYXFilesSize(QString folder, QStringList nameFilters, quint64& total)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(nameFilters);
    for (const QFileInfo& entry : entries)
        total += static_cast<quint64>(entry.size());
    // Links to folders are not followed, so a loop of links cannot recur.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& sub : folders)
        getYXRYXFilesSize(folder + QLatin1Char('/') + sub.fileName(), nameFilters, total);
}

int CGlobal::readRYXVersion(QString folder, QStringList& versions)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*ryx???_b*.txt")}, QDir::Files);
    HOST_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]").arg(folder, names.join(QStringLiteral("||"))));
    HOST_INFO(QStringLiteral("Number of build files available are: %1 ").arg(names.size()));
    QStringList found;
    for (const QString& name : names) {
        if (!name.contains(QLatin1Char('_'))) {
            HOST_ERROR(QStringLiteral("The RYX build filename is not correctly formatted at stagingDirectory=[%1].")
                           .arg(folder));
            continue;
        }
        const QStringList parts = name.split(QLatin1Char('_')).first().split(QStringLiteral("ryx"));
        if (parts.size() >= 2)
            found.append(parts.at(1));
    }
    versions = found;
    int result = 77;
    for (const QString& version : found) {
        HOST_INFO(QStringLiteral("Version value is: %1 ").arg(version));
        bool ok = false;
        if (version.toInt(&ok) > 799 && ok) {
            result = 76;
            break;
        }
    }
    HOST_INFO(QStringLiteral("RetCode from readRYXVersion is: %1 ").arg(result));
    return result;
}

bool CGlobal::removeYxryxDir(bool useTempPath)
{
    QString temp;
    if (useTempPath)
        getTempPath(temp);
    else
        getYXRYXTempDir(temp);
    const QStringList folders = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        if (name.compare(QLatin1String("YXRYX"), Qt::CaseInsensitive) == 0)
            return removeFolder(temp + QStringLiteral("/YXRYX"));
    }
    return true;
}

int CGlobal::readFromZipFile(QString file, char** data, int& length)
{
    FILE* in = std::fopen(file.toLatin1().constData(), "rb");
    if (!in) {
        HOST_ERROR(QStringLiteral("Could not open the file %1").arg(file));
        return 1;
    }
    if (std::fseek(in, 0, SEEK_END) != 0) {
        HOST_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(in);
        return 1;
    }
    const long position = std::ftell(in);
    // The size is a signed 32-bit count; a larger file cannot be handed back.
    if (position < 0 || position >= std::numeric_limits<int>::max()) {
        HOST_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(in);
        return 1;
    }
    const int size = static_cast<int>(position);
    char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!buffer) {
        HOST_ERROR(QStringLiteral("Error in allocating memory"));
        std::fclose(in);
        return 1;
    }
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        HOST_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
        std::free(buffer);
        std::fclose(in);
        return 1;
    }
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(size), in);
    std::fclose(in);
    length = static_cast<int>(count);
    if (count != static_cast<size_t>(size)) {
        HOST_INFO(QStringLiteral("Length of the file read is : %1").arg(length));
        std::free(buffer);
        return 1;
    }
    *data = buffer;
    return 0;
}

int CGlobal::unzipComponent(QString zipFile, QString destination)
{
    std::unique_ptr<void, ZipCloser> archive(unzOpen64(zipFile.toUtf8().constData()));
    if (!archive) {
        HOST_ERROR(QStringLiteral("Unable to open the zip file %1").arg(zipFile));
        return 1;
    }
    unzFile zip = archive.get();
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return 1;
    if (global.number_entry == 0)
        return 0;
    qint64 totalBytes = 0;
    int step = unzGoToFirstFile(zip);
    while (step == UNZ_OK) {
        unz_file_info64 info {};
        char nameBuffer[256] = {};
        if (unzGetCurrentFileInfo64(zip, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK)
            return 1;
        // minizip leaves a name that fills the buffer without its zero.
        const QString name = QString::fromLatin1(nameBuffer, static_cast<int>(qstrnlen(nameBuffer, sizeof nameBuffer)));
        if (info.size_filename >= sizeof nameBuffer) {
            HOST_ERROR(QStringLiteral("Entry name %1... of %2 is longer than 255 bytes").arg(name, zipFile));
            return 1;
        }
        if (!entryStaysInside(destination, name)) {
            HOST_ERROR(QStringLiteral("Entry %1 of %2 leads outside %3; unpacking stopped").arg(name, zipFile, destination));
            return 1;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            return 1;
        bool ok = true;
        if (name.endsWith(QLatin1Char('/'))) {
            const QString folder = name.left(name.size() - 1);
            if (!QDir(destination).mkpath(folder)) {
                HOST_ERROR(QStringLiteral("Failed to create sub directory [%1] inside %2").arg(folder, destination));
                ok = false;
            }
        } else {
            const QString target = destination + QLatin1Char('/') + name;
            const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
            if (!QDir(parent).exists() && !QDir().mkpath(parent))
                HOST_ERROR(QStringLiteral("Failed to create directory with absolute path %1").arg(parent));
            ok = streamEntry(zip, name, target, info.uncompressed_size, totalBytes);
        }
        const int closed = unzCloseCurrentFile(zip);
        if (!ok)
            return 1;
        if (closed != UNZ_OK) {
            HOST_ERROR(QStringLiteral("Entry %1 of %2 is damaged (check of its content failed)").arg(name, zipFile));
            return 1;
        }
        step = unzGoToNextFile(zip);
    }
    return step == UNZ_END_OF_LIST_OF_FILE ? 0 : 1;
}

int CGlobal::getBundleZip(QString folder, QString& zipFileName)
{
    return findSingleFile(folder, {QStringLiteral("*.ZIP"), QStringLiteral("*.zip")}, QStringLiteral("metadata.zip"),
                          QStringLiteral("One zip file is expected in path %1, but %2 number of zip files found"),
                          zipFileName);
}

int CGlobal::getvmexeName(QString folder, QString& fileName)
{
    return findSingleFile(folder, {QStringLiteral("*.VMEXE"), QStringLiteral("*.vmexe")}, QString(),
                          QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found"),
                          fileName);
}


// ==== Platform probes ====

bool CGlobal::g_isBry10orHigher = false;
const QStringList CGlobal::m_moxPciIds = {QStringLiteral("1ee7"), QStringLiteral("b10a"), QStringLiteral("1ee7"),
                                          QStringLiteral("0b10")};

void CGlobal::isBry10orHigher()
{
    g_isBry10orHigher = false;
    const QString line = QStringLiteral("lspci -p | grep '%1' > /dev/null").arg(m_moxPciIds.join(QStringLiteral(".*")));
    if (executeSystemCommand(line, false) == 0)
        g_isBry10orHigher = true;
}

bool CGlobal::isDWEXDriverAvailable()
{
    return executeSystemCommand(QStringLiteral("esxcli software vib get -n mox >/dev/null 2>&1"), true) == 0;
}

bool CGlobal::getOSDetails(QString& name, QString& version)
{
    name = QStringLiteral("VMware ESXi");
    // Captured through a pipe: no scratch file in the shared /tmp.
    ChildRun run(QString(), QStringLiteral("vmware"), {QStringLiteral("-v")}, -1);
    if (runChild(run) != RunEnd::Finished)
        return false;
    const QString text = QString::fromLocal8Bit(run.output.constData());
    if (text.isEmpty())
        return false;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() > 2) {
        version = parts.at(2);
        return true;
    }
    return false;
}

bool CGlobal::getLastBootTime(QDateTime& bootTime)
{
    const QString uptimeFile = g_engineTmpDir.absoluteFilePath(QStringLiteral("uptime.txt"));
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                                   QStringLiteral("get")};
    const QString line = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(" >& ") + uptimeFile;
    HOST_INFO(QStringLiteral("Executing the command %1").arg(line));
    // Both output channels go to the file, as the line says, without a shell.
    const int status = decodeAndLog(spawnAndWait(QStringLiteral("esxcli"), argumentBytes(arguments),
                                                 OutputTarget::File, uptimeFile),
                                    true);
    if (status != 0) {
        HOST_ERROR(QStringLiteral("system call failed to execute %1 command").arg(line));
        return false;
    }
    QString text;
    if (!readFromFile(text, uptimeFile)) {
        HOST_ERROR(QStringLiteral("Failed to read contents from file %1").arg(uptimeFile));
        return false;
    }
    bool ok = false;
    qint64 microseconds = text.simplified().toLongLong(&ok, 10);
    if (!ok)
        microseconds = 0;
    const qint64 seconds = microseconds / 1000000;
    bootTime = QDateTime::currentDateTime().addSecs(-seconds);
    return seconds > 0;
}

int CGlobal::getSystemGeneration(QString& generation)
{
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")}, output,
                    300000))
        return 1;
    const QString text = QString::fromLocal8Bit(output.constData());
    const QRegularExpressionMatch product =
        QRegularExpression(REGEX_PRODUCT_NAME, QRegularExpression::DotMatchesEverythingOption).match(text);
    if (!product.hasMatch())
        return 1;
    const QRegularExpressionMatch word = QRegularExpression(REGEX_SYSTEM_GENERATION).match(product.captured(1));
    if (!word.hasMatch())
        return 1;
    generation = word.captured(1);
    return 0;
}


// ==== Virtual media and mounts ====

const QString CGlobal::m_vmediaMountPoint = QStringLiteral("/media/yxvobvmediaiso");

namespace {

const QStringList kVirtualDriveVendors = {QStringLiteral("YX"), QStringLiteral("ZAM"), QStringLiteral("Mox"),
                                          QStringLiteral("BMC")};

// Media from outside are never allowed set-uid programs or device nodes.
const QString kMediaMountOptions = QStringLiteral("ro,nosuid,nodev");

int runMountCommand(const QString& program, const QStringList& arguments)
{
    return decodeAndLog(spawnAndWait(program, argumentBytes(arguments), OutputTarget::Discard), true);
}

void removeMountPoint(const QString& mountPoint)
{
    if (!QDir().rmdir(mountPoint))
        HOST_INFO(QStringLiteral("Removing path [%1] failed").arg(mountPoint));
}

// Mounts with the given arguments on a mount point it creates, and takes
// the mount point away again when the mount fails.
int mountOnNewPoint(const QString& described, const QStringList& arguments, const QString& mountPoint)
{
    if (!QDir().mkpath(mountPoint)) {
        HOST_INFO(QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        return 1;
    }
    HOST_INFO(described.arg(QStringLiteral("mount ") + arguments.join(QLatin1Char(' '))));
    const int status = runMountCommand(QStringLiteral("mount"), arguments);
    if (status == 0)
        return 0;
    HOST_INFO(QStringLiteral("Mount command failed with status [%1]").arg(status));
    removeMountPoint(mountPoint);
    return 1;
}

} // namespace

void CGlobal::getCDROMDevicesOnLinux(QStringList& devices)
{
    const QString infoFile = QStringLiteral("/proc/sys/dev/cdrom/info");
    QStringList lines;
    if (readLinuxFile(infoFile, lines) != 0)
        return;
    HOST_INFO(QStringLiteral("Searching file [%1] contents").arg(infoFile));
    for (const QString& line : lines) {
        HOST_INFO(QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QLatin1String("drive name:"), Qt::CaseInsensitive)) {
            devices = line.section(QLatin1Char(':'), 1, 1).simplified().split(QLatin1Char(' '));
            break;
        }
    }
    HOST_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(devices.size()));
}

int CGlobal::isVMediaDevice(QString& device)
{
    // A device name is one path component; anything else is not a drive.
    if (device.isEmpty() || device.contains(QLatin1Char('/')) || device == QLatin1String("..") ||
        device == QLatin1String(".")) {
        HOST_ERROR(QStringLiteral("Mounted devices does not match Mox virtual media"));
        return 1;
    }
    QStringList vendor;
    QStringList model;
    const int vendorRead = readLinuxFile(QStringLiteral("/sys/block/%1/device/vendor").arg(device), vendor);
    if (vendorRead != 0)
        return vendorRead;
    const int modelRead = readLinuxFile(QStringLiteral("/sys/block/%1/device/model").arg(device), model);
    if (modelRead != 0)
        return modelRead;
    const QString identity = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                 .arg(device, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    HOST_INFO(identity);
    if (kVirtualDriveVendors.contains(vendor.first()) && model.first() == QLatin1String("Virtual DVD-ROM")) {
        device = QStringLiteral("/dev/") + device;
        HOST_INFO(QStringLiteral("Found Mox virtual media created device at %1").arg(device));
        return 0;
    }
    HOST_ERROR(QStringLiteral("Mounted devices does not match Mox virtual media"));
    HOST_ERROR(identity);
    return 1;
}

int CGlobal::mountNewDeviceOnLinux(QString devicePath)
{
    return mountOnNewPoint(QStringLiteral("Mounting virtual media using command [%1]"),
                           {QStringLiteral("-o"), kMediaMountOptions, devicePath, m_vmediaMountPoint},
                           m_vmediaMountPoint);
}

bool CGlobal::unMountNewDeviceOnLinux(QString target)
{
    HOST_INFO(QStringLiteral("Unmounting virtual media using command [%1]").arg(QStringLiteral("umount ") + target));
    const int status = runMountCommand(QStringLiteral("umount"), {target});
    HOST_INFO(QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0)
        return false;
    if (!QDir().rmdir(m_vmediaMountPoint)) {
        HOST_INFO(QStringLiteral("Removing path [%1] failed").arg(m_vmediaMountPoint));
        return false;
    }
    return true;
}

int CGlobal::mountISOInLinux(QString imageFile, QString mountPoint)
{
    return mountOnNewPoint(QStringLiteral("Mounting ISO using command [%1]"),
                           {QStringLiteral("-o"), QStringLiteral("loop,") + kMediaMountOptions, imageFile, mountPoint},
                           mountPoint);
}

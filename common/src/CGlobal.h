// CGlobal: the agent's static helpers and process-wide state, by group.
#ifndef CGLOBAL_H
#define CGLOBAL_H

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>

#include "CLogger.h"
#include "RetCode.h"

struct stat;

// Static helpers and process-wide state shared by every part of the agent.
// Each group below is kept together; add to the group a change belongs to.
class CGlobal
{
public:
    CGlobal() = delete;

    // ==== Working folders, run flags, console and database set-up ====
    static bool setTempDir(QString base);
    static bool getTempDir(QString& folder);
    static bool getYXRYXTempDir(QString& folder);
    static bool getTempPath(QString& folder);
    static bool getOldYXVOBDir();
    static bool getAppDataStagingDirPath(QString& folder);
    static bool isAutoMode();
    static bool isVOBSameVersion(QString version);
    static bool isVOBRewriteRequested(QString version);
    static void resetVOBRewriteFlag();
    static bool getVOBVersionStr(QString text, QString& version);
    static void printOnConsole(const QString& text, bool newline = true);
    static void printOnConsoleT(const QString& text);
    static int getch();
    static QString getContentFromConsole(const QString& prompt, bool echo);
    static QString getPassword(const QString& prompt);
    static void hexDump(const unsigned char* data, int length);
    static void sleep(int milliseconds);
    static bool checkStringWithinSubstrings(QString text, QString start, QString end);
    static QString extractStringWithinSubstrings(QString text, QString start, QString end);
    static bool closeStandardFds();
    static void initiateShutDown();
    static void unInitializeVOBLogger();
    static void cleanUp();
    static int setDatabase();

    // Why a folder may not serve as the working folder; empty when it may.
    static QString checkWorkingFolder(const QString& path);
    // The same for what lstat or fstat told of a folder.
    static QString folderStatusProblem(const struct stat& st);
    // Why a folder may not serve as a staging folder (one that downloads and
    // copies are written into); empty when it may. It must exist. A use that
    // must reach what was checked holds a CStagingFolder instead.
    static QString checkStagingFolder(const QString& path);
    // Creates a missing staging folder for root alone (0700), then checks it
    // (CStagingFolder's Made mode); false, with an ERROR naming the folder
    // and the reason, when refused.
    static bool prepareStagingFolder(const QString& path);
    // The same; a refusal also sets why to its cause.
    static bool prepareStagingFolder(const QString& path, QString& why);
    // Why the deployment manager's temporary folder ("/tmp/YXRYX" or a folder
    // below it) may not be read or cleaned: it and each folder from
    // "/tmp/YXRYX" down to it must be a real folder (no link) owned by root
    // and not writable by group or others. Empty when it may; missing, when
    // given, tells a folder that does not exist from one refused.
    static QString checkYXRYXTempFolder(const QString& path, bool* missing = nullptr);

    // Tests replace sleep() so that they count sleeps instead of waiting;
    // null restores the real sleep. The progress thread sleeps too, beside
    // the test that sets the hook.
    typedef void (*SleepHook)(int milliseconds);
    static void setSleepHook(SleepHook hook);
    static std::atomic<SleepHook> g_sleepHook;

    static QDir g_engineTmpDir;   // the working folder, "/var/tmp/vob"
    static QDir g_tmpDir;
    static QDir g_oldYXVOBDir;    // the earlier installation, "/opt/yx/yxvob"
    static QDir g_vobBinDir;      // the program's own folder; what ships beside it is found from here
    static bool isAuto;           // running as the service
    static bool g_writeToBlob;    // the end of the run stores the logs in the processor's blob store
    static bool g_vobRewriteFlag;
    static bool g_vobRewriteCalculated;

    // ==== Global logger, log files and health-log buffering ====
    static CLogger* gp_logger;      // the one global logger; null until created
    static QString g_gLogFilepath;  // main log file every record is posted to
    // Sets up the working folders and then the global logger; false when the
    // working folder could not be made. Defined with the audit trail (vobcore).
    static bool setAppSettings(QString appName);
    // Creates the global logger and its main log, unless it exists. Defined
    // with the audit trail, which it hands the logger's writer.
    static void initializeVOBLogger(QString appName);
    // Path of the main log to use in dir: the highest numbered appName_N.log,
    // or the next number once that one is full (older numbered files deleted).
    static QString getLogFileNameAndDoCleanup(QString dir, QString appName);
    // Bytes above which a main log is left for the next number.
    static const qint64 m_maxLogFileSize;
    // Posts one record to the main log through the global logger, when it exists.
    static void log(CLogger::LogType type, const char* sourceFile, int line, const QString& message, int category = 0);

    // ==== Result codes and message ids ====
    // Full registry message id of a result code: prefix, version, name.
    static int getRedfishMessageID(RetCode code, QString& messageId);

    // ==== Credential masking and small text helpers ====
    // Replaces the user name and password of a URI by the mask, in place.
    static void maskUsernameAndPassword(QString& uri);
    // Command text with the value of every blank-separated MOXPASSWORD=value
    // token (name in any case) replaced by the mask.
    static QString maskCommandPasswords(const QString& commandText);
    static QString extractWYNPathFromURI(QString uri);
    static QString generateUUID();
    static int randomByte();
    // Defined with the REST client it builds (vobcore), so that programs that
    // never call it need not link that client.
    static void writeLogsToBlobForOffline(QString appDir, bool offlineFlag, bool isBry10OrHigher);

    // ==== Run-time cryptography library ====
    // libcrypto is opened at run time; its types stay opaque here.
    typedef int (*fptr_AES_set_key)(const unsigned char*, int, void*);
    typedef void (*fptr_AES_cbc_encrypt)(const unsigned char*, unsigned char*, size_t, const void*,
                                         unsigned char*, int);
    typedef void* (*fptr_new)();
    typedef void (*fptr_free)(void*);
    typedef void* (*fptr_PEM_read_RSA)(FILE*, void**, void*, void*);
    typedef int (*fptr_EVP_PKEY_assign)(void*, int, void*);
    typedef const void* (*fptr_EVP_algorithm)();
    typedef int (*fptr_EVP_DigestUpdate)(void*, const void*, size_t);
    typedef int (*fptr_EVP_DigestVerifyInit)(void*, void**, const void*, void*, void*);
    typedef int (*fptr_EVP_DigestVerifyFinal)(void*, const unsigned char*, size_t);
    typedef int (*fptr_EVP_DigestInit)(void*, const void*, void*);
    typedef int (*fptr_EVP_VerifyFinal)(void*, const unsigned char*, unsigned int, void*);
    typedef void (*fptr_EVP_CIPHER_CTX_init)(void*);
    typedef int (*fptr_EVP_CipherInit_ex)(void*, const void*, void*, const unsigned char*,
                                          const unsigned char*);
    typedef int (*fptr_EVP_CipherUpdate)(void*, unsigned char*, int*, const unsigned char*, int);
    typedef int (*fptr_EVP_CIPHER_CTX_set_padding)(void*, int);

    static void* g_openSSLHandle;
    static fptr_AES_set_key g_OpenSSL_fptr_AES_set_decrypt_key;
    static fptr_AES_set_key g_OpenSSL_fptr_AES_set_encrypt_key;
    static fptr_AES_cbc_encrypt g_OpenSSL_fptr_AES_cbc_encrypt;
    static fptr_new g_OpenSSL_fptr_RSA_new;
    static fptr_PEM_read_RSA g_OpenSSL_fptr_PEM_read_RSA_PUBKEY;
    static fptr_PEM_read_RSA g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    static fptr_new g_OpenSSL_fptr_EVP_PKEY_new;
    static fptr_EVP_PKEY_assign g_OpenSSL_fptr_EVP_PKEY_assign;
    static fptr_new g_OpenSSL_fptr_EVP_MD_CTX_create;
    static fptr_EVP_algorithm g_OpenSSL_fptr_EVP_sha512;
    static fptr_EVP_DigestUpdate g_OpenSSL_fptr_EVP_DigestUpdate;
    static fptr_EVP_DigestVerifyInit g_OpenSSL_fptr_EVP_DigestVerifyInit;
    static fptr_EVP_DigestVerifyFinal g_OpenSSL_fptr_EVP_DigestVerifyFinal;
    static fptr_EVP_DigestInit g_OpenSSL_fptr_EVP_DigestInit;
    static fptr_EVP_VerifyFinal g_OpenSSL_fptr_EVP_VerifyFinal;
    static fptr_EVP_CIPHER_CTX_init g_OpenSSL_fptr_EVP_CIPHER_CTX_init;
    static fptr_new g_OpenSSL_fptr_EVP_CIPHER_CTX_new;
    static fptr_EVP_CipherInit_ex g_OpenSSL_fptr_EVP_EncryptInit_ex;
    static fptr_EVP_CipherInit_ex g_OpenSSL_fptr_EVP_DecryptInit_ex;
    static fptr_EVP_algorithm g_OpenSSL_fptr_EVP_aes_256_cbc;
    static fptr_EVP_algorithm g_OpenSSL_fptr_EVP_aes_128_cbc;
    static fptr_EVP_CipherUpdate g_OpenSSL_fptr_EVP_EncryptUpdate;
    static fptr_EVP_CipherUpdate g_OpenSSL_fptr_EVP_DecryptUpdate;
    // Needed so that OpenSSL 3 hands out the last block without a final call.
    static fptr_EVP_CIPHER_CTX_set_padding g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding;
    // Release functions, used when the library has them; the agent runs for years.
    static fptr_free g_OpenSSL_fptr_EVP_CIPHER_CTX_free;
    static fptr_free g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup;
    static fptr_free g_OpenSSL_fptr_EVP_MD_CTX_free;
    static fptr_free g_OpenSSL_fptr_EVP_PKEY_free;
    static fptr_free g_OpenSSL_fptr_RSA_free;

    static int getOpenSSLLibraries(QStringList& names);
    static int setupCryptoLibraryFunctions();
    // The two steps of the load over given folders and candidates; setupCryptoLibraryFunctions
    // uses them with the fixed folders, tests with their own.
    static QStringList openSSLLibraryFolders();
    static int getOpenSSLLibraries(const QStringList& folders, QStringList& names, QStringList& paths);
    static int loadOpenSSLLibrary(const QStringList& names, const QStringList& paths);

    // ==== Ciphers and encodings ====
    static int charTohexLookup(char c);
    static char hexToCharLookup(int value);
    static char* hexEncode(const unsigned char* bytes, qint64& length);
    static unsigned char* hexDecode(const char* hex, qint64& length);

    static bool evp_aes_encrypt128_init(const unsigned char* key, void* ctx);
    static bool evp_aes_decrypt128_init(const unsigned char* key, void* ctx);
    static bool evp_aes_encrypt256_init(const unsigned char* key, void* ctx);
    static bool evp_aes_decrypt256_init(const unsigned char* key, void* ctx);
    static unsigned char* evp_aes_encrypt_any_cbc(void* ctx, const unsigned char* data, int* length);
    static unsigned char* evp_aes_decrypt_any_cbc(void* ctx, const unsigned char* data, int* length);

    // Key texts are hex digits; byte results are released with delete[].
    static bool cbcEncrypt(const unsigned char* data, const QByteArray& key, unsigned char** out, qint64* length);
    static bool cbcDecrypt(const unsigned char* data, const QByteArray& key, unsigned char** out, qint64* length);
    static bool cbcEncrypt256(const unsigned char* data, const QByteArray& key, unsigned char** out,
                              qint64* length);
    static bool cbcDecrypt256(const unsigned char* data, const QByteArray& key, unsigned char** out,
                              qint64* length);

    static int encrypt(const QString& data, QString& out, const QString& key);
    static bool encryptAES256(const QString& data, const QString& key, QString& out, bool dataIsHex);
    static bool decryptAES256(const QString& cipher, const QString& key, QString& out, bool outputAsHex);

    // Results of these four come from malloc and are released with free.
    static char* base64Encode(const unsigned char* bytes, qint64 length, const char* prefix = nullptr);
    static unsigned char* base64Decode(const char* text, qint64 length, qint64& decodedLength);
    static char* encodeCredentialData(const char* text);
    static char* decodeCredentialData(const char* text);

    // ==== Signature verification ====
    static bool verifyHashSignature(QString fileToVerify, QString signatureFile, QString publicKeyFile,
                                    bool keyIsSubjectPublicKeyInfo);
    // Signature file layout: header, then the image part from its marker to the end.
    static void splitSignatureFile(const QByteArray& content, QByteArray& header, QByteArray& image);
    static QByteArray signatureFromHeader(const QByteArray& header);

    // ==== Instance guards, pid file and process checks ====
    enum InstanceToCheck { SERVICE_INSTANCE = 0, ONDEMAND_INSTANCE = 1 };

    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFile(int& pid);
    static void deleteLinuxServicePidFile();
    static bool isProcessRunning(qint64 pid);
    static bool checkInstanceisRunninginLinux(QString processName);
    static bool checkForRunningYXRYXInstance();
    // Host-side tests answer the question themselves: they share the
    // machine's process table with sandboxes running deployment managers.
    static void setRyxInstanceProbe(bool (*probe)());
    // Whether a process of a deployment manager's name is one we run.
    static bool isTrustedRyxProcess(qint64 pid, uint uid);
    static const QString m_ryxInstallPath;
    static bool checkYXVOBInstanceisRunninginLinux(int& serviceCount, int& onDemandCount);
    static bool isYXVOBServiceRunning();
    static bool isYXVOBOnDemandRunning();
    static int lockRunningYXToolsInstance(InstanceToCheck which);
    static int unlockFileForConcurrency(InstanceToCheck which);
    static bool checkForRunningYXToolsInstance(InstanceToCheck which);
    static int checkForFileLock(InstanceToCheck which);
    // Whether "installer.lock" in the temporary path stands for a running
    // installation: only a regular file owned by root counts.
    static bool isInstallerLockPresent();
    static int lockFileForConcurrency(InstanceToCheck which);
    // Why the last lock of an instance was refused (its file not root's own
    // regular file, or unusable); empty when another instance held it.
    static QString lockFileRefusal();
    // The names of the lock files the instance guards keep in the working folder.
    static QStringList workingFolderLockFiles();

    // Pure parts of the two process checks, over a listing of command lines.
    static bool listingHasProcess(const QByteArray& listing, const QString& processName);
    static void countYXVOBInstances(const QByteArray& listing, int& serviceCount, int& onDemandCount);

    static const QString m_pidFilePath;
    static int m_fdServiceLockFile;
    static int m_fdOnDemandLockFile;

    // ==== Process runners ====
    static int executeSystemCommand(QString commandLine, bool log);
    static bool execute(QString commandLine, QByteArray& output, QString outputFile, QStringList arguments,
                        bool removeFile);
    static bool execCmdWithOutput(const QString& commandLine, QByteArray& output);
    static bool runProcess(QString workingDir, QString program, QStringList arguments, int timeLimit);
    static bool runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                           int timeLimit);
    static bool runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                           QByteArray& errors, int timeLimit);
    static bool runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                           QByteArray& errors, int& exitCode, int timeLimit);
    static bool runProcess(QString workingDir, QString program, QStringList arguments, QByteArray input,
                           QByteArray& output, QByteArray& errors, int& exitCode, int timeLimit,
                           QString toolRoot, bool debranded);
    // As the form with the exit code, the program run below a holder process
    // (named holderName) that keeps lockFd, a lock of the caller's run, for as
    // long as the program runs, also when the caller is killed.
    static bool runProcessHoldingLock(int lockFd, const char* holderName, QString workingDir, QString program,
                                      QStringList arguments, QByteArray& output, QByteArray& errors, int& exitCode,
                                      int timeLimit);
    static bool runProcessDetached(QString workingDir, QString program, QStringList arguments, qint64& pid);
    // Runs program without a shell, standard output and error both into
    // outputFile (created for root alone, never through a link; truncated),
    // or discarded when it is empty; the exit status, 127 when not found.
    static int runWithOutputFile(QString program, QStringList arguments, QString outputFile);

    // The search path every child program gets, whatever the caller's was.
    static const QString m_childSearchPath;

    // ==== Files, folders and zip archives ====
    // What a symbolic link holds, as written; empty when it cannot be read.
    static QByteArray linkTarget(const QString& path);
    // The same for the link name below the folder descriptor folder; an empty
    // name reads the link that folder (opened O_PATH|O_NOFOLLOW) is itself.
    static QByteArray linkTargetAt(int folder, const char* name);
    static bool copyFolder(QString source, QString destination, QStringList nameFilters, bool recursive,
                           bool setOwnerExecute, bool move, QStringList exclusions, int timeLimit);
    // copyFolder of the files of source named (as a listing of source gave them, in
    // that order) in place of those its filters select: not recursive, no
    // owner-execute bit, no move, no exclusions, no time limit.
    static bool copyListedFiles(QString source, QString destination, QStringList names);
    static bool removeFolder(QString folder);
    static bool clearFolder(QString folder);
    // clearFolder through a descriptor of the folder (for lookups at least):
    // the folder it was opened on, whatever its name leads to now.
    static bool clearFolderAt(int folder);
    static bool copyFile(QString source, QString destination, bool overwrite);
    static bool deleteFile(QString file);
    static bool writeToFile(QString& text, QString file);
    static bool readFromFile(QString& text, QString file);
    // Writes text to a new file beside target (owner read and write, created
    // exclusively); its path, or empty when it could not be written whole.
    static QString writeFreshFile(const QString& target, const QString& text);
    // Puts text in place of target through such a file and a rename: a link
    // planted at target is replaced, never followed.
    static bool replaceFile(const QString& target, const QString& text);
    // Removes the files writeFreshFile made for target that a killed writer
    // left behind: regular files named as its pattern names them, in
    // target's folder, reached without following links; target itself and
    // anything else stay. The number removed, or -1 when the folder cannot
    // be opened. A caller must know that no live writer is between write and
    // rename (it holds the writers' lock).
    static int removeFreshFileLeftovers(const QString& target);
    static int readLinuxFile(QString file, QStringList& lines);
    static bool getFreeDiskSpace(QString path, quint64& bytes);
    static void getYXRYXFilesSize(QString folder, QStringList nameFilters, quint64& total);
    static int readRYXVersion(QString folder, QStringList& versions);
    static bool removeYxryxDir(bool useTempPath);
    static int readFromZipFile(QString file, char** data, int& length);
    static int unzipComponent(QString zipFile, QString destination);
    static int getBundleZip(QString folder, QString& zipFileName);
    static int getvmexeName(QString folder, QString& fileName);

    // Staging stopwatch; a null timer reads 0.
    static QElapsedTimer g_timer;
    // Milliseconds on the staging stopwatch (0 while it is null); what every
    // reader of the staging budget uses. Tests replace the reading.
    static qint64 stagingElapsed();
    typedef qint64 (*ElapsedHook)();
    static void setElapsedHook(ElapsedHook hook);
    static ElapsedHook g_elapsedHook;
    // Ceiling on the bytes one archive may unpack to.
    static const qint64 m_maxUnzipTotalBytes;

    // ==== Platform probes ====
    static void isBry10orHigher();
    static bool isDWEXDriverAvailable();
    static bool getOSDetails(QString& name, QString& version);
    static bool getLastBootTime(QDateTime& bootTime);
    static int getSystemGeneration(QString& generation);

    static bool g_isBry10orHigher;
    // PCI vendor, device, subsystem vendor and subsystem device of the
    // Bry10-generation management controller, as lspci -p prints them.
    static const QStringList m_moxPciIds;

    // ==== Virtual media and mounts ====
    static void getCDROMDevicesOnLinux(QStringList& devices);
    static int isVMediaDevice(QString& device);
    // Like isVMediaDevice, for the processor's virtual USB floppy drive.
    static int isVFloppyDevice(QString& device);
    static int mountNewDeviceOnLinux(QString devicePath);
    static bool unMountNewDeviceOnLinux(QString target);
    static int mountISOInLinux(QString imageFile, QString mountPoint);

    static const QString m_vmediaMountPoint;
    static const QString m_vfloppyModel;
};

#endif

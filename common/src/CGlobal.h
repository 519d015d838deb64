#ifndef CGLOBAL_H
#define CGLOBAL_H

#include <QDir>
#include <QString>
#include <QStringList>

#include "CLogger.h"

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

    static QDir g_engineTmpDir;   // the working folder, "/var/tmp/vob"
    static QDir g_tmpDir;
    static QDir g_oldYXVOBDir;    // the earlier installation, "/opt/yx/yxvob"
    static bool isAuto;           // running as the service
    static bool g_vobRewriteFlag;
    static bool g_vobRewriteCalculated;

    // ==== Global logger, log files and health-log buffering ====
    static CLogger* gp_logger;      // the one global logger; null until created
    static QString g_gLogFilepath;  // main log file every record is posted to
    // Posts one record to the main log through the global logger, when it exists.
    static void log(CLogger::LogType type, const char* sourceFile, int line, const QString& message, int category = 0);

    // ==== Result codes and message ids ====

    // ==== Credential masking and small text helpers ====
    // Replaces the user name and password of a URI by the mask, in place.
    static void maskUsernameAndPassword(QString& uri);
    static QString extractWYNPathFromURI(QString uri);
    static QString generateUUID();
    static int randomByte();
    // Defined with the REST client it builds (vobcore), so that programs that
    // never call it need not link that client.
    static void writeLogsToBlobForOffline(QString appDir, bool offlineFlag, bool isBry10OrHigher);

    // ==== Run-time cryptography library ====

    // ==== Ciphers and encodings ====

    // ==== Signature verification ====

    // ==== Instance guards, pid file and process checks ====

    // ==== Process runners ====

    // ==== Files, folders and zip archives ====

    // ==== Platform probes ====

    // ==== Virtual media and mounts ====
};

#endif

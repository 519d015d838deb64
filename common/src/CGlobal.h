#ifndef CGLOBAL_H
#define CGLOBAL_H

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

    // ==== Global logger, log files and health-log buffering ====
    static CLogger* gp_logger;      // the one global logger; null until created
    static QString g_gLogFilepath;  // main log file every record is posted to
    // Posts one record to the main log through the global logger, when it exists.
    static void log(CLogger::LogType type, const char* sourceFile, int line, const QString& message, int category = 0);

    // ==== Result codes and message ids ====

    // ==== Credential masking and small text helpers ====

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

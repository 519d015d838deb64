#include "CGlobal.h"

#include "CLogger.h"

// ==== Working folders, run flags, console and database set-up ====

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

// ==== Run-time cryptography library ====

// ==== Ciphers and encodings ====

// ==== Signature verification ====

// ==== Instance guards, pid file and process checks ====

// ==== Process runners ====

// ==== Files, folders and zip archives ====

// ==== Platform probes ====

// ==== Virtual media and mounts ====

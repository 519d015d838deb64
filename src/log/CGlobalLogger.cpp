// The global logger's set-up lives beside the audit trail, which it hands to
// the logger's writer, so that programs without an audit trail link without it.
#include "CGlobal.h"

#include "CAuditLog.h"
#include "CLoggerPrivate.h"

namespace {
CAuditLogInterface* makeAuditLog()
{
    return new CAuditLog();
}
} // namespace

bool CGlobal::setAppSettings(QString appName)
{
    if (!setTempDir(QString()))
        return false;
    initializeVOBLogger(appName);
    return true;
}

void CGlobal::initializeVOBLogger(QString appName)
{
    if (gp_logger)
        return;
    CLoggerPrivate::setAuditLogFactory(&makeAuditLog);
    gp_logger = new CLogger(QStringLiteral("Global"), CLogger::MODE_FILE, true, false, CLogger::FORMAT_LINE);
    if (!gp_logger->initialize()) {
        printOnConsole(QStringLiteral("ERROR :: Failed to initialize the global logger"), true);
        return;
    }
    g_gLogFilepath = getLogFileNameAndDoCleanup(g_engineTmpDir.absolutePath(), appName);
    gp_logger->registerLogFile(g_gLogFilepath, QStringLiteral("VOB Log"));
}

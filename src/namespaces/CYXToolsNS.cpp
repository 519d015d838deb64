// The agent's own namespace document: its class name and its validity rules.
#include "CYXToolsNS.h"

#include "CCommand.h"
#include "NamespaceRuleLog.h"

namespace {

// Holds the agent's document to its rules: a setting that cannot be read fails just as one with a
// refused value does. isValid reads the settings one after another and checks the interval and the
// requestor here, while CCommand judges the staging directory and the mode with its set-command
// rules. A failure does not end the check, so one call logs every broken rule.
const QStringList requestors{QStringLiteral("OS Administrator"), QStringLiteral("YXLumet"),
                             QStringLiteral("Mox Corbex Pack")};

} // namespace

CYXToolsNS::CYXToolsNS() : CHIntentInheritor(QStringLiteral("CYXToolsNS")) {}

CYXToolsNS::~CYXToolsNS() = default;

CYXToolsNS* CYXToolsNS::clone() const { return new CYXToolsNS(*this); }
CYXToolsNS* CYXToolsNS::instance() const { return new CYXToolsNS(); }

bool CYXToolsNS::isValid() const
{
    bool valid = true;
    // One flag serves all the reads, so each must be tested before the next read overwrites it.
    bool ok = false;

    // Read whole: a value beyond the int range is out of range, not cut into it.
    const qlonglong interval = gll(QStringLiteral("PollingIntervalInMinutes"), ok);
    // Both bounds are allowed: 2 and 1440 pass, 1 and 1441 are refused. The range is tested only
    // after a successful read.
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find polling interval in vob settings namespace"));
    else if (interval < 2 || interval > 1440)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));

    QString stagingDirectory = gs(QStringLiteral("StagingDirectory"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find Staging directory in vob settings namespace"));
    else if (!CCommand::validateValuesSetCommandParam(CCommand::SET_STAGING_DIRECTORY, stagingDirectory, false))
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Staging directory value %1 is invalid").arg(stagingDirectory));

    QString mode = gs(QStringLiteral("Mode"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Unable to find mode in vob namespace"));
    else if (!CCommand::validateValuesSetCommandParam(CCommand::SET_MODE, mode, false))
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Mode value %1 is invalid").arg(mode));

    // Matched in any case, so "os administrator" passes, but the whole text must match one list
    // entry.
    const QString requestor = gs(QStringLiteral("OperationRequestor"), ok);
    if (!ok)
        valid = ruleFailed(
            CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to find OperationRequestor in yxvob namespace"));
    else if (!requestors.contains(requestor, Qt::CaseInsensitive))
        valid = ruleFailed(CLogger::ERROR, __FILE__, __LINE__,
            QStringLiteral("OperationRequestor value %1 is invalid").arg(requestor));

    return valid;
}

// The agent settings document: its class name and its validity rules.
#include "CYXToolsSettingsNS.h"

#include "CCommand.h"
#include "NamespaceRuleLog.h"

namespace {

// Checks the agent settings document rule by rule and logs each failure without stopping at the
// first. isValid tests the baseline URIs, request status, operation mode, reboot options and
// reboot flag; helpers handle the URIs and the nested reboot options. Fixed words are matched in
// any case against the lists here, while free values such as URIs and the reboot message go to
// CCommand's set-command rules. The request state list is also handed out through requestStates.
const QStringList kRequestStates{QStringLiteral("Idle"), QStringLiteral("Pending"), QStringLiteral("Staging"),
    QStringLiteral("Staged"), QStringLiteral("StageFailed"), QStringLiteral("Installing"),
    QStringLiteral("InstalledPendingReboot"), QStringLiteral("InstallFailed"), QStringLiteral("Activating"),
    QStringLiteral("ActivateFailed"), QStringLiteral("Activated"), QStringLiteral("ScheduleFailed"),
    QStringLiteral("Scheduled")};
const QStringList operationModes{QStringLiteral("Offline"), QStringLiteral("Online")};
// The words accepted for Action within RebootOptions; rebootOptionsValid matches them in any case,
// so "ifneeded" passes.
const QStringList rebootActions{QStringLiteral("Always"), QStringLiteral("Never"), QStringLiteral("Yes"),
    QStringLiteral("No"), QStringLiteral("IfNeeded")};

// A baseline URI rule; a refused value may carry credentials, so it is
// logged masked.
bool baselineValid(const CHIntent& document, const QString& member, const QString& missing, const QString& invalid)
{
    bool ok = false;
    QString uri = document.gs(member, ok);
    if (!ok)
        return ruleFailed(CLogger::INFO, __FILE__, __LINE__, missing);
    if (CCommand::validateValuesSetCommandParam(CCommand::SET_BASELINE_URI, uri, false))
        return true;
    // Masking changes uri in place, so it has to come after the check, which needs the real text,
    // and before the text is logged.
    CGlobal::maskUsernameAndPassword(uri);
    return ruleFailed(CLogger::INFO, __FILE__, __LINE__, invalid.arg(uri));
}

// Checks the nested options document in full, so a bad delay does not hide a bad message or
// action. The caller must have made sure that the document exists.
bool rebootOptionsValid(const CHIntent& options)
{
    bool valid = true;
    bool ok = false;

    const qlonglong delay = options.gll(QStringLiteral("DelaySeconds"), ok);
    // Both bounds are allowed: 60 and 3600 pass, 59 and 3601 are refused. An unreadable delay is
    // reported as missing, without a range test.
    if (!ok)
        valid = ruleFailed(
            CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Unable to find reboot delay in vob settings namespace"));
    else if (delay < 60 || delay > 3600)
        valid = ruleFailed(
            CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Reboot delay value %1 is invalid").arg(delay));

    QString message = options.gs(QStringLiteral("RebootMessage"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find reboot message in vob settings namespace"));
    else if (!CCommand::validateValuesSetCommandParam(CCommand::SET_REBOOT_MESSAGE, message, false))
        valid = ruleFailed(
            CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Reboot message value %1 is invalid").arg(message));

    const QString action = options.gs(QStringLiteral("Action"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find reboot action in vob settings namespace"));
    else if (!rebootActions.contains(action, Qt::CaseInsensitive))
        valid = ruleFailed(
            CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Reboot action value %1 is invalid").arg(action));

    return valid;
}

} // namespace

CYXToolsSettingsNS::CYXToolsSettingsNS() : CHIntentInheritor(QStringLiteral("CYXToolsSettingsNS")) {}

CYXToolsSettingsNS::~CYXToolsSettingsNS() = default;

CYXToolsSettingsNS* CYXToolsSettingsNS::clone() const { return new CYXToolsSettingsNS(*this); }
CYXToolsSettingsNS* CYXToolsSettingsNS::instance() const { return new CYXToolsSettingsNS(); }

bool CYXToolsSettingsNS::isValid() const
{
    bool valid = true;
    bool ok = false;

    // The helper is called on the right of &=, which always evaluates it, so the additional
    // baseline is checked and logged even when the first one failed.
    valid &= baselineValid(*this, QStringLiteral("UriBaseline"),
        QStringLiteral("Unable to find Baseline uri in vob settings namespace"),
        QStringLiteral("Baseline uri value %1 is invalid"));
    valid &= baselineValid(*this, QStringLiteral("AdditionalBaseline"),
        QStringLiteral("Unable to find Additional Baseline uri in vob settings namespace"),
        QStringLiteral("Additional Baseline uri value %1 is invalid"));

    // The status is matched in any case, so "staged" passes as "Staged". The flag is tested first,
    // so a status that cannot be read is logged as missing, not as an invalid value.
    const QString requestStatus = gs(QStringLiteral("RequestStatus"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find request status in vob settings namespace"));
    else if (!kRequestStates.contains(requestStatus, Qt::CaseInsensitive))
        valid = ruleFailed(
            CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Request Status value %1 is invalid").arg(requestStatus));

    const QString operationMode = gs(QStringLiteral("OperationMode"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find Operation Mode in vob settings namespace"));
    else if (!operationModes.contains(operationMode, Qt::CaseInsensitive))
        valid = ruleFailed(
            CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Operation Mode value %1 is invalid").arg(operationMode));

    // Both the flag and the pointer are tested, because the options are dereferenced in the last
    // branch.
    const HSharedPtr rebootOptions = gh(QStringLiteral("RebootOptions"), ok);
    if (!ok || !rebootOptions)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find reboot options in vob settings namespace"));
    else
        valid &= rebootOptionsValid(*rebootOptions);

    // The value itself is dropped: true and false are equally valid, and only a flag that cannot
    // be read breaks the rule.
    gb(QStringLiteral("RebootAllowed"), ok);
    if (!ok)
        valid = ruleFailed(CLogger::INFO, __FILE__, __LINE__,
            QStringLiteral("Unable to find reboot allowed flag in vob settings namespace"));

    return valid;
}

// Returns the very list isValid checks against, so callers and the rule share one set of words.
// The reference stays good while the program runs, but static initialisers in other source files
// must not use it, since the list may not be built yet.
const QStringList& CYXToolsSettingsNS::requestStates()
{
    return kRequestStates;
}

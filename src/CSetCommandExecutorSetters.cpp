// The SET setters: each applies one parameter to a working copy and reports its line.
#include "CSetCommandExecutor.h"

#include "CAuditLog.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QStringList>

namespace {
// Passed as the source name with every log line written through info().
const char kSource[] = "src/setcommandexecutor";

// Compares whole strings without regard to case: "TRUE" matches "true", but "true " with a
// trailing space does not. Where part of a value is enough, the setters use contains() or
// startsWith() instead.
bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Callers pass their own __LINE__, so the log points at the setter rather than at this helper. The
// category stays 0 except for the mode change in setMode, which uses 7.
void info(int line, const QString& message, int category = 0)
{
    CGlobal::log(CLogger::INFO, kSource, line, message, category);
}

// Lower-case words for the reboot and Mox messages; setFlag spells its own "True" and "False" with
// a capital.
QString trueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The line that follows a stored FORCE or OPTIONALCOMPONENTS value, by request state.
QString wordsLine(const QString& rs, const QString& label, const QString& value, const QString& staged,
                  const QString& other)
{
    QString line = QStringLiteral("Set %1: %2\n").arg(label, value);
    // A pending request gets the "Set" line alone. Staged adds the hint to stage again, and any
    // other state, an empty one included, adds the text about the next operation.
    if (same(rs, QStringLiteral("staged")))
        line += staged;
    else if (!same(rs, QStringLiteral("pending")))
        line += other;
    return line;
}

// The members that "ALL" and "None" expand to. A new installation option has to be added here as
// well as to the word list in setInstallationOptions, or those two words will pass it by.
const QStringList kInstallationMembers {QStringLiteral("Downgrade"), QStringLiteral("Rewrite"),
                                        QStringLiteral("FirmwareOnly"), QStringLiteral("SoftwareOnly")};
} // namespace

// Accepts 2 to 1440 inclusive, so 1 and 1441 are refused before anything is written. The text is
// appended to, which lets several setters build one report.
bool CSetCommandExecutor::setPollingInterval(int value, CHIntent& agent, QString& text)
{
    if (value < 2 || value > 1440) {
        text += QStringLiteral("Failed to set PollingIntervalInMinutes: Value given is out of range (%1-%2)\n").arg(2).arg(1440);
        return false;
    }
    if (!agent.amm(QStringLiteral("PollingIntervalInMinutes"), value))
        return false;
    text += QStringLiteral("Set PollingIntervalInMinutes : %1\n").arg(value);
    return true;
}

// Stores the mode and tells the caller, through the two flags, whether the service has to follow.
// The flags are set to true here but not reset, so the caller must initialise them. A mode that is
// already current counts as false and writes nothing.
bool CSetCommandExecutor::setMode(QString value, CHIntent& agent, QString& text, bool& registerWanted,
                                  bool& deregisterWanted)
{
    // Read before the write, since the old mode is needed twice: to detect an unchanged value and
    // to judge the direction of the change below.
    const QString current = CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode"));
    if (same(current, value)) {
        printUserMessage(QStringLiteral("Mode already set to %1").arg(value), true, true, information, 0);
        return false;
    }
    if (!agent.amm(QStringLiteral("Mode"), value)) {
        text += QStringLiteral("Failed to set Mode");
        return false;
    }
    text += QStringLiteral("Set Mode: %1\n").arg(value);
    QString change;
    // "ondemand" must match in full while "auto" may stand anywhere, so Auto and Automatic are
    // treated alike. OnDemand to Automatic asks for registration and turns isAuto on; the reverse
    // asks for deregistration and turns it off. Going from Auto to Automatic stores the new text
    // but touches neither the service flags nor isAuto.
    if (same(current, QStringLiteral("ondemand")) && value.contains(QStringLiteral("auto"), Qt::CaseInsensitive)) {
        registerWanted = true;
        text += QStringLiteral("Service will be registered and started");
        change = QStringLiteral("VOB's mode of operation is changing from OnDemand to Automatic");
        CGlobal::isAuto = true;
    } else if (current.contains(QStringLiteral("auto"), Qt::CaseInsensitive) && same(value, QStringLiteral("ondemand"))) {
        deregisterWanted = true;
        text += QStringLiteral("Service will be stopped and unregistered");
        change = QStringLiteral("VOB's mode of operation is changing from Automatic to OnDemand");
        CGlobal::isAuto = false;
    }
    // Empty unless one of the two switches above took place, so other mode changes are left out of
    // both logs. The event log also needs gp_logger, which may be null; the plain log line is
    // written either way.
    if (!change.isEmpty()) {
        info(__LINE__, change, 7);
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postEventLog(change, 0, QString(), false, CAuditLog::ALL_LOGS, CAuditLog::LOG_TO_DEFAULT);
    }
    return true;
}

// Shared by the force options and the optional components: turns the words found in the value into
// booleans on the nested object called member. Members whose word is absent keep their stored
// value, so "REWRITE" adds to an earlier "DOWNGRADE" rather than replacing it. A value with no
// known word writes the object back unchanged and still succeeds.
bool CSetCommandExecutor::setWordObject(const QString& value, const QString& member,
                                        const QList<QPair<QString, QStringList>>& words, const QStringList& allMembers,
                                        CHIntent& settings)
{
    bool ok = false;
    const QSharedPointer<CHIntent> stored = settings.gh(member, ok);
    if (!ok || !stored)
        return false;
    // The edits go to a clone, so a write that fails halfway returns without having put a partly
    // changed object into settings.
    QSharedPointer<CHIntent> object(stored->clone());
    object->setParent(nullptr);
    // Each word found anywhere in the value, in this order; "None" last
    // clears what the others set.
    for (const auto& word : words) {
        if (!value.contains(word.first, Qt::CaseInsensitive))
            continue;
        // Every word switches its members on except "None", which switches them off. An empty
        // member list stands for allMembers, which is how "ALL" and "None" reach the whole set.
        const bool on = !same(word.first, QStringLiteral("None"));
        for (const QString& name : word.second.isEmpty() ? allMembers : word.second)
            if (!object->amm(name, on))
                return false;
    }
    return settings.amm(member, object);
}

// Reported to the user as ForceOptions but stored under InstallationOptions. An empty value is an
// error here, not a way to clear the options; that takes "None".
bool CSetCommandExecutor::setInstallationOptions(QString value, CHIntent& settings, QString& text)
{
    const QString failed = QStringLiteral("Failed to set ForceOptions\n");
    if (value.isEmpty()) {
        text += failed;
        return false;
    }
    // Needed just for the wording of the report; the options are stored whatever the request state
    // is.
    const QString rs = requestStatus();
    // The order matters because setWordObject applies the words from top to bottom. With
    // "ALL,None" the four members are first set to true and then to false, so they end up cleared.
    const QList<QPair<QString, QStringList>> words {
        {QStringLiteral("DOWNGRADE"), {QStringLiteral("Downgrade")}},
        {QStringLiteral("REWRITE"), {QStringLiteral("Rewrite")}},
        {QStringLiteral("FIRMWARE"), {QStringLiteral("FirmwareOnly")}},
        {QStringLiteral("SOFTWARE"), {QStringLiteral("SoftwareOnly")}},
        {QStringLiteral("ALL"), {}},
        {QStringLiteral("None"), {}}};
    if (!setWordObject(value, QStringLiteral("InstallationOptions"), words, kInstallationMembers, settings)) {
        text += failed;
        return false;
    }
    text += wordsLine(rs, QStringLiteral("ForceOptions"), value,
                      QStringLiteral("Current deploy status is staged. For force options to take effect reissue the "
                                     "stage command\n"),
                      QStringLiteral("Force options will take effect during next stage/deploy operation\n"));
    return true;
}

// Works like setInstallationOptions, except that the words come from OPTIONAL_COMPONENTS, so a
// component added to that list is accepted here without further change.
bool CSetCommandExecutor::setOptionalComponents(QString value, CHIntent& settings, QString& text)
{
    const QString failed = QStringLiteral("Failed to set OptionalComponents\n");
    if (value.isEmpty()) {
        text += failed;
        return false;
    }
    const QString rs = requestStatus();
    // Each word sets the member of its own name; "None" clears them all.
    QList<QPair<QString, QStringList>> words;
    // The same string serves as the word to look for and as the member to set, so the list must
    // hold the exact member names.
    for (const QString& component : OPTIONAL_COMPONENTS)
        words.append({component, {component}});
    words.append({QStringLiteral("None"), {}});
    if (!setWordObject(value, QStringLiteral("OptionalComponents"), words, OPTIONAL_COMPONENTS, settings)) {
        text += failed;
        return false;
    }
    text += wordsLine(rs, QStringLiteral("OptionalComponents"), value,
                      QStringLiteral("Current deploy status is staged. For OptionalComponents to take effect reissue "
                                     "the stage command\n"),
                      QStringLiteral("OptionalComponents settings will take effect during next stage/deploy operation\n"));
    return true;
}

// An empty action, an empty message or a negative delay means "not given" and leaves the stored
// value alone; a delay of 0 is a real value and is written. With no action, the message "Save
// work" and delay 0, the report has a message line, a delay line and the closing line.
bool CSetCommandExecutor::setRebootOptions(QString action, QString message, int delaySeconds, CHIntent& settings,
                                           QString& text)
{
    const QString failed = QStringLiteral("Failed to set RebootOptions\n");
    bool ok = false;
    const QSharedPointer<CHIntent> stored = settings.gh(QStringLiteral("RebootOptions"), ok);
    if (!ok || !stored) {
        text += failed;
        return false;
    }
    QSharedPointer<CHIntent> options(stored->clone());
    options->setParent(nullptr);
    // Collected apart from text so that a later failure can drop the "Set" lines already built and
    // report the failure alone.
    QString lines;
    bool done = true;
    if (!action.isEmpty()) {
        done = options->amm(QStringLiteral("Action"), action);
        lines += QStringLiteral("Set RebootAction: %1\n").arg(action);
    }
    if (done && !message.isEmpty()) {
        done = options->amm(QStringLiteral("RebootMessage"), message);
        lines += QStringLiteral("Set RebootMessage: %1\n").arg(message);
    }
    if (done && delaySeconds >= 0) {
        done = options->amm(QStringLiteral("DelaySeconds"), delaySeconds);
        lines += QStringLiteral("Set RebootDelay: %1\n").arg(delaySeconds);
    }
    // The changed copy goes back into settings after all the requested writes have succeeded; once
    // one fails, the short circuit leaves the stored options as they were.
    done = done && settings.amm(QStringLiteral("RebootOptions"), options);
    if (done)
        lines += QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    text += done ? lines : failed;
    return done;
}

// Stores the baseline address, then adjusts what depends on it: the remembered baseline version
// and the Mox queued updates flag. baselineChanged tells the caller whether the version had to be
// dropped.
bool CSetCommandExecutor::setUriBaseline(QString value, CHIntent& settings, QString& text, bool& baselineChanged,
                                         bool queuedUpdateForm)
{
    // Reset first so that the early returns below also leave a defined answer.
    baselineChanged = false;
    if (!settings.amm(QStringLiteral("UriBaseline"), value)) {
        text += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    // The address may carry a user name and password. The masked copy is for the report, while
    // settings receive the value as given.
    QString shown = value;
    CGlobal::maskUsernameAndPassword(shown);
    text += QStringLiteral("Set Baseline URI: %1\n").arg(shown);
    if (queuedUpdateForm)
        return true;

    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString rs = requestStatus();
    const QString mode = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode"));
    bool last = true;
    // A new address makes the old version stale, so it is cleared. A pending request or a set
    // m_imported keeps the version, and baselineChanged then stays false.
    if (!same(rs, QStringLiteral("pending")) && !m_imported) {
        baselineChanged = true;
        last = settings.amm(QStringLiteral("UriBaselineVersion"), QString());
        info(__LINE__, last ? QStringLiteral("Cleared Baseline version") : QStringLiteral("Failed to clear Baseline version"));
        text += mode.startsWith(QStringLiteral("Auto"), Qt::CaseInsensitive)
                    ? QStringLiteral("The Mode is already set to Auto. Service will pick up the new baseline setting "
                                     "automatically\n")
                    : QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take "
                                     "effect\n");
    }
    // Setting an actual baseline switches queued updates off if they are on. "None" leaves the
    // flag alone, although it still goes through the version step above.
    if (!same(value, QStringLiteral("None"))
        && ns.getBool(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("EnableMoxQueuedUpdates"))) {
        last = settings.amm(QStringLiteral("EnableMoxQueuedUpdates"), false);
        info(__LINE__, last ? QStringLiteral("Succesfully disabled enablemoxqueuedupdates flag")
                            : QStringLiteral("Failed to disable enablemoxqueuedupdates flag"));
    }
    return last;
}

// Strict boolean setter behind the three wrappers below. Anything but true or false, in any case,
// fails before the write: "TRUE" is stored as true and reported as "True", while "yes" or an empty
// value gives the failure line.
bool CSetCommandExecutor::setFlag(const QString& value, const QString& member, const QString& label,
                                  CHIntent& settings, QString& text)
{
    const bool isTrue = same(value, QStringLiteral("true"));
    if ((isTrue || same(value, QStringLiteral("false"))) && settings.amm(member, isTrue)) {
        text += QStringLiteral("Set %1: %2\n").arg(label, isTrue ? QStringLiteral("True") : QStringLiteral("False"));
        return true;
    }
    text += QStringLiteral("Failed to set %1\n").arg(label);
    return false;
}

bool CSetCommandExecutor::setIgnoreWarnings(QString value, CHIntent& settings, QString& text)
{
    return setFlag(value, QStringLiteral("IgnoreWarnings"), QStringLiteral("IgnoreWarnings"), settings, text);
}

bool CSetCommandExecutor::setSaveLogs(QString value, CHIntent& settings, QString& text)
{
    return setFlag(value, QStringLiteral("SaveLogs"), QStringLiteral("SaveLogs"), settings, text);
}

bool CSetCommandExecutor::setTpmByPassFlag(QString value, CHIntent& settings, QString& text)
{
    return setFlag(value, QStringLiteral("TpmByPassFlag"), QStringLiteral("TpmByPassFlag"), settings, text);
}

// Accepts 0 to 10 inclusive, so 0 is a valid count and 11 is refused before the write.
bool CSetCommandExecutor::setStageRetryCount(int value, CHIntent& settings, QString& text)
{
    if (value < 0 || value > 10) {
        text += QStringLiteral("Failed to set StageRetryCount: Value given is out of range (%1-%2)\n").arg(0).arg(10);
        return false;
    }
    if (!settings.amm(QStringLiteral("StageRetryCount"), value))
        return false;
    text += QStringLiteral("Set StageRetryCount: %1\n").arg(value);
    return true;
}

bool CSetCommandExecutor::setOperationRequestor(QString value, CHIntent& agent)
{
    return agent.amm(QStringLiteral("OperationRequestor"), value);
}

// Strict like setFlag but without a report: any other value returns false and leaves the stored
// flag untouched.
bool CSetCommandExecutor::setIsSelfUpdate(QString value, CHIntent& agent)
{
    if (same(value, QStringLiteral("true")))
        return agent.amm(QStringLiteral("IsSelfUpdate"), true);
    if (same(value, QStringLiteral("false")))
        return agent.amm(QStringLiteral("IsSelfUpdate"), false);
    return false;
}

bool CSetCommandExecutor::setSelfUpdateStatus(QString value, CHIntent& agent)
{
    return agent.amm(QStringLiteral("SelfUpdateStatus"), value);
}

bool CSetCommandExecutor::setVOBCompName(QString value, CHIntent& agent)
{
    return agent.amm(QStringLiteral("VOBCompName"), value);
}

// Text that is not a whole decimal number is stored as 0 instead of being refused, so "12a" and an
// empty value both give 0. The result reflects the write, not the parsing.
bool CSetCommandExecutor::setYXRYXPID(QString value, CHIntent& agent)
{
    bool ok = false;
    const int pid = value.toInt(&ok, 10);
    return agent.amm(QStringLiteral("YXRYXPID"), ok ? pid : 0);
}

bool CSetCommandExecutor::setRequestStatus(QString value, CHIntent& settings)
{
    return settings.amm(QStringLiteral("RequestStatus"), value);
}

// Writes the same member that setUriBaseline may clear, so when both are applied to one settings
// object the version has to come second.
bool CSetCommandExecutor::setBaselineVersion(QString value, CHIntent& settings)
{
    return settings.amm(QStringLiteral("UriBaselineVersion"), value);
}

bool CSetCommandExecutor::setInstallStageOccuredMode(QString value, CHIntent& settings)
{
    info(__LINE__, QStringLiteral("Setting occuredmode=%1").arg(value));
    return settings.amm(QStringLiteral("InstallOrStageOccurredViaMode"), value);
}

// Stored as the text given, with no check for true or false, unlike the boolean setters.
bool CSetCommandExecutor::setAutoVerify(QString value, CHIntent& agent)
{
    info(__LINE__, QStringLiteral("Setting autoVerify=%1").arg(value));
    return agent.amm(QStringLiteral("Verify"), value);
}

// Lenient, in contrast to setFlag: TRUE in any case allows the reboot, and everything else, such
// as "yes" or an empty value, is stored as false. The report shows the boolean that was derived,
// not the text received.
bool CSetCommandExecutor::setRebootAllowed(QString value, CHIntent& settings, QString& text)
{
    const bool allowed = same(value, QStringLiteral("TRUE"));
    const bool written = settings.amm(QStringLiteral("RebootAllowed"), allowed);
    text += (written ? QStringLiteral("Successfully set reboot allowed flag to : %1")
                     : QStringLiteral("Failed to set reboot allowed flag to : %1"))
                .arg(trueFalse(allowed));
    return written;
}

// On systems below Bry10 even a request to switch the flag off is refused, before any write. Above
// that check, values are read as in setRebootAllowed. setUriBaseline may later set this same
// member back to false.
bool CSetCommandExecutor::setEnableMoxQueuedUpdates(QString value, CHIntent& settings, QString& text)
{
    if (!CGlobal::g_isBry10orHigher) {
        text += QStringLiteral("Set enable Mox queued flag is valid only on systems Bry10 and above");
        return false;
    }
    const bool enabled = same(value, QStringLiteral("TRUE"));
    const bool written = settings.amm(QStringLiteral("EnableMoxQueuedUpdates"), enabled);
    text += (written ? QStringLiteral("Successfully set Enable Mox queued update to : %1")
                     : QStringLiteral("Failed to set Enable Mox queued update to : %1"))
                .arg(trueFalse(enabled));
    return written;
}

// Any value other than "true" is stored as false. The log shows 1 or 0, while settings hold a
// boolean.
bool CSetCommandExecutor::setDirectDeploy(QString value, CHIntent& settings)
{
    const bool direct = same(value, QStringLiteral("true"));
    info(__LINE__, QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(direct ? 1 : 0));
    return settings.amm(QStringLiteral("DirectDeploy"), direct);
}

// The SET parameter tables and the rule by which each setting's value is accepted.
#include "CCommand.h"

#include "CGlobal.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// One row of a name table. The names are plain Latin-1 literals, because initSetCommandParamHash
// turns them into hash keys with fromLatin1.
struct SetName {
    const char* name;
    int id;
};

// QHash compares keys case-sensitively, so a lookup succeeds only with the upper-case spelling
// used here.
const SetName userNames[] = {
    {"POLLINGINTERVALINMINUTES", CCommand::SET_POLLING_INTERVAL},
    {"MODE", CCommand::SET_MODE},
    {"STAGINGDIRECTORY", CCommand::SET_STAGING_DIRECTORY},
    {"FORCE", CCommand::SET_FORCE},
    {"IGNOREWARNINGS", CCommand::SET_IGNORE_WARNINGS},
    {"OPTIONALCOMPONENTS", CCommand::SET_OPTIONAL_COMPONENTS},
    {"ACTION", CCommand::SET_ACTION},
    {"REBOOTMESSAGE", CCommand::SET_REBOOT_MESSAGE},
    {"REBOOTDELAY", CCommand::SET_REBOOT_DELAY},
    {"BASELINEURI", CCommand::SET_BASELINE_URI},
    {"SAVELOGS", CCommand::SET_SAVE_LOGS},
    {"STAGERETRYCOUNT", CCommand::SET_STAGE_RETRY_COUNT},
    {"TPMBYPASSFLAG", CCommand::SET_TPM_BYPASS_FLAG},
    {"INSTALLSTAGEOCCURREDMODE", CCommand::SET_INSTALL_STAGE_OCCURRED_MODE},
    {"REBOOTALLOWED", CCommand::SET_REBOOT_ALLOWED},
    {"ENABLEMOXQUEUEDUPDATES", CCommand::SET_ENABLE_MOX_QUEUED_UPDATES},
    {"MOXUSERNAME", CCommand::SET_MOX_USERNAME},
    {"MOXPASSWORD", CCommand::SET_MOX_PASSWORD},
};

// Kept apart from the user names so that the caller gets them in a table of their own and can tell
// the two kinds of parameter apart.
const SetName internalNames[] = {
    {"OPERATIONREQUESTOR", CCommand::SET_OPERATION_REQUESTOR},
    {"ISSELFUPDATE", CCommand::SET_IS_SELF_UPDATE},
    {"SELFUPDATESTATUS", CCommand::SET_SELF_UPDATE_STATUS},
    {"VOBCOMPNAME", CCommand::SET_VOB_COMP_NAME},
    {"YXRYXPID", CCommand::SET_YXRYX_PID},
    {"REQUESTSTATUS", CCommand::SET_REQUEST_STATUS},
    {"BASELINEVERSION", CCommand::SET_BASELINE_VERSION},
    {"VERIFY", CCommand::SET_VERIFY},
    {"DIRECTDEPLOY", CCommand::SET_DIRECT_DEPLOY},
};

// Compares the whole word and ignores only case. Nothing is trimmed, so "all" matches ALL but "
// ALL" does not.
bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Every comma-separated piece, empty ones included, is one of the words.
bool everyPieceOneOf(const QString& value, const QStringList& words)
{
    // split keeps empty pieces: "" gives one empty piece and "SNMP," gives "SNMP" and "". Neither
    // word list holds an empty word, so both values are refused.
    const QStringList pieces = value.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, words))
            return false;
    }
    return true;
}

// A value that is not a decimal integer reads as 0; a decimal integer too
// large to hold lies outside every range rather than reading as 0.
bool decimalWithin(const QString& value, qlonglong low, qlonglong high)
{
    bool ok = false;
    // toLongLong clears ok for text and for overflow alike, so the steps after the range test have
    // to tell those two apart.
    const qlonglong number = value.toLongLong(&ok, 10);
    if (ok)
        return number >= low && number <= high;
    // Twenty nines overflow a qlonglong but match this pattern, so they are refused. "abc" does
    // not match and goes on to be treated as 0. The value is trimmed because toLongLong also
    // ignores surrounding white space.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (digits.match(value.trimmed()).hasMatch())
        return false;
    // The assumed 0 has to lie in the range like a typed number: "abc" fails for 2-1440 and for
    // 60-3600, but passes for 0-10.
    return low <= 0 && 0 <= high;
}

// The result is always false, so a rule can be written as "test || refused(...)": the message is
// produced only when the test fails, and the whole expression then gives false.
bool refused(const QString& message, bool quiet)
{
    CCommand::printAndLogMessage(message, quiet);
    return false;
}

// Both bounds are inclusive, and the message is built from the same two numbers, so it follows a
// changed limit by itself.
bool rangeRule(const QString& value, int low, int high, bool quiet)
{
    return decimalWithin(value, low, high)
        || refused(QStringLiteral("Invalid options: Value given is out of range (%1-%2)").arg(low).arg(high), quiet);
}

// The caller supplies the words, which lets REBOOTALLOWED take YES and NO besides the TRUE and
// FALSE that the other flags use.
bool trueFalseRule(const QString& value, const QStringList& words, bool quiet)
{
    return isOneOf(value, words)
        || refused(QStringLiteral("Invalid options: Supported values are true or false"), quiet);
}

// The refusal message for SET_FORCE picks these words by index 0 to 5, so a word added or removed
// here needs the same change in that message.
const QStringList forceWords {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
    QStringLiteral("SOFTWARE"), QStringLiteral("ALL"), QStringLiteral("None")};
// Used by index 0 to 3 in the refusal message for SET_OPTIONAL_COMPONENTS, which has to change
// together with this list.
const QStringList optionalComponentWords {
    QStringLiteral("SNMP"), QStringLiteral("VIZ"), QStringLiteral("WBEM"), QStringLiteral("None")};

} // namespace

// Only userTable is emptied first. Rows already in internalTable stay, except that a row with the
// same name is overwritten.
void CCommand::initSetCommandParamHash(QHash<QString, int>& userTable, QHash<QString, int>& internalTable)
{
    userTable.clear();
    for (const SetName& entry : userNames)
        userTable.insert(QString::fromLatin1(entry.name), entry.id);
    for (const SetName& entry : internalNames)
        internalTable.insert(QString::fromLatin1(entry.name), entry.id);
}

// Returns true when the value is acceptable. The value is passed by reference because two settings
// are rewritten on success: a FORCE list holding ALL, and YES or NO for REBOOTALLOWED. A caller
// must therefore go on with value as it stands after the call.
bool CCommand::validateValuesSetCommandParam(int id, QString& value, bool quiet)
{
    switch (id) {
    case SET_POLLING_INTERVAL:
        return rangeRule(value, 2, 1440, quiet);
    // The match ignores case and the value keeps the spelling it was given, so "ondemand" passes
    // and stays "ondemand".
    case SET_MODE:
        return isOneOf(value,
                   {QStringLiteral("ONDEMAND"), QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"),
                       QStringLiteral("AUTODEPLOYREBOOT")})
            || refused(QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or "
                                      "AutoDeployReboot"),
                quiet);
    // Only emptiness is tested here; whether the directory exists or can be written is not looked
    // at.
    case SET_STAGING_DIRECTORY:
        return !value.isEmpty()
            || refused(QStringLiteral("Invalid options: Staging directory path cannot be empty"), quiet);
    case SET_FORCE:
        return validateForceValues(value)
            || refused(
                QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                    .arg(forceWords[0], forceWords[1], forceWords[2], forceWords[3], forceWords[4], forceWords[5]),
                quiet);
    case SET_IGNORE_WARNINGS:
    case SET_SAVE_LOGS:
    case SET_TPM_BYPASS_FLAG:
    case SET_ENABLE_MOX_QUEUED_UPDATES:
        return trueFalseRule(value, {QStringLiteral("TRUE"), QStringLiteral("FALSE")}, quiet);
    case SET_OPTIONAL_COMPONENTS:
        return validateOptionalComponents(value)
            || refused(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                           .arg(optionalComponentWords[0], optionalComponentWords[1], optionalComponentWords[2],
                               optionalComponentWords[3]),
                quiet);
    // yes and no are accepted as typed; nothing here maps them onto the other three words.
    case SET_ACTION:
        return isOneOf(value,
                   {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("IFNEEDED"), QStringLiteral("ALWAYS"),
                       QStringLiteral("NEVER")})
            || refused(
                QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or IfNeeded"),
                quiet);
    // size() counts UTF-16 units, so a character outside the basic plane counts as two. 256 units
    // pass, 257 are refused, and an empty message is allowed.
    case SET_REBOOT_MESSAGE:
        return value.size() <= 256
            || refused(
                QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters").arg(256),
                quiet);
    case SET_REBOOT_DELAY:
        return rangeRule(value, 60, 3600, quiet);
    // Only the two ends of the address are checked, not what lies between them. A query after the
    // file name, as in ".iso?x=1", makes the value fail because it no longer ends with .iso.
    case SET_BASELINE_URI:
        return value.compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0
            || ((value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
                    || value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
                && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive))
            || refused(
                QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso"),
                quiet);
    case SET_STAGE_RETRY_COUNT:
        return rangeRule(value, 0, 10, quiet);
    // The empty value needs its own test, since isOneOf cannot match it against a list without an
    // empty word.
    case SET_INSTALL_STAGE_OCCURRED_MODE:
        // Refused without a message.
        return value.isEmpty()
            || isOneOf(value,
                {QStringLiteral("DeployedInAutoMode"), QStringLiteral("DeployedInOnDemandMode"),
                    QStringLiteral("StagedInAutoMode"), QStringLiteral("StagedInOnDemandMode"),
                    QStringLiteral("StagedInOnDemandMoxQueuedMode"), QStringLiteral("StagedInAutoMoxQueuedMode"),
                    QStringLiteral("DeployedInOnDemandMoxQueuedMode"), QStringLiteral("DeployedInAutoMoxQueuedMode"),
                    QStringLiteral("None")});
    case SET_REBOOT_ALLOWED:
        if (!trueFalseRule(value,
                {QStringLiteral("TRUE"), QStringLiteral("FALSE"), QStringLiteral("YES"), QStringLiteral("NO")}, quiet))
            return false;
        // Runs only after the rule has passed, so what is left here is one of four words. "yes"
        // becomes "True" and "no" becomes "False", while "true" and "false" keep their typed
        // spelling.
        if (value.compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("True");
        else if (value.compare(QStringLiteral("NO"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("False");
        return true;
    default:
        // Internal names, the credentials and unknown ids carry no rule.
        return true;
    }
}

// The decision rests on the id and the caller's flag alone; the value is neither read nor changed.
bool CCommand::validateValuesSpecialSetCommandParam(int id, QString& value, bool allowed, bool quiet)
{
    Q_UNUSED(value);
    Q_UNUSED(quiet);
    switch (id) {
    case SET_OPERATION_REQUESTOR:
    case SET_IS_SELF_UPDATE:
    case SET_SELF_UPDATE_STATUS:
    case SET_VOB_COMP_NAME:
    case SET_YXRYX_PID:
    case SET_REQUEST_STATUS:
    case SET_BASELINE_VERSION:
    case SET_VERIFY:
        return allowed;
    // An id outside the list is refused even when allowed is true, which covers the user settings.
    default:
        return false;
    }
}

// quiet silences the console only; the log gets the message either way. The logged file and line
// are those of this function, not of the rule that refused the value.
void CCommand::printAndLogMessage(QString message, bool quiet)
{
    if (!quiet)
        CGlobal::printOnConsole(message, true);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, message);
}

bool CCommand::validateForceValues(QString& value)
{
    if (!everyPieceOneOf(value, forceWords))
        return false;
    // Tested only after every piece has proved valid, so "bogus,all" is refused rather than
    // shortened. "downgrade,all" becomes "ALL", while "downgrade,firmware" is left as typed.
    if (isOneOf(QStringLiteral("ALL"), value.split(QLatin1Char(','))))
        value = QStringLiteral("ALL");
    return true;
}

// Takes a reference like validateForceValues but leaves the value unchanged, so a repeated
// component stays repeated.
bool CCommand::validateOptionalComponents(QString& value)
{
    return everyPieceOneOf(value, optionalComponentWords);
}

// The appliance task settings document: its class name and its validity rules.
#include "CXJTaskSettingsNS.h"

#include "NamespaceRuleLog.h"

namespace {

// Task types that run a configuration program.
const QStringList programTypes{QStringLiteral("bios"), QStringLiteral("storage")};
// The spelling counts here: entryValid accepts "Pending" and refuses "pending".
const QStringList taskStates{QStringLiteral("Pending"), QStringLiteral("Running"), QStringLiteral("Failed"),
    QStringLiteral("Activated"), QStringLiteral("Idle")};

// Folds the read flag and the pointer into one result, so callers need only test for null before
// they dereference it.
HSharedPtr child(const CHIntent& parent, const QString& member)
{
    bool ok = false;
    const HSharedPtr found = parent.gh(member, ok);
    return ok ? found : HSharedPtr();
}

// The logged file and line are those of this helper, so the message text alone tells which rule
// failed.
bool warned(const QString& message)
{
    return ruleFailed(CLogger::WARN, __FILE__, __LINE__, message);
}

// The rules of one entry; the first that fails ends the entry's check.
bool entryValid(const HSharedPtr& entry)
{
    // A null entry is handled like one without Properties, which keeps the dereference from being
    // reached.
    const HSharedPtr properties = entry ? child(*entry, QStringLiteral("Properties")) : HSharedPtr();
    if (!properties)
        return warned(QStringLiteral("Unable to read Properties from yxserversettings/tasksettings namespace"));
    const HSharedPtr baseline = child(*properties, QStringLiteral("BaselineSettings"));
    if (!baseline)
        return warned(QStringLiteral("Unable to read BaselineSettings from yxserversettings/tasksettings namespace"));

    bool ok = false;
    const QString type = baseline->gs(QStringLiteral("Type"), ok);
    if (!ok)
        return false;
    // The type is matched in any case, so "BIOS" counts as "bios". Entries of other types skip the
    // program rules and go straight to TaskResults.
    if (programTypes.contains(type, Qt::CaseInsensitive)) {
        // ProgramName and Order are both checked before the return, so an entry with two bad
        // values logs both.
        bool valid = true;
        const QString program = baseline->gs(QStringLiteral("ProgramName"), ok);
        if (!ok || program.isEmpty())
            valid = ruleFailed(CLogger::ERROR, __FILE__, __LINE__,
                QStringLiteral(
                    "Error in ProgramName value %1 read from yxserversettings/tasksettings namespace is invalid")
                    .arg(program));
        // Only readability is checked: any number that can be read passes, with no range applied.
        const qlonglong order = baseline->gll(QStringLiteral("Order"), ok);
        if (!ok)
            valid = ruleFailed(CLogger::ERROR, __FILE__, __LINE__,
                QStringLiteral(
                    "Error in Order value %1 read from yxserversettings/tasksettings namespace is invalid")
                    .arg(order));
        if (!valid)
            return false;
    }

    // Reached by program entries that passed and by all other types; both need TaskResults with a
    // known TaskState.
    const HSharedPtr results = child(*properties, QStringLiteral("TaskResults"));
    if (!results)
        return warned(QStringLiteral("Unable to read TaskResults from yxserversettings/tasksettings namespace"));
    const QString state = results->gs(QStringLiteral("TaskState"), ok);
    if (!ok)
        return warned(QStringLiteral("Unable to read TaskSate from yxserversettings/tasksettings namespace"));
    // Compared with case, unlike the agent's own words.
    if (!taskStates.contains(state, Qt::CaseSensitive))
        return ruleFailed(CLogger::ERROR, __FILE__, __LINE__,
            QStringLiteral("TaskSate value %1 read from yxserversettings/tasksettings namespace is invalid")
                .arg(state));
    return true;
}

} // namespace

CXJTaskSettingsNS::CXJTaskSettingsNS() : CHIntentInheritor(QStringLiteral("CXJTaskSettingsNS")) {}

CXJTaskSettingsNS::~CXJTaskSettingsNS() = default;

CXJTaskSettingsNS* CXJTaskSettingsNS::clone() const { return new CXJTaskSettingsNS(*this); }
CXJTaskSettingsNS* CXJTaskSettingsNS::instance() const { return new CXJTaskSettingsNS(); }

// A list that is absent or empty is valid, while TaskSettings that holds something other than a
// readable list of documents is refused.
bool CXJTaskSettingsNS::isValid() const
{
    bool ok = false;
    const HIntentList entries = ghl(QStringLiteral("TaskSettings"), ok);
    // An empty JSON array reads as an empty list of texts: still an empty task list.
    if (!ok && lcount(QStringLiteral("TaskSettings")) == 0)
        return true;
    if (!ok)
        return warned(QStringLiteral("Unable to read TaskSettings from yxserversettings/tasksettings namespace"));
    // The &= in the loop does not short-circuit: if the second of three entries fails, the third
    // is still checked and logged, and the result stays false.
    bool valid = true;
    for (const HSharedPtr& entry : entries)
        valid &= entryValid(entry);
    return valid;
}

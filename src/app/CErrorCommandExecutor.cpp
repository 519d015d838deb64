// The error executor: a result code turned into the request's failure state.
#include "CErrorCommandExecutor.h"

#include "CNamespaceAccess.h"
#include "VOBConstants.h"

namespace {
// Turns a result code into the failure state of the current request. execute reads who asked for
// the operation and how far the request had come. For a requestor that does not count as an
// appliance request it only stores the message id of the code. Otherwise it prints a message for
// the two codes named here, maps the request status to a failed state and passes that state on
// with the code.
const RetCode kBothRequested = 87;
const RetCode kQueueDisabled = 88;

// Compares whole texts without regard to case, so "staging" matches "Staging" but "Stag" does not.
bool equalsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

CErrorCommandExecutor::CErrorCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                                             RetCode code)
    : CCommandExecutor(serviceMode, quiet, hox), m_hox(hox), m_adapter(adapter), m_code(code)
{
}

CErrorCommandExecutor::~CErrorCommandExecutor() = default;

bool CErrorCommandExecutor::isCommandAllowed()
{
    return true;
}

int CErrorCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString requestor = ns.getString(m_hox, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    const QString status = ns.getString(m_hox, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));

    // "OS Administrator" is what the processor's namespace claims; who may
    // write that member is the processor's own access control.
    const bool applianceRequest = equalsAny(requestor, {"YXLumet", "Mox Corbex Pack"}) ||
                                  (equalsAny(requestor, {"OS Administrator"}) && m_code == kBothRequested);
    // "OS Administrator" counts as an appliance request only with code 87; with 88 the same
    // requestor ends here, with a message id and no state change.
    if (!applianceRequest) {
        ns.setString(m_hox, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), convertRetCodeToMessageID(m_code));
        return 0;
    }

    // Other codes print no explanation but still go through the state mapping below.
    if (m_code == kBothRequested)
        printUserMessage(QStringLiteral("Both legacy mode of update and Mox task update are requested at the same time"),
                         true, true, error, 7);
    else if (m_code == kQueueDisabled)
        printUserMessage(
            QStringLiteral("There are components in the Mox task queue but enable Mox queue update flag is disabled"),
            true, true, information, 7);

    // The failed state names the phase that was under way: "Staging" becomes "StageFailed",
    // "Installing" becomes "InstallFailed". A status outside the three groups returns 0 with the
    // state unchanged, although the message above has been printed by then.
    QString state;
    if (equalsAny(status, {"Pending", "Staging"}))
        state = QStringLiteral("StageFailed");
    else if (equalsAny(status, {"Staged", "Installing"}))
        state = QStringLiteral("InstallFailed");
    else if (equalsAny(status, {"InstalledPendingReboot", "Activating"}))
        state = QStringLiteral("ActivateFailed");
    else
        return 0;

    const int result = setStatusAndMessageID(state, m_code, {m_code}, false, {}, {}, QString());
    printUserMessage(state, true, true, error, 0);
    return result;
}

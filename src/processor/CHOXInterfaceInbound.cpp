// CHOXInterface: the appliance's request read into the agent's namespaces, the requestor and its checks.
#include "CHOXInterface.h"

#include "ApplianceNames.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "VOBConstants.h"

#include <QDateTime>

using namespace appliance;

namespace {

// The two values setOperationRequestor writes into the agent's requestor member. The first is also
// the value it compares with to decide whether an old claim has to be taken back.
const QString kAppliance = QStringLiteral("YXLumet");
const QString kAdministrator = QStringLiteral("OS Administrator");

// Expects a "%1" in text, which receives the code. Callers pass the setter call itself as result,
// so a refused step is logged and the next step still runs.
void failed(const char* file, int line, const QString& text, RetCode result)
{
    if (result != 0)
        CGlobal::log(CLogger::ERROR, file, line, text.arg(result));
}

// Flushes the health-log records collected while copying, on every way out.
struct HealthLogFlush
{
    ~HealthLogFlush()
    {
        if (CGlobal::gp_logger != nullptr)
            CGlobal::gp_logger->postLogsToKYD();
    }
};

} // namespace

// ==== Fresh reads and the requestor ====

RetCode CHOXInterface::syncFromHOX(bool agent, bool os, bool taskQueue, bool requestor)
{
    // Each flag selects one group of reads. The order matters: the requestor step at the end works
    // on the agent and appliance documents read before it.
    RetCode result = 0;
    if (agent) {
        // The namespace is dropped first because initialize loads a document on first use; without
        // this the earlier cached copy would stay in use.
        unInitialize(YXTOOLS_NS);
        result = initialize(YXTOOLS_NS);
        unInitialize(YXTOOLS_SETTINGS_NS);
        result = initialize(YXTOOLS_SETTINGS_NS);
        if (m_xjTaskSettingsMode) {
            result = m_adapter.getTaskSettingsNS(m_taskSettings);
            // Codes 0 and 19 let the refresh go on. Any other code ends the call here, before the
            // appliance's settings, the task queue, the requestor and the operation time.
            if (result != 0 && result != 19)
                return result;
        }
    }
    if (os) {
        unInitialize(OS_SETTINGS_NS);
        result = initialize(OS_SETTINGS_NS);
        // The requestor is derived from this document, so a failed read returns before
        // setOperationRequestor can run on it.
        if (result != 0)
            return result;
        if (m_xjTaskSettingsMode) {
            result = m_adapter.getXJTaskSettingsNS(m_xjTaskSettings);
            if (result != 0 && result != 19)
                return result;
        }
    }
    // A failed queue read does not stop the requestor step; its code is only carried to the return
    // value.
    if (taskQueue)
        result = m_adapter.getMOXTaskQueueNS(m_taskQueue);
    // The result is that of the last read made. With only agent set and m_xjTaskSettingsMode on, a
    // 19 from getTaskSettingsNS is therefore what the caller gets.
    if (!requestor)
        return result;
    // A refused requestor is only logged. The operation time is written either way, and the method
    // still returns the code of the reads.
    if (setOperationRequestor() != 0) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Failed to set the operation requestor"));
    } else {
        info(__FILE__, __LINE__,
             QStringLiteral("Successfully set the Operation Requestor to %1").arg(getString(YXTOOLS_NS, kRequestor)));
    }
    setLastOperationTime();
    return result;
}

bool CHOXInterface::checkOSSettingsExists()
{
    // The load's own code is not used: the answer is the flag m_osSettingsExist as it stands after
    // the load.
    initialize(OS_SETTINGS_NS);
    return m_osSettingsExist;
}

// The requestor is a claim read from the processor's namespace, not an
// identity the agent checked: who may write it is for the processor's access
// control to decide.
RetCode CHOXInterface::setOperationRequestor()
{
    // Claims are settled in order: an appliance claim without an appliance document goes back to
    // the administrator, then the request state decides, then the queued-updates flag. If no rule
    // applies, the present requestor stays and 0 is returned.
    const QString current = getString(YXTOOLS_NS, kRequestor);
    if (same(current, kAppliance) && !checkOSSettingsExists())
        return setString(YXTOOLS_NS, kRequestor, kAdministrator);

    const HSharedPtr installState = getHIntent(OS_SETTINGS_NS, kInstallState);
    if (installState.isNull()) {
        info(__FILE__, __LINE__, QStringLiteral("Unable to read from yxserversettings"));
        return 0;
    }
    bool ok = false;
    // Read with an ok flag instead of through getBool, which throws for a missing member; here a
    // missing flag simply means not queued.
    bool queued = m_osSettings.gb(QStringLiteral("EnableMoxQueuedUpdates"), ok);
    if (!ok)
        queued = false;
    const QString state = installState->gs(kState, ok);
    info(__FILE__, __LINE__, QStringLiteral("state is  %1").arg(state));

    // Tested before the queued flag, so a pending request belongs to the appliance whether or not
    // queued updates are enabled.
    if (same(state, QStringLiteral("Pending")))
        return setString(YXTOOLS_NS, kRequestor, kAppliance);
    if (same(state, QStringLiteral("Uninitialized"))) {
        // Only a claim of the appliance is withdrawn. Another requestor keeps both its name and
        // its settings, since clearNonTindraMode below would reset the request it is working on.
        if (!same(current, kAppliance))
            return 0;
        // The code is kept before the clean-up so that the caller learns whether the requestor was
        // written; the outcome of the clean-up is not returned.
        const RetCode result = setString(YXTOOLS_NS, kRequestor, kAdministrator);
        clearNonTindraMode();
        return result;
    }
    // Reached for states other than "Pending" and "Uninitialized". For "Staged", for example, the
    // requestor becomes the appliance when queued is true and stays as it is when false.
    if (queued) {
        info(__FILE__, __LINE__, QStringLiteral("In l_bMoxQueuedUpdatesEnabled condition"));
        return setString(YXTOOLS_NS, kRequestor, kAppliance);
    }
    return 0;
}

void CHOXInterface::setLastOperationTime()
{
    info(__FILE__, __LINE__, QStringLiteral("Setting Last Operation Time"));
    // UTC with a resolution of one second. Two calls within the same second give equal text, and
    // setString does not send a value the cache already holds.
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                        QLatin1Char('Z');
    if (setString(YXTOOLS_NS, QStringLiteral("LastOperationTime"), now) != 0)
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__, QStringLiteral("Setting Last Operation Time is failed"));
    else
        info(__FILE__, __LINE__, QStringLiteral("Last Operation Time is set to %1").arg(now));
}

// ==== The appliance's request into "Settings" ====

RetCode CHOXInterface::syncOStoYXTools(bool queued)
{
    // Declared before the other locals so that it is destroyed after them, when the schedule write
    // in the return statement has already logged its records.
    HealthLogFlush flush;
    // Nothing is loaded here: the method works on m_osSettings as cached. The appliance's document
    // must have been read before, as syncFromHOX does with os set.
    if (!m_osSettingsExist)
        return 1;
    bool ok = false;
    const HSharedPtr installState = m_osSettings.gh(kInstallState, ok);
    if (!ok || installState.isNull()) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Could not get Install state from XJ namespace"));
        return 1;
    }
    const QString state = installState->gs(kState, ok);
    // Throws if the agent's settings lack the member; at this point nothing has been written yet.
    const QString requestStatus = getString(YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString copied = requestStateOf(state);

    // An uninitialized appliance has no request to copy, but its schedule is still written below.
    if (!same(state, QStringLiteral("Uninitialized"))) {
        const QString installType = m_osSettings.gs(QStringLiteral("InstallType"), ok);
        const bool offline = same(installType, QStringLiteral("FirmwareOnlyOffline"));
        // Only queued requests can be skipped as unchanged; others are copied on each call. The
        // comparison uses the agent's spelling: "ActivationFailed" becomes "ActivateFailed", which
        // matches a stored "ActivateFailed", so nothing is copied. A state unknown to the agent is
        // compared as the appliance wrote it.
        const bool unchanged = queued && same(requestStatus, copied.isEmpty() ? state : copied);
        const QString sameText = QStringLiteral(
            "Not syncing the values from XJ, as the State in VOB Settings and XJ namespace are same.");
        // Offline requests are accepted only in m_xjTaskSettingsMode. Otherwise the request is
        // dropped with an error, and only the schedule follows.
        if (offline && !m_xjTaskSettingsMode) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Not syncing the values from XJ, as Environment is Online but the request "
                                        "is Offline"));
            if (unchanged)
                info(__FILE__, __LINE__, sameText);
        } else if (unchanged) {
            info(__FILE__, __LINE__, sameText);
        } else {
            copyRequest(*installState, state, copied, queued, offline);
        }
    }

    // Written for every state, including requests that were skipped or rejected above. The return
    // value covers this write alone; failures inside copyRequest appear only in the log.
    HSharedPtr schedule(new CHIntent());
    setScheduleInfo(state, m_osSettings, schedule);
    return setHIntent(YXTOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule);
}

QString CHOXInterface::requestStateOf(const QString& applianceState)
{
    // The appliance spells one state differently from the agent.
    if (same(applianceState, QStringLiteral("ActivationFailed")))
        return QStringLiteral("ActivateFailed");
    // The returned text is the list's own entry, not the appliance's, so what is stored is a
    // spelling the agent's settings define. The empty result tells copyRequest to leave
    // "RequestStatus" alone.
    for (const QString& known : CYXToolsSettingsNS::requestStates())
        if (same(applianceState, known))
            return known;
    return QString();
}

// Copies one request member by member. Each setter writes through on its own, so a refused write
// leaves the members before it changed and does not stop those after it. The caller has already
// ruled out "Uninitialized" and offline requests outside m_xjTaskSettingsMode.
void CHOXInterface::copyRequest(const CHIntent& installState, const QString& state, const QString& copied,
                                bool queued, bool offline)
{
    bool ok = false;
    const bool enableQueued = m_osSettings.gb(QStringLiteral("EnableMoxQueuedUpdates"), ok);
    // The flag must be present and stored as a boolean; otherwise none of the request is copied.
    if (!ok || m_osSettings.type(QStringLiteral("EnableMoxQueuedUpdates")) != QVariant::Bool)
        return;
    // Placed before the state test, so the agent learns of a changed flag even when the state
    // means there is no request to take over.
    setBool(YXTOOLS_SETTINGS_NS, QStringLiteral("EnableMoxQueuedUpdates"), enableQueued);
    // "Pending" passes always, and with queued set so does any state but "Idle". For example,
    // "Staged" goes on when queued is true and returns here when it is false.
    if (!same(state, QStringLiteral("Pending")) && !(queued && !same(state, QStringLiteral("Idle"))))
        return;

    RetCode result = 0;
    if (copied.isEmpty()) {
        // A state the agent does not know is not carried into its own
        // settings, where it would fail their validation.
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Request state \"%1\" from XJ namespace is not a request state VOB knows; "
                                    "requestStatus in VOB settings is not changed")
                         .arg(state));
    } else {
        result = setString(YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), copied);
        if (result == 0)
            info(__FILE__, __LINE__,
                 QStringLiteral("Successfully set the requestStatus in VOB settings to %1").arg(copied), 7);
        else
            failed(__FILE__, __LINE__, QStringLiteral("Setting requestStatus in VOB settings failed and retCode = %1"),
                   result);
    }
    // Set to true for every request that gets this far; it is not read from the appliance's
    // document.
    failed(__FILE__, __LINE__, QStringLiteral("Setting ignoreWarnings in VOB settings failed and retCode = %1"),
           setBool(YXTOOLS_SETTINGS_NS, QStringLiteral("IgnoreWarnings"), true));

    // The two branches take the request from different places. A direct request is described by a
    // baseline, so the agent's message ID is emptied; a queued one is described by message IDs, so
    // the baseline is reset.
    if (!queued) {
        QString baseline = m_osSettings.gs(QStringLiteral("BaselineUri"), ok);
        // An empty address, or the word "null" as text, is stored as "None", the same value the
        // queued branch and clearNonTindraMode use for no baseline.
        if (baseline.isEmpty() || same(baseline, QStringLiteral("null")))
            baseline = QStringLiteral("None");
        failed(__FILE__, __LINE__, QStringLiteral("Setting UriBaseline in yxvob settings failed and retCode = %1"),
               setString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"), baseline));
        failed(__FILE__, __LINE__,
               QStringLiteral("Resetting UriBaselineVersion in VOB settings failed and retCode = %1"),
               setString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), QString()));
        failed(__FILE__, __LINE__, QStringLiteral("Resetting MessageID in VOB settings failed and retCode = %1"),
               setString(YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), QString()));
        // Here the additional IDs come from the "InstallState" object; the queued branch takes
        // them from the top level of the document.
        setHIntentList(YXTOOLS_SETTINGS_NS, kAdditional, installState.ghl(kAdditional, ok));
        // Only a direct request clears this member; the queued branch leaves the stored value in
        // place.
        setString(YXTOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"), QString());
    } else {
        failed(__FILE__, __LINE__, QStringLiteral("Clearing UriBaseline in VOB settings failed and retCode = %1"),
               setString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"), QStringLiteral("None")));
        failed(__FILE__, __LINE__,
               QStringLiteral("Clearing UriBaselineVersion in VOB settings failed and retCode = %1"),
               setString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), QString()));
        // The main message ID sits inside "InstallState", while the additional IDs that go with it
        // are read from the top level below.
        failed(__FILE__, __LINE__, QStringLiteral("Syncing MessageID to VOB settings failed and retCode = %1"),
               setString(YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                         installState.gs(QStringLiteral("MessageID"), ok)));
        failed(__FILE__, __LINE__,
               QStringLiteral("Syncing Additional MessageIDs to VOB settings failed and retCode = %1"),
               setHIntentList(YXTOOLS_SETTINGS_NS, kAdditional, m_osSettings.ghl(kAdditional, ok)));
    }

    // Starts empty and replaces the stored options as a whole, so no option of an earlier request
    // survives.
    HSharedPtr options(new CHIntent());
    setInstallForceType(m_osSettings, options);
    failed(__FILE__, __LINE__,
           QStringLiteral("Setting InstallationOptions in VOB settings failed and retCode = %1"),
           setHIntent(YXTOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"), options));

    if (m_xjTaskSettingsMode) {
        const int wait = m_osSettings.gi(QStringLiteral("WaitTimeInSeconds"), ok);
        // The value counts only if it is held as a 64-bit integer. A missing member, or one held
        // as text or as a double, stores 0, so the wait of an earlier request is not kept.
        const bool readable = ok && m_osSettings.type(QStringLiteral("WaitTimeInSeconds")) == QVariant::LongLong;
        const RetCode waitResult =
            setInteger(YXTOOLS_SETTINGS_NS, QStringLiteral("WaitTimeInSeconds"), readable ? wait : 0);
        if (readable && waitResult != 0)
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Failed to set WAITTIMEINSECONDS in VOB settings"));
    }

    // "Offline" can occur only in m_xjTaskSettingsMode, because syncOStoYXTools rejects offline
    // requests otherwise.
    const QString mode = offline ? QStringLiteral("Offline") : QStringLiteral("Online");
    result = setString(YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"), mode);
    failed(__FILE__, __LINE__,
           offline ? QStringLiteral("Setting OperationMode to offline in VOB settings failed and retCode = %1")
                   : QStringLiteral("Setting OperationMode to online in VOB settings failed and retCode = %1"),
           result);
    info(__FILE__, __LINE__, QStringLiteral("Mox Interface : Set the Operation mode to %1").arg(mode), 7);
}

// Translates "InstallType" and "ForceInstall" into four flags. Forced "FirmwareAndOSDrivers" sets
// all four; unforced it sets none. Forced "FirmwareOnly" or "FirmwareOnlyOffline" sets "Rewrite",
// "Downgrade" and "FirmwareOnly"; unforced it sets "FirmwareOnly" alone. The result is always 0.
int CHOXInterface::setInstallForceType(COperatingSystemSettingsNS& os, QSharedPointer<CHIntent>& options)
{
    bool ok = false;
    const QString type = os.gs(QStringLiteral("InstallType"), ok);
    bool force = os.gb(QStringLiteral("ForceInstall"), ok);
    // A missing or unreadable "ForceInstall" counts as not forced.
    if (!ok)
        force = false;
    // The pointer is passed by reference, so a caller handing in null receives the new object.
    if (options.isNull())
        options = HSharedPtr(new CHIntent());
    // The code below picks entries by position, so the order here must not change without changing
    // those indexes.
    const QStringList names{QStringLiteral("Rewrite"), QStringLiteral("Downgrade"), QStringLiteral("FirmwareOnly"),
                            QStringLiteral("SoftwareOnly")};
    // Writing false first gives the object all four members, also for an install type that matches
    // no case below.
    for (const QString& name : names)
        options->amm(name, false);
    const bool firmware = same(type, QStringLiteral("FirmwareOnly")) || same(type, QStringLiteral("FirmwareOnlyOffline"));
    const bool both = same(type, QStringLiteral("FirmwareAndOSDrivers"));
    if (force && (firmware || both)) {
        options->amm(names[0], true);
        options->amm(names[1], true);
        options->amm(names[2], true);
        if (both)
            options->amm(names[3], true);
    } else if (!force && firmware) {
        options->amm(names[2], true);
    }
    return 0;
}

RetCode CHOXInterface::clearNonTindraMode()
{
    // Puts the agent's request back to none, in members copyRequest also writes.
    // setOperationRequestor calls it after withdrawing the appliance's claim. The five writes are
    // independent, and only the code of the last one is returned.
    setString(YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setString(YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), QString());
    setHIntentList(YXTOOLS_SETTINGS_NS, kAdditional, HIntentList());
    setString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"), QStringLiteral("None"));
    return setString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), QString());
}

// ==== What the agent understands of the appliance's document ====

int CHOXInterface::validateXJNameSpace()
{
    return validateOSSettings(m_osSettings);
}

// Returns 0 when every member is understood and 1 at the first that is not, without looking at the
// rest. A document with no members gives 0. Most members are checked by name only; "ForceInstall",
// "InstallState" and "InstallType" are checked by value or type too.
int CHOXInterface::validateOSSettings(const CHIntent& document)
{
    // "WaitTimeInSeconds" and the top-level "AdditionalMessageIDs" are read
    // by the copy, so the appliance may send them; "@odata.id" is on every
    // resource the processor serves.
    static const QStringList known{
        QStringLiteral("ApplianceUri"), QStringLiteral("BaselineUri"), QStringLiteral("BaselineUriTimestamp"),
        QStringLiteral("ForceInstall"), QStringLiteral("InstallSchedule"), kInstallState,
        QStringLiteral("InstallType"), QStringLiteral("EnableMoxQueuedUpdates"), QStringLiteral("Modified"),
        QStringLiteral("Name"), QStringLiteral("Type"), ODATA_TYPE, ODATA_ID, QStringLiteral("WaitTimeInSeconds"),
        kAdditional};
    // These are the appliance's spellings, hence "ActivationFailed" and not the agent's
    // "ActivateFailed". A state missing here makes the whole document fail.
    static const QStringList stateWords{
        QStringLiteral("Uninitialized"), QStringLiteral("NotFound"), QStringLiteral("Pending"),
        QStringLiteral("Staging"), QStringLiteral("Staged"), QStringLiteral("StageFailed"),
        QStringLiteral("Installing"), QStringLiteral("InstalledPendingReboot"), QStringLiteral("InstallFailed"),
        QStringLiteral("Activating"), QStringLiteral("Activated"), QStringLiteral("ActivationFailed"),
        QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled")};
    // Accepted inside "InstallState" by name alone; their values are not examined.
    static const QStringList plainStateMembers{QStringLiteral("MessageID"), kAdditional,
                                               QStringLiteral("InstalledStateTimestamp"),
                                               QStringLiteral("InstallOrStageOccurredViaMode")};
    static const QStringList installTypes{QStringLiteral("FirmwareOnly"), QStringLiteral("FirmwareAndOSDrivers"),
                                          QStringLiteral("FirmwareOnlyOffline")};

    for (const QString& member : document.getMemberList()) {
        info(__FILE__, __LINE__, QStringLiteral("member=%1\n").arg(member));
        // Starts as refused, so a member passes only when a branch below accepts it.
        bool accepted = false;
        bool ok = false;
        if (same(member, QStringLiteral("ForceInstall"))) {
            accepted = document.type(member) == QVariant::Bool;
        } else if (same(member, kInstallState)) {
            const HSharedPtr state = document.gh(member, ok);
            // The type is compared as well as the pointer, so only a member really stored as a
            // nested object goes on to the check of its own members.
            accepted = ok && !state.isNull() && document.type(member) == CHIntent::m_hsharedptr_id;
            if (accepted) {
                for (const QString& sub : state->getMemberList()) {
                    info(__FILE__, __LINE__, QStringLiteral("installStateMember=%1\n").arg(sub));
                    bool subAccepted = false;
                    if (same(sub, kState)) {
                        // The type is tested before the text is read, so a number or an object
                        // under this name is refused instead of being converted.
                        bool textOk = state->type(sub) == QVariant::String;
                        const QString text = textOk ? state->gs(sub, textOk) : QString();
                        info(__FILE__, __LINE__,
                             QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(text).arg(textOk ? 1 : 0));
                        subAccepted = textOk && stateWords.contains(text, Qt::CaseInsensitive);
                    } else {
                        subAccepted = plainStateMembers.contains(sub, Qt::CaseInsensitive);
                    }
                    if (!subAccepted) {
                        CGlobal::log(
                            CLogger::ERROR, __FILE__, __LINE__,
                            QStringLiteral("VOB cannot understand member %1 in InstallState on yxserversettings\n")
                                .arg(sub));
                        // Leaves only the inner loop. The test after the branches then sees the
                        // refusal, logs "InstallState" itself and returns 1, so one bad inner
                        // member gives two error lines.
                        accepted = false;
                        break;
                    }
                }
            }
        } else if (same(member, QStringLiteral("InstallType"))) {
            bool textOk = document.type(member) == QVariant::String;
            const QString text = textOk ? document.gs(member, textOk) : QString();
            info(__FILE__, __LINE__, QStringLiteral("installType=%1, ok=%2\n").arg(text).arg(textOk ? 1 : 0));
            accepted = textOk && installTypes.contains(text, Qt::CaseInsensitive);
        } else {
            // The three members with branches of their own never get here, although the list names
            // them too.
            accepted = known.contains(member, Qt::CaseInsensitive);
        }
        if (!accepted) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("VOB cannot understand member %1 on yxserversettings\n").arg(member));
            return 1;
        }
    }
    return 0;
}

QStringList CHOXInterface::getAddMsgIDStrList(HIntentList entries)
{
    // Keeps the order and any duplicates. Entries that are null, lack a "MessageID" or hold an
    // empty one are left out: "A", null, "", "A" gives "A", "A".
    QStringList ids;
    for (const HSharedPtr& entry : entries) {
        if (entry.isNull())
            continue;
        bool ok = false;
        const QString id = entry->gs(QStringLiteral("MessageID"), ok);
        if (ok && !id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// CHOXInterface: the agent's state, message ids and task results written back to the appliance's namespaces.
#include "CHOXInterface.h"

#include "ApplianceNames.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "VOBConstants.h"

using namespace appliance;

namespace {

// Writes the agent's request state, message ids, additional messages and task results back to the
// appliance's documents. syncYXToolstoOS is the main path: it reads the appliance's settings
// afresh, compares their install state with the cached m_osSettings, and hands the fresh copy to
// syncMessageIDtoXJ or setXJState. Both ask isOverWriteOSSettingsNSState before they write, unless
// setXJState is forced. For the firmware baseline, rewriteBaselineInstallState reads a whole
// document, changes one object in it and puts it back. SetAdditionalMessageID stores its list in
// the agent's settings first and then runs the same path.
const QString kViaMode = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kTimestamp = QStringLiteral("InstalledStateTimestamp");
const QString kBaselineUri =
    QStringLiteral("/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/");
const QString kSkipText = QStringLiteral("State in XJ name space is pending/uninitialized; skipping update to XJ\n");

// Returns before touching the output text when the install state object is missing, so callers
// must test the result and not the text.
bool stateOf(CHIntent& document, QString& state)
{
    bool ok = false;
    const HSharedPtr installState = document.gh(kInstallState, ok);
    if (!ok || installState.isNull())
        return false;
    state = installState->gs(kState, ok);
    return ok;
}

} // namespace

// ==== State tests ====

int CHOXInterface::compareOSSettingsNSState(COperatingSystemSettingsNS& a, COperatingSystemSettingsNS& b)
{
    QString first;
    QString second;
    // An unreadable state on either side gives -1, the same as an ordinary "less than".
    // syncYXToolstoOS tests only for non-zero, so there an unreadable state counts as a mismatch.
    // The comparison ignores case: "Pending" against "pending" gives 0.
    if (!stateOf(a, first) || !stateOf(b, second))
        return -1;
    return first.compare(second, Qt::CaseInsensitive);
}

// Decides from the freshly read state whether the appliance's install state may be replaced; a
// state that cannot be read means no.
bool CHOXInterface::isOverWriteOSSettingsNSState(COperatingSystemSettingsNS& fresh, COperatingSystemSettingsNS& cached)
{
    bool ok = false;
    const HSharedPtr installState = fresh.gh(kInstallState, ok);
    if (!ok || installState.isNull())
        return false;
    const QString state = installState->gs(kState, ok);
    info(__FILE__, __LINE__, QStringLiteral("stateStr=%1\n").arg(state));
    if (!ok)
        return false;
    // Fresh "Staged" returns true here and "Uninitialized" returns false; only "Pending" goes on
    // to the cached document.
    if (!same(state, QStringLiteral("Pending")))
        return !same(state, QStringLiteral("Uninitialized"));
    QString old;
    const bool known = stateOf(cached, old);
    info(__FILE__, __LINE__, QStringLiteral("oldStateStr=%1\n").arg(old));
    // A pending state may be replaced only if the cache holds "Pending" too. Fresh "Pending" with
    // cached "Staged" returns false, so a pending state that the cache does not know stays in
    // place.
    return known && same(old, QStringLiteral("Pending"));
}

// ==== Write-back of the request state ====

RetCode CHOXInterface::syncYXToolstoOS(bool messageOnly, bool firmwareBaseline)
{
    initialize(YXTOOLS_SETTINGS_NS);
    bool ok = false;
    const QString requestStatus = m_settings.gs(QStringLiteral("RequestStatus"), ok);
    initialize(YXTOOLS_NS);
    const QString requestor = m_agent.gs(QStringLiteral("OperationRequestor"), ok);
    // A request from another requestor has nothing to mirror, so this is reported as success and
    // the appliance is not contacted.
    if (!ok || !same(requestor, QStringLiteral("YXLumet"))) {
        info(__FILE__, __LINE__, QStringLiteral("Operation requestor is not XJ; skipping update to XJ namespace"));
        return 0;
    }
    // The fresh document goes into a local object so that m_osSettings keeps the earlier state,
    // which the comparison below needs.
    COperatingSystemSettingsNS fresh;
    if (m_adapter.getOperatingSystemSettingsNS(fresh) != 0) {
        info(__FILE__, __LINE__, QStringLiteral("Failed to read OS Settings name space"));
        return 1;
    }
    if (compareOSSettingsNSState(fresh, m_osSettings) != 0) {
        info(__FILE__, __LINE__, QStringLiteral("State mismatch in XJ detected"));
        // The failure word follows the phase that was under way: "staged" becomes "StageFailed",
        // "installing" becomes "InstallFailed". A status outside the three phases leaves the word
        // empty and the agent's own status unchanged.
        QString word;
        if (same(requestStatus, QStringLiteral("staging")) || same(requestStatus, QStringLiteral("staged")))
            word = QStringLiteral("StageFailed");
        else if (same(requestStatus, QStringLiteral("installing")) ||
                 same(requestStatus, QStringLiteral("installedpendingreboot")))
            word = QStringLiteral("InstallFailed");
        else if (same(requestStatus, QStringLiteral("activating")) || same(requestStatus, QStringLiteral("activated")))
            word = QStringLiteral("ActivateFailed");
        if (!word.isEmpty()) {
            // The failure goes into the agent's settings before the appliance is written; if that
            // write fails, its code is returned and the appliance is left alone.
            const RetCode written = setString(YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), word);
            if (written != 0)
                return written;
            info(__FILE__, __LINE__,
                 QStringLiteral("Successfully set the requestStatus in VOB settings to %1").arg(word), 7);
        }
        // This write can still be skipped, for example with fresh "Pending" over cached "Staged".
        // The caller gets 16 either way, because the mismatch is what it has to learn.
        setXJState(fresh, false, firmwareBaseline);
        return 16;
    }
    info(__FILE__, __LINE__, QStringLiteral("No state mismatch in XJ"));
    // The agent's own state is written: a mirror the appliance refused (the
    // request path logged it) does not undo the agent's work.
    if (messageOnly)
        syncMessageIDtoXJ(fresh);
    else
        setXJState(fresh, false, firmwareBaseline);
    return 0;
}

// Sends only the message id and a timestamp, and brings the cache into line once the appliance has
// accepted them.
RetCode CHOXInterface::syncMessageIDtoXJ(COperatingSystemSettingsNS& fresh)
{
    if (!isOverWriteOSSettingsNSState(fresh, m_osSettings)) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__, kSkipText);
        return 1;
    }
    bool ok = false;
    HSharedPtr cached = m_osSettings.gh(kInstallState, ok);
    if (!ok || cached.isNull())
        info(__FILE__, __LINE__, QStringLiteral("InstallState is NUll\n"));
    // Without a message id in the settings nothing is sent and the cache stays as it is.
    const QString messageId = m_settings.gs(kMessageId, ok);
    if (!ok)
        return 1;

    HSharedPtr written(new CHIntent());
    written->amm(kMessageId, messageId);
    written->amm(kTimestamp, getMoxCurrentTime());
    // The PATCH carries the two members alone, which the processor merges;
    // the cache merges them too, so "State" stays for the next comparison.
    COperatingSystemSettingsNS body;
    body.amm(kInstallState, written, true);
    const RetCode result = m_adapter.patchOperatingSystemSettingsNS(body, kInstallState, MEMBER_OBJECT);
    if (result == 0) {
        // The merge is made on a clone, or on a new object when nothing was cached, and only after
        // the PATCH succeeded. A refused PATCH therefore leaves the cached install state
        // untouched.
        HSharedPtr merged(cached.isNull() ? new CHIntent() : cached->clone());
        merged->amm(kMessageId, messageId);
        // The time is copied from the object that was sent; asking the clock again could give the
        // cache a different timestamp from the appliance's.
        merged->amm(kTimestamp, written->gs(kTimestamp, ok));
        m_osSettings.amm(kInstallState, merged, true);
    }
    return result;
}

// Builds a complete install state from the agent's settings, in contrast to the two-member PATCH
// of syncMessageIDtoXJ. With force set, the overwrite test is left out.
RetCode CHOXInterface::setXJState(COperatingSystemSettingsNS& fresh, bool force, bool firmwareBaseline)
{
    if (!force && !isOverWriteOSSettingsNSState(fresh, m_osSettings)) {
        info(__FILE__, __LINE__, kSkipText);
        return 1;
    }
    bool ok = false;
    const HSharedPtr cached = m_osSettings.gh(kInstallState, ok);
    if (!ok || cached.isNull())
        info(__FILE__, __LINE__, QStringLiteral("InstallState is NUll\n"));
    bool listOk = false;
    const HIntentList additional = m_settings.ghl(kAdditional, listOk);
    bool viaOk = false;
    const QString viaMode = m_settings.gs(kViaMode, viaOk);
    bool statusOk = false;
    const QString status = m_settings.gs(QStringLiteral("RequestStatus"), statusOk);
    const QString messageId = m_settings.gs(kMessageId, ok);
    if (!ok)
        return 1;

    HSharedPtr state(new CHIntent());
    state->amm(kState, status);
    state->amm(kMessageId, messageId);
    // The additional messages and the via mode are sent only if the cached install state has those
    // members. With nothing cached, the object holds state, message id and timestamp alone.
    if (!cached.isNull() && cached->hasMember(kAdditional))
        state->amm(kAdditional, additional, true);
    if (!cached.isNull() && cached->hasMember(kViaMode))
        state->amm(kViaMode, viaMode);
    state->amm(kTimestamp, getMoxCurrentTime());

    if (!firmwareBaseline)
        return setHIntent(OS_SETTINGS_NS, kInstallState, state);
    // The lambda replaces the whole content of the install state. Capturing by reference is sound
    // because the change runs before this call returns.
    return rewriteBaselineInstallState([&state](CHIntent& installState) {
        installState = *state;
    });
}

// Reads the baseline document, lets the caller change its install state, and puts the whole
// document back. A failed read returns its code and nothing is written.
RetCode CHOXInterface::rewriteBaselineInstallState(const std::function<void(CHIntent&)>& change)
{
    QSharedPointer<CHIntent> document(new CHIntent());
    const RetCode got = m_adapter.executeRawGetCommand(kBaselineUri, document);
    if (got != 0)
        return got;
    bool ok = false;
    const HSharedPtr installState = document.isNull() ? HSharedPtr() : document->gh(kInstallState, ok);
    // Without the object to change, a PUT could only lose what the
    // appliance wrote there.
    if (!ok || installState.isNull() || document->type(kInstallState) != CHIntent::m_hsharedptr_id)
        return 1;
    // The change works on a clone, which then takes the place of the old member; the other members
    // go back as they were read.
    HSharedPtr changed(installState->clone());
    change(*changed);
    document->removeMember(kInstallState);
    document->amm(kInstallState, changed, true);
    return m_adapter.executeRawPutCommand(document, kBaselineUri, false);
}

// ==== Additional message ids ====

RetCode CHOXInterface::SetAdditionalMessageID(QString messageId, QString args, bool split)
{
    HIntentList entries;
    HSharedPtr first(new CHIntent());
    first->amm(kMessageId, messageId);
    // With split, "a,b" becomes two arguments; without it, the single argument "a,b". Empty args
    // leave the member out altogether.
    if (!args.isEmpty())
        first->amm(QStringLiteral("MessageArgs"), split ? args.split(QLatin1Char(',')) : QStringList{args});
    entries.append(first);
    // Nine entries with an empty message id follow the real one, so the stored list has ten
    // entries.
    for (int i = 0; i < 9; ++i) {
        HSharedPtr blank(new CHIntent());
        blank->amm(kMessageId, QString());
        entries.append(blank);
    }
    // The old list is removed before the new one is set; false limits this to the agent's
    // settings.
    clearAdditionalMessageIDNS(false);
    info(__FILE__, __LINE__, QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    const RetCode written = setHIntentList(YXTOOLS_SETTINGS_NS, kAdditional, entries);
    if (written != 0) {
        info(__FILE__, __LINE__, QStringLiteral("Failed to set additional message\n"));
        return written;
    }
    // Mirrors the whole state through the baseline document. By now the list is stored, so a
    // non-zero result, such as 16 for a state mismatch, does not mean that it was lost.
    const RetCode result = syncYXToolstoOS(false, true);
    if (result != 0)
        info(__FILE__, __LINE__, QStringLiteral("Failed to sync data from VOB namespace to XJ namespace\n"));
    return result;
}

RetCode CHOXInterface::clearAdditionalMessageIDNS(bool alsoAppliance)
{
    // A PUT of a settings document that was not read afresh would write an
    // old or empty document over the agent's settings.
    const RetCode read = m_adapter.getYXToolsSettingsNS(m_settings);
    if (read != 0)
        return read;
    m_settings.removeMember(kAdditional);
    const RetCode result = m_adapter.putYXToolsSettingsNS(m_settings);
    if (!alsoAppliance)
        return result;
    bool ok = false;
    const QString requestor = m_agent.gs(QStringLiteral("OperationRequestor"), ok);
    // Two requestor texts qualify here, while syncYXToolstoOS accepts only the first.
    if (!ok || !(same(requestor, QStringLiteral("YXLumet")) || same(requestor, QStringLiteral("ZAM Lumet"))))
        return result;
    return rewriteBaselineInstallState([](CHIntent& installState) { installState.removeMember(kAdditional); });
}

// ==== Task results ====

RetCode CHOXInterface::syncTaskSettingsToXJ(int index)
{
    const CTaskSettingsNS tasks = getTaskSettingsNS();
    if (!tasks.isValid()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Invalid data found in yxvob/tasksettings"));
        return 1;
    }
    // With three tasks, indexes 0 to 2 pass. An empty list has no valid index, so it ends in the
    // error below and the appliance's list is not replaced by an empty one.
    bool ok = false;
    const HIntentList list = tasks.ghl(QStringLiteral("TaskSettings"), ok);
    // The index is only checked against the list: the whole list is written.
    if (ok && index >= 0 && index < list.size())
        return setHIntentList(OS_XJTASKSETTINGS_NS, QStringLiteral("TaskSettings"), list);
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Nothing to sync"));
    return 1;
}

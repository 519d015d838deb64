// CHOXInterface: the update mode from the task queue, the processor clock and the schedule state.
#include "CHOXInterface.h"

#include "ApplianceNames.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "VOBConstants.h"

#include <QDateTime>

using namespace appliance;

namespace {

const QString kSchedule = QStringLiteral("Schedule");
const QString kScheduleOptions = QStringLiteral("ScheduleOptions");
const QString kDateTime = QStringLiteral("DateTime");
const QString kStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");
const QString kRetryAtDeployTime = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");

QString fullMessageId(RetCode code)
{
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    return id;
}

// The empty test keeps a code without a message ID from matching an empty entry in the list.
bool holds(const QStringList& ids, const QString& id)
{
    return !id.isEmpty() && ids.contains(id, Qt::CaseInsensitive);
}

} // namespace

// ==== Task queue and update mode ====

RetCode CHOXInterface::processMoxTaskQueue()
{
    // A queue whose GET fails counts as empty.
    m_taskQueueMemberCount = getInteger(MOX_TASK_QUEUE, QStringLiteral("Members@odata.count"));
    // An empty queue returns 0, which is not a final mode: checkUpdateMode turns it into 81 or 82.
    if (m_taskQueueMemberCount < 1)
        return 0;

    // Only a reply that gives no document (1) leaves the mode undetermined;
    // another failure reads as a queue with nothing waiting or running.
    QSharedPointer<CHIntent> expanded(new CHIntent());
    const RetCode read = m_adapter.executeRawGetCommand(EXPANDED_MOX_TASK_QUEUE_QUERY, expanded);
    if (read == 1)
        return 1;
    bool ok = false;
    // A read that failed with something other than 1 gives an empty list, so the loop is skipped
    // and the result is 86.
    const HIntentList members = read == 0 && !expanded.isNull() ? expanded->ghl(MEMBERS_TAG, ok) : HIntentList();
    for (const HSharedPtr& entry : members) {
        if (entry.isNull())
            continue;
        bool stateOk = false;
        const QString state = entry->gs(kState, stateOk);
        // The first entry in either state decides, in queue order: a running entry ahead of a
        // pending one gives 85, the reverse gives 83. Entries in other states are passed over.
        if (same(state, QStringLiteral("Pending")))
            return 83;
        if (same(state, QStringLiteral("InProgress")))
            return 85;
    }
    return 86;
}

// Answers from the count of the last processMoxTaskQueue run; before the first run that count is 0
// and the answer is false.
bool CHOXInterface::isMoxTaskQueueNonEmpty()
{
    return m_taskQueueMemberCount > 0;
}

// Combines the queue's state with the settings that apply and stores the mode for getUpdateMode
// and isTindraMode. The result is 1 when the queue can't be read, otherwise 81 to 86. The getters
// it uses throw on a missing or mistyped member.
RetCode CHOXInterface::checkUpdateMode()
{
    info(__FILE__, __LINE__, QStringLiteral("This system generation is Bry10 or Higher."));
    bool ok = false;
    // Taken straight from the cached member, without the getters that throw, because a system
    // without these settings is a normal case.
    const HSharedPtr installState = m_osSettings.gh(kInstallState, ok);
    bool fromOS = false;
    QString osState;
    if (m_osSettingsExist && ok && !installState.isNull()) {
        bool stateOk = false;
        osState = installState->gs(kState, stateOk);
        // Only a state that is present and reads "Uninitialized" rejects the operating-system
        // settings; an install state without that member still selects them.
        fromOS = !(stateOk && same(osState, QStringLiteral("Uninitialized")));
    }

    bool queued = false;
    QString uri;
    if (fromOS) {
        queued = getBool(OS_SETTINGS_NS, QStringLiteral("EnableMoxQueuedUpdates"));
        uri = getString(OS_SETTINGS_NS, QStringLiteral("BaselineUri"));
    } else {
        queued = getBool(YXTOOLS_SETTINGS_NS, QStringLiteral("EnableMoxQueuedUpdates"));
        uri = getString(YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    }
    // Goes to the log only; the mode does not depend on it.
    const bool baselineEmpty = uri.isEmpty() || same(uri, QStringLiteral("None"));

    RetCode mode = processMoxTaskQueue();
    // Returns before the queued flag is considered, so an unreadable queue gives 1 even when
    // queued updates are off.
    if (mode == 1) {
        m_updateMode = 1;
        return 1;
    }
    // 86 means entries exist but none is pending or running. It becomes 84 if the operating-system
    // state awaits a reboot or, with the agent's own settings, if their message ID is not the
    // completed one.
    if (mode == 86) {
        if (fromOS) {
            if (same(osState, QStringLiteral("InstalledPendingReboot")))
                mode = 84;
        } else if (!same(getString(YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID")),
                         QStringLiteral("MoxQueuedUpdateCompleted"))) {
            mode = 84;
        }
    }
    info(__FILE__, __LINE__,
         QStringLiteral("Mox Task Queue contains %1 number of entries.").arg(m_taskQueueMemberCount));
    info(__FILE__, __LINE__, QStringLiteral("Mox queued update flag is : %1.").arg(queued ? 1 : 0));
    info(__FILE__, __LINE__,
         QStringLiteral("Baseline URI empty is : %1.").arg(baselineEmpty ? QStringLiteral("true")
                                                                         : QStringLiteral("false")));
    // These two tests override what the queue gave. With the flag off, a pending entry's 83
    // becomes 82; with the flag on and no entries, the 0 becomes 81.
    if (!queued)
        mode = 82;
    else if (m_taskQueueMemberCount < 1)
        mode = 81;
    m_updateMode = mode;
    return mode;
}

RetCode CHOXInterface::getUpdateMode()
{
    return m_updateMode;
}

// Covers the modes that checkUpdateMode leaves for a queue with entries and the flag on; 1, 81 and
// 82 are outside.
bool CHOXInterface::isTindraMode()
{
    return m_updateMode >= 83 && m_updateMode <= 86;
}

// ==== Processor clock ====

QString CHOXInterface::getMoxCurrentTime()
{
    const int tries = 3;
    const int waitSeconds = 10;
    // The loop ends by its returns. Three tries have two waits between them, so an unavailable
    // clock costs 20 seconds of sleep before the empty string comes back.
    for (int attempt = 1;; ++attempt) {
        const QString text = m_adapter.getMoxTime();
        if (!text.isEmpty()) {
            info(__FILE__, __LINE__,
                 QStringLiteral("Successfully retrieved the Mox DateTime, Current Mox DateTime = %1.").arg(text));
            return text;
        }
        if (attempt == tries) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Try # %1 was unsuccessful to get the current Mox DateTime, unable get the "
                                        "current Mox DateTime after 3 attempts.")
                             .arg(attempt));
            return QString();
        }
        info(__FILE__, __LINE__,
             QStringLiteral("Try # %1 was unsuccessful to get the current Mox DateTime, will retry after %2 "
                            "seconds again.")
                 .arg(attempt)
                 .arg(waitSeconds));
        CGlobal::sleep(waitSeconds * 1000);
    }
}

// ==== Schedule state ====

int CHOXInterface::getScheduleState()
{
    return m_scheduleState;
}

// The detailed name, used for the log; getScheduleStatus gives the coarser text that is stored.
// State 5 is "WaitingForRetryStageAndDeploy" here and "Waiting" there. Values outside 2 to 8, the
// initial 1 included, read as "Idle".
QString CHOXInterface::getScheduleStateString(int state)
{
    switch (state) {
    case 2:
        return QStringLiteral("Pending");
    case 3:
        return QStringLiteral("CouldNotHonor");
    case 4:
        return QStringLiteral("WaitingForStageAndDeploy");
    case 5:
        return QStringLiteral("WaitingForRetryStageAndDeploy");
    case 6:
        return QStringLiteral("WaitingForDeploy");
    case 7:
        return QStringLiteral("ScheduleDeployInProgress");
    case 8:
        return QStringLiteral("Completed");
    default:
        return QStringLiteral("Idle");
    }
}

QString CHOXInterface::getScheduleStatus()
{
    switch (m_scheduleState) {
    case 2:
    case 4:
    case 5:
    case 6:
        return QStringLiteral("Waiting");
    case 3:
        return QStringLiteral("Missed");
    case 7:
        return QStringLiteral("In Progress");
    case 8:
        return QStringLiteral("Completed");
    default:
        return QStringLiteral("Idle");
    }
}

bool CHOXInterface::isScheduleRequest()
{
    // True for 2, 4, 5, 6 and 7. The missed state 3 lies inside that range, hence the two-part
    // test.
    return m_scheduleState == 2 || (m_scheduleState >= 4 && m_scheduleState <= 7);
}

void CHOXInterface::setScheduleState(int state)
{
    info(__FILE__, __LINE__, QStringLiteral("Setting Schedule state = %1.").arg(getScheduleStateString(state)));
    // Must come before getScheduleStatus, which derives its text from this member.
    m_scheduleState = state;
    const QString text = getScheduleStatus();
    // getHIntent returns a copy, so the new status reaches the cache and the processor only
    // through setHIntent below.
    HSharedPtr schedule = getHIntent(YXTOOLS_SETTINGS_NS, kSchedule);
    // Without a schedule in the settings the new state is kept in memory alone. A refused write
    // further down likewise leaves m_scheduleState changed and is only logged.
    if (schedule.isNull()) {
        info(__FILE__, __LINE__,
             QStringLiteral("Schedule is null in VOB settings unable to set status = %1.").arg(text));
        return;
    }
    schedule->amm(QStringLiteral("ScheduleStatus"), text);
    const RetCode result = setHIntent(YXTOOLS_SETTINGS_NS, kSchedule, schedule);
    info(__FILE__, __LINE__, QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(result), 7);
}

// Reads the cached settings directly, so a missing schedule or option yields the default instead
// of the exception getHIntent would throw.
QString CHOXInterface::getScheduleOption()
{
    bool ok = false;
    const HSharedPtr schedule = m_settings.gh(kSchedule, ok);
    if (!ok || schedule.isNull())
        return kRetryAtDeployTime;
    const QString option = schedule->gs(kScheduleOptions, ok);
    return (!ok || option.isEmpty()) ? kRetryAtDeployTime : option;
}

QString CHOXInterface::getScheduleTime()
{
    bool ok = false;
    const HSharedPtr schedule = m_settings.gh(kSchedule, ok);
    if (!ok || schedule.isNull())
        return QString();
    const QString time = schedule->gs(kDateTime, ok);
    return ok ? time : QString();
}

// Works out m_scheduleState from the operating-system settings and then fills the caller's
// schedule with the matching values, creating it if it is null.
void CHOXInterface::setScheduleInfo(QString state, COperatingSystemSettingsNS& osSettings,
                                    QSharedPointer<CHIntent>& schedule)
{
    bool ok = false;
    QStringList ids;
    QString viaMode;
    const HSharedPtr installState = osSettings.gh(kInstallState, ok);
    if (ok && !installState.isNull()) {
        bool listOk = false;
        ids = getAddMsgIDStrList(installState->ghl(QStringLiteral("AdditionalMessageIDs"), listOk));
        bool modeOk = false;
        viaMode = installState->gs(QStringLiteral("InstallOrStageOccurredViaMode"), modeOk);
    }

    QString timeText;
    QString option;
    bool scheduleOk = false;
    const HSharedPtr installSchedule = osSettings.gh(QStringLiteral("InstallSchedule"), scheduleOk);
    // Without a date there is nothing to wait for. The state is assigned directly rather than
    // through setScheduleState, so this path writes nothing to the stored settings.
    if (!scheduleOk || installSchedule.isNull() || !installSchedule->hasMember(kDateTime)) {
        m_scheduleState = 1;
        info(__FILE__, __LINE__, QStringLiteral("Schedule State reset to  Idle"));
    } else {
        bool textOk = false;
        timeText = installSchedule->gs(kDateTime, textOk);
        option = installSchedule->gs(kScheduleOptions, textOk);
        info(__FILE__, __LINE__,
             QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.").arg(timeText, option));
        // May write the status to the agent's settings through setScheduleState, and may wait for
        // the processor clock.
        decideScheduleState(state, viaMode, option, timeText, ids);
    }

    if (schedule.isNull())
        schedule = HSharedPtr(new CHIntent());
    // Reached with or without an install schedule; without one the date and option are empty,
    // which overwrites older values in the caller's document.
    schedule->amm(kDateTime, timeText);
    schedule->amm(kScheduleOptions, option);
    schedule->amm(QStringLiteral("ScheduleType"), QString());
    schedule->amm(QStringLiteral("Recurrence"), 1);
    schedule->amm(QStringLiteral("ScheduledDelayedDateTime"), QString());
    // Has to follow the decision above, because the text comes from m_scheduleState.
    schedule->amm(QStringLiteral("ScheduleStatus"), getScheduleStatus());
}

// Maps the reported state to a schedule state, using how the step came about, the chosen option
// and the message IDs. Some cases set nothing and keep the former state: "StageFailed" outside the
// mode of code 67, and "Installing" with neither the mode of code 69 nor a self-update.
void CHOXInterface::decideScheduleState(const QString& state, const QString& viaMode, const QString& option,
                                        const QString& timeText, const QStringList& ids)
{
    const bool stagedInAuto = same(viaMode, convertRetCodeToMessageID(67));
    const bool deployedInAuto = same(viaMode, convertRetCodeToMessageID(69));
    // Where both IDs are present, missed wins over retry, since it is tested first in the branches
    // that use them: a "Scheduled" state then gives 3, not 5.
    const bool missed = holds(ids, fullMessageId(63));
    const bool retry = holds(ids, fullMessageId(70));

    if (same(state, QStringLiteral("Pending"))) {
        setScheduleState(same(option, kStageAlongWithDeploy) ? 4 : 2);
    } else if (same(state, QStringLiteral("Staging")) || same(state, QStringLiteral("Staged"))) {
        if (stagedInAuto) {
            // An unavailable clock gives an empty string and so an invalid date, after the waits
            // in getMoxCurrentTime.
            const QDateTime now = QDateTime::fromString(getMoxCurrentTime(), Qt::ISODate);
            const QDateTime at = QDateTime::fromString(timeText, Qt::ISODate);
            // Seconds from now to the deploy time, negative once it has passed. If either time
            // can't be read, 0 stands in and the deploy time does not count as passed.
            const qint64 d = (now.isValid() && at.isValid()) ? now.secsTo(at) : 0;
            // The division drops the fraction toward zero, so the time must be at least a full
            // minute past. At 10:05:00 a deploy time of 10:03:30 gives -90 / 60 = -1 and state 7;
            // 10:04:30 gives -30 / 60 = 0 and state 6.
            if (same(option, kStageAlongWithDeploy) || (same(option, kRetryAtDeployTime) && d / 60 < 0))
                setScheduleState(7);
            else
                setScheduleState(6);
        } else {
            setScheduleState(same(option, kStageAlongWithDeploy) ? 4 : 6);
        }
    } else if (same(state, QStringLiteral("StageFailed"))) {
        if (stagedInAuto)
            setScheduleState(same(option, QStringLiteral("StageImmediately")) ? 3 : 8);
    } else if (same(state, QStringLiteral("Scheduled"))) {
        setScheduleState(missed ? 3 : (retry ? 5 : 6));
    } else if (same(state, QStringLiteral("Installing"))) {
        // The agent's flag is read only when the mode does not settle the matter; getBool throws
        // if the member is missing.
        if (deployedInAuto || getBool(YXTOOLS_NS, QStringLiteral("IsSelfUpdate")))
            setScheduleState(7);
    } else if (same(state, QStringLiteral("InstallFailed")) || same(state, QStringLiteral("InstalledPendingReboot")) ||
               same(state, QStringLiteral("Activating")) || same(state, QStringLiteral("Activated")) ||
               same(state, QStringLiteral("ActivateFailed")) || same(state, QStringLiteral("ActivationFailed"))) {
        // the appliance spells the failed activation "ActivationFailed"
        if (deployedInAuto || getBool(YXTOOLS_NS, QStringLiteral("IsSelfUpdate")))
            setScheduleState(8);
        else if (missed)
            setScheduleState(3);
        else if (retry)
            setScheduleState(5);
        else if (same(option, kStageAlongWithDeploy))
            setScheduleState(4);
        else
            setScheduleState(6);
    } else if (same(state, QStringLiteral("ScheduleFailed"))) {
        setScheduleState(3);
    } else {
        // A state name not listed above, an empty one included, resets the schedule to idle and
        // stores that status.
        setScheduleState(1);
    }
}

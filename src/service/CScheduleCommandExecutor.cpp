// The schedule executor: one step of the schedule per run, its handlers by state and its two children.
#include "CScheduleCommandExecutor.h"

#include "CGlobal.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

namespace {
// Moves a scheduled stage and deploy forward by at most one step per run, so it has to be run
// repeatedly until the schedule ends. The step depends on the stored schedule state: 2 is a new
// request, 4 waits for its time, 5 waits after a failed early stage, 6 is staged and waits, 7 is
// deploying, 3 has failed and 8 is done. Handlers call the stage and install executors and store
// the next state, which is all that carries over to the next run. Both executors report success as
// 33, not 0.
const char kSource[] = "src/schedulecommandexecutor";
const RetCode kSuccess = 33;
const RetCode kRefused = 14;
const RetCode kRyxRunning = 49;
const RetCode kMissed = 63;
const RetCode kUnsupportedMode = 64;
const RetCode kInvalidTime = 65;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

void logError(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, kSource, line, message);
}

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// These two codes mean that the work could not begin now. The callers keep or restore a waiting
// state for them, so a later run tries again.
bool notNow(int result)
{
    return result == kRyxRunning || result == kRefused;
}

// With any other option nothing is staged ahead, and the request goes to state 4 to wait for its
// time.
bool stageNow(const QString& option)
{
    return same(option, "StageImmediately") || same(option, "StageImmediatelyAndRetryAtDeployTime");
}

const QString kNotHonoured = QStringLiteral(
    "Unable to honor the schedule request, it can happen if service is not running or the mode is not "
    "AutoDeploy/AutoDeployReboot at the schedule time.");
} // namespace

// Either executor may be null: stage() and deploy() then return 1, which is handled as a failure.
CScheduleCommandExecutor::CScheduleCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                   QSharedPointer<CCommandExecutor> stageExecutor,
                                                   QSharedPointer<CCommandExecutor> installExecutor,
                                                   bool applianceTaskSettings)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_stageExecutor(stageExecutor),
      m_installExecutor(installExecutor),
      m_applianceTaskSettings(applianceTaskSettings)
{
}

CScheduleCommandExecutor::~CScheduleCommandExecutor() = default;

// Read afresh on each call, because a stage or a deploy may change the status during a run.
QString CScheduleCommandExecutor::requestStatus()
{
    return CNamespaceAccess::current().getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
}

void CScheduleCommandExecutor::setState(int state)
{
    CNamespaceAccess::current().setScheduleState(m_interface, state);
}

// Asked by the handlers for the states 4, 5 and 6 once the time has arrived; execute() itself does
// not call it.
bool CScheduleCommandExecutor::isCommandAllowed()
{
    const QString status = requestStatus();
    if (same(status, "Pending") || same(status, "Scheduled") || same(status, "Staged"))
        return true;
    info(__LINE__, QStringLiteral("Command is not allowed when the request status is %1.").arg(status));
    return false;
}

// The schedule state is stored first, and only the result of the status write is returned.
int CScheduleCommandExecutor::setStatusAndMessageIDAndAdditionalMessageIds(QString state, int scheduleState,
                                                                          RetCode code, QList<RetCode> additional,
                                                                          QList<QStringList> additionalArgs)
{
    setState(scheduleState);
    return setStatusAndMessageID(state, code, additional, false, QStringList(), additionalArgs, QString());
}

// Ends the schedule: state 3 is final, as execute() does nothing for it. The code is given twice,
// as the main message and as an additional one that takes the arguments.
void CScheduleCommandExecutor::reportFailed(RetCode code, QList<QStringList> additionalArgs)
{
    setStatusAndMessageIDAndAdditionalMessageIds(QStringLiteral("ScheduleFailed"), 3, code, {code}, additionalArgs);
}

int CScheduleCommandExecutor::stage()
{
    info(__LINE__, QStringLiteral("Performing schedule stage."));
    const int result = m_stageExecutor ? m_stageExecutor->execute() : 1;
    info(__LINE__, QStringLiteral("Schedule stage completed with return code : %1.")
                       .arg(convertRetCodeToMessageID(result)));
    return result;
}

int CScheduleCommandExecutor::deploy()
{
    info(__LINE__, QStringLiteral("Performing schedule deploy."));
    const int result = m_installExecutor ? m_installExecutor->execute() : 1;
    info(__LINE__,
         QStringLiteral("Schedule deploy completed with return code %1.").arg(convertRetCodeToMessageID(result)));
    return result;
}

// State 7 is stored before the deploy starts, so a run that finds it does not start a second one.
// A code that means "not now" puts back the waiting state, unless that is 0. Any other result, a
// failure included, ends in state 8, except for a self-update. With waiting state 6, a deploy that
// returns 49 goes from 7 back to 6, while one that returns 1 ends in 8.
int CScheduleCommandExecutor::deployAndSettle(int waitingState, const QString& notNowText)
{
    setState(7);
    const int result = deploy();
    if (waitingState != 0 && notNow(result)) {
        info(__LINE__, notNowText);
        setState(waitingState);
        return result;
    }
    // A self-update's deploy goes on in the new agent; a later run ends it.
    if (CNamespaceAccess::current().getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate")))
        info(__LINE__, QStringLiteral("This is self update case, deploy is in progress."));
    else
        setState(8);
    return result;
}

// Called while the scheduled time is not at hand. An on-demand stage or deploy ends the schedule,
// and so does a time that has gone by; otherwise the state is kept and the next run looks again.
// The answer is 1 in all three cases.
int CScheduleCommandExecutor::notArrived()
{
    if (isOnDemandStageDeployExecuted()) {
        logError(__LINE__, QStringLiteral("Unable to honor the schedule request as onDemand stage/deploy was executed."));
        // Only the schedule state and an additional message change here; the request status stays
        // as the on-demand command left it.
        setState(3);
        setAdditionalMessageID({kMissed});
    } else if (isScheduleTimePassed()) {
        reportFailed(kMissed);
        logError(__LINE__, kNotHonoured);
    }
    return 1;
}

int CScheduleCommandExecutor::execute()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Taken once at the start so that the run works from one clock reading; only a finished stage
    // renews it.
    m_moxTime = ns.getMoxCurrentTime(m_interface);
    const int state = ns.getScheduleState(m_interface);
    info(__LINE__, QStringLiteral("Schedule current State = %1.").arg(m_interface.getScheduleStateString(state)));
    info(__LINE__, QStringLiteral("Schedule Option = %1.").arg(ns.getScheduleOption(m_interface)));
    const QString status = requestStatus();
    const QString selfUpdateStatus = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"));
    ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));

    // An unsupported mode does not end the schedule before its time: the state is kept, so a later
    // run goes on if the mode has changed. Once the time has passed, the request fails.
    if (!ifCurrentModeSupportsSchedule()) {
        if (isScheduleTimePassed()) {
            reportFailed(kMissed);
            logError(__LINE__, kNotHonoured);
        } else {
            setAdditionalMessageID({kUnsupportedMode});
            info(__LINE__, QStringLiteral("Cannot process schedule request at this moment as the current mode is not "
                                          "supported for schedule."));
        }
        return 0;
    }

    switch (state) {
    case 2:
        return checkAndExecSchedulePending();
    case 4:
    case 5:
        return checkAndExecStageDeployPending();
    case 6:
        return checkAndExecDeployPending();
    case 7:
        // deployAndSettle() leaves a self-update in state 7. This later run finds the update
        // completed and the request still staged, so it deploys what is left and closes the
        // schedule whatever the result.
        if (same(selfUpdateStatus, "Completed") && same(status, "Staged")) {
            info(__LINE__, QStringLiteral("Self update completed."));
            const int result = deploy();
            setState(8);
            return result;
        }
        info(__LINE__, QStringLiteral("Scheduled deploy in progress."));
        return 0;
    default:
        info(__LINE__, QStringLiteral("Nothing to do... Schedule request completed or discarded."));
        return 0;
    }
}

int CScheduleCommandExecutor::checkAndExecSchedulePending()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString timeText = ns.getScheduleTime(m_interface);
    // Checked before the time tests, which need a readable time. The refused text is passed on as
    // the message's argument.
    if (!QDateTime::fromString(timeText, Qt::ISODate).isValid()) {
        info(__LINE__, QStringLiteral("Schedule time is not valid, can not accept the request."));
        reportFailed(kInvalidTime, {QStringList(timeText)});
        return 1;
    }
    if (isScheduleTimePassed()) {
        reportFailed(kMissed);
        logError(__LINE__, QStringLiteral("Unable to honor the schedule request, it can happen if schedule time selected "
                                       "is already passed."));
        return 1;
    }

    const QString option = ns.getScheduleOption(m_interface);
    if (!stageNow(option)) {
        // Stored before the time is tested, so the next run enters
        // checkAndExecStageDeployPending() instead of coming through here again.
        setState(4);
        if (!isScheduleTimeArrived())
            return 1;
        return deployAndSettle();
    }

    const int result = stage();
    if (result == kSuccess) {
        // The stage has already led to an activated request, so there is nothing left to deploy.
        if (same(requestStatus(), "Activated")) {
            setState(8);
            return result;
        }
        // A stage that took past the scheduled time deploys at once.
        m_moxTime = ns.getMoxCurrentTime(m_interface);
        // The number counts only when the helper returns true. With 0 or less the deploy starts in
        // this run; with 5, or with no number, the request waits in state 6.
        int minutesLeft = 0;
        if (canWeGetMinutesLeft(minutesLeft) && minutesLeft <= 0)
            return deployAndSettle();
        setState(6);
        return result;
    }
    // The state stays 2, so the next run makes the stage attempt again from the start.
    if (notNow(result)) {
        info(__LINE__, QStringLiteral("Deploy not permitted at this moment."));
        return result;
    }
    // This option allows a single attempt, so a failed stage ends the schedule; the retrying
    // option goes on to state 5.
    if (same(option, "StageImmediately")) {
        info(__LINE__, QStringLiteral("Could not honor the schedule as schedule stage failed."));
        reportFailed(result);
        return result;
    }
    // The stage is tried again with the deploy at the scheduled time.
    setState(5);
    return result;
}

int CScheduleCommandExecutor::checkAndExecStageDeployPending()
{
    if (!isScheduleTimeArrived())
        return notArrived();
    if (!isCommandAllowed()) {
        logError(__LINE__,
              QStringLiteral("Unable to honor the schedule request as deploy not allowed in the state %1")
                  .arg(requestStatus()));
        setState(3);
        setAdditionalMessageID({kMissed});
        return 1;
    }
    // Whether the run came from 4 or 5, a refusal for now leads to 4; both states come back to
    // this handler.
    return deployAndSettle(4, QStringLiteral("Stage/Deploy not permitted at this moment."));
}

int CScheduleCommandExecutor::checkAndExecDeployPending()
{
    if (!isScheduleTimeArrived())
        return notArrived();
    if (!isCommandAllowed()) {
        setState(3);
        setAdditionalMessageID({kMissed});
        return 1;
    }
    const QString requestor =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    // A changed baseline means the deploy would no longer match what was scheduled, so the request
    // fails. Requests from "YXLumet" skip this test.
    if (!same(requestor, "YXLumet") && isBaselineChangedByOnDemandCommand()) {
        logError(__LINE__, QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
        reportFailed(kMissed);
        return 1;
    }
    // Goes back to 6 rather than 4, because the stage is already done and the baseline test must
    // run again next time.
    return deployAndSettle(6, QStringLiteral("Deploy not permitted at this moment."));
}

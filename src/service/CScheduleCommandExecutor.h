// CScheduleCommandExecutor: the time-driven stage and deploy of a baseline.
#ifndef CSCHEDULECOMMANDEXECUTOR_H
#define CSCHEDULECOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHOXInterface;

// The time-driven stage and deploy of a baseline: each run compares the
// scheduled time with the processor's clock, moves the schedule state on by
// at most one step, runs the stage or deploy child when the time has come and
// reports a schedule that cannot be honoured.
class CScheduleCommandExecutor : public CCommandExecutor
{
public:
    CScheduleCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                             QSharedPointer<CCommandExecutor> stageExecutor,
                             QSharedPointer<CCommandExecutor> installExecutor, bool applianceTaskSettings);
    ~CScheduleCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    int checkAndExecSchedulePending();
    int checkAndExecStageDeployPending();
    int checkAndExecDeployPending();
    int stage();
    int deploy();

    // ==== The time window (CScheduleCommandExecutorWindow.cpp) ====
    // Whole minutes from the processor time to the scheduled time, truncated
    // toward zero; false when the processor time is not a date and time.
    bool canWeGetMinutesLeft(int& minutesLeft);
    // From 0 down to -15 minutes left.
    bool isScheduleTimeArrived();
    // Below -15 minutes left.
    bool isScheduleTimePassed();

    // ==== Guards (CScheduleCommandExecutorWindow.cpp) ====
    bool ifCurrentModeSupportsSchedule();
    bool isBaselineChangedByOnDemandCommand();
    bool isOnDemandStageDeployExecuted();

    int setStatusAndMessageIDAndAdditionalMessageIds(QString state, int scheduleState, RetCode code,
                                                     QList<RetCode> additional,
                                                     QList<QStringList> additionalArgs);

    const QSharedPointer<CCommandExecutor>& stageExecutor() const { return m_stageExecutor; }
    const QSharedPointer<CCommandExecutor>& installExecutor() const { return m_installExecutor; }

private:
    // State 7 for the deploy, then 8 unless a self-update goes on with it;
    // with a waiting state, a child that says not now puts that state back.
    int deployAndSettle(int waitingState = 0, const QString& notNowText = QString());
    // A waiting schedule before its window: refused, missed or still waiting.
    int notArrived();
    // The failure report every refusal here makes: "ScheduleFailed", state 3.
    void reportFailed(RetCode code, QList<QStringList> additionalArgs = {});
    void setState(int state);
    QString requestStatus();

    CHOXInterface& m_interface;
    QSharedPointer<CCommandExecutor> m_stageExecutor;
    QSharedPointer<CCommandExecutor> m_installExecutor;
    QString m_moxTime;
    bool m_applianceTaskSettings;
};

#endif

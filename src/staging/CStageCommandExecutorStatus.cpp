// CStageCommandExecutor: reporting a request state, with the schedule and failed-dependency rules.
#include "CStageCommandExecutor.h"

#include "CGlobal.h"

namespace {
const RetCode kRetryStageAtScheduleTime = 70;
const RetCode kFailedDependencyComponent = 108;
const RetCode kNoAdditionalMessage = 109;
} // namespace

// Adjusts the state, gathers the additional codes, writes the status and only then prints the
// message. The order of the first two rules matters, because the second sees the state that the
// first may have changed.
int CStageCommandExecutor::updateRequestStatus(QString state, QString message, RetCode code, bool flag,
                                               RetCode additionalCode, QStringList additionalArguments,
                                               QString deploymentManagerMessageId)
{
    // The two lists run in parallel: each code appended needs its argument list appended too, even
    // an empty one, or later codes would get the wrong arguments.
    QList<RetCode> codes;
    QList<QStringList> arguments;
    if (interface.isScheduleRequest() && state != QLatin1String("Activated") &&
        interface.getScheduleStatus().compare(QLatin1String("Waiting"), Qt::CaseInsensitive) == 0) {
        // This has to be tested before the state is overwritten below, since it looks for the
        // original StageFailed.
        if (interface.getScheduleOption().compare(QLatin1String("StageImmediatelyAndRetryAtDeployTime"),
                                                  Qt::CaseInsensitive) == 0 &&
            state.compare(QLatin1String("StageFailed"), Qt::CaseInsensitive) == 0) {
            codes << kRetryStageAtScheduleTime;
            arguments << QStringList();
        }
        state = QStringLiteral("Scheduled");
    }
    // A waiting schedule has already turned the state into Scheduled, so this entry is added only
    // for a failure that is reported as such.
    if (failedDependency && state.compare(QLatin1String("StageFailed"), Qt::CaseInsensitive) == 0) {
        QStringList names;
        for (const QSharedPointer<CHIntent>& record : failedDependencyComponents) {
            bool ok = false;
            const QString name = record.isNull() ? QString() : record->gs(QStringLiteral("ComponentFileName"), ok);
            // An unreadable name still takes its place as an empty text, for example
            // "a.rpm,,c.rpm", so the number of entries matches the number of records.
            names << (ok ? name : QString());
        }
        codes << kFailedDependencyComponent;
        arguments << QStringList{names.join(QLatin1Char(','))};
    }
    // The caller passes 109 when it has no additional message, and its arguments are then ignored.
    if (additionalCode != kNoAdditionalMessage) {
        codes << additionalCode;
        arguments << additionalArguments;
    }
    const int written =
        setStatusAndMessageID(state, code, codes, flag, QStringList(), arguments, deploymentManagerMessageId);
    // A failed write replaces the caller's code in the return value and suppresses the user
    // message, so a caller can tell from a differing value that the status was not stored.
    if (written != 0)
        return written;
    printUserMessage(message, true, true, information, 0);
    return code;
}

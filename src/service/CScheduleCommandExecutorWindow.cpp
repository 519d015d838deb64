// The schedule executor's time window against the processor's clock and its guards.
#include "CScheduleCommandExecutor.h"

#include "CGlobal.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDateTime>

#include <climits>

namespace {
const char kSource[] = "src/schedulecommandexecutor";
// The window takes in both ends: 0 through -15 count as arrived and -16 is the first value that
// counts as passed. Because minutes are truncated toward zero, a schedule 15 min 59 s late (-959 /
// 60) still reads -15 and runs; at 960 s late it is missed. Both tests use this bound, so one
// reading can't be both.
const int kLatestMinutes = -15;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}
} // namespace

// Writes the argument only on success, so a caller must check the result before using it. It
// measures against the clock text already held in m_moxTime and does not refresh it.
bool CScheduleCommandExecutor::canWeGetMinutesLeft(int& minutesLeft)
{
    const QDateTime now = QDateTime::fromString(m_moxTime, Qt::ISODate);
    if (!now.isValid()) {
        info(__LINE__, QStringLiteral("Mox DateTime [%1] is not valid at this moment.").arg(m_moxTime));
        return false;
    }
    const QDateTime at =
        QDateTime::fromString(CNamespaceAccess::current().getScheduleTime(m_interface), Qt::ISODate);
    // Integer division truncates toward zero: 59 s ahead is 0 minutes left.
    // Dates centuries apart still keep their sign.
    const qint64 minutes = at.isValid() ? now.secsTo(at) / 60 : 0;
    // The bound keeps the narrowing to int within range. The lower limit is -INT_MAX, not INT_MIN,
    // so that isScheduleTimePassed can negate the value without overflow.
    minutesLeft = static_cast<int>(qBound<qint64>(-INT_MAX, minutes, INT_MAX));
    return true;
}

// False has three causes: no readable clock, a time still ahead, or a window already over. Only
// isScheduleTimePassed tells the last one apart.
bool CScheduleCommandExecutor::isScheduleTimeArrived()
{
    int minutesLeft = 0;
    if (!canWeGetMinutesLeft(minutesLeft))
        return false;
    if (minutesLeft > 0) {
        info(__LINE__, QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutesLeft));
        return false;
    }
    if (minutesLeft < kLatestMinutes)
        return false;
    info(__LINE__,
         QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutesLeft));
    return true;
}

bool CScheduleCommandExecutor::isScheduleTimePassed()
{
    int minutesLeft = 0;
    // An unreadable clock is not a missed schedule, so it gives false here as well.
    if (!canWeGetMinutesLeft(minutesLeft) || minutesLeft >= kLatestMinutes)
        return false;
    info(__LINE__, QStringLiteral("Scheduled time passed by %1 minutes.").arg(-minutesLeft));
    return true;
}

bool CScheduleCommandExecutor::ifCurrentModeSupportsSchedule()
{
    const QString mode = CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode"));
    // The whole word must match, in any letter case; a mode that merely contains "auto" does not
    // qualify.
    return same(mode, "autodeploy") || same(mode, "autodeployreboot");
}

bool CScheduleCommandExecutor::isBaselineChangedByOnDemandCommand()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    QString agent = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    QString os = ns.getString(m_interface, OS_SETTINGS_NS, QStringLiteral("BaselineUri"));
    // The comparison uses the unmasked URIs, so a difference in the credentials alone also counts
    // as a change. Masking follows, before the text reaches the log.
    if (agent.compare(os, Qt::CaseInsensitive) == 0)
        return false;
    CGlobal::maskUsernameAndPassword(agent);
    CGlobal::maskUsernameAndPassword(os);
    info(__LINE__, QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.").arg(os, agent));
    return true;
}

bool CScheduleCommandExecutor::isOnDemandStageDeployExecuted()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString member = QStringLiteral("InstallState");
    if (!ns.hasMember(m_interface, OS_SETTINGS_NS, member))
        return true;
    const QSharedPointer<CHIntent> record = ns.getHIntent(m_interface, OS_SETTINGS_NS, member);
    if (!record)
        return true;
    bool ok = false;
    const QString state = record->gs(QStringLiteral("State"), ok);
    // Exact case: an appliance's "pending" is none of these.
    if (state == QLatin1String("Pending"))
        return false;
    // The order matters: "Pending" has already returned false whatever the baseline, while for the
    // waiting states below a changed baseline wins and gives true.
    if (isBaselineChangedByOnDemandCommand())
        return true;
    for (const char* waiting : {"Scheduled", "Staged", "Staging", "StageFailed"})
        if (state == QLatin1String(waiting))
            return false;
    // States not listed above, an empty one included, count as executed.
    return true;
}

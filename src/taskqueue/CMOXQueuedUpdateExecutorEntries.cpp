// The queued-update executor's readers of an entry: its window, its result,
// its performer and command, the wait for entries others finish and the
// recovery of an entry found in progress.
#include "CMOXQueuedUpdateExecutor.h"
#include "QueuedUpdateHelpers.h"

#include "CGlobal.h"
#include "CHOXInterface.h"
#include "CMOXUpdateTask.h"
#include "CNamespaceAccess.h"
#include "CYXTOOLSApplication.h"
#include "VOBConstants.h"

#include <QRegularExpression>

#include <chrono>
#include <limits>

namespace {

using queued::record;
using queued::textOf;

// Decides whether a task queue entry may run, who may run it, which command it names and what its
// result means. The readers work on the record that CMOXUpdateTask fills and treat a missing
// record as having no state, no performers and no result. Their return codes share one vocabulary:
// 90 expired, 91 window open, 92 keep waiting, 93 failed. Waiting for an entry that someone else
// finishes polls the queue through m_task and feeds the cumulative failure and reboot flags. Time
// comes from two replaceable static sources, which all executors share.
const int kPollMs = 30000;
// Compared with the monotonic clock, so a change of the system time neither shortens nor lengthens
// the hour.
const qint64 kWaitLimitMs = 3600000;



// A null record and an unreadable state both give 0. That is also the number CMOXUpdateTask stores
// for a state text it does not know, and it matches no final state, so such entries count as
// unfinished.
int stateOf(const QSharedPointer<CHIntent>& record)
{
    bool ok = false;
    const int state = record ? record->gi(QStringLiteral("state"), ok) : 0;
    return ok ? state : 0;
}

// A missing record or list reads as no performers, so the checks below answer false instead of
// failing.
QStringList performersOf(const QSharedPointer<CHIntent>& item)
{
    bool ok = false;
    return item ? item->gsl(QStringLiteral("updatableby"), ok) : QStringList();
}

// Exception is final too: a wait ends on it, and the result message then tells success from
// failure.
bool finalState(int state)
{
    return state == CMOXUpdateTask::Complete || state == CMOXUpdateTask::Expired ||
           state == CMOXUpdateTask::Exception;
}

// ISO 8601 date and time, with or without fractions; invalid for anything else.
QDateTime isoTime(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

} // namespace

CMOXQueuedUpdateExecutor::BootTimeFn CMOXQueuedUpdateExecutor::s_bootTime = nullptr;
CMOXQueuedUpdateExecutor::MonotonicFn CMOXQueuedUpdateExecutor::s_monotonic = nullptr;

// Passing null brings back the platform's boot time, because readBootTime falls back to CGlobal
// whenever no source is set. The source is static and holds for every executor in the process.
void CMOXQueuedUpdateExecutor::setBootTimeSource(BootTimeFn source)
{
    s_bootTime = source;
}

void CMOXQueuedUpdateExecutor::setMonotonicClock(MonotonicFn clock)
{
    s_monotonic = clock;
}

bool CMOXQueuedUpdateExecutor::readBootTime(QDateTime& bootTime)
{
    return s_bootTime ? s_bootTime(bootTime) : CGlobal::getLastBootTime(bootTime);
}

// Milliseconds from an arbitrary starting point. Only differences between two calls have a
// meaning, and the value cannot be compared with a date.
qint64 CMOXQueuedUpdateExecutor::monotonicNow()
{
    if (s_monotonic)
        return s_monotonic();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns true when the full time has passed and false when the kill signal cut it short. A length
// of zero or less returns true at once, before the signal is looked at.
bool CMOXQueuedUpdateExecutor::stoppableSleep(qint64 ms)
{
    const qint64 started = monotonicNow();
    for (;;) {
        // Elapsed, not the deadline: start plus the longest wait would overflow.
        const qint64 left = ms - (monotonicNow() - started);
        if (left <= 0)
            return true;
        if (CYXTOOLSApplication::killSignalReceived)
            return false;
        // Sleeping in slices of at most one second keeps the reaction to the kill signal short. A
        // wait of 2500 ms sleeps about 1000, 1000 and 500 ms, testing the signal before each
        // slice. The slice limit also keeps the cast to int in range for very long waits.
        CGlobal::sleep(static_cast<int>(qMin<qint64>(left, 1000)));
    }
}

// Turns the seconds text of a Wait entry into milliseconds, capped at the largest 64-bit value.
// "90" gives 90000, "1.5" gives 1500 and "1e3" gives 1000000, while blank, negative or non-numeric
// text gives 0, which means no wait.
qint64 CMOXQueuedUpdateExecutor::waitLengthMs(const QString& seconds)
{
    static const QRegularExpression integer(QStringLiteral("^\\+?[0-9]+$"));
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const qint64 longest = std::numeric_limits<qint64>::max();
    const QString text = seconds.trimmed();
    if (integer.match(text).hasMatch()) {
        // Digits beyond the 64 bits still name a wait longer than the clock counts.
        bool ok = false;
        const qint64 count = text.toLongLong(&ok, 10);
        // The limit is divided before the comparison because multiplying first could overflow.
        // Counts up to 9223372036854775 are multiplied exactly, and larger ones become the longest
        // wait.
        return ok && count <= longest / 1000 ? count * 1000 : longest;
    }
    if (!decimal.match(text).hasMatch())
        return 0;
    // A number in another form, such as a value too large for the processor's integers.
    const double ms = text.toDouble() * 1000.0;
    if (!(ms > 0.0))
        return 0;
    // As a double the limit rounds up to 2 to the power of 63, which no longer fits a qint64.
    // Testing with >= therefore keeps that very value away from the cast.
    return ms >= static_cast<double>(longest) ? longest : static_cast<qint64>(ms);
}

// Returns 90 when the entry has expired, 91 when its window is open and 92 when it must wait. An
// empty start or expiry text means no limit on that side. The current time is taken from the
// namespace and not from this machine's clock.
RetCode CMOXQueuedUpdateExecutor::withinSchedule(QSharedPointer<CHIntent> item)
{
    const QString nowText = CNamespaceAccess::current().getMoxCurrentTime(m_interface);
    const QString startText = textOf(item, "StartAfter");
    const QString expiryText = textOf(item, "Expire");
    const QDateTime now = isoTime(nowText);
    const QDateTime start = isoTime(startText);
    const QDateTime expiry = isoTime(expiryText);
    // A time that cannot be read keeps the entry waiting: its window is not known to be open.
    if (!now.isValid() || (!startText.isEmpty() && !start.isValid()) || (!expiryText.isEmpty() && !expiry.isValid())) {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Schedule times are not readable (now [%1], start [%2], expiry [%3])")
                   .arg(nowText, startText, expiryText));
        return 92;
    }
    // Strictly earlier, so an entry is still valid at the very moment of its expiry. In the same
    // way a start equal to now counts as reached.
    const bool expired = !expiryText.isEmpty() && expiry < now;
    // Expiry wins over a start still ahead: with now 12:00, start 14:00 and expiry 11:00 the
    // answer is 90, because waiting for the start could not help.
    if (!startText.isEmpty() && now < start)
        return expired ? 90 : 92;
    return expired ? 90 : 91;
}

// Polls an entry until it reaches a final state and returns 0, or gives up after an hour and
// returns 1. The 0 says only that the entry ended; whether it succeeded goes into the cumulative
// flags.
int CMOXQueuedUpdateExecutor::waitForTaskQueueCompletion(QString uri)
{
    const qint64 started = monotonicNow();
    int polls = 1;
    int lastState = 0;
    RetCode lastRead = 0;
    QSharedPointer<CHIntent> item;
    for (;;) {
        lastRead = m_task->getUpdateTaskQueueItem(uri, item);
        // A failed read leaves the last known state in place, so a passing error on the connection
        // does not end the wait.
        if (lastRead == 0)
            lastState = stateOf(item);
        if (finalState(lastState)) {
            printUserMessage(QStringLiteral("Component [%1] deployment completed").arg(textOf(item, "Filename")), true,
                             true, error, 0);
            // The first failure sticks: it clears the reboot flag, and later entries no longer
            // change either flag here. Without a failure, one entry that needs a reboot is enough
            // to keep the reboot flag set.
            if (!m_cumulativeFailure) {
                m_cumulativeFailure = isComponentUpdateFailed(item);
                if (m_cumulativeFailure)
                    m_cumulativeReboot = false;
                else if (!m_cumulativeReboot)
                    m_cumulativeReboot = isComponentUpdateRequiresReboot(item);
            }
            return 0;
        }
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Waiting %1 seconds for task queue entry %2 to finish (poll %3, for at most one hour)")
                   .arg(kPollMs / 1000)
                   .arg(uri)
                   .arg(polls));
        CGlobal::sleep(kPollMs);
        ++polls;
        // A poll stands for half a minute, so the counter at 20 reports 10 minutes and at 40
        // reports 20.
        if (polls % 20 == 0)
            printUserMessage(QStringLiteral("Waited for the Mox task queue for %1 minutes").arg(polls / 2), true, true,
                             information, 0);
        if (monotonicNow() - started > kWaitLimitMs)
            break;
    }
    // Code 71 is reported as an entry that no longer exists, so the user is told to retry and not
    // that the component was slow.
    if (lastRead == 71)
        printUserMessage(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have "
                                        "deleted. Please retry the operation to update other pending task queue items.")
                             .arg(uri),
                         true, true, error, 0);
    else
        printUserMessage(
            QStringLiteral("Component %1 not completed within one hour timeout period").arg(textOf(item, "Filename")),
            true, true, error, 0);
    return 1;
}

// The marker counts only at the start of the log, after leading blanks and in any letter case: "
// !vob! text" matches, "text !VOB!" does not.
bool CMOXQueuedUpdateExecutor::carriesMarker(QSharedPointer<CHIntent> item)
{
    return textOf(item, "resultlog").trimmed().startsWith(QLatin1String("!VOB!"), Qt::CaseInsensitive);
}

// Prepares the result body for an entry found in progress. With the marker in its log the entry is
// set to Exception with a failure message and 93 is returned. Without it the body stays empty and
// the result is 1.
RetCode CMOXQueuedUpdateExecutor::recoverComponentState(QSharedPointer<CHIntent> item)
{
    m_body->clearHIntent();
    if (carriesMarker(item)) {
        setBody(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Exception), QString(), UpdateFailed);
        return 93;
    }
    return 1;
}

// An entry without a result object is not counted as failed; there must be a message to judge.
bool CMOXQueuedUpdateExecutor::isComponentUpdateFailed(QSharedPointer<CHIntent> item)
{
    QString message;
    return resultMessageOf(item, message) && failedMessage(message);
}

// Works by exclusion: a message is a failure unless it contains one of the listed success or reset
// keys, in any letter case. An empty or unfamiliar message therefore counts as failed, and a new
// kind of success must be added to this list.
bool CMOXQueuedUpdateExecutor::failedMessage(const QString& message)
{
    for (const QString& key : {UpdateSuccessOnly, UpdateSuccess, UpdateRebootRequired, QStringLiteral("DeviceResetRequired"),
                               UpToDate, QStringLiteral("ResetRequired"), QStringLiteral("FWFlashTPMOverrideEnabled")})
        if (message.contains(key, Qt::CaseInsensitive))
            return false;
    return true;
}

bool CMOXQueuedUpdateExecutor::isComponentUpdateRequiresReboot(QSharedPointer<CHIntent> item)
{
    QString message;
    return resultMessageOf(item, message) && message.contains(UpdateRebootRequired, Qt::CaseInsensitive);
}

// True as soon as the result object exists, whether or not its MessageId could be read. On false
// the caller's message is left as it was.
bool CMOXQueuedUpdateExecutor::resultMessageOf(const QSharedPointer<CHIntent>& item, QString& message)
{
    record(CLogger::INFO, __LINE__, QStringLiteral("Task Queue Item Contents : [%1]").arg(shownRecord(item)));
    bool ok = false;
    const QSharedPointer<CHIntent> result = item ? item->gh(QStringLiteral("result"), ok) : QSharedPointer<CHIntent>();
    if (!ok || !result)
        return false;
    message = result->gs(QStringLiteral("MessageId"), ok);
    return true;
}

// Both spellings are needed: the item record keeps the processor's "RuntimeAgent", while
// fillComponentRecord rewrites that name to "RYX/VOB".
bool CMOXQueuedUpdateExecutor::updatableByAgent(QSharedPointer<CHIntent> item)
{
    if (!item)
        return false;
    for (const QString& performer : performersOf(item))
        if (performer.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0 ||
            performer.compare(QLatin1String("RYX/VOB"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A list of Uefi together with any other performer gives false, since the other one could do the
// work.
bool CMOXQueuedUpdateExecutor::updatableByUefiOnly(QSharedPointer<CHIntent> item)
{
    if (!item)
        return false;
    const QStringList performers = performersOf(item);
    return performers.size() == 1 && performers.first().compare(QLatin1String("Uefi"), Qt::CaseInsensitive) == 0;
}

// The flag belongs to the whole installation and not to one entry, so the argument is unused.
// completeSelfUpdate clears it.
bool CMOXQueuedUpdateExecutor::isSelfUpdateSet(QSharedPointer<CHIntent>)
{
    return CNamespaceAccess::current().getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
}

// The position in the list becomes the enum value, so "resetbmc" gives 2. The order must stay the
// same as in the command enum and in getCommandStringFromEnum.
CMOXQueuedUpdateExecutor::command CMOXQueuedUpdateExecutor::getCommandEnumFromString(QString text)
{
    int value = 0;
    for (const char* name : {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"}) {
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return static_cast<command>(value);
        ++value;
    }
    return Unknown;
}

QString CMOXQueuedUpdateExecutor::getCommandStringFromEnum(command value)
{
    static const char* const names[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait", "unknown"};
    const int v = static_cast<int>(value);
    // The bound follows the size of the table, and a value outside it gives an empty string
    // instead of a read past the end.
    return v >= 0 && v <= 5 ? QString::fromLatin1(names[v]) : QString();
}

void CMOXQueuedUpdateExecutor::convertRetCodeState(RetCode code, QString& state)
{
    state = code == 93 ? QStringLiteral("Exception") : QStringLiteral("Complete");
}

// Returns 0 for an entry already complete or expired, and 92 for one to wait for. A pending entry
// gives 1 or 92 depending on the flag. Exception and unknown states give 1 through the default
// branch.
RetCode CMOXQueuedUpdateExecutor::skipThisEntry(QSharedPointer<CHIntent> item, bool flag)
{
    switch (stateOf(item)) {
    case CMOXUpdateTask::Complete:
    case CMOXUpdateTask::Expired:
        return 0;
    case CMOXUpdateTask::InProgress:
        return 92;
    case CMOXUpdateTask::Pending:
        return flag ? 1 : 92;
    default:
        return 1;
    }
}

// Gives the record as JSON for the log, with each configuration text replaced by its length: 12
// characters appear as "(12 characters)". The replacement is made on a clone, because the caller
// goes on using the record.
QString CMOXQueuedUpdateExecutor::shownRecord(const QSharedPointer<CHIntent>& record)
{
    if (!record)
        return QStringLiteral("null");
    QSharedPointer<CHIntent> copy(record->clone());
    const auto mask = [](const QSharedPointer<CHIntent>& doc) {
        bool ok = false;
        const QString configuration = doc->gs(QStringLiteral("configuration"), ok);
        // Without the member test a record that has no configuration might be shown with one.
        if (ok && doc->hasMember(QStringLiteral("configuration")))
            doc->amm(QStringLiteral("configuration"),
                     QStringLiteral("(%1 characters)").arg(configuration.size()));
    };
    mask(copy);
    bool ok = false;
    // The component record inside the item carries a configuration of its own, which needs the
    // same masking.
    const QSharedPointer<CHIntent> component = copy->gh(QStringLiteral("component"), ok);
    if (ok && component)
        mask(component);
    return copy->toJsonFromHIntent();
}

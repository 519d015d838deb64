// One run of the schedule executor over the processor's clock text and the
// schedule record as the processor and the appliance give them, with the
// state, option, request state and children's results from the input.
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "CScheduleCommandExecutor.h"
#include "FuzzQuietStdout.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The namespaces the executor reads and writes, in memory.
class Namespaces : public CNamespaceAccess
{
public:
    // The namespace argument is ignored, so a member name has one value across all namespaces. A
    // name not in the map reads as a null string.
    QString getString(CHOXInterface&, const QString&, const QString& member) override { return strings.value(member); }
    bool getBool(CHOXInterface&, const QString&, const QString&) override { return selfUpdate; }
    // Tests for null, not for empty: an installState of "" still counts as present.
    bool hasMember(CHOXInterface&, const QString&, const QString&) override { return !installState.isNull(); }
    QSharedPointer<CHIntent> getHIntent(CHOXInterface&, const QString&, const QString&) override
    {
        // Each call builds a new record, so a change made to a returned record is not seen by the
        // next call.
        QSharedPointer<CHIntent> record(new CHIntent());
        record->amm(QStringLiteral("State"), installState);
        return record;
    }
    QList<QSharedPointer<CHIntent>> getHIntentList(CHOXInterface&, const QString&, const QString&) override { return {}; }
    RetCode setString(CHOXInterface&, const QString&, const QString& member, const QString& value) override
    {
        strings[member] = value;
        return 0;
    }
    RetCode setHIntentList(CHOXInterface&, const QString&, const QString&,
                           const QList<QSharedPointer<CHIntent>>&) override
    {
        return 0;
    }
    RetCode clearAdditionalMessageIDNS(CHOXInterface&, bool) override { return 0; }
    RetCode syncYXToolstoOS(CHOXInterface&, bool, bool) override { return 0; }
    int getScheduleState(CHOXInterface&) override { return state; }
    // Writes the same field the final checks read, which is how a state change by the executor
    // becomes visible.
    void setScheduleState(CHOXInterface&, int s) override { state = s; }
    QString getScheduleOption(CHOXInterface&) override { return option; }
    QString getScheduleTime(CHOXInterface&) override { return scheduleTime; }
    QString getMoxCurrentTime(CHOXInterface&) override { return moxTime; }

    QMap<QString, QString> strings;
    bool selfUpdate = false;
    QString installState;
    int state = 1;
    QString option;
    QString scheduleTime;
    QString moxTime;
};

// A child executor that does no work and returns the result it was built with, so the input
// decides how each child ends.
class Child : public CCommandExecutor
{
public:
    Child(CHOXInterface& hox, int result) : CCommandExecutor(true, false, hox), m_result(result) {}
    int execute() override { return m_result; }

private:
    int m_result;
};

// The last entry differs from the first only in letter case.
const char* const kOptions[] = {"StageImmediately", "StageImmediatelyAndRetryAtDeployTime", "StageAlongWithDeploy",
                                "stageimmediately"};
// The order matters: the first two entries are the modes that "supported" below takes as allowing
// schedules.
const char* const kModes[] = {"autodeploy", "AutoDeployReboot", "autostage", "OnDemand"};
const char* const kStates[] = {"Pending", "Scheduled", "Staged", "Activated", "Installing", "Idle"};
const char* const kInstall[] = {"", "Pending", "pending", "Scheduled", "Staging", "Deployed"};
const int kResults[] = {33, 49, 14, 45, 1, 0};

} // namespace

// The first four bytes pick the state, option, mode, request members and child results, and the
// remaining bytes give the two clock texts. The fake namespaces are installed, the executor runs
// once, and the state left behind is compared with the one before.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static CHOXAdapter adapter(QString(), false, true);
    static CHOXInterface hox(adapter, false);
    Namespaces ns;
    CNamespaceAccess::install(&ns);

    // Gives 1 to 8. The same byte also picks the first child's result: 26 gives state 3 (26 % 8 =
    // 2) and kResults[3], which is 45 (26 / 8 = 3).
    ns.state = 1 + data[0] % 8;
    ns.option = QString::fromLatin1(kOptions[data[1] % 4]);
    // The two bits above those that pick the option. A byte of 37 gives option 1, mode 1
    // ("AutoDeployReboot") and, through 37 / 16 = 2, the second child's result 14.
    ns.strings[QStringLiteral("Mode")] = QString::fromLatin1(kModes[(data[1] >> 2) % 4]);
    ns.strings[QStringLiteral("RequestStatus")] = QString::fromLatin1(kStates[data[2] % 6]);
    // The top two bits are flags, but they also count in the remainder above: 193 gives
    // "Scheduled" (193 % 6 = 1), "Completed" and "YXLumet".
    ns.strings[QStringLiteral("SelfUpdateStatus")] = (data[2] & 0x80) ? QStringLiteral("Completed") : QStringLiteral("None");
    ns.strings[QStringLiteral("OperationRequestor")] = (data[2] & 0x40) ? QStringLiteral("YXLumet") : QStringLiteral("x");
    ns.strings[QStringLiteral("UriBaseline")] = QStringLiteral("a");
    // "A" differs from the other URI only in letter case, "b" in the letter itself.
    ns.strings[QStringLiteral("BaselineUri")] = (data[3] & 0x80) ? QStringLiteral("b") : QStringLiteral("A");
    ns.selfUpdate = data[3] & 0x40;
    // A remainder of 6 leaves installState null, so hasMember answers false. A byte of 13 does
    // that, while 7 gives remainder 0 and a present but empty state.
    if (data[3] % 7 != 6)
        ns.installState = QString::fromLatin1(kInstall[data[3] % 7 % 6]);
    // May be empty, when the input is exactly four bytes long. Both clock texts are then empty.
    const QByteArray rest(reinterpret_cast<const char*>(data) + 4, static_cast<int>(size - 4));
    const int split = rest.indexOf('\n');
    // The schedule time ends at the first newline and the processor's clock text is all that
    // follows. Without a newline the clock text is empty.
    ns.scheduleTime = QString::fromUtf8(split < 0 ? rest : rest.left(split));
    ns.moxTime = QString::fromUtf8(split < 0 ? QByteArray() : rest.mid(split + 1));

    // Taken before the run, since the executor may overwrite ns.state through setScheduleState.
    const int before = ns.state;
    // Repeats the index used for the mode above, so the two expressions and the order of kModes
    // must change together.
    const bool supported = (data[1] >> 2) % 4 < 2;
    {
        // The block destroys the executor and its children while the namespaces are still
        // installed.
        CScheduleCommandExecutor executor(true, false, hox,
                                          QSharedPointer<CCommandExecutor>(new Child(hox, kResults[data[0] / 8 % 6])),
                                          QSharedPointer<CCommandExecutor>(new Child(hox, kResults[data[1] / 16 % 6])),
                                          false);
        executor.execute();
    }
    // ns is local to this call, so the installed pointer must be cleared before it goes out of
    // scope.
    CNamespaceAccess::install(nullptr);
    // A state always stays one of the eight; under a mode that supports
    // schedules the final states never move (a missed one is reported in any).
    if (ns.state < 1 || ns.state > 8)
        std::abort();
    // 1, 3 and 8 are the final states meant here. From any other starting state a move within 1 to
    // 8 is accepted.
    if (supported && (before == 1 || before == 3 || before == 8) && ns.state != before)
        std::abort();
    return 0;
}

// CMOXQueuedUpdateExecutor: the walk of the processor's update task queue.
#ifndef CMOXQUEUEDUPDATEEXECUTOR_H
#define CMOXQUEUEDUPDATEEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHIntent.h"
#include "RetCode.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHOXAdapter;
class CHOXInterface;
class CInstall;
class CMOXUpdateTask;
class CSecurityUtility;

// One pass over the processor's update task queue in direct task-queue mode:
// takes the entries the agent may run inside their window, installs their
// components, carries out reset and wait entries, waits for entries that
// others finish, writes each entry's state and result back and at the end
// decides the request's message and a pending server reset.
class CMOXQueuedUpdateExecutor : public CCommandExecutor
{
public:
    enum command : int { ApplyUpdate = 0, ResetServer = 1, ResetBmc = 2, HardPowerCycle = 3, Wait = 4, Unknown = 5 };

    CMOXQueuedUpdateExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                             QSharedPointer<CCommandExecutor> clearStaging, QSharedPointer<CCommandExecutor> reboot,
                             QSharedPointer<CSecurityUtility> verifier, bool rebootAllowed, bool offline,
                             QString returnCodeText);
    ~CMOXQueuedUpdateExecutor() override;

    bool isCommandAllowed() override;
    int execute() override;

    // ==== The walk's helpers (CMOXQueuedUpdateExecutorEntries.cpp) ====
    RetCode withinSchedule(QSharedPointer<CHIntent> item);
    int waitForTaskQueueCompletion(QString uri);
    RetCode recoverComponentState(QSharedPointer<CHIntent> item);
    bool isComponentUpdateFailed(QSharedPointer<CHIntent> item);
    bool isComponentUpdateRequiresReboot(QSharedPointer<CHIntent> item);
    bool updatableByAgent(QSharedPointer<CHIntent> item);
    bool updatableByUefiOnly(QSharedPointer<CHIntent> item);
    bool isSelfUpdateSet(QSharedPointer<CHIntent> item);
    static command getCommandEnumFromString(QString text);
    static QString getCommandStringFromEnum(command value);
    static void convertRetCodeState(RetCode code, QString& state);
    RetCode skipThisEntry(QSharedPointer<CHIntent> item, bool flag);

    // ==== One update item (CMOXQueuedUpdateExecutorApply.cpp) ====
    RetCode applyUpdateQueueItem(QSharedPointer<CHIntent> item, bool& selfUpdate);
    bool generateComponentConfigFile(QSharedPointer<CHIntent> config);
    bool checkForUpgrade(QString available, QString installed, QString packagePath);
    static QString getCompLogFor2048Bits(QString log);
    // A Wait entry's length: its seconds (a decimal number) in milliseconds, 0 for
    // a text that is no number or a negative one, the clock's longest count at most.
    static qint64 waitLengthMs(const QString& seconds);
    void addRemoveTpmBypassFlagIfNeeded(QString componentId, QStringList& parameters);

    // ==== Reset and self-update (CMOXQueuedUpdateExecutorReset.cpp) ====
    void resetServer();
    bool requiredRebootDetected();
    int completeSelfUpdate(QSharedPointer<CHIntent> item);

    // The record as logged: a component's "configuration" shown as its length.
    static QString shownRecord(const QSharedPointer<CHIntent>& record);

    // Seams of the clocks the walk reads; null restores the host's own.
    typedef bool (*BootTimeFn)(QDateTime& bootTime);
    typedef qint64 (*MonotonicFn)();
    static void setBootTimeSource(BootTimeFn source);
    static void setMonotonicClock(MonotonicFn clock);

    // What the walk and its parts leave for the caller to see.
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool offline() const { return m_offline; }
    QString returnCodeText() const { return m_returnCodeText; }
    RetCode messageCode() const { return m_messageCode; }
    QString stagingDirectory() const { return m_stagingDirectory; }
    QSharedPointer<CHIntent> body() const { return m_body; }
    QSharedPointer<CCommandExecutor> clearStagingExecutor() const { return m_clearStaging; }
    QSharedPointer<CCommandExecutor> rebootExecutor() const { return m_reboot; }
    QSharedPointer<CSecurityUtility> verifier() const { return m_verifier; }
    // Tests set the staging folder and the flags that a walk would have left.
    void setStagingDirectory(const QString& folder) { m_stagingDirectory = folder; }
    void setCumulativeFlags(bool reboot, bool failure)
    {
        m_cumulativeReboot = reboot;
        m_cumulativeFailure = failure;
    }

    // The agent's own installed version, against which a self-update is judged.
    static const char kInstalledVersion[];
    // Largest component configuration file written.
    static const qint64 kMaxConfigBytes = 1024 * 1024;

private:
    // ==== Parts of the walk (CMOXQueuedUpdateExecutor.cpp) ====
    // 0 to go on; otherwise the code execute returns.
    int prepareStagingDirectory();
    // True, after the message, when the staging folder may not be used.
    bool refuseStagingDirectory();
    enum Next { NextEntry, EndWalk };
    Next handleEntry(const QString& uri, bool& takenEntry, bool& uefiReboot, RetCode& walkResult);
    Next takeEntry(const QString& uri, QSharedPointer<CHIntent> item, bool& takenEntry, RetCode& walkResult);
    Next carryOnEntry(const QString& uri, QSharedPointer<CHIntent> item, RetCode& walkResult);
    // Serves a Wait entry in its full length and fills the body; false when
    // the stop signal cut it short, the entry then left as it is.
    bool serveWait(const QString& uri, QSharedPointer<CHIntent> item, RetCode& walkResult);
    // Whether the entry's result log starts with the agent's marker.
    static bool carriesMarker(QSharedPointer<CHIntent> item);
    void foldCompleteEntry(QSharedPointer<CHIntent> item);
    void endOfWalk(bool uefiReboot);
    void setBody(const QString& state, const QString& resultLog, const QString& messageId);
    RetCode patchBody(const QString& uri);
    void logCumulative();
    // Sleeps ms in steps on the walk's clock; false when the stop signal ended it early.
    static bool stoppableSleep(qint64 ms);

    // ==== Parts of one update (CMOXQueuedUpdateExecutorApply.cpp) ====
    RetCode failItem(const QString& messageId);
    // Whether a result's message id names none of the update-result keys of success.
    static bool failedMessage(const QString& messageId);
    // Logs the item; false when it has no "result" record, else its "MessageId".
    static bool resultMessageOf(const QSharedPointer<CHIntent>& item, QString& message);
    // Why the downloaded file may not be installed; empty when it may.
    QString checkDownloadedFile(const QString& path, QSharedPointer<CHIntent> component);
    void writeComponentConfiguration(const QString& encoded);

    static bool readBootTime(QDateTime& bootTime);
    static qint64 monotonicNow();

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    QSharedPointer<CCommandExecutor> m_clearStaging;
    QSharedPointer<CCommandExecutor> m_reboot;
    CMOXUpdateTask* m_task;
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_cumulativeReboot;
    bool m_cumulativeFailure;
    bool m_offline;
    QString m_returnCodeText;
    CInstall* m_install;
    QSharedPointer<CHIntent> m_body;
    // Held for the graph's lifetime, never called here: a queued component comes over the
    // authenticated channel, and the host's installer checks its own signatures.
    QSharedPointer<CSecurityUtility> m_verifier;
    RetCode m_messageCode;

    static BootTimeFn s_bootTime;
    static MonotonicFn s_monotonic;
};

#endif

// CYXTOOLSApplication: the application object, its run modes and waits.
#ifndef CYXTOOLSAPPLICATION_H
#define CYXTOOLSAPPLICATION_H

#include "CCommandExecutor.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"

#include <QCoreApplication>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdint>

// The agent's application object: the process's event loop, its one REST
// adapter and namespace cache, and the run-mode code built on them.
class CYXTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    CYXTOOLSApplication(int& argc, char** argv, bool applianceTaskSettings, bool isBry10OrHigher);
    ~CYXTOOLSApplication() override;

    // Waits at least ms milliseconds, serving pending events between sleeps.
    static void timeToWait(int ms);

    bool registerSignalhandler();
    static void killSignalHandler(int signal);
    bool serviceTerminated();
    // Waits in 5-second passes until ms milliseconds have passed or the stop
    // signal came; always at least one pass.
    void waitForTimeElapsedOrKillSignal(int ms);

    // At the service's start: what a killed save left of the stored credentials.
    void removeCredentialLeftovers();
    void getArgumentsOnLinux(QStringList& arguments);
    void callDeleteSession();
    // Writes the agent namespace's "ServiceState" when it differs, ignoring case.
    int setServiceState(QString state);
    void logOSDetailsAndMoxDetails();

    // ==== The service's polling (CYXTOOLSApplicationService.cpp) ====
    // One polling step: the self-update watch, then automatic mode when due.
    void doPolling();
    // One short wait between steps: the interval in minutes read as milliseconds.
    void waitForPollingInterval();
    bool isSelfUpdateInProgress();

    // ==== Automatic mode (CYXTOOLSApplicationAutoMode.cpp) ====
    // Virtual only so that tests of the pacing can count the passes.
    virtual void executeAutoMode();
    int executeTindraAutoMode();

    // ==== The baseline-driven automatic pass (CYXTOOLSApplicationLegacy.cpp) ====
    int executeLegacyAutoMode();
    // The recover executor's result; activation: an interrupted activation is completed too.
    int recover(bool serviceMode, bool activation = false);

    // ==== A request a killed run left (CYXTOOLSApplicationRecovery.cpp) ====
    // The recover executor when the stored state says a stage or deploy is
    // under way, or, with activation, that a reboot is to activate it; its
    // result, or 27 when it was not needed. stateFound receives the state read.
    int recoverInterruptedRequest(bool serviceMode, bool activation = false, QString* stateFound = nullptr);
    // Before DEPLOYREBOOT and ACTIVATE (commandId), under the deployment
    // lock: true when the recovery asked the reboot that a killed run owed,
    // all that the command would do; result is then the command's.
    bool completeInterruptedActivation(int commandId, int& result);
    // Once the service runs: the recovery under the deployment lock, until a
    // pass finds the lock free.
    void recoverAtServiceStart(int updateMode);
    // The id of the command of these arguments (the program name left out), 0 for none.
    static int commandIdOfArguments(const QStringList& arguments);
    // Whether the command stages, deploys, verifies or finishes a deployment,
    // clears the staging folder or mounts the bundle image: the runs that take
    // the deployment lock.
    static bool changesDeploymentState(int commandId);
    void executeSchedule();
    int runVerifyDetached(qint64& pid);
    int executeLegacyOnDemandMode();
    int executeTindraOnDemandMode();

    // Tests hand the run modes their executors; null restores the factory.
    using ExecutorFn = bool (*)(int commandId, bool serviceMode, bool taskQueueMode,
                                QSharedPointer<CCommandExecutor>& out);
    static void setExecutorHook(ExecutorFn hook);

    // ==== One command per run (CYXTOOLSApplicationOnDemand.cpp) ====
    int executeOnDemandMode();
    // The command line as the parser reads it: the arguments after the
    // program name, "--silent" (once) and every "-installer" taken out.
    static QStringList commandArguments(QStringList arguments, bool& installerSeen);
    // Takes the processor credentials out of the parameters and sets up the
    // run's login; SET also stores them once the processor accepts them.
    // A SET whose credentials were not stored leaves m_credentialsNotStored set.
    void handleMOXCredentials(int commandId, QSharedPointer<CHIntent> command,
                              QList<QSharedPointer<CHIntent>>& parameters);

    // ==== Provider migration, settings backups, recovery (CYXTOOLSApplicationProvider.cpp) ====
    int migrateProvider(bool serviceMode);
    static int restoreProvider(bool serviceMode, CHOXInterface& hox, CHOXAdapter& adapter, bool applianceTaskSettings);
    static int importSettingsFromBackup(bool serviceMode, CHOXInterface& hox, CHOXAdapter& adapter,
                                        bool applianceTaskSettings, QString file, bool importEverything);
    int recoverInitialisation();
    static int deployFinishForTindra(bool taskQueueMode, CHOXInterface& hox, CHOXAdapter& adapter,
                                     bool applianceTaskSettings, QString returnCode);
    // The installation's settings backup: "../config/backup_cfg_installing.dat"
    // beside the program, written by the deploy and read back by restoreProvider.
    static QString installingBackupPath();

    // Whether TALVEX, read as a decimal integer, is 1 (unset reads as 0).
    static bool applianceTaskSettingsFromEnvironment();

    // The clock and sleep both waits use. Tests install their own pair so
    // that passes are counted without waiting; null restores the real ones.
    using NowFn = int64_t (*)();
    using SleepFn = void (*)(int64_t milliseconds);
    static void setWaitHooks(NowFn now, SleepFn sleep);
    // Milliseconds of the waits' clock, for stopwatches kept beside them.
    static int64_t waitNowMs();

    // Tests replace the settings import to see which backup is chosen and
    // what follows its result; null restores the import through the factory.
    using ImportFn = int (*)(bool serviceMode, bool applianceTaskSettings, const QString& file, bool importEverything);
    static void setImportHook(ImportFn hook);

    // Set only by the signal handler, so nothing else may be touched there.
    static volatile std::sig_atomic_t killSignalReceived;

private:
    static void waitSleepMs(int64_t milliseconds);
    // The executor of commandId from a factory with the application's own
    // adapter, interface and appliance flag, not quiet; or from the test hook.
    bool createExecutor(int commandId, bool serviceMode, bool taskQueueMode, QSharedPointer<CCommandExecutor>& out,
                        const QList<QSharedPointer<CHIntent>>& parameters = {});

    // A stopwatch on the waits' clock.
    struct Stopwatch
    {
        bool started = false;
        int64_t since = 0;
        void start();
        int64_t elapsed() const;
    };
    // What the polling steps keep between them.
    struct PollingState
    {
        Stopwatch time;            // since the last automatic-mode run or self-update re-check
        Stopwatch selfUpdateTimer; // how long a self-update has been watched
        bool isselfUpdateTimerRunning = false;
        // A watch that ran out stays given up until the self-update is no
        // longer reported, so that the normal interval applies meanwhile.
        bool selfUpdateGivenUp = false;
        int64_t timeElapsed = 0; // end of the previous step; 0 before the first
    };
    PollingState m_polling;
    bool m_recoveryAtStartPending = true;
    bool m_credentialsNotStored = false;

    CHOXAdapter m_hoxAdapter;
    CHOXInterface m_hoxInterface;
    bool m_applianceTaskSettings;
    bool m_isBry10OrHigher;
    int m_argc;
    char** m_argv;

    static NowFn s_now;
    static SleepFn s_sleep;
    static ImportFn s_import;
    static ExecutorFn s_executor;
};

// The application object once the service loop has taken it up.
extern CYXTOOLSApplication* pYXToolsApplication;

// The service: runs the polling loop until SIGUSR1. 0 when it stopped as
// asked, 1 when it could not start or an error ended it.
int startOnLinuxAsService();

#endif

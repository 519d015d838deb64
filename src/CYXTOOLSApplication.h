#ifndef CYXTOOLSAPPLICATION_H
#define CYXTOOLSAPPLICATION_H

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

    void getArgumentsOnLinux(QStringList& arguments);
    void callDeleteSession();
    // Writes the agent namespace's "ServiceState" when it differs, ignoring case.
    int setServiceState(QString state);
    void logOSDetailsAndMoxDetails();

    // ==== One command per run (CYXTOOLSApplicationOnDemand.cpp) ====
    int executeOnDemandMode();
    // Takes the processor credentials out of the parameters and sets up the
    // run's login; SET also stores them once the processor accepts them.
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

    // Tests replace the settings import to see which backup is chosen and
    // what follows its result; null restores the import through the factory.
    using ImportFn = int (*)(bool serviceMode, bool applianceTaskSettings, const QString& file, bool importEverything);
    static void setImportHook(ImportFn hook);

    // Set only by the signal handler, so nothing else may be touched there.
    static volatile std::sig_atomic_t killSignalReceived;

private:
    static int64_t waitNowMs();
    static void waitSleepMs(int64_t milliseconds);

    CHOXAdapter m_hoxAdapter;
    CHOXInterface m_hoxInterface;
    bool m_applianceTaskSettings;
    bool m_isBry10OrHigher;
    int m_argc;
    char** m_argv;

    static NowFn s_now;
    static SleepFn s_sleep;
    static ImportFn s_import;
};

// The application object once the service loop has taken it up.
extern CYXTOOLSApplication* pYXToolsApplication;

#endif

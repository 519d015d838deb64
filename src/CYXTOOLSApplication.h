#ifndef CYXTOOLSAPPLICATION_H
#define CYXTOOLSAPPLICATION_H

#include "CHOXAdapter.h"
#include "CHOXInterface.h"

#include <QCoreApplication>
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

    // Whether TALVEX, read as a decimal integer, is 1 (unset reads as 0).
    static bool applianceTaskSettingsFromEnvironment();

    // The clock and sleep both waits use. Tests install their own pair so
    // that passes are counted without waiting; null restores the real ones.
    using NowFn = int64_t (*)();
    using SleepFn = void (*)(int64_t milliseconds);
    static void setWaitHooks(NowFn now, SleepFn sleep);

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
};

// The application object once the service loop has taken it up.
extern CYXTOOLSApplication* pYXToolsApplication;

#endif

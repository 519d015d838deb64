// The service: its loop, the polling step with its timers, the wait and the self-update watch.
#include "CYXTOOLSApplication.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <exception>

namespace {
// Keeps the process running as a service: it records the state and the pid file, then alternates a
// polling step with a short wait until termination is requested. Each step reads the interval,
// watches a self-update and starts the automatic pass when enough time has gone by. The timers and
// the elapsed time live in m_polling and carry over from step to step. Errors in guarded parts are
// logged and the loop goes on, while an error elsewhere in the step ends the service with the
// state set to Stopped.
const char kServiceSource[] = "src/yxtools";
const char kSource[] = "src/yxtoolsapplication";
// A self-update is watched for at most 6 hours.
const int64_t kSelfUpdateLimitMs = 21599999;
// Measured on the same clock as the polling interval, not on the self-update timer.
const int64_t kSelfUpdateRecheckMs = 30000;
const int64_t kSchedulePaceMs = 600000;

void info(int line, const QString& message, int category = 0)
{
    CGlobal::log(CLogger::INFO, kSource, line, message, category);
}

void reportError(const char* source, int line, const std::exception& e)
{
    CGlobal::log(CLogger::ERROR, source, line,
                 QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(e.what())));
}

void reportUnknown(const char* source, int line)
{
    CGlobal::log(CLogger::INFO, source, line, QStringLiteral("Unknown application error\n"));
}

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Runs step; what it raises is logged as the polling step's handlers do.
template <typename Step>
void guarded(int line, Step step)
{
    // Nothing raised leaves this function, so a failed step ends early but the caller's next
    // statements still run, such as the restart of the clock.
    try {
        step();
    } catch (const std::exception& e) {
        reportError(kSource, line, e);
    } catch (...) {
        reportUnknown(kSource, line);
    }
}

void serviceInfo(int line, const QString& message, int category = 0)
{
    CGlobal::log(CLogger::INFO, kServiceSource, line, message, category);
}

// What the loop does once it is over, as far as it can: the state, the pid
// file (only one this process wrote: another instance may own the file) and
// the health log. After an error nothing of it may throw further.
void stopped(CYXTOOLSApplication& app, bool bestEffort, bool ownsPidFile)
{
    // On the error path the state write may fail for the same cause as before. A throw here would
    // leave startOnLinuxAsService, since its handlers are already behind.
    if (bestEffort) {
        try {
            app.setServiceState(QStringLiteral("Stopped"));
        } catch (...) {
        }
    } else {
        app.setServiceState(QStringLiteral("Stopped"));
    }
    if (ownsPidFile)
        CGlobal::deleteLinuxServicePidFile();
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
}
} // namespace

// Calling it again restarts the measurement from now.
void CYXTOOLSApplication::Stopwatch::start()
{
    started = true;
    since = CYXTOOLSApplication::waitNowMs();
}

// Gives 0 before the first start, so an unused stopwatch exceeds no limit.
int64_t CYXTOOLSApplication::Stopwatch::elapsed() const
{
    return started ? CYXTOOLSApplication::waitNowMs() - since : 0;
}

// Returns 0 only after a requested termination and 1 for every failure. The application object
// must exist and be of this class, or the cast gives null.
int startOnLinuxAsService()
{
    serviceInfo(__LINE__, QStringLiteral("VOB: startOnLinuxAsService\n"));
    pYXToolsApplication = qobject_cast<CYXTOOLSApplication*>(QCoreApplication::instance());
    if (!pYXToolsApplication) {
        CGlobal::log(CLogger::ERROR, kServiceSource, __LINE__,
                     QStringLiteral("startOnLinuxAsService:pYXToolsApplication is NULL\n"));
        return 1;
    }
    CYXTOOLSApplication& app = *pYXToolsApplication;
    CGlobal::closeStandardFds();
    app.registerSignalhandler();

    // Declared outside the try block, because the code after the handlers must know whether the
    // pid file is this process's own.
    bool pidFileWritten = false;
    try {
        serviceInfo(__LINE__, QStringLiteral("Service started\n"), 7);
        app.removeCredentialLeftovers();
        app.setServiceState(QStringLiteral("Running"));
        // The pid file tells the service manager the service is up, so it
        // comes only after the state says so.
        if (!CGlobal::writeLinuxServicePidToFile()) {
            CGlobal::log(CLogger::ERROR, kServiceSource, __LINE__,
                         QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            // Not running after all: the state must not say it is.
            stopped(app, true, false);
            return 1;
        }
        pidFileWritten = true;
        serviceInfo(__LINE__, QStringLiteral("Starting polling loop\n"));
        // Tested once per round, after both the step and the wait have returned.
        while (!app.serviceTerminated()) {
            app.doPolling();
            app.waitForPollingInterval();
        }
        serviceInfo(__LINE__, QStringLiteral("In killSignalHandler(); received kill signal\n"));
        serviceInfo(__LINE__, QStringLiteral("Service stopped\n"), 7);
        // If this throws, the handlers below log it, stopped runs once more with errors ignored,
        // and the service returns 1.
        stopped(app, false, true);
        return 0;
    } catch (const std::exception& e) {
        reportError(kServiceSource, __LINE__, e);
    } catch (...) {
        reportUnknown(kServiceSource, __LINE__);
    }
    // An error ended the service: it must not look as if it still ran.
    stopped(app, true, pidFileWritten);
    return 1;
}

void CYXTOOLSApplication::waitForPollingInterval()
{
    // The setting is in minutes but is multiplied by 60 only: 5 waits 300 ms and 30 waits 1800 ms.
    int interval = 0;
    try {
        interval = CNamespaceAccess::current().getInteger(m_hoxInterface, YXTOOLS_NS,
                                                          QStringLiteral("PollingIntervalInMinutes"));
    } catch (const std::exception& e) {
        reportError(kSource, __LINE__, e);
        // A standard exception falls back to a 300 ms wait, an unknown one to none.
        interval = 5;
    } catch (...) {
        reportUnknown(kSource, __LINE__);
        interval = 0;
    }
    // Milliseconds, not seconds: the polling step's own timers decide when
    // work is due and rely on being entered every few seconds.
    waitForTimeElapsedOrKillSignal(interval * 60);
}

bool CYXTOOLSApplication::isSelfUpdateInProgress()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString status = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"));
    // A status other than "None" decides alone: "InProgress" is true, and anything else, an empty
    // text included, is false.
    if (!same(status, "None"))
        return same(status, "InProgress");
    // With the status "None" an update counts only if this flag is set and the recorded process
    // still runs.
    if (!ns.getBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate")))
        return false;
    const QString requestor = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    // A pid below 1 means none is recorded and is not looked up. As a lambda, the lookup happens
    // only in the two cases that need it.
    auto deploymentManagerRunning = [&]() {
        const qint64 pid = ns.getInteger(m_hoxInterface, YXTOOLS_NS, QStringLiteral("YXRYXPID"));
        return pid >= 1 && CGlobal::isProcessRunning(pid);
    };
    // The system check comes first, so the task queue is not read on systems below that level.
    if (m_hoxAdapter.isBry10OrHigher() &&
        ns.getInteger(m_hoxInterface, MOX_TASK_QUEUE, QStringLiteral("Members@odata.count")) >= 1 &&
        same(requestor, "OS Administrator"))
        return deploymentManagerRunning();
    if (same(ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")), "Installing"))
        return deploymentManagerRunning();
    return false;
}

void CYXTOOLSApplication::doPolling()
{
    PollingState& p = m_polling;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Stands outside the guarded blocks, so an error here ends the service.
    m_hoxAdapter.readMoxCredentials();

    int interval = 2;
    guarded(__LINE__, [&]() {
        // The inner catch keeps the self-update watch going with 2 minutes when the interval
        // cannot be read.
        try {
            interval = ns.getInteger(m_hoxInterface, YXTOOLS_NS, QStringLiteral("PollingIntervalInMinutes"));
        } catch (...) {
            interval = 2;
        }
        const bool inProgress = isSelfUpdateInProgress();
        // Cleared only once the update is no longer seen. Otherwise a watch that was given up
        // would start again for the same stuck update.
        if (!inProgress)
            p.selfUpdateGivenUp = false;
        if (!p.isselfUpdateTimerRunning) {
            if (inProgress && !p.selfUpdateGivenUp) {
                p.selfUpdateTimer.start();
                p.isselfUpdateTimerRunning = true;
            }
        } else if (!inProgress || p.selfUpdateTimer.elapsed() > kSelfUpdateLimitMs) {
            // The watch ends because the update is over or the limit has passed. Only the second
            // case sets the given-up flag, and the automatic pass then resumes although the update
            // still shows as running.
            p.isselfUpdateTimerRunning = false;
            p.selfUpdateGivenUp = inProgress;
        } else if (static_cast<double>(p.timeElapsed) >= static_cast<double>(kSelfUpdateRecheckMs)) {
            // The values are synced first, so the second question is answered from fresh ones.
            ns.syncFromHOX(m_hoxInterface, true, false, false, false);
            if (!isSelfUpdateInProgress()) {
                info(__LINE__, QStringLiteral("Self update process is completed and VOB Service is going to resume "
                                              "the normal mode of operation"));
                p.isselfUpdateTimerRunning = false;
                // Makes the threshold 0, so the automatic pass runs in this same step instead of a
                // full interval later.
                interval = 0;
            } else {
                info(__LINE__, QStringLiteral("Self update is in progress; waiting for completion before resuming "
                                              "normal auto mode execution.\n"));
                // Spaces the rechecks about 30 seconds apart. It also holds back the polling
                // threshold, since even a 1-minute interval needs 60000 ms.
                p.time.start();
            }
        }
    });

    // True for the first step only. If a self-update is running then, the pass is skipped and the
    // clock starts all the same.
    if (p.timeElapsed == 0) {
        guarded(__LINE__, [&]() {
            if (p.isselfUpdateTimerRunning) {
                info(__LINE__, QStringLiteral("Self update is in progress; skipping automode execution\n"));
            } else {
                info(__LINE__, QStringLiteral("Running automode on service start\n"));
                logOSDetailsAndMoxDetails();
                executeAutoMode();
            }
        });
        info(__LINE__, QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        p.time.start();
    }

    // Not caught here: the service loop's handler ends the service.
    int64_t threshold = static_cast<int64_t>(interval) * 60000;
    // Only intervals above 14 are shortened: 15 minutes drops from 900000 to 600000 ms, while 14
    // keeps its 840000. The 0 set after a finished self-update stays 0.
    if (ns.isScheduleRequest(m_hoxInterface) && interval > 14) {
        info(__LINE__, QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will happen "
                                      "in every 10 minutes.")
                           .arg(interval));
        threshold = kSchedulePaceMs;
    }

    if (p.timeElapsed >= threshold) {
        guarded(__LINE__, [&]() {
            info(__LINE__, QStringLiteral("Polling interval reached\n"));
            // During a self-update the turn is skipped, not postponed: the clock restarts below.
            if (!p.isselfUpdateTimerRunning) {
                info(__LINE__, QStringLiteral("Running automode\n"));
                executeAutoMode();
            }
        });
        // Outside the guarded block, so a failed pass also waits a full interval. That interval
        // counts from the end of the pass.
        p.time.start();
    }

    // The added 1 keeps a later step from reading 0 and being taken for the first one.
    p.timeElapsed = p.time.elapsed() + 1;
}

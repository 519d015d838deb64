// DEPLOYFINISH: waiting for the recorded deployment manager, its outcome, the old folder's lock.
#include "CInstallFinishCommandExecutor.h"

#include "CGlobal.h"
#include "CInstallCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "CYXTOOLSApplication.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Waits for a deployment manager that an earlier run started, then takes its outcome. The process
// id comes from the settings and is polled until the process ends or a time limit passes. An end
// in time leads, under the deployment lock, to the shared steps after a deployment; running out of
// time leads to the timeout result. Afterwards the recorded id and the self-update flag are
// cleared, except when another run holds the lock.
const char kSource[] = "src/installfinishcommandexecutor";
const QString kOldStaging = QStringLiteral("/opt/yx/yxvob/stagingdirectory");
// One hour in milliseconds; the limit below it is six hours.
const int64_t kOfflineLimitMs = 3600000;
const int64_t kLimitMs = 21600000;
// The deployment manager's programs, either layout.
const char* const kPrograms[] = {"yxryx_bin_x64",     "ryx_bin_x64",       "yxryx_service_x64",
                                 "ryx_service_x64",   "yxryx_service_x86", "ryx_service_x86"};

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}
} // namespace

// Compares the process with the known programs by its short command name or by the file it runs;
// one match is enough. On return name holds the short name or, without one, the file name, for the
// caller's log.
bool CInstallFinishCommandExecutor::isDeploymentManagerProcess(qint64 pid, QString& name)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
    // The link gives the full file name, which the short name cannot, but it may be unreadable.
    // Then exeName is empty and matches no program, so the short name decides alone.
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    const QString exeName = QFileInfo(exe).fileName();
    for (const char* program : kPrograms) {
        // yxryx_service_x64 has 17 characters and is cut to yxryx_service_x, which is also what
        // the x86 program is cut to. The short name cannot tell those two apart, and either one
        // counts.
        const QString wanted = QLatin1String(program);
        // The kernel keeps 15 characters of a command's name.
        if ((!name.isEmpty() && name == wanted.left(15)) || exeName == wanted)
            return true;
    }
    if (name.isEmpty())
        name = exeName;
    return false;
}

// Returns 1 for an invalid process id or a lock held elsewhere, otherwise the result of the
// finishing or timeout step.
int CInstallFinishCommandExecutor::waitForRYXAndFinalize()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Read before the wait because forgetProcess clears this flag, and the log collection at the
    // end still depends on it.
    const bool selfUpdate = ns.getBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    const int pid = ns.getInteger(m_hoxInterface, YXTOOLS_NS, QStringLiteral("YXRYXPID"));
    const QString staging = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    const bool debranded = CYXRYXAdapter::isRYXDebranded(staging);
    const int64_t limit = m_offlineMode ? kOfflineLimitMs : kLimitMs;
    // The recorded process is not waited for again, whatever the outcome.
    auto forgetProcess = [&]() {
        ns.setBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
        ns.setInteger(m_hoxInterface, YXTOOLS_NS, QStringLiteral("YXRYXPID"), 0);
    };

    int result = 1;
    // An id of 0 is also what forgetProcess writes, so a run that comes after a completed wait
    // ends here.
    if (pid < 1) {
        printUserMessage(QStringLiteral("Invalid RYX pid found"), true, true, error, 0);
    } else {
        const int64_t start = CYXTOOLSApplication::waitNowMs();
        info(__LINE__, QStringLiteral("Check for RYX PID %1").arg(pid));
        // A recorded id may have been reused by another program since: only
        // the deployment manager itself is waited for.
        auto running = [pid]() {
            if (!CGlobal::isProcessRunning(pid))
                return false;
            QString name;
            if (isDeploymentManagerProcess(pid, name))
                return true;
            info(__LINE__, QStringLiteral("Process %1 is %2, not the deployment manager; taken as ended")
                               .arg(pid)
                               .arg(name));
            return false;
        };
        // A process that has already ended skips the loop and goes straight to the finishing
        // steps.
        bool alive = running();
        if (alive)
            printUserMessage(QStringLiteral("Deployment in progress..."), false, false, information, 0);
        while (alive && CYXTOOLSApplication::waitNowMs() - start < limit) {
            info(__LINE__, QStringLiteral("Waiting for RYX to exit"));
            CYXTOOLSApplication::timeToWait(10000);
            printUserMessage(QStringLiteral("."), false, false, information, 0);
            alive = running();
        }
        // The clock decides here. The loop leaves a live process only when the time is up, so
        // being within the limit proves that the process has ended. If the end is first seen after
        // the limit, as at 3600500 ms offline, the timeout path is taken.
        const bool finished = CYXTOOLSApplication::waitNowMs() - start < limit;
        try {
            if (finished) {
                info(__LINE__, QStringLiteral("RYX process finished"));
                // The process stays recorded for the run that holds the lock now.
                if (!holdsDeploymentLock())
                    return 1;
                // Done only under the deployment lock and before the finishing steps, because
                // files marked immutable can be neither changed nor deleted.
                removeStagingDirectoryLock();
                result = CInstallCommandExecutor::postRYXExecute(this, m_hoxInterface, m_hoxAdapter, m_offlineMode,
                                                                 serviceMode, m_rebootAfterDeploy, m_registerExecutor,
                                                                 m_rebootExecutor, m_verifyExecutor);
            } else {
                result = CInstallCommandExecutor::updateRYXTimeOut(this, debranded);
            }
        } catch (...) {
            // The record is cleared even when a finishing step throws, so that a later run does
            // not wait for the same process; the exception then goes on to the caller.
            forgetProcess();
            throw;
        }
    }

    forgetProcess();
    if (selfUpdate && ns.getBool(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) {
        QString archive;
        CYXRYXAdapter::gatherLogs(QStringLiteral("Deploy"), true, true,
                                  ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("StagingDirectory")), archive,
                                  false, debranded);
    }
    return result;
}

// Clears the immutable attribute from the old staging folder and everything in it. A failure is
// only logged, and the caller goes on.
void CInstallFinishCommandExecutor::removeStagingDirectoryLock()
{
    if (!QFileInfo(kOldStaging).isDir()) {
        info(__LINE__, QStringLiteral("Old staging directory is not present"));
        return;
    }
    const QStringList arguments = {QStringLiteral("-R"), QStringLiteral("-i"), kOldStaging};
    info(__LINE__, QStringLiteral("Removing the lock created on yxvob staging directory using %1")
                       .arg(QStringLiteral("chattr ") + arguments.join(QLatin1Char(' '))));
    QByteArray output, errors;
    // Starts at a value other than 0 so that success is reported only if the process really
    // delivered an exit code of 0.
    int exitCode = -1;
    if (CGlobal::runProcess(QString(), QStringLiteral("chattr"), arguments, output, errors, exitCode, 60000) &&
        exitCode == 0)
        info(__LINE__, QStringLiteral("yxvob staging directory lock successfully removed"));
    else
        info(__LINE__, QStringLiteral("Could not remove yxvob staging directory lock"));
}

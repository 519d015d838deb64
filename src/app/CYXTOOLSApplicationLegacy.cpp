// The baseline-driven automatic pass and the operations only it uses, with the two on-demand placeholders.
#include "CYXTOOLSApplication.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDateTime>

namespace {
// Runs one automatic pass on the baseline road: a recovery first, then at most one further action
// chosen from the update mode and the request state. The helpers wrap createExecutor and execute,
// so a refused id appears as 1 or leaves the result unchanged. The pass keeps one result: the
// recovery's code is returned unless a later executor or the verify launch replaces it.
const char kSource[] = "src/yxtoolsapplication";
const int kStage = 3;
const int kDeploy = 4;
const int kDeployReboot = 5;
const int kActivate = 12;
const int kVerify = 17;
const int kRecover = 18;
const int kSchedule = 21;

void info(int line, const QString& message, int category = 0)
{
    CGlobal::log(CLogger::INFO, kSource, line, message, category);
}

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The comparison ignores case, so a stored "Activating" matches as well.
bool waitingForReboot(const QString& state)
{
    return same(state, "InstalledPendingReboot") || same(state, "activating");
}
} // namespace

// A refused executor gives 1, which the automatic pass treats as a failed recovery. The activation
// record carries a name and no value.
int CYXTOOLSApplication::recover(bool serviceMode, bool activation)
{
    QSharedPointer<CCommandExecutor> executor;
    QList<QSharedPointer<CHIntent>> parameters;
    if (activation) {
        QSharedPointer<CHIntent> record(new CHIntent());
        record->amm(QStringLiteral("parameter_name"), QStringLiteral("activation"));
        parameters << record;
    }
    if (!createExecutor(kRecover, serviceMode, false, executor, parameters) || !executor)
        return 1;
    return executor->execute();
}

// The executor's code is dropped here; the automatic pass goes on to return the recovery's code.
void CYXTOOLSApplication::executeSchedule()
{
    QSharedPointer<CCommandExecutor> executor;
    if (createExecutor(kSchedule, true, false, executor) && executor)
        executor->execute();
}

// Turns the launch flag into an exit code: true gives 0, false gives 1. No outcome of the verify
// run itself is read.
int CYXTOOLSApplication::runVerifyDetached(qint64& pid)
{
    info(__LINE__, QStringLiteral("In CYXTOOLSApplication::runVerifyDetached()"));
    const QString folder = CGlobal::g_vobBinDir.absolutePath();
    const QString program = folder + QLatin1Char('/') + YXVOBNAME;
    info(__LINE__, QStringLiteral("In verify; programName=%1 ").arg(program));
    return CGlobal::runProcessDetached(folder, program, {YXVOBVERIFY}, pid) ? 0 : 1;
}

int CYXTOOLSApplication::executeLegacyOnDemandMode()
{
    return 1;
}

int CYXTOOLSApplication::executeTindraOnDemandMode()
{
    info(__LINE__, QStringLiteral("On Demand command for Tindra has not been implemented"));
    return 1;
}

int CYXTOOLSApplication::executeLegacyAutoMode()
{
    int result = recover(true);
    // Only these three codes let the pass continue. Any other, 0 included, is returned at once.
    if (result != 27 && result != 56 && result != 57) {
        info(__LINE__, QStringLiteral("VOB Recovery failed"));
        return result;
    }

    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString mode = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Mode"));
    const QString state = ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    info(__LINE__, QStringLiteral("mode=%1\n").arg(mode));
    info(__LINE__, QStringLiteral("requestStatus=%1\n").arg(state));

    // A mode without "auto" in it runs no executor. It still launches the detached verify when a
    // reboot is awaited, and then the launch result replaces the recovery's code.
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        if (waitingForReboot(state)) {
            qint64 pid = 0;
            result = runVerifyDetached(pid);
            if (result == 0)
                info(__LINE__, QStringLiteral("detached verify process is performed successfully\n"));
        } else {
            info(__LINE__, QStringLiteral("Mode is set to ondemand; nothing to do"));
        }
        return result;
    }

    // Tested before the mode comparisons, so a schedule request takes the whole pass.
    if (ns.isScheduleRequest(m_hoxInterface)) {
        executeSchedule();
        return result;
    }

    // Builds and runs one executor; a refused id runs nothing.
    auto run = [&](int id, const QString& before, int category = 0) {
        QSharedPointer<CCommandExecutor> executor;
        // A refusal leaves result at the recovery's code.
        if (!createExecutor(id, true, false, executor) || !executor)
            return;
        info(__LINE__, before, category);
        result = executor->execute();
    };

    // "staged" counts as fresh, so a deploy mode picks up an earlier stage. Autostage accepts only
    // "pending": with "staged" it runs nothing.
    const bool fresh = same(state, "pending") || same(state, "staged") || same(state, "Scheduled");
    if (same(mode, "autostage") && same(state, "pending")) {
        run(kStage, QStringLiteral("Performing staging\n"));
    } else if (same(mode, "autodeploy") && fresh) {
        run(kDeploy, QStringLiteral("Performing deployment\n"));
    } else if (same(mode, "autodeployreboot") && fresh) {
        run(kDeployReboot, QStringLiteral("Performing deployment followed by reboot if needed"));
    } else if (waitingForReboot(state)) {
        const QDateTime recorded =
            QDateTime::fromString(ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("LastBootUptime")),
                                  QStringLiteral("yyyyMMddhhmmss"));
        QDateTime current;
        // A restart counts only when the boot is more than 5 seconds later than the recorded one:
        // 10:00:00 against 10:00:05 is none, against 10:00:06 it is.
        const bool haveCurrent = CGlobal::getLastBootTime(current);
        // Without both times nothing shows a restart.
        if (recorded.isValid() && haveCurrent && current.isValid() && recorded.addSecs(5) < current) {
            info(__LINE__, QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"), 7);
            run(kVerify, QStringLiteral("Performing verification"));
        } else if (same(mode, "autodeployreboot")) {
            // Also reached when a boot time could not be read. The other auto modes leave the
            // state waiting.
            run(kActivate, QStringLiteral("Performing reboot"));
        }
    }
    return result;
}

// The reboot executor: its gate, the operator's confirmation, the request state and the host's reboot.
#include "CRebootCommandExecutor.h"

#include "CAuditLog.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {
// Asks the host for a delayed reboot and keeps the deployment's request state in step with it. A
// normal run passes the gate first and then the shared reboot steps; a resumed run enters those
// steps directly. They read the reboot options, prompt where needed, write the owed record and
// "Activating", and then run esxcli. The record is dropped once the host has been asked, and a
// failed request becomes "ActivateFailed". Success is 33, not 0, while a refusal or an aborted
// prompt gives 1.
const char kSource[] = "src/rebootcommandexecutor";
const RetCode kSuccess = 33;
const RetCode kRebootError = 55;
const RetCode kRebootingSystem = 120;
const RetCode kNotInMaintenanceMode = 106;
// What the processor's reboot-options reset writes, for options it lacks.
const unsigned int kDefaultDelaySeconds = 60;
const int kShortestDelaySeconds = 60;
const int kLongestDelaySeconds = 3600;
const char kDefaultRebootMessage[] = "Rebooting this server";

// One value for the whole process, shared by all executors; null means standard input.
FILE* g_answerInput = nullptr;

void record(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}

// The recorded boot time's text, empty when it is missing.
QString recordedBootText(CHOXInterface& hox)
{
    try {
        return CNamespaceAccess::current().getString(hox, YXTOOLS_NS, QStringLiteral("LastBootUptime"));
    } catch (const std::runtime_error&) {
        return QString();
    }
}

// The recorded boot time, or an invalid one when it is missing or unreadable.
QDateTime recordedBootTime(CHOXInterface& hox)
{
    // Expects fourteen digits without separators, year first and seconds last. Other text, the
    // empty one included, gives an invalid time, which the gate takes as no proof of a restart.
    return QDateTime::fromString(recordedBootText(hox), QStringLiteral("yyyyMMddhhmmss"));
}

// The console file's path when the staging folder may take it; empty discards.
QString consoleFile(const QString& folder, const QString& name)
{
    // The check answers with the reason for a refusal, and an empty text means the folder may be
    // used.
    const QString why = CGlobal::checkStagingFolder(folder);
    if (!why.isEmpty()) {
        record(CLogger::ERROR, __LINE__,
            QStringLiteral("The staging folder %1 is refused for %2: %3").arg(folder, name, why));
        return QString();
    }
    return QDir(folder).absoluteFilePath(name);
}

bool readConsoleFile(const QString& file, QString& text)
{
    // An empty name comes from a refused folder, so there is no output to read back.
    return !file.isEmpty() && CGlobal::readFromFile(text, file);
}
} // namespace

// The interface is kept by reference and must outlive the executor. m_updateState starts as true
// whatever noStateUpdate says, so the first gate call still looks at the request status unless the
// requestor lifts it.
CRebootCommandExecutor::CRebootCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool confirm,
                                               bool noStateUpdate)
    : CCommandExecutor(serviceMode, quiet, hox), m_interface(hox), m_confirm(confirm), m_noStateUpdate(noStateUpdate)
{
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

// The stream is neither owned nor closed here, so it must stay open for as long as answers are
// read from it. Passing null goes back to standard input.
void CRebootCommandExecutor::setAnswerInput(FILE* input)
{
    g_answerInput = input;
}

QByteArray CRebootCommandExecutor::readAnswer()
{
    FILE* in = g_answerInput ? g_answerInput : stdin;
    QByteArray line;
    // An int rather than a char, so that EOF stays distinct from a byte of value 255. Input that
    // ends at once gives an empty answer, which counts as a refusal.
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line.append(static_cast<char>(c));
    // Text after a NUL byte is cut off: "no", NUL, "yes" is read as "no".
    const int nul = line.indexOf('\0');
    return nul < 0 ? line : line.left(nul);
}

// Two cases pass without a look at the status: an "OS Administrator" request with state updates
// off, and an m_updateState that is already false, as reboot() leaves it when updates are off.
// Otherwise only "InstalledPendingReboot" passes, and only while no restart since the recorded
// boot can be shown.
bool CRebootCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    if (m_noStateUpdate && requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0) {
        m_updateState = false;
        return true;
    }
    if (!m_updateState)
        return true;

    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // The two boot times may differ by up to 5 seconds and still count as the same boot: recorded
    // 10:00:00 against current 10:00:05 lets the reboot go ahead, while 10:00:06 means the host
    // has restarted already.
    const QDateTime recorded = recordedBootTime(m_interface);
    QDateTime current;
    const bool haveCurrent = CGlobal::getLastBootTime(current);
    if (state.compare(QLatin1String("InstalledPendingReboot"), Qt::CaseInsensitive) == 0) {
        // Without both times nothing shows a restart.
        if (recorded.isValid() && haveCurrent && current.isValid() && recorded.addSecs(5) < current) {
            printUserMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), true,
                             true, information, 7);
            return false;
        }
        return true;
    }
    printUserMessage(QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(state), true,
                     true, information, 0);
    return false;
}

// Each call makes a record object on the same file name, which is how a later run finds what a
// killed run wrote.
CWorkingFolderRecord CRebootCommandExecutor::owedReboot()
{
    return CWorkingFolderRecord(QStringLiteral("activation_reboot.dat"));
}

int CRebootCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    return reboot(false);
}

// The gate may be skipped because reboot() works out m_updateState itself.
int CRebootCommandExecutor::resumeReboot()
{
    return reboot(true);
}

// The order matters: the options and the prompt come before any state change, so a refusal there
// leaves the request as it was. Then come the record, "Activating", the logs, the host's reboot
// and the removal of the record.
int CRebootCommandExecutor::reboot(bool resumed)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    ns.syncFromHOX(m_interface, true, false, false, true);

    const QSharedPointer<CHIntent> options =
        ns.getHIntent(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    bool ok = false;
    // A missing options object leaves ok false and ends the run at the test below, so the later
    // reads through options need no null test.
    const QString action = options ? options->gs(QStringLiteral("Action"), ok) : QString();
    // Overwrites what the gate left, so that a resumed run, which has no gate, gets the right
    // value too.
    m_updateState = !m_noStateUpdate;

    // The spelling must match exactly, case included: "always" counts as a manual reboot.
    if (!ok || !QStringList({"Always", "IfNeeded", "Yes", "No"}).contains(action)) {
        printUserMessage(QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"),
                         true, true, error, 0);
        return 1;
    }

    // In service mode nobody can answer, and a resumed request is already past its prompt.
    if (m_confirm && !serviceMode && !resumed) {
        printUserMessage(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"),
                         true, false, information, 0);
        // Any case of "yes" will do, but "y" or an empty line aborts.
        if (!QString::fromLocal8Bit(readAnswer()).contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
            printUserMessage(QStringLiteral("Activate aborted"), true, true, error, 0);
            return 1;
        }
    }

    // Owed from just before "Activating" until the host is asked: a run killed
    // in between leaves the record, and the recovery asks the reboot.
    const CWorkingFolderRecord owed = owedReboot();
    if (m_updateState && !resumed) {
        owed.write(recordedBootText(m_interface));
        const int written = setStatusAndMessageID(QStringLiteral("Activating"), kSuccess, {}, false, {}, {}, QString());
        if (written != 0) {
            // The move to "Activating" reported a failure, so no reboot is owed and a recovery
            // must not find the record.
            owed.remove();
            return written;
        }
    }

    // A delay outside what the processor offers (60 s to an hour) falls back to the default.
    unsigned int delay = kDefaultDelaySeconds;
    // Both limits are included: 3600 is kept, while 59, 3601 and negative values give 60. The
    // value is tested as a signed number, since a negative one would turn into a huge delay once
    // cast.
    const int given = options->gi(QStringLiteral("DelaySeconds"), ok);
    if (ok && given >= kShortestDelaySeconds && given <= kLongestDelaySeconds)
        delay = static_cast<unsigned int>(given);

    // The event and the logs go out before the host is asked, so they do not depend on how much of
    // the delay is left.
    if (CGlobal::gp_logger) {
        CGlobal::gp_logger->postEventLog(QStringLiteral("VOB is requesting system reboot"), 0, QString(), false,
                                         CAuditLog::ALL_LOGS, CAuditLog::LOG_TO_DEFAULT);
        CGlobal::gp_logger->postLogsToKYD();
    }

    QString message = options->gs(QStringLiteral("RebootMessage"), ok);
    if (!ok)
        message = QString::fromLatin1(kDefaultRebootMessage);
    const bool asked = rebootServer(message, delay);
    // Removed whether or not the host accepted, because the request has now been made; a record
    // left here would make the recovery ask again. A resumed run clears the killed run's record at
    // this point.
    if (m_updateState)
        owed.remove();
    if (asked) {
        printUserMessage(QStringLiteral("System is going to be rebooted in %1 seconds").arg(delay), true, true,
                         information, 0);
        return kSuccess;
    }
    if (m_updateState) {
        // If this write fails, its code is returned instead of 55 and the "Reboot Failed" message
        // is not printed.
        const int written =
            setStatusAndMessageID(QStringLiteral("ActivateFailed"), kRebootError, {}, false, {}, {}, QString());
        if (written != 0)
            return written;
    }
    printUserMessage(QStringLiteral("Reboot Failed"), true, true, error, 0);
    return kRebootError;
}

bool CRebootCommandExecutor::rebootServer(QString reason, unsigned int delaySeconds)
{
    // Set before the command runs, so the progress message is in place by the time the host starts
    // to go down.
    setGranularMessage(kRebootingSystem, QString(), false);
    return rebootEsxiServer(reason, delaySeconds);
}

// Returns true only when esxcli reports 0. After a failure it collects the command's output and
// asks for the maintenance mode to explain the cause, but the answer stays false whatever it
// finds.
bool CRebootCommandExecutor::rebootEsxiServer(QString reason, unsigned int delaySeconds)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString folder = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    const QString rebootLog = consoleFile(folder, QStringLiteral("vobsystemreboot.log"));

    const QString program = QStringLiteral("esxcli");
    // The reason is a single list element, so its blanks do not split it into several arguments.
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("shutdown"),   QStringLiteral("reboot"),
                                   QStringLiteral("-d"),     QString::number(delaySeconds), QStringLiteral("-r"),
                                   reason};
    // Joined for the log only; the command itself runs from the list.
    const QString line = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    record(CLogger::INFO, __LINE__, QStringLiteral("Rebooting the system using command (%1)").arg(line));
    if (CGlobal::runWithOutputFile(program, arguments, rebootLog) == 0)
        return true;

    record(CLogger::ERROR, __LINE__, QStringLiteral("Rebooting the system using command (%1) failed").arg(line));
    QString text;
    if (readConsoleFile(rebootLog, text))
        record(CLogger::INFO, __LINE__, QStringLiteral("Console log content for the command is : [%1]").arg(text));

    const QString maintenanceLog = consoleFile(folder, QStringLiteral("vobmaintenancemode.log"));
    const QStringList query = {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")};
    const QString queryLine = program + QLatin1Char(' ') + query.join(QLatin1Char(' '));
    // The exit code is not looked at: only output containing "Disabled" matters, and with a
    // refused folder there is no output to read.
    CGlobal::runWithOutputFile(program, query, maintenanceLog);
    if (readConsoleFile(maintenanceLog, text)) {
        record(CLogger::INFO, __LINE__,
            QStringLiteral("Console log content for the command (%1) is : %2").arg(queryLine, text));
        if (text.contains(QLatin1String("Disabled"), Qt::CaseInsensitive)) {
            ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                         convertRetCodeToMessageID(kNotInMaintenanceMode));
            // A failed sync is only logged, since the reboot has failed in any case.
            if (ns.syncYXToolstoOS(m_interface, true, false) != 0)
                record(CLogger::ERROR, __LINE__, QStringLiteral("Failed to patch Maintenance mode information to XJ"));
        }
    }
    return false;
}

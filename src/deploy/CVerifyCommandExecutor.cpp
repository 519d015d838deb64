// CVerifyCommandExecutor: construction, the gate, reboot detection, force and the closing log gathering.
#include "CVerifyCommandExecutor.h"

#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CWorkingFolderRecord.h"
#include "CYXRYXAdapter.h"
#include "VOBConstants.h"

namespace {
const char kSource[] = "src/verifycommandexecutor";
// What execute() returns when isCommandAllowed() refuses.
const RetCode kNotAllowed = 14;
const RetCode kSuccess = 33;
const RetCode kActivationFailed = 73;
// Goes into the MessageID field only; execute() does not return it.
const RetCode kRebootDetectionFailed = 80;
// Running and stopped are the two states in which deregisterIfOnDemand() has a service to remove.
const RetCode kServiceRunning = 8;
const RetCode kServiceStopped = 9;
// Whole seconds without a time zone, read back as local time. finishVerification() writes
// LastBootUptime in the same format; if the two differed, the stored time would no longer parse
// and reboot detection would fail.
const char kBootFormat[] = "yyyyMMddhhmmss";

// Shared by the whole process; null means that CGlobal::getLastBootTime answers.
CVerifyCommandExecutor::BootTimeSource g_bootTimeSource = nullptr;

void record(CLogger::LogType type, int line, const QString& message, int category = 0)
{
    CGlobal::log(type, kSource, line, message, category);
}

bool is(const QString& value, const char* word)
{
    return value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}
} // namespace

// The interface and the adapter are kept as references, so both must outlive this object; the
// service manager and the deregister executor are shared.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                               CHOXAdapter& adapter,
                                               QSharedPointer<CCommandExecutor> deregisterExecutor,
                                               CYXToolsServiceManagerSharedPtr serviceManager, bool afterDeploy,
                                               bool force)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_afterDeploy(afterDeploy),
      m_forceflag(force),
      m_hoxInterface(hox),
      m_hoxAdapter(adapter),
      m_serviceManager(serviceManager),
      m_deregisterExecutor(deregisterExecutor)
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

void CVerifyCommandExecutor::setBootTimeSource(BootTimeSource source)
{
    g_bootTimeSource = source;
}

// A failed read yields a null time, whatever the source left in its parameter.
// rebootDetectionFailed() then reports it, so a failed read is never mistaken for a reboot.
QDateTime CVerifyCommandExecutor::currentBootTime()
{
    QDateTime bootTime;
    const bool read = g_bootTimeSource ? g_bootTimeSource(bootTime) : CGlobal::getLastBootTime(bootTime);
    return read ? bootTime : QDateTime();
}

// The comparison is strict. With 10:00:00 recorded, a current boot time of 10:00:05 is still
// within the tolerance, while 10:00:06 counts as a reboot.
bool CVerifyCommandExecutor::rebootDetected(const QDateTime& recorded, const QDateTime& current)
{
    return recorded.isValid() && current.isValid() && current > recorded.addMSecs(kToleranceMs);
}

// Together with rebootDetected() this leaves a middle range where both are false, meaning no
// reboot. With 10:00:00 recorded, it runs from 09:59:55 to 10:00:05, both included; 09:59:54 is a
// failed detection.
bool CVerifyCommandExecutor::rebootDetectionFailed(const QDateTime& recorded, const QDateTime& current)
{
    // An invalid time says nothing about a reboot: it is reported, never
    // taken as one.
    return !recorded.isValid() || !current.isValid() || current < recorded.addMSecs(-kToleranceMs);
}

// Checks the Verify field first and the request state second. A value other than "noVerify" and
// "verifying" goes straight on to the state check.
bool CVerifyCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString verify = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Verify"));
    record(CLogger::INFO, __LINE__, QStringLiteral("auto verify value is : %1 \n").arg(verify));
    if (is(verify, "noVerify")) {
        printUserMessage(QStringLiteral("Verify command is not allowed as verification is already performed"), true,
                         true, information, 0);
        return false;
    }
    // A verification runs only inside a run that holds the deployment lock,
    // or through the deployment manager it started; "verifying" without one
    // is what a killed verification left, and this one goes on.
    if (is(verify, "verifying")) {
        if (CDeploymentRunLock::heldElsewhere()) {
            printUserMessage(QStringLiteral("Verify command is not allowed when verification is in progress"), true,
                             true, information, 0);
            return false;
        }
        // This does not admit the command yet: the request state below must fit as well.
        record(CLogger::INFO, __LINE__,
               QStringLiteral("The verification that set the verify field to verifying did not end; verifying again"));
    }
    // "Activated" passes although nothing is left to verify, because execute() may still have to
    // remove the on-demand service.
    const QString state = ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (is(state, "InstalledPendingReboot") || is(state, "Activating") || is(state, "Activated"))
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(state), true,
                     true, information, 0);
    return false;
}

// The result changes only when the deregistration really runs; otherwise the caller's value
// stands. The mode is searched for "onDemand", so a longer value that contains the word also
// matches.
void CVerifyCommandExecutor::deregisterIfOnDemand(const QString& mode, RetCode status, int& result)
{
    if (!mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive)
        || (status != kServiceRunning && status != kServiceStopped))
        return;
    printUserMessage(QStringLiteral("Stopping and deregistering the service used for autoverification"), true, true,
                     information, 0);
    result = m_deregisterExecutor->execute();
}

// Runs the gate, removes the on-demand service, then verifies, forces or gives up, and gathers the
// logs last. The logger posts its logs even when the gate refused.
int CVerifyCommandExecutor::execute()
{
    // Stays null unless detectReboot() fills it, so a verification right after the deploy hands a
    // null time to verifyDeployment().
    QDateTime bootTime;
    int result = kNotAllowed;
    if (isCommandAllowed()) {
        CNamespaceAccess& ns = CNamespaceAccess::current();
        const QString staging = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
        const QString state = ns.getString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
        const RetCode status = m_serviceManager->getServiceStatus();
        const QString mode = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Mode"));
        // The service status stands as the result until a later step replaces it.
        result = status;
        if (is(state, "Activated")) {
            deregisterIfOnDemand(mode, status, result);
        } else {
            // Must come before the write below: afterwards the field reads "verifying" and the old
            // value could no longer be taken from it.
            const QString oldVerify = verifyBeforeVerifying();
            record(CLogger::INFO, __LINE__,
                   ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("verifying")) == 0
                       ? QStringLiteral("successfully set verify field to verifying")
                       : QStringLiteral("Failed to set verify field to verifying"));
            deregisterIfOnDemand(mode, status, result);

            bool debranded = false;
            bool verification = false;
            // Without force, a verification after a deploy runs at once, and otherwise
            // detectReboot() decides. With force no verification runs in either case, and
            // forceActivated() sets the state instead. If no reboot was seen, neither happens, and
            // detectReboot() has already tried to put the Verify field back.
            if (m_afterDeploy) {
                record(CLogger::INFO, __LINE__, QStringLiteral("Verifying before moving the state to activated"));
                verification = !m_forceflag;
            } else if (!m_forceflag) {
                record(CLogger::INFO, __LINE__, QStringLiteral("In else case of m_forceflag"), 7);
                verification = detectReboot(bootTime, oldVerify, result);
            }
            if (verification)
                result = verifyDeployment(staging, bootTime, debranded);
            else if (m_forceflag)
                forceActivated(result);
            // Reached on each of these paths. The debranded flag is still false here unless
            // verifyDeployment() ran and set it.
            gatherLogsAndClear(staging, debranded);
        }
    }
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
    return result;
}

// There are three outcomes: a reboot returns true and leaves the field at "verifying" for the
// verification; a failed detection stores a message ID and syncs; no reboot is only logged. The
// last two then share the user message and the restoring of the Verify field.
bool CVerifyCommandExecutor::detectReboot(QDateTime& bootTime, const QString& oldVerify, int& result)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString stored = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("LastBootUptime"));
    // Text that does not fit the format, an empty one included, gives an invalid time, which ends
    // in the failed-detection branch.
    const QDateTime recorded = QDateTime::fromString(stored, QLatin1String(kBootFormat));
    record(CLogger::INFO, __LINE__, QStringLiteral("In verify; last boot uptime detected as %1\n").arg(stored));
    bootTime = currentBootTime();
    record(CLogger::INFO, __LINE__,
           QStringLiteral("In verify; current boot uptime detected as %1\n")
               .arg(bootTime.toString(QLatin1String(kBootFormat))));

    if (rebootDetected(recorded, bootTime)) {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"), 7);
        return true;
    }
    if (rebootDetectionFailed(recorded, bootTime)) {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"), 7);
        // The message ID is written before the sync, and the return code of the sync becomes the
        // result of the command.
        ns.setString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                     convertRetCodeToMessageID(kRebootDetectionFailed));
        result = ns.syncYXToolstoOS(m_hoxInterface, true, false);
    } else {
        record(CLogger::INFO, __LINE__, QStringLiteral("Server Reboot didn't happen so not verifying"), 7);
    }

    record(CLogger::INFO, __LINE__, QStringLiteral("Could not detect reboot\n"));
    printUserMessage(QStringLiteral("Requires reboot to activate some of the components. Use -activate command to reboot"),
                     true, true, information, 0);
    // Without this the field would stay at "verifying", and the next run would take it for a
    // verification in progress or one that was killed.
    const bool restored = ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Verify"), oldVerify) == 0;
    record(CLogger::INFO, __LINE__,
           (restored ? QStringLiteral("successfully reset the verify field to %1")
                     : QStringLiteral("Failed to reset the verify field to %1"))
               .arg(oldVerify));
    // If the write failed, the field still says "verifying" and the record is the only place that
    // holds the old value, so it stays for the next run.
    if (restored)
        replacedVerify().remove();
    return false;
}

// Each caller builds its own object; the file name is what ties them to the same record, so it has
// to stay the same between runs.
CWorkingFolderRecord CVerifyCommandExecutor::replacedVerify()
{
    return CWorkingFolderRecord(QStringLiteral("verify_replaced.dat"));
}

// Suppose the field holds A: the first run records A, returns it and is killed after writing
// "verifying". The next run finds "verifying", reads A from the record and returns it, so
// detectReboot() can still restore A.
QString CVerifyCommandExecutor::verifyBeforeVerifying()
{
    const QString current = CNamespaceAccess::current().getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Verify"));
    const CWorkingFolderRecord kept = replacedVerify();
    if (!is(current, "verifying")) {
        // Before "verifying" is written: a kill from here on cannot lose the value.
        kept.write(current);
        return current;
    }
    // Only a verification that did not end leaves "verifying" with the record.
    QString replaced;
    // With no readable record, or an empty one, the value returned is "verifying" itself.
    if (!kept.read(replaced) || replaced.isEmpty())
        return current;
    record(CLogger::INFO, __LINE__,
           QStringLiteral("The verify field held %1 before the verification that did not end").arg(replaced));
    return replaced;
}

// Sets the request to "Activated" without looking at boot times or staged files. The result
// becomes 33 when status and message are written too, and 73 when that second write fails.
void CVerifyCommandExecutor::forceActivated(int& result)
{
    // A state that could not be written leaves the result as it stands.
    if (CNamespaceAccess::current().setString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"),
                                              QStringLiteral("Activated"))
        != 0)
        return;
    // Done: the field stays "verifying", and nothing is left to restore.
    replacedVerify().remove();
    if (setStatusAndMessageID(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString()) == 0) {
        printUserMessage(QStringLiteral("Force Verification successful"), true, true, information, 0);
        result = kSuccess;
        return;
    }
    printUserMessage(QStringLiteral("Verification failed"), true, true, information, 0);
    result = kActivationFailed;
}

// The component name is cleared last because verifyDeployment() reads VOBCompName to exclude a
// component from its comparison; clearing it earlier would lose that exclusion.
void CVerifyCommandExecutor::gatherLogsAndClear(const QString& stagingDirectory, bool debranded)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    if (ns.getBool(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) {
        QString archive;
        CYXRYXAdapter::gatherLogs(QStringLiteral("Verify"), true, true, stagingDirectory, archive, false, debranded);
    }
    ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("VOBCompName"), QString());
}

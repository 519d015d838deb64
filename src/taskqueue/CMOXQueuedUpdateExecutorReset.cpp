// The server reset of the task queue, the detection of that reset after the
// restart, and the completion of the agent's own update.
#include "CMOXQueuedUpdateExecutor.h"
#include "QueuedUpdateHelpers.h"

#include "CGlobal.h"
#include "CHOXInterface.h"
#include "CInstall.h"
#include "CMOXUpdateTask.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

namespace {

using queued::record;
using queued::textOf;

// Carries out the queue's server reset and recognises afterwards that it took place. The reset
// first stores the current boot time in the namespace, and after the restart the stored value is
// compared with the new boot time. Permission, the requestor and, for appliance requestors, the
// installation state decide whether the reboot object runs. Completing the agent's own update
// builds the result body from the saved return code and log, then clears the self-update marks.
// The stored time has to be written and parsed with this one format.
const char kBootFormat[] = "yyyyMMddhhmmss";
const RetCode kRebootRequired = 84;
const RetCode kRebootNotHonoured = 110;


// These requestors manage the installation state themselves, so resetServer waits for their state
// before it reboots.
bool isApplianceRequestor(const QString& requestor)
{
    for (const char* name : {"ZAM Lumet", "YXLumet", "Mox Corbex Pack"})
        if (requestor.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isPendingReboot(const QString& state)
{
    return state.compare(QLatin1String("InstalledPendingReboot"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Stores the boot time, then either refuses the reset with an explanation or runs the reboot
// object. Nothing is returned; the outcome is seen in the message code, the namespace and the user
// messages.
void CMOXQueuedUpdateExecutor::resetServer()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    QDateTime boot;
    const bool read = readBootTime(boot) && boot.isValid();
    // Written before the permission check, so requiredRebootDetected can also recognise a reboot
    // that the user performs by hand after a refusal.
    ns.setString(m_interface, YXTOOLS_NS, QStringLiteral("LastBootUptime"),
                 read ? boot.toString(QString::fromLatin1(kBootFormat)) : QStringLiteral(""));
    // Without a boot time to compare, a completed reset could not be recognised after the restart,
    // so none is started.
    if (!read) {
        printUserMessage(
            QStringLiteral("Reset server request is not processed by VOB as server uptime is empty or cannot be read"),
            true, true, information, 0);
        return;
    }
    // The request is not lost without permission: code 84 reports that a reboot is still required,
    // and the messages name the ways to allow it.
    if (!m_rebootAllowed) {
        m_messageCode = kRebootRequired;
        ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                     convertRetCodeToMessageID(kRebootRequired));
        printUserMessage(QStringLiteral("Reset server request is not processed by VOB"), true, true, information, 0);
        printUserMessage(QStringLiteral("Set the vob service mode to autodeployreboot using command vob -set "
                                        "mode=autodeployreboot or issue vob -deployreboot ondemand command"),
                         true, true, information, 0);
        return;
    }
    const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    if (!isApplianceRequestor(requestor)) {
        printUserMessage(QStringLiteral("Processing reset server request"), true, true, information, 0);
        // The code is stored before the reboot is started, since the process may not live long
        // enough to do it afterwards.
        m_messageCode = kRebootRequired;
        ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                     convertRetCodeToMessageID(kRebootRequired));
        if (m_reboot)
            m_reboot->execute();
        return;
    }
    QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // The state gets one second chance: a single wait of 30 seconds, not a loop.
    if (!isPendingReboot(state)) {
        printUserMessage(QStringLiteral("Current state is %1, VOB will Wait for 30 seconds for the state to be moved to "
                                        "InstalledPendingReboot by Lumet.")
                             .arg(state),
                         true, true, error, 0);
        CGlobal::sleep(30000);
        // Both syncs must come before the second read, which would otherwise see the state as it
        // was before the wait.
        ns.syncFromHOX(m_interface, true, true, true, true);
        ns.syncOStoYXTools(m_interface, true);
        state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    }
    if (isPendingReboot(state)) {
        printUserMessage(
            QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server request")
                .arg(requestor, state),
            true, true, information, 0);
        if (m_reboot)
            m_reboot->execute();
        return;
    }
    printUserMessage(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server request")
                         .arg(requestor, state),
                     true, true, information, 0);
    printUserMessage(QStringLiteral("Manually reboot the server or set the vob service mode to autodeployreboot using "
                                    "command vob -set mode=autodeployreboot or issue vob -deployreboot ondemand "
                                    "command once the state is changed to InstalledPendingReboot by Lumet"),
                     true, true, information, 0);
    // Reports 110 together with the state that blocked the reset, and no reboot is started here.
    setStatusAndMessageID(state, kRebootNotHonoured, {}, false, {}, {}, QString());
}

// Compares the boot time stored by resetServer with the present one. A missing record, the text
// "none" or an unreadable time gives false, so in doubt the reset counts as not yet done.
bool CMOXQueuedUpdateExecutor::requiredRebootDetected()
{
    QDateTime actual;
    // The return value is not needed: a time that was not filled in stays invalid and is caught by
    // the validity check below.
    readBootTime(actual);
    const QString recordedText =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("LastBootUptime"));
    if (recordedText.isEmpty() || recordedText.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        record(CLogger::INFO, __LINE__, QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
        return false;
    }
    const QDateTime recorded = QDateTime::fromString(recordedText, QString::fromLatin1(kBootFormat));
    // An unreadable time on either side never counts as a reboot.
    if (!recorded.isValid() || !actual.isValid())
        return false;
    // The margin absorbs small differences between two readings of the same boot, such as the
    // fractions the stored format drops. With 10:00:00 stored, 10:00:05 is still the same boot and
    // 10:00:06 is a new one.
    if (recorded.addSecs(5) < actual) {
        record(CLogger::INFO, __LINE__, QStringLiteral("Requested reboot is already performed"));
        record(CLogger::INFO, __LINE__, QStringLiteral("Recorded last boot time : %1").arg(recordedText));
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Actual last boot time   : %1").arg(actual.toString(QString::fromLatin1(kBootFormat))));
        return true;
    }
    return false;
}

// Builds the result body for the agent's own update from the return code text and the installation
// log. Code 93 gives Exception with a failure message; other codes give Complete with a success
// message.
int CMOXQueuedUpdateExecutor::completeSelfUpdate(QSharedPointer<CHIntent> item)
{
    m_body->clearHIntent();
    bool ok = false;
    // Blanks around the number are allowed, so "93 " is read as 93. Text that is not a number
    // counts as 0 and so ends as Complete.
    int code = m_returnCodeText.trimmed().toInt(&ok, 10);
    if (!ok)
        code = 0;
    QString state;
    convertRetCodeState(code, state);
    const QString log = CInstall::getCompUpdateLog();
    // A failed installation is reported as one, not as a success.
    setBody(state, getCompLogFor2048Bits(log), code == 93 ? UpdateFailed : UpdateSuccessOnly);
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Clearing the mark makes isSelfUpdateSet answer false, so later entries are no longer taken
    // for part of the self-update.
    ns.setBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    ns.setInteger(m_interface, YXTOOLS_NS, QStringLiteral("YXRYXPID"), 0);
    bool fileOk = false;
    const QString file = item ? item->gs(QStringLiteral("Filename"), fileOk) : QString();
    // The log file receives the whole log, while the body above gets the form prepared by
    // getCompLogFor2048Bits. A failed write is only logged and does not change the result.
    if (CInstall::generateComponentLogFile(file, log) == 1)
        record(CLogger::WARN, __LINE__, QStringLiteral("Writing compont log failed for component %1").arg(file));
    // Reloads the permission from the settings, because resetServer decides by this member.
    m_rebootAllowed = ns.getBool(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootAllowed"));
    return 0;
}

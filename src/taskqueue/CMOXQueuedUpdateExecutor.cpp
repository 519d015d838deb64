// The queued-update executor: construction, its gate, the staging folder and the walk of the queue.
#include "CMOXQueuedUpdateExecutor.h"
#include "QueuedUpdateHelpers.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CInstall.h"
#include "CMOXUpdateTask.h"
#include "CNamespaceAccess.h"
#include "CSecurityUtility.h"
#include "VOBConstants.h"

#include <QDir>

namespace {

using queued::record;
using queued::textOf;

// Walks the update queue once, in list order, and treats each entry by its stored state. execute
// checks that deployment is allowed and settles the staging folder; handleEntry then runs an
// entry, resumes it, waits for it, counts its result or ends the walk; endOfWalk turns the outcome
// into a message code and, where due, a reset. m_body is the one patch shared by all steps:
// setBody fills it and patchBody sends it to the entry. The cumulative failure and reboot flags
// carry results from entry to entry.
const QString kMarker = QStringLiteral("!VOB!");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kWindowsStaging = QStringLiteral("Windows\\System32\\config\\systemprofile\\AppData\\Local\\vob");
const int kWindowPassed = 90;
const int kWindowOpen = 91;
const int kWindowNotReached = 92;
// Besides being a result, this value makes takeEntry record a failure and end the walk.
// CInstall::deployVMwareComponent gives the same number when a component cannot be installed at
// all.
const RetCode kEntryFailed = 93;
// The query result that lets handleEntry wait for an entry of unknown state instead of giving up.
const RetCode kNotFound = 71;


QString flagText(bool flag)
{
    return flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}


} // namespace

CMOXQueuedUpdateExecutor::CMOXQueuedUpdateExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                   CHOXAdapter& adapter, QSharedPointer<CCommandExecutor> clearStaging,
                                                   QSharedPointer<CCommandExecutor> reboot,
                                                   QSharedPointer<CSecurityUtility> verifier, bool rebootAllowed,
                                                   bool offline, QString returnCodeText)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_adapter(adapter),
      m_clearStaging(clearStaging),
      m_reboot(reboot),
      m_task(new CMOXUpdateTask(&adapter)),
      m_rebootAllowed(rebootAllowed),
      m_cumulativeReboot(false),
      m_cumulativeFailure(false),
      m_offline(offline),
      m_returnCodeText(returnCodeText),
      m_install(new CInstall()),
      m_body(new CHIntent()),
      m_verifier(verifier),
      m_messageCode(1)
{
}

// Frees the two helpers the constructor created with new and holds by plain pointer.
CMOXQueuedUpdateExecutor::~CMOXQueuedUpdateExecutor()
{
    delete m_task;
    delete m_install;
}

bool CMOXQueuedUpdateExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString mode = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // Any mode text other than exactly Offline counts as online here, an empty one included, so an
    // offline environment needs the setting to be present.
    if (m_offline && mode != QLatin1String("Offline")) {
        printUserMessage(QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. "
                                        "Command will not proceed"),
                         true, true, error, 0);
        return false;
    }
    if (!m_offline && mode == QLatin1String("Offline")) {
        printUserMessage(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                                        "Command will not proceed"),
                         true, true, error, 0);
        return false;
    }
    if (CGlobal::checkForRunningYXRYXInstance()) {
        printUserMessage(QStringLiteral("An instance of RYX is already running. Deployment not allowed"), true, true,
                         information, 0);
        return false;
    }
    const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // The administrator's request passes whatever the request state is. Other requestors need one
    // of the four states below, compared without regard to letter case.
    if (requestor.compare(kAdministrator, Qt::CaseInsensitive) == 0)
        return true;
    for (const char* allowed : {"Staged", "Installing", "InstalledPendingReboot", "Scheduled"})
        if (state.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
            return true;
    printUserMessage(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until "
                                    "staged or installing or scheduled state is reached")
                         .arg(requestor, state),
                     true, true, information, 0);
    return false;
}

// Gives 0 to go on, 1 when the folder is refused, or the clearing command's own non-zero code;
// execute returns a non-zero answer unchanged and leaves the queue untouched.
int CMOXQueuedUpdateExecutor::prepareStagingDirectory()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const int mode = ns.getUpdateMode(m_interface);
    m_stagingDirectory = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    // Only a pending or running queue settles the folder; otherwise the downloads check it.
    if (mode != 83 && mode != 85)
        return 0;
    if (m_stagingDirectory.contains(kWindowsStaging, Qt::CaseInsensitive)) {
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                   .arg(m_stagingDirectory));
        // The agent's working folder; getTempDir names it but fills nothing in.
        m_stagingDirectory = CGlobal::g_engineTmpDir.path();
        record(CLogger::INFO, __LINE__, QStringLiteral("Changing the Staging directory to %2.").arg(m_stagingDirectory));
    }
    // Remembered before the folder is made: one created just now has nothing to clear, while one
    // that was already there is cleared below.
    const bool existed = QDir(m_stagingDirectory).exists();
    if (!existed)
        CGlobal::prepareStagingFolder(m_stagingDirectory);
    // Comes after the creation, so a new folder is checked too, and before the clearing, so
    // nothing is deleted in a folder that is then refused.
    if (refuseStagingDirectory())
        return 1;
    if (existed && m_clearStaging) {
        const int cleared = m_clearStaging->execute();
        if (cleared != 0) {
            record(CLogger::INFO, __LINE__, QStringLiteral("Clearing Staging directory failed"));
            return cleared;
        }
    }
    return 0;
}

bool CMOXQueuedUpdateExecutor::refuseStagingDirectory()
{
    // Nothing is cleared, downloaded or written into a folder that others could redirect.
    const QString why = CGlobal::checkStagingFolder(m_stagingDirectory);
    // The check answers with a reason, and an empty reason means the folder is accepted.
    if (why.isEmpty())
        return false;
    printUserMessage(QStringLiteral("Staging directory %1 cannot be used: %2").arg(m_stagingDirectory, why), true, true,
                     error, 0);
    return true;
}

int CMOXQueuedUpdateExecutor::execute()
{
    if (!isCommandAllowed()) {
        // isCommandAllowed does not say why it refused, so the instance check is repeated to
        // choose the code: 49 with a running instance (1 if the additional message could not be
        // set), else 14. A mode mismatch while an instance runs therefore also ends in 49.
        if (CGlobal::checkForRunningYXRYXInstance())
            return setAdditionalMessageID({49}) == 0 ? 49 : 1;
        return 14;
    }
    const int prepared = prepareStagingDirectory();
    if (prepared != 0)
        return prepared;

    const HIntentList members =
        CNamespaceAccess::current().getHIntentList(m_interface, MOX_TASK_QUEUE, MEMBERS_TAG);
    // An empty queue returns before endOfWalk, so no synchronisation, message code or reset
    // follows.
    if (members.size() < 1)
        return 0;
    record(CLogger::INFO, __LINE__, QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));

    // These three live for one walk. walkResult keeps the last value an entry stored and becomes
    // the return value; takenEntry turns true after the first entry was carried through;
    // uefiReboot is for endOfWalk.
    RetCode walkResult = 0;
    bool takenEntry = false;
    bool uefiReboot = false;
    for (const QSharedPointer<CHIntent>& member : members) {
        const QString uri = textOf(member, "@odata.id");
        if (handleEntry(uri, takenEntry, uefiReboot, walkResult) == EndWalk)
            break;
    }
    // Runs after an early end of the walk as well, so failures and due reboots still get their
    // message code.
    endOfWalk(uefiReboot);
    return walkResult;
}

void CMOXQueuedUpdateExecutor::logCumulative()
{
    record(CLogger::INFO, __LINE__, QStringLiteral("Cumulative Reboot  : %1").arg(flagText(m_cumulativeReboot)));
    record(CLogger::INFO, __LINE__, QStringLiteral("Cumulative Failure : %1").arg(flagText(m_cumulativeFailure)));
}

CMOXQueuedUpdateExecutor::Next CMOXQueuedUpdateExecutor::handleEntry(const QString& uri, bool& takenEntry,
                                                                     bool& uefiReboot, RetCode& walkResult)
{
    // carryOnEntry can reach patchBody without filling m_body, for example when a reset has not
    // been seen yet. Clearing it here keeps the previous entry's state from being sent to this
    // one.
    m_body->clearHIntent();
    QSharedPointer<CHIntent> item;
    // A failed query does not return at once: the code is kept because the default branch below
    // decides by it whether to wait or to stop.
    const RetCode rc = m_task->getUpdateTaskQueueItem(uri, item);
    if (rc != 0)
        record(CLogger::ERROR, __LINE__, QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(rc));
    record(CLogger::INFO, __LINE__, QStringLiteral("Querying %1").arg(uri));
    record(CLogger::DEBUG, __LINE__, QStringLiteral("Content : %1").arg(shownRecord(item)));

    const bool agent = updatableByAgent(item);
    bool ok = false;
    // An entry without a readable number is given 0, the value the default branch reports as
    // unknown.
    int state = item->gi(QStringLiteral("state"), ok);
    if (!ok)
        state = 0;
    const QString file = textOf(item, "Filename");

    // Waiting for an entry that someone else finishes ends the walk only on a time-out.
    auto waitFor = [&]() {
        printUserMessage(QStringLiteral("Wait for the component %1 to be updated").arg(file), true, true, information,
                         0);
        walkResult = waitForTaskQueueCompletion(uri);
        // Result 1 alone stops the walk; another result stays in walkResult while the walk moves
        // on.
        if (walkResult == 1)
            return EndWalk;
        logCumulative();
        return NextEntry;
    };

    switch (state) {
    case CMOXUpdateTask::Pending: {
        const RetCode window = withinSchedule(item);
        // An entry of the agent's own is run in an open window and left alone before it. Any other
        // answer of withinSchedule is treated as expired, and both cases that do not run the entry
        // end the walk, so later entries do not overtake it.
        if (agent) {
            if (window == kWindowOpen) {
                const Next next = takeEntry(uri, item, takenEntry, walkResult);
                if (next == NextEntry)
                    logCumulative();
                return next;
            }
            // The queue is left unfinished on both roads below, so a reboot asked for by an
            // earlier complete entry is dropped and endOfWalk does not act on it.
            m_cumulativeReboot = false;
            if (window == kWindowNotReached) {
                record(CLogger::INFO, __LINE__,
                       QStringLiteral("Component state is %1 : updatable by agent but component schedule is not "
                                      "reached, skip polling")
                           .arg(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Pending)));
                return EndWalk;
            }
            setBody(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Expired), kMarker, QString());
            printUserMessage(QStringLiteral("Component schedule expired for component %1, skip polling").arg(file), true,
                             true, error, 7);
            record(CLogger::ERROR, __LINE__,
                   QStringLiteral("Component state to be set to %1")
                       .arg(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Expired)));
            const RetCode patched = patchBody(uri);
            if (patched != 0)
                record(CLogger::ERROR, __LINE__,
                       QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
            return EndWalk;
        }
        // An entry that someone else updates is skipped with its state untouched when its window
        // has passed; marking an entry as expired is kept for the agent's own.
        if (window == kWindowPassed) {
            logCumulative();
            return NextEntry;
        }
        if (window == kWindowNotReached) {
            m_cumulativeReboot = false;
            return EndWalk;
        }
        if (getCommandEnumFromString(textOf(item, "command")) == ResetServer) {
            QDateTime boot;
            // The time is read before the reboot happens, so that a later boot time can be told
            // from it. If it cannot be read, an empty text replaces any older value, which would
            // otherwise be mistaken for the current boot.
            const bool read = readBootTime(boot) && boot.isValid();
            CNamespaceAccess::current().setString(m_interface, YXTOOLS_NS, QStringLiteral("LastBootUptime"),
                                                  read ? boot.toString(QStringLiteral("yyyyMMddhhmmss")) : QString());
            m_cumulativeReboot = false;
            printUserMessage(QStringLiteral("There is a Reboot action to be performed but not owned by VOB"), true, true,
                             information, 0);
            printUserMessage(QStringLiteral("VOB is not performing the reboot, user needs to wait till the system is "
                                            "rebooted"),
                             true, true, information, 0);
            return EndWalk;
        }
        // Such an entry needs a reboot to make progress, so waiting for it here would be
        // pointless. The walk ends and uefiReboot sends endOfWalk down its first branch.
        if (updatableByUefiOnly(item)) {
            printUserMessage(QStringLiteral("Updating the component %1 requires reboot").arg(file), true, true,
                             information, 0);
            m_cumulativeReboot = true;
            uefiReboot = true;
            return EndWalk;
        }
        return waitFor();
    }
    case CMOXUpdateTask::InProgress:
        if (!agent)
            return waitFor();
        // EndWalk comes back only from a wait that was stopped before its time was up.
        if (carryOnEntry(uri, item, walkResult) == EndWalk)
            return EndWalk;
        logCumulative();
        return NextEntry;
    case CMOXUpdateTask::Complete:
        // A failed component does not end the walk here, unlike the states below. The failure flag
        // stays set, and takeEntry then cancels a reset entry of the agent's own that follows.
        foldCompleteEntry(item);
        return NextEntry;
    case CMOXUpdateTask::Expired:
    case CMOXUpdateTask::Exception:
        m_cumulativeFailure = true;
        m_cumulativeReboot = false;
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Component state is %1 : further processing of the Mox queue is skipped")
                   .arg(CMOXUpdateTask::getStringFromTaskState(static_cast<CMOXUpdateTask::eTaskState>(state))));
        return EndWalk;
    default:
        m_cumulativeFailure = true;
        m_cumulativeReboot = false;
        // An entry that has an address but was answered with not found is waited for; any other
        // unknown state ends the walk.
        if (rc == kNotFound && !uri.isEmpty())
            return waitFor();
        record(CLogger::INFO, __LINE__,
               QStringLiteral("Component state %1 is unknown : further processing of the Mox queue is skipped")
                   .arg(CMOXUpdateTask::getStringFromTaskState(static_cast<CMOXUpdateTask::eTaskState>(0))));
        return EndWalk;
    }
}

// Sends two patches: in progress before the command runs, and the outcome afterwards. In between,
// the command's branch has to leave in m_body what the second patch should say. NextEntry means
// that both patches went through and the command did not give 93.
CMOXQueuedUpdateExecutor::Next CMOXQueuedUpdateExecutor::takeEntry(const QString& uri, QSharedPointer<CHIntent> item,
                                                                   bool& takenEntry, RetCode& walkResult)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Written for the first entry only, since takenEntry is set at the end of a successful pass
    // and a failed pass ends the walk. The message is 104 in service mode, else 103.
    if (!takenEntry) {
        ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                     convertRetCodeToMessageID(serviceMode ? 104 : 103));
        const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
        if (requestor.compare(kAdministrator, Qt::CaseInsensitive) == 0)
            ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), convertRetCodeToMessageID(85));
    }
    const QString inProgress = CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::InProgress);
    record(CLogger::INFO, __LINE__, QStringLiteral("Component state set to %2").arg(inProgress));
    setBody(inProgress, kMarker, QString());
    record(CLogger::INFO, __LINE__, QStringLiteral("Querying %1").arg(uri));
    record(CLogger::INFO, __LINE__, QStringLiteral("Content : %1").arg(shownRecord(m_body)));
    RetCode patched = patchBody(uri);
    // The command must not run unless the in-progress state was stored: a later walk would still
    // find the entry pending and could run it a second time.
    if (patched != 0) {
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
        return EndWalk;
    }

    const QString commandText = textOf(item, "command");
    const command which = getCommandEnumFromString(commandText);
    record(CLogger::INFO, __LINE__, QStringLiteral("Executing command %1").arg(commandText));
    switch (which) {
    case ApplyUpdate: {
        bool selfUpdate = false;
        walkResult = applyUpdateQueueItem(item, selfUpdate);
        break;
    }
    case ResetServer:
        // Earlier failures cancel the reset. The 93 set here does not skip the second patch, so
        // the entry is stored as Canceled before the walk ends.
        if (m_cumulativeFailure) {
            printUserMessage(QStringLiteral("Skipping Reset server request as there are component failures"), true,
                             true, error, 7);
            setBody(QStringLiteral("Canceled"), kMarker, UpdateCancelled);
            walkResult = kEntryFailed;
        } else {
            // The entry stays in progress until a later walk sees the reboot.
            resetServer();
        }
        break;
    case Wait:
        // Returning here leaves out the second patch, so the entry keeps its in-progress state and
        // marker, by which carryOnEntry knows the wait as the agent's own.
        if (!serveWait(uri, item, walkResult))
            return EndWalk;
        break;
    default:
        setBody(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Exception), kMarker, UpdateNotApplicable);
        printUserMessage(QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText), true,
                         true, error, 7);
        walkResult = kEntryFailed;
        break;
    }

    patched = patchBody(uri);
    if (patched != 0) {
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
        record(CLogger::INFO, __LINE__, QStringLiteral("Task URI : %1").arg(uri));
        record(CLogger::INFO, __LINE__, QStringLiteral("Pay Load : %1").arg(shownRecord(m_body)));
        return EndWalk;
    }
    // Tested after the patch, so the entry already shows its final state when the walk stops.
    if (walkResult == kEntryFailed) {
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Component state is Exception, further processing of the Mox queue is skipped"));
        m_cumulativeFailure = true;
        return EndWalk;
    }
    takenEntry = true;
    return NextEntry;
}

// On true, m_body holds the completed state and the caller still has to send it. On false, m_body
// and walkResult are as before, and the caller must end the walk without a patch.
bool CMOXQueuedUpdateExecutor::serveWait(const QString& uri, QSharedPointer<CHIntent> item, RetCode& walkResult)
{
    const QString seconds = textOf(item, "waittimeseconds");
    printUserMessage(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(seconds), true,
                     true, information, 7);
    if (!stoppableSleep(waitLengthMs(seconds))) {
        // Not served in full: the entry keeps its state for the next walk.
        record(CLogger::INFO, __LINE__,
               QStringLiteral("The wait of %1 seconds was stopped; task queue entry %2 stays %3")
                   .arg(seconds, uri, CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::InProgress)));
        // A stopped walk must not lead to a reset on behalf of entries that completed before this
        // one.
        m_cumulativeReboot = false;
        return false;
    }
    setBody(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Complete), kMarker, UpdateSuccessOnly);
    walkResult = 0;
    return true;
}

// Resumes an entry of the agent's own that an earlier walk left in progress, by the kind of its
// command: a reset is judged by the boot time, a wait is served again or waited for, an update is
// completed or recovered. The branches share one patch at the end, and if it fails that is logged
// and the walk goes on.
CMOXQueuedUpdateExecutor::Next CMOXQueuedUpdateExecutor::carryOnEntry(const QString& uri,
                                                                      QSharedPointer<CHIntent> item,
                                                                      RetCode& walkResult)
{
    const QString commandText = textOf(item, "command");
    record(CLogger::INFO, __LINE__, QStringLiteral("Command is %1").arg(commandText));
    const QString inProgress = CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::InProgress);
    switch (getCommandEnumFromString(commandText)) {
    case ResetServer: {
        // A recorded time that is missing or unreadable means no reboot yet.
        QDateTime recorded;
        // A thrown error and a text that does not fit the format both end as an invalid time,
        // which fails the test below.
        try {
            recorded = QDateTime::fromString(
                CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("LastBootUptime")),
                QStringLiteral("yyyyMMddhhmmss"));
        } catch (const std::runtime_error&) {
            recorded = QDateTime();
        }
        QDateTime boot;
        // The boot must be more than five seconds later than the recorded one, so two slightly
        // different readings of the same boot do not pass for a reboot. With 08:30:00 recorded,
        // 08:30:03 is still the old boot and 08:42:00 is a new one. The validity tests come first
        // because an invalid time cannot be compared meaningfully.
        if (recorded.isValid() && readBootTime(boot) && boot.isValid() && recorded.addSecs(5) < boot)
            setBody(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Complete), kMarker, UpdateSuccessOnly);
        break;
    }
    case Wait:
        if (carriesMarker(item)) {
            // The agent's own wait, cut short by a stop: nobody else ends it,
            // so it is served again from its start.
            record(CLogger::INFO, __LINE__,
                   QStringLiteral("Task queue entry %1 is a wait of VOB's that was stopped; it is served again").arg(uri));
            if (!serveWait(uri, item, walkResult))
                return EndWalk;
            break;
        }
        // Without the marker the wait was started by someone else, so it is watched instead of
        // being served a second time.
        printUserMessage(QStringLiteral("Wait for the Wait task to be completed"), true, true, information, 0);
        walkResult = waitForTaskQueueCompletion(uri);
        break;
    case ApplyUpdate:
        // An update that replaces the agent itself is finished by its own method; any other update
        // found in progress was interrupted and goes through recovery.
        if (isSelfUpdateSet(item)) {
            record(CLogger::INFO, __LINE__,
                   QStringLiteral("Component state is %1 : updatable by agent, self update mode").arg(inProgress));
            walkResult = completeSelfUpdate(item);
        } else {
            record(CLogger::INFO, __LINE__,
                   QStringLiteral("Component state is %1 : updatable by agent, needs recovery").arg(inProgress));
            walkResult = recoverComponentState(item);
        }
        break;
    default:
        setBody(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Exception), kMarker, UpdateNotApplicable);
        record(CLogger::INFO, __LINE__, QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText),
               7);
        walkResult = kEntryFailed;
        break;
    }
    const RetCode patched = patchBody(uri);
    if (patched != 0)
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
    return NextEntry;
}

void CMOXQueuedUpdateExecutor::foldCompleteEntry(QSharedPointer<CHIntent> item)
{
    // Failure sticks: once set, later entries are not asked, and a successful one cannot clear it.
    if (!m_cumulativeFailure)
        m_cumulativeFailure = isComponentUpdateFailed(item);
    if (m_cumulativeFailure) {
        m_cumulativeReboot = false;
        return;
    }
    // This entry's answer replaces the flag's earlier value.
    m_cumulativeReboot = isComponentUpdateRequiresReboot(item);
    // A reboot that requiredRebootDetected reports as done is not asked for again; without this,
    // each new walk over the same complete entry would request another one.
    if (m_cumulativeReboot && requiredRebootDetected())
        m_cumulativeReboot = false;
}

// The cases are tried in order of weight: a UEFI update, a failure, a due reboot, then the
// administrator's standing wish to reboot. Code 84 goes with a reset and 86 with none.
void CMOXQueuedUpdateExecutor::endOfWalk(bool uefiReboot)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    ns.syncFromHOX(m_interface, true, true, true, true);
    ns.syncOStoYXTools(m_interface, true);

    if (uefiReboot) {
        // The permission governs just the message here; resetServer is called in either case.
        if (m_rebootAllowed)
            printUserMessage(QStringLiteral("There is a Component exists in the Mox Repository which will be deployed "
                                            "by UEFI after a reboot."),
                             true, true, information, 0);
        // The UEFI entry needs its reboot even when an earlier component failed, so the failure is
        // dropped before the reset.
        m_cumulativeFailure = false;
        m_cumulativeReboot = true;
        m_messageCode = 84;
        resetServer();
    } else if (m_cumulativeFailure) {
        m_messageCode = 86;
        m_cumulativeReboot = false;
    } else if (m_cumulativeReboot) {
        m_messageCode = 84;
        resetServer();
    } else {
        const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
        const QSharedPointer<CHIntent> options =
            ns.getHIntent(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
        // Stays false when there are no reboot options, so missing options never lead to a reset.
        // The action must be exactly Always, while the requestor is compared without regard to
        // letter case.
        bool ok = false;
        const QString action = options ? options->gs(QStringLiteral("Action"), ok) : QString();
        if (requestor.compare(kAdministrator, Qt::CaseInsensitive) == 0 && ok && action == QLatin1String("Always")) {
            m_messageCode = 84;
            m_cumulativeReboot = true;
            resetServer();
        } else {
            m_messageCode = 86;
        }
    }
    ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                 convertRetCodeToMessageID(m_messageCode));
}

// Replaces the whole patch, so nothing of an earlier state survives. A null text leaves its member
// out, which is how callers passing QString() send no Result; an empty text that is not null would
// be sent. With Canceled, the marker and UpdateCancelled, the patch holds State, ResultLog and a
// Result containing MessageId.
void CMOXQueuedUpdateExecutor::setBody(const QString& state, const QString& resultLog, const QString& messageId)
{
    m_body->clearHIntent();
    m_body->amm(QStringLiteral("State"), state);
    if (!resultLog.isNull())
        m_body->amm(QStringLiteral("ResultLog"), resultLog);
    if (!messageId.isNull()) {
        QSharedPointer<CHIntent> result(new CHIntent());
        result->amm(QStringLiteral("MessageId"), messageId);
        m_body->amm(QStringLiteral("Result"), result);
    }
}

// Sends m_body as the last step left it, so setBody has to come first where a new state is meant.
// Callers take 0 as success.
RetCode CMOXQueuedUpdateExecutor::patchBody(const QString& uri)
{
    return m_task->updateUpdateTaskQUeueItem(uri, m_body);
}

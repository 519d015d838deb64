// The SET loop, its state gate, the Mode transition rule and the write-back.
#include "CSetCommandExecutor.h"

#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "VOBConstants.h"

#include <QFileInfo>
#include <QStringList>

namespace {
// Runs a list of setting records through one pass: each record goes through isCommandAllowed(),
// then isArgumentsValueValid(), and then a setter that edits an in-memory document and adds to a
// text for the user. The gates read the stored state, while the setters work on the copies, so the
// gates do not see edits still waiting in the copies. After the loop the settings document is
// written first and the agent document second. Steps that rely on stored values follow: removing
// the old staging folder, running a child executor, marking a new baseline. Flags collected in the
// loop decide which of these happen.
const char kSource[] = "src/setcommandexecutor";

// The values are matched against each record's parameter_index, so their order is part of the
// record format. Only the first is given and the rest count up from it: kMode is 2, kBaselineUri
// is 10, kDirectDeploy is 27. Inserting a name in the middle would renumber those after it.
enum SetId {
    kPolling = 1, kMode, kStaging, kForce, kIgnoreWarnings, kOptionalComponents, kAction, kRebootMessage,
    kRebootDelay, kBaselineUri, kSaveLogs, kStageRetryCount, kTpmByPass, kOperationRequestor, kIsSelfUpdate,
    kSelfUpdateStatus, kVobCompName, kYxryxPid, kRequestStatus, kBaselineVersion, kInstallStageOccurredMode,
    kVerify, kRebootAllowed, kEnableQueuedUpdates, kMoxUsername, kMoxPassword, kDirectDeploy
};

// Both codes mark a record that was skipped while the loop went on: this one for a refusal by
// state, the next for a value that failed its check.
const RetCode kRefusedByGate = 14;
const RetCode kInvalidValue = 15;

bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool oneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// A decimal number; 0 for any other text.
int decimal(const QString& value)
{
    // Trailing text or a number too large for int also gives 0, so "12abc" yields 0 and "12"
    // yields 12. A caller cannot tell a bad value from a real 0.
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    return ok ? number : 0;
}
} // namespace

// The three children may be null, and execute() tests each before running it. The interface is
// kept by reference and must outlive this object.
CSetCommandExecutor::CSetCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                         QList<QSharedPointer<CHIntent>> parameters,
                                         QSharedPointer<CCommandExecutor> registerChild,
                                         QSharedPointer<CCommandExecutor> deregisterChild,
                                         QSharedPointer<CCommandExecutor> backupChild, bool imported)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_parameters(std::move(parameters)),
      m_registerChild(std::move(registerChild)),
      m_deregisterChild(std::move(deregisterChild)),
      m_backupChild(std::move(backupChild)),
      m_imported(imported)
{
}

CSetCommandExecutor::~CSetCommandExecutor() = default;

// Replaces the whole list, including what the constructor was given, and adds nothing to it.
void CSetCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent>> parameters)
{
    m_parameters = std::move(parameters);
}

// Asks the store on each call and not the working copy, so a RequestStatus record earlier in the
// same list does not change what later gates see.
QString CSetCommandExecutor::requestStatus()
{
    return CNamespaceAccess::current().getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
}

bool CSetCommandExecutor::isArgumentsValueValid(int parameterId, QString value)
{
    // A value that would break a configuration file's lines, or the mask that
    // an exported URI carries, never becomes a setting.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.startsWith(QStringLiteral("[<"))
        || value.contains(REPLACINGSTRING))
        return false;
    // Only the baseline has a required form, and "None" in any letter case stands for no baseline.
    // For other parameters the checks above are the whole test, so an empty value passes here.
    if (parameterId != kBaselineUri || same(value, QStringLiteral("None")))
        return true;
    // Both ends of the text must match, in any letter case. An address with a query after ".iso"
    // fails, as does one with an ftp scheme.
    return (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
            || value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
           && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}

// Decides by the stored mode, the wanted mode and the request status. The easy cases return first,
// then a table of known transitions applies, and last comes an exception for self-update. A
// refusal prints a warning that names all three values.
bool CSetCommandExecutor::isModeChangeAllowed(QString newMode)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString current = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (same(current, newMode))
        return true;
    const QString rs = requestStatus();
    // Leaving on-demand, or any change while idle, needs no look at the table.
    if (same(current, QStringLiteral("ondemand")) || same(rs, QStringLiteral("idle")))
        return true;

    // States in which an automatic deployment mode may be left. InstalledPendingReboot is missing
    // on purpose of the table below: AutoDeploy accepts it as an extra, AutoDeployReboot does not.
    const QStringList settled {QStringLiteral("Pending"), QStringLiteral("StageFailed"), QStringLiteral("InstallFailed"),
                               QStringLiteral("Activated"), QStringLiteral("ActivateFailed"), QStringLiteral("Scheduled"),
                               QStringLiteral("ScheduleFailed")};
    bool allowed = false;
    // Tells a transition the table refuses from one it does not list. Only the second kind can use
    // the self-update exception further down.
    bool known = true;
    // Example: from AutoStage to ondemand passes in Staged but not in Staging. From AutoDeploy to
    // AutoStage, InstalledPendingReboot passes, while the same status refuses the change from
    // AutoDeployReboot to AutoStage.
    if (same(current, QStringLiteral("autostage")) && same(newMode, QStringLiteral("ondemand")))
        allowed = !same(rs, QStringLiteral("Staging"));
    else if (same(current, QStringLiteral("autostage")) && oneOf(newMode, {QStringLiteral("AutoDeploy"), QStringLiteral("AutoDeployReboot")}))
        allowed = true;
    else if (same(current, QStringLiteral("autodeploy"))
             && oneOf(newMode, {QStringLiteral("ondemand"), QStringLiteral("AutoStage"), QStringLiteral("AutoDeployReboot")}))
        allowed = oneOf(rs, settled) || same(rs, QStringLiteral("InstalledPendingReboot"));
    else if (same(current, QStringLiteral("autodeployreboot"))
             && oneOf(newMode, {QStringLiteral("ondemand"), QStringLiteral("AutoStage"), QStringLiteral("AutoDeploy")}))
        allowed = oneOf(rs, settled);
    else
        known = false;
    if (allowed)
        return true;
    // Outside the table only an agent self-update that is installing may change the mode.
    if (!known && selfUpdate && same(rs, QStringLiteral("Installing")))
        return true;
    printUserMessage(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, rs), true,
                     true, warning, 0);
    return false;
}

// Answers for one parameter from the stored status and requestor, and from whether this run has
// shown itself to be a self-update. Some refusals print their reason and others only return false;
// either way execute() records the refusal code and goes on.
bool CSetCommandExecutor::isCommandAllowed(int parameterId, QString value)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString rs = requestStatus();
    const QString requestor = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    // Prints the reason and returns false, so that a case can refuse in a single return
    // expression.
    auto refuse = [&](const QString& message) {
        printUserMessage(message, true, true, error, 0);
        return false;
    };
    const bool staging = same(rs, QStringLiteral("Staging"));

    switch (parameterId) {
    case kPolling:
    case kIgnoreWarnings:
    case kAction:
    case kRebootMessage:
    case kRebootDelay:
    case kSaveLogs:
    case kTpmByPass:
    case kRebootAllowed:
    case kMoxUsername:
    case kMoxPassword:
    case kDirectDeploy:
        return true;
    case kMode:
        return isModeChangeAllowed(value);
    case kStaging:
        // The suffix test catches states still in progress: "Staging" and "Installing" end in
        // "ing" and refuse the change. "Pending" ends the same way and so is let through by name,
        // while "Staged" passes for lack of the suffix.
        if (same(rs, QStringLiteral("Pending")) || !rs.endsWith(QStringLiteral("ing"), Qt::CaseInsensitive))
            return true;
        return refuse(QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging directory "
                                     "cannot be changed in this state.")
                          .arg(rs));
    case kForce:
        return !staging
               || refuse(QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state").arg(rs));
    case kOptionalComponents:
        return !staging
               || refuse(QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state")
                             .arg(rs));
    case kBaselineUri:
        // Withdrawing the baseline with "None" is possible even with tasks queued, but the staging
        // test below still applies to it.
        if (ns.isMoxTaskQueueNonEmpty(m_interface) && !same(value, QStringLiteral("None")))
            return refuse(QStringLiteral("Set baselineuri can be set only when Mox task queue is empty"));
        if (staging)
            return refuse(
                QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state").arg(rs));
        // A self-update skips only the test of the requestor; the queue and staging tests above
        // have already been applied to it.
        if (m_selfUpdateSeen)
            return true;
        if (same(requestor, QStringLiteral("OS Administrator")) || same(requestor, QStringLiteral("Mox Corbex Pack")))
            return true;
        return refuse(QStringLiteral("Failed to set Baseline URI: Server is under Lumet control, Baseline URI cannot be "
                                     "changed. Contact your Lumet administrator to change baseline"));
    case kStageRetryCount:
        return !staging;
    // These are accepted only after an IsSelfUpdate record with the value true, so that record
    // must come before them in the list. An IsSelfUpdate record of "false" with no earlier "true"
    // is refused here as well.
    case kOperationRequestor:
    case kIsSelfUpdate:
    case kSelfUpdateStatus:
    case kVobCompName:
    case kYxryxPid:
    case kRequestStatus:
    case kBaselineVersion:
    case kVerify:
        return m_selfUpdateSeen;
    case kInstallStageOccurredMode:
        if (!staging && !same(rs, QStringLiteral("Installing")))
            return true;
        CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
        return false;
    // Only the administrator as stored requestor may set this flag. The two Lumet requestors get a
    // text that names them; any other, an empty one included, gets the text with the status.
    case kEnableQueuedUpdates:
        if (same(requestor, QStringLiteral("OS Administrator")))
            return true;
        if (same(requestor, QStringLiteral("YXLumet")) || same(requestor, QStringLiteral("Zam Lumet")))
            return refuse(QStringLiteral("Setting enable Mox queued update flag is not allowed when system is under %1 "
                                         "control. Contact your Lumet administrator to change the flag")
                              .arg(requestor));
        return refuse(QStringLiteral("Setting enable Mox queued update flag is not allowed in state %1").arg(rs));
    // An index outside the enum is refused, so it never reaches the setter switch.
    default:
        return false;
    }
}

// Returns 0 or the code of the last event that set the result. The order of the steps matters:
// edits in memory, then the settings write, then the agent write, and only then the work that
// depends on what was stored.
int CSetCommandExecutor::execute()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // The setters change these two copies, and nothing they edit there is stored until the writes
    // after the loop. A run that changes neither copy skips both writes.
    CYXToolsNS agent = ns.getYXToolsNS(m_interface);
    CYXToolsSettingsNS settings = ns.getYXToolsSettingsNS(m_interface);
    QString settingsText;
    QString agentText;
    QString previousStaging;
    bool settingsChanged = false;
    bool agentChanged = false;
    bool stagingMoved = false;
    bool registerWanted = false;
    bool deregisterWanted = false;
    bool baselineChanged = false;

    // Each event sets the result: a refusal in the loop is replaced by the
    // result of any namespace write made after it.
    RetCode result = 0;

    // A move's hold on the deployment lock ends with the run, however it ends.
    struct MoveLockRelease {
        // A reference to the member, so a lock taken later by setStagingDirectory() is released
        // too, also when an exception leaves execute(). The release comes after the old folder's
        // removal and after the children have run.
        std::unique_ptr<CDeploymentRunLock>& lock;
        ~MoveLockRelease() { lock.reset(); }
    } const moveLockRelease {m_moveLock};

    for (const QSharedPointer<CHIntent>& record : m_parameters) {
        if (!record)
            continue;
        bool ok = false;
        // A null record or one without an index is passed over and leaves the result as it was.
        const int id = record->gi(QStringLiteral("parameter_index"), ok);
        if (!ok)
            continue;
        const QString value = record->gs(QStringLiteral("parameter_value"), ok);
        // Seen before the gate, so that this very parameter passes it.
        if (id == kIsSelfUpdate && ok && same(value, QStringLiteral("true")))
            m_selfUpdateSeen = true;
        if (!ok)
            continue;
        // The state gate comes before the value check, so a bad value in a forbidden state gives
        // 14 and not 15.
        if (!isCommandAllowed(id, value)) {
            result = kRefusedByGate;
            continue;
        }
        if (!isArgumentsValueValid(id, value)) {
            printUserMessage(QStringLiteral("Argument value provided is invalid %1").arg(id), true, true, error, 0);
            result = kInvalidValue;
            continue;
        }

        bool changedSettings = false;
        bool changedAgent = false;
        switch (id) {
        case kPolling:
            changedAgent = setPollingInterval(decimal(value), agent, agentText);
            break;
        case kMode:
            changedAgent = setMode(value, agent, agentText, registerWanted, deregisterWanted);
            break;
        case kStaging:
            // Without the member there is no previous folder to compare with or copy from, so the
            // record is skipped and the result stays as it was.
            if (!agent.hasMember(QStringLiteral("StagingDirectory")))
                continue;
            // Taken before the setter overwrites the member, because the removal after the write
            // needs the old path.
            previousStaging = agent.gs(QStringLiteral("StagingDirectory"), ok);
            // Cleared for each staging record, so that the test after the call reflects this call
            // alone. The setter returns false for several reasons, and only a busy lock turns into
            // the refusal code.
            m_stagingBusy = false;
            changedAgent = setStagingDirectory(previousStaging, value, agent, agentText, stagingMoved);
            // Refused for another run, as the state gate refuses it for a state.
            if (m_stagingBusy)
                result = kRefusedByGate;
            break;
        case kForce:
            changedSettings = setInstallationOptions(value, settings, settingsText);
            break;
        case kIgnoreWarnings:
            changedSettings = setIgnoreWarnings(value, settings, settingsText);
            break;
        case kOptionalComponents:
            changedSettings = setOptionalComponents(value, settings, settingsText);
            break;
        case kAction:
            // The reboot action, message and delay share one setter. Each record fills its own
            // argument and passes a null string or -1 for the other two.
            changedSettings = setRebootOptions(value, QString(), -1, settings, settingsText);
            break;
        case kRebootMessage:
            changedSettings = setRebootOptions(QString(), value, -1, settings, settingsText);
            break;
        case kRebootDelay:
            changedSettings = setRebootOptions(QString(), QString(), decimal(value), settings, settingsText);
            break;
        case kBaselineUri:
            changedSettings = setUriBaseline(value, settings, settingsText, baselineChanged, false);
            break;
        case kSaveLogs:
            changedSettings = setSaveLogs(value, settings, settingsText);
            break;
        case kStageRetryCount:
            changedSettings = setStageRetryCount(decimal(value), settings, agentText);
            break;
        case kTpmByPass:
            changedSettings = setTpmByPassFlag(value, settings, settingsText);
            break;
        case kOperationRequestor:
            changedAgent = setOperationRequestor(value, agent);
            break;
        case kIsSelfUpdate:
            changedAgent = setIsSelfUpdate(value, agent);
            break;
        case kSelfUpdateStatus:
            changedAgent = setSelfUpdateStatus(value, agent);
            break;
        case kVobCompName:
            changedAgent = setVOBCompName(value, agent);
            break;
        case kYxryxPid:
            changedAgent = setYXRYXPID(value, agent);
            break;
        case kRequestStatus:
            changedSettings = setRequestStatus(value, settings);
            break;
        case kBaselineVersion:
            changedSettings = setBaselineVersion(value, settings);
            break;
        case kInstallStageOccurredMode:
            changedSettings = setInstallStageOccuredMode(value, settings);
            break;
        case kVerify:
            changedAgent = setAutoVerify(value, agent);
            break;
        case kRebootAllowed:
            changedSettings = setRebootAllowed(value, settings, settingsText);
            break;
        case kEnableQueuedUpdates:
            changedSettings = setEnableMoxQueuedUpdates(value, settings, settingsText);
            // Queued updates and a baseline request exclude each other: once
            // this SET changes the settings, the baseline goes back to "None".
            if ((settingsChanged || changedSettings) && !m_imported && same(value, QStringLiteral("true"))) {
                settingsText += QLatin1Char('\n');
                // Drops a baseline change noted by an earlier record. The Pending status and the
                // new requestor below then follow only if this call or a later record sets the
                // flag again.
                baselineChanged = false;
                setUriBaseline(QStringLiteral("None"), settings, settingsText, baselineChanged, true);
            }
            break;
        case kDirectDeploy:
            changedSettings = setDirectDeploy(value, settings);
            break;
        default:
            // The credentials were taken out and stored before the run.
            break;
        }
        // A later record that changes nothing must not cancel an earlier change, so the flags only
        // gather.
        settingsChanged = settingsChanged || changedSettings;
        agentChanged = agentChanged || changedAgent;
    }

    printUserMessage(settingsText, false, true, information, 0);
    printUserMessage(agentText, false, true, information, 0);

    bool settingsFailed = false;
    if (settingsChanged) {
        // Replaces any code from the loop: one refused record leaves 14, and a successful write
        // here then makes it 0. If nothing was changed, the 14 stays.
        result = ns.setYXToolsSettingsNS(m_interface, settings);
        if (result != 0) {
            printUserMessage(QStringLiteral("Failed to write into VOB settings namespace"), true, true, error, 0);
            settingsFailed = true;
        } else {
            if (baselineChanged) {
                // Written after the whole document, whose copy was read at the start and could
                // otherwise put the earlier status back.
                if (ns.setString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"),
                                 QStringLiteral("Pending")) == 0)
                    CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Install state set to pending"), 7);
                else
                    CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Failed to set deploy state to pending"));
            }
        }
    }

    // A failed settings write also holds back the agent document, so its error code is kept and
    // neither the folder removal nor a register child runs.
    if (agentChanged && !settingsFailed) {
        result = ns.setYXToolsNS(m_interface, agent);
        if (result != 0) {
            printUserMessage(QStringLiteral("Failed to write into VOB namespace"), true, true, error, 0);
        } else {
            // The old folder goes only once the new path is stored. If the write fails, the stored
            // path still names a folder that was not removed.
            if (stagingMoved && !previousStaging.isEmpty() && QFileInfo::exists(previousStaging))
                removePreviousStaging(previousStaging);
            // The child's code becomes the result, so a registration that fails also prevents the
            // backup below. If both were wanted, registering would win.
            if (registerWanted && m_registerChild)
                result = m_registerChild->execute();
            else if (deregisterWanted && m_deregisterChild)
                result = m_deregisterChild->execute();
        }
    }

    // A new baseline asked by the administrator makes the request theirs,
    // whatever the writes above gave.
    if (baselineChanged) {
        // Comes after the agent write for the same reason as the status: the agent copy may hold
        // the earlier requestor. A failure here is logged and leaves the result alone.
        if (ns.setString(m_interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"))
            == 0) {
            CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Set operation requestor to OS Administrator"));
            ns.setBool(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"), false);
        } else {
            CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                         QStringLiteral("Unable to set operation requestor to OS Administrator"));
        }
    }

    // A backup is made only of a run that ended with 0, which includes one that changed nothing.
    // The backup's own result is not passed on.
    if (result == 0 && m_backupChild)
        m_backupChild->execute();
    return result;
}

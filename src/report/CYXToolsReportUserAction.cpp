// The status report's "User Action Needed" decision from mode, state and requestor.
#include "CYXToolsReport.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "RetCode.h"
#include "VOBConstants.h"

namespace {
// Turns the agent's request state, mode and requestor into one sentence telling the user what to
// do next. The checks in getUserActionNeededFromModeAndState run in a fixed order and the first
// match returns, so the offline refusal outranks the state. Waiting schedules also depend on the
// service check held here, which setServiceCheck can replace for the whole process. Failed states
// take their text from the resolution of a recorded message.
CYXToolsReport::ServiceCheck g_serviceCheck = &CGlobal::isYXVOBServiceRunning;

// Used for modes, requestors and the verify setting, whose case may vary. The request state is
// compared exactly instead, so "idle" would not match "Idle".
bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

bool autoDeployMode(const QString& mode)
{
    return same(mode, "autodeploy") || same(mode, "autodeployreboot");
}

// Each argument fills the lowest-numbered placeholder left.
QString fillArguments(QString text, const QStringList& args)
{
    // With "%1 needs %2" and the arguments a and b, the first pass gives "a needs %2" and the
    // second "a needs b". With too few arguments the remaining placeholders stay in the text.
    for (const QString& arg : args)
        text = text.arg(arg);
    return text;
}
} // namespace

void CYXToolsReport::setServiceCheck(ServiceCheck check)
{
    // A null pointer is replaced here and so is not stored, which lets the schedule check call
    // g_serviceCheck without testing it.
    g_serviceCheck = check != nullptr ? check : &CGlobal::isYXVOBServiceRunning;
}

// Returns true only when a failed state has no resolution text; userAction is then left as the
// caller passed it. Works on m_requestState and m_content, so both must have been filled before
// the call.
bool CYXToolsReport::getUserActionNeededFromModeAndState(bool applianceMode, QString& userAction)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString mode = ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("Mode"));
    const QString requestor = ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    const QList<QSharedPointer<CHIntent>> additional =
        ns.getHIntentList(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"));
    bool ok = false;
    QStringList ids;
    for (const auto& entry : additional)
        if (entry)
            ids << entry->gs(QStringLiteral("MessageID"), ok);
    const QString operationMode = ns.getString(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    QString ryxRunningId;
    CGlobal::getRedfishMessageID(49, ryxRunningId);
    // Compares whole message ids, not parts of them, and ignores case.
    const bool ryxRunning = ids.contains(ryxRunningId, Qt::CaseInsensitive);
    const QString& state = m_requestState;

    // The common ending for states in which the mode asks nothing of the user: the text is "None"
    // unless the recorded messages say that RYX is running.
    const auto ryxCheck = [&]() {
        userAction = ryxRunning ? QStringLiteral("An instance of RYX is found to be running. Stage/Deploy operation "
                                                 "cannot be performed when RYX is running.")
                                : QStringLiteral("None");
        return false;
    };

    if (!applianceMode && same(operationMode, "Offline")) {
        userAction = QStringLiteral("Mode is recognised as Offline, but the Environment is Online. \"stage\", "
                                    "\"deploy\" and \"deployreboot\" commands are not allowed.");
        return false;
    }
    if (state == QLatin1String("Idle")) {
        const QString again = ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
        if (same(again, "YXLumet") || same(again, "Mox Corbex Pack"))
            userAction = QStringLiteral("If the mode is one of the auto modes, wait for the service to start the "
                                        "operation / If the mode is onDemand, execute any command to update the status");
        else
            userAction = QStringLiteral("To perform the firmware updates import the server to Lumet or use Mox Corbex "
                                        "Pack. If imported into Lumet create a server profile with a firmware baseline "
                                        "and apply the profile to the server.");
        return false;
    }
    if (state == QLatin1String("Pending") || state == QLatin1String("Scheduled")) {
        const QString scheduled = m_content->gs(QStringLiteral("Scheduled Status"), ok);
        // A schedule that is still waiting is checked for what it will need when its time comes:
        // first a running service, then an auto deploy mode. With mode "AutoStage" and the service
        // running, the user is told to change the mode.
        if (ok && scheduled.contains(QLatin1String("Waiting"), Qt::CaseInsensitive)) {
            if (!g_serviceCheck()) {
                userAction = QStringLiteral("Currently VOB Service is not running, VOB service must be running at the "
                                            "scheduled time for deployment to happen.");
                return false;
            }
            if (!autoDeployMode(mode)) {
                userAction = same(requestor, "YXLumet")
                                 ? QStringLiteral("Current mode is not supported for schedule, please make sure that "
                                                  "mode is changed to AutoDeployReboot before schedule time.")
                                 : QStringLiteral("Current mode is not supported for schedule, please make sure that "
                                                  "mode is changed to AutoDeploy/AutoDeployReboot before schedule time.");
                return false;
            }
            return ryxCheck();
        }
        // Reached when nothing is waiting on a schedule. Only onDemand needs a command from the
        // user; the other modes go on to the RYX check.
        if (same(mode, "ondemand")) {
            userAction = QStringLiteral(
                "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components");
            return false;
        }
        return ryxCheck();
    }
    if (state == QLatin1String("Staging")) {
        userAction = QStringLiteral("Staging is in progress and will take several minutes to complete");
        return false;
    }
    if (state == QLatin1String("Staged")) {
        // Neither of these modes deploys by itself, so a command is asked for. With "AutoDeploy"
        // the RYX check decides the text instead.
        if (same(mode, "ondemand") || same(mode, "autostage")) {
            userAction = QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
            return false;
        }
        return ryxCheck();
    }
    if (state == QLatin1String("Installing")) {
        userAction = QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
        return false;
    }
    if (state == QLatin1String("InstalledPendingReboot")) {
        // AutoDeployReboot is missing from the list on purpose of the mode: it gets "None", while
        // "autodeploy" still needs the reboot command.
        userAction = same(mode, "ondemand") || same(mode, "autostage") || same(mode, "autodeploy")
                         ? QStringLiteral("Execute \"activate\" or \"deployreboot\" command to reboot the system to "
                                          "activate the components")
                         : QStringLiteral("None");
        return false;
    }
    if (state == QLatin1String("Activating")) {
        const QString verify = ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("Verify"));
        // The Verify setting matters in onDemand mode only; in the others the text is "None"
        // whatever it holds.
        if (same(mode, "ondemand"))
            userAction = same(verify, "autoVerify")
                             ? QStringLiteral("Verification is automatic, user needs to wait until the state moves to "
                                              "Activated")
                             : QStringLiteral("Execute verify command after the system gets rebooted");
        else
            userAction = QStringLiteral("None");
        return false;
    }
    if (state == QLatin1String("Activated")) {
        userAction = QStringLiteral("None. Activation is complete and node is updated with the current baseline");
        return false;
    }
    if (state == QLatin1String("StageFailed") || state == QLatin1String("InstallFailed") ||
        state == QLatin1String("ActivateFailed") || state == QLatin1String("ScheduleFailed")) {
        bool chosen = false;
        QString chosenName;
        QStringList chosenArgs;
        bool own = false;
        // The loop does not stop at the first match, so the last usable record wins. If records A
        // and B both qualify, the name, arguments and registry of B are used.
        for (const auto& entry : additional) {
            if (!entry)
                continue;
            const QString id = entry->gs(QStringLiteral("MessageID"), ok);
            // The list is written padded with empty records, which name no failure.
            if (id.isEmpty())
                continue;
            QString prefix;
            QString name;
            splitMessageId(id, prefix, name);
            // Messages of these two codes are passed over, so they cannot replace a record chosen
            // earlier. The comparison uses the bare name, which is why the id is split first.
            if (name == convertRetCodeToMessageID(33) || name == convertRetCodeToMessageID(108))
                continue;
            chosen = true;
            chosenName = name;
            chosenArgs = entry->gsl(QStringLiteral("MessageArgs"), ok);
            own = isOwnRegistry(prefix);
        }
        if (chosen) {
            // The registry prefix selects the lookup: the last argument is true for a message from
            // a registry that isOwnRegistry does not accept.
            const QString text = getResolutionForMessageID(chosenName, true, !own);
            if (text.isEmpty())
                return true;
            userAction = fillArguments(text, chosenArgs);
            return false;
        }
        // Fallback for when no additional record qualified: the single MessageID of the settings
        // is looked up, and its text is used without filling in arguments.
        const QString last = ns.getString(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"));
        const QString text = getResolutionForMessageID(last, false, false);
        if (text.isEmpty())
            return true;
        userAction = text;
        return false;
    }
    // A state that matched none of the cases ends here with userAction unchanged.
    return false;
}

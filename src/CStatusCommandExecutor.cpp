// STATUS outside task-queue mode: the report, the server-settings and the high-security displays.
#include "CStatusCommandExecutor.h"

#include "CGlobal.h"
#include "CISOMounter.h"
#include "CNamespaceAccess.h"
#include "CYXToolsReport.h"
#include "VOBConstants.h"

namespace {
// Answers STATUS in one of three ways and turns the outcome into an exit code. execute() prints
// the full report unless only server settings were asked for; in that case the processor's
// security state picks between the server-settings lines and a short high-security block. The
// server-settings path collects deploy, BIOS and storage states from two namespaces, prints them,
// and lets those same states decide the exit code. The other two paths return 0 whatever they
// print.
bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString child(const QSharedPointer<CHIntent>& document, const char* member)
{
    // The flag set by gs() is dropped here, so a caller cannot tell a missing member from an empty
    // one; a null document gives an empty string.
    bool ok = false;
    return document ? document->gs(QString::fromUtf8(member), ok) : QString();
}
} // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                                               bool applianceTaskSettings, bool serverSettingsOnly)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_adapter(adapter),
      m_applianceTaskSettings(applianceTaskSettings),
      m_serverSettingsOnly(serverSettingsOnly)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

void CStatusCommandExecutor::printLine(const char* label, const QString& value)
{
    CGlobal::printOnConsole(CYXToolsReport::formatLine(QString::fromUtf8(label), value), true);
}

int CStatusCommandExecutor::execute()
{
    if (!m_serverSettingsOnly) {
        CYXToolsReport report(m_interface, m_adapter, QString(), false);
        report.printResults(m_applianceTaskSettings);
        return 0;
    }
    // A state that cannot be read stays "Production".
    QString state = QStringLiteral("Production");
    CNamespaceAccess::current().getSecurityStatus(m_adapter, state);
    // The text was preset before the call, so a failed read lands in this branch and the exit code
    // then depends on the task states. Any other mode name takes the high-security display.
    if (same(state, "Production"))
        return displayServerSettingsOnlyStatus();
    displayHighSecurityOfflineStatus();
    return 0;
}

// Returns 0 when there is no install state or when some task is pending, and 1 otherwise. The
// lines are already printed when 1 is returned, so a non-zero code does not mean empty output.
int CStatusCommandExecutor::displayServerSettingsOnlyStatus()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    bool ok = false;
    const QSharedPointer<CHIntent> os = ns.getOperatingSystemSettings(m_interface);
    const QSharedPointer<CHIntent> installState = os ? os->gh(QStringLiteral("InstallState"), ok) : nullptr;
    if (!installState) {
        // No install state: nothing to show, and the answer is 0.
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Unable to read InstallState from yxserversettings namespace"));
        return 0;
    }
    QString deployState = child(installState, "State");
    QString baselineUri = child(os, "BaselineUri");
    // The left operand runs first and sets ok, so the flag tested belongs to this read; an
    // unreadable ForceInstall counts as No.
    const bool forceInstall = os->gb(QStringLiteral("ForceInstall"), ok) && ok;
    printLine("Update Manager URL", child(os, "ApplianceUri"));
    printLine("Deploy Type", child(os, "InstallType"));

    QString biosState;
    QString storageState;
    // Entries lacking baseline settings, a readable type or results are passed over. If two
    // entries have the same type, the later one replaces the earlier state.
    for (const QSharedPointer<CHIntent>& entry :
         ns.getHIntentList(m_interface, OS_XJTASKSETTINGS_NS, QStringLiteral("TaskSettings"))) {
        const QSharedPointer<CHIntent> properties = entry ? entry->gh(QStringLiteral("Properties"), ok) : nullptr;
        const QSharedPointer<CHIntent> baseline =
            properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : nullptr;
        if (!baseline)
            continue;
        const QString type = baseline->gs(QStringLiteral("Type"), ok);
        if (!ok)
            continue;
        const QSharedPointer<CHIntent> results = properties->gh(QStringLiteral("TaskResults"), ok);
        if (!results)
            continue;
        if (same(type, "BIOS"))
            biosState = child(results, "TaskState");
        else if (same(type, "STORAGE"))
            storageState = child(results, "TaskState");
    }
    QString taskStatus = biosState.isEmpty() ? QStringLiteral("Bios:N/A; ") : QStringLiteral("Bios:%1; ").arg(biosState);
    taskStatus += storageState.isEmpty() ? QStringLiteral("LocalStorage:N/A; ")
                                         : QStringLiteral("LocalStorage:%1; ").arg(storageState);
    // This rewrite must come before both the printed line and the exit test below. With BIOS
    // "Completed", no storage entry and deploy "Staged", the line reads "Bios:Completed;
    // LocalStorage:N/A; Deploy:Pending" and the result is 0; where isBry10OrHigher() is false,
    // "Staged" stays and the result is 1.
    if (ns.isBry10OrHigher(m_adapter) && (same(deployState, "Staged") || same(deployState, "Installing")))
        deployState = QStringLiteral("Pending");
    taskStatus += QStringLiteral("Deploy:%1").arg(deployState);
    printLine("Task Status", taskStatus);
    // Masks the local copy in place, so it has to run before the URI is printed.
    CGlobal::maskUsernameAndPassword(baselineUri);
    printLine("Baseline URI", baselineUri);
    printLine("Force Deploy", forceInstall ? QStringLiteral("Yes") : QStringLiteral("No"));
    printLine("Mox Security Mode", QStringLiteral("Production"));

    // One pending task is enough. An empty state, shown above as N/A, does not count as pending.
    if (same(deployState, "Pending") || same(storageState, "Pending") || same(biosState, "Pending"))
        return 0;
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                 QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                     .arg(deployState, storageState, biosState));
    return 1;
}

void CStatusCommandExecutor::displayHighSecurityOfflineStatus()
{
    QString path;
    // The deploy state is derived from a mounted medium holding this file, not from a namespace;
    // BIOS and storage are fixed text here.
    const bool found = CISOMounter::findFloppyMountedPath(path, {QStringLiteral("installset.json")});
    const QString deploy = found && !path.isEmpty() ? QStringLiteral("Pending") : QStringLiteral("Uninitialized");
    printLine("Task Status", QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") + deploy);
    printLine("Mox Security Mode", QStringLiteral("High Security"));
}

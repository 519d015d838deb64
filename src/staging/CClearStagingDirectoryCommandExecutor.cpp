// The clear-staging executor: its state gate, the old layout's folder moved, the folder emptied.
#include "CClearStagingDirectoryCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CStagingFolder.h"
#include "VOBConstants.h"

#include <QFileInfo>

namespace {
// Empties the staging directory named in the agent's namespace, provided the deployment status
// permits it. execute() asks the gate first, then reads the folder's path and replaces the old
// layout's path with the current one, in the store as well. A missing folder ends the run as a
// success. Otherwise a CStagingFolder object checks the folder and does the clearing, so the check
// and the removal concern the same folder.
const char kSource[] = "src/clearstagingdirectorycommandexecutor";

bool isOneOf(const QString& state, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (state.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Takes the caller's line number, so that the log names the place of the event and not this
// helper.
void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}
} // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool serviceMode, bool quiet,
                                                                             CHOXInterface& hox,
                                                                             bool allowWhenStaged,
                                                                             bool allowInAnyState)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_allowWhenStaged(allowWhenStaged),
      m_allowInAnyState(allowInAnyState)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

// Staged content is given up only with one of the two constructor flags, and work under way or
// awaiting a reboot only with m_allowInAnyState. With m_allowWhenStaged alone, "Staged" passes and
// "Installing" is refused. Any other status passes, an empty one included.
bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    const QString state =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    bool allowed = true;
    if (isOneOf(state, {"Staging", "Installing", "InstalledPendingReboot"}))
        allowed = m_allowInAnyState;
    else if (isOneOf(state, {"Staged"}))
        allowed = m_allowWhenStaged || m_allowInAnyState;
    if (!allowed)
        printUserMessage(
            QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state").arg(state),
            true, true, information, 0);
    return allowed;
}

// Returns 1 when the gate or the folder check refuses or the clearing fails, and 0 when the folder
// was emptied or does not exist.
int CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    QString folder = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    info(__LINE__, QStringLiteral("Clearing staging directory %1").arg(folder));

    const QString oldLayout = CGlobal::g_oldYXVOBDir.absoluteFilePath(STAGING_DIRECTORY_NAME);
    // Only the path changes here; nothing is copied or removed in the old folder.
    if (folder.compare(oldLayout, Qt::CaseInsensitive) == 0) {
        info(__LINE__, QStringLiteral("Updating branded staging directory to debranded one"));
        folder = CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME);
        info(__LINE__, QStringLiteral("The new staging directory is: %1").arg(folder));
        // A failed write does not stop the run: the new folder is still the one cleared. The store
        // then keeps the old path, and the next run makes the same replacement again.
        if (ns.setString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"), folder) != 0)
            info(__LINE__, QStringLiteral("Failed to update the new staging directory in HOX"));
    }

    // A link is never "missing": it goes to the check, which refuses it.
    const QFileInfo entry(folder);
    if (!entry.exists() && !entry.isSymLink()) {
        printUserMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(folder), true, true,
                         error, 0);
        // Nothing to clear counts as done, although the message is printed as an error.
        return 0;
    }
    // The folder's name comes from the processor: empty only what may serve as
    // staging, and only the folder that was checked, whatever its name leads to by now.
    const CStagingFolder staging(folder);
    // Must come before clear(): a folder that is not held has been refused, and why() gives the
    // cause for the message.
    if (!staging.isHeld()) {
        printUserMessage(QStringLiteral("Clear staging: Staging directory %1 is refused: %2").arg(folder, staging.why()),
                         true, true, error, 0);
        return 1;
    }
    if (!staging.clear()) {
        printUserMessage(QStringLiteral("Failed to clear staging directory"), true, true, error, 0);
        return 1;
    }
    printUserMessage(QStringLiteral("Cleared Staging directory"), true, true, information, 0);
    return 0;
}

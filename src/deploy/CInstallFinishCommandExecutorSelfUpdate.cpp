// DEPLOYFINISH: the outcome of the agent's own installation in the inventory, the package removed.
#include "CInstallFinishCommandExecutor.h"

#include "CGlobal.h"
#include "CInstallCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

namespace {
// Closes the agent's own installation after the new version has started. finalizeSelfUpdate turns
// the return code given to the command into an inventory result, with updateVOBStatus changing the
// matching entries in memory before the whole inventory is written back. It then marks the
// self-update as completed and deletes the package if its folder and path pass their checks.
// Failures along the way are logged and do not stop the later steps.
const char kSource[] = "src/installfinishcommandexecutor";

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}
} // namespace

// Returns nothing, so the caller goes on whatever happened here; in the execute method the
// deployment lock is taken before this call.
void CInstallFinishCommandExecutor::finalizeSelfUpdate()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // In mode 85 neither the inventory nor the IsSelfUpdate flag is touched; only the status is
    // set and the package removed.
    const bool taskQueue = ns.checkUpdateMode(m_hoxInterface) == 85;
    if (taskQueue) {
        info(__LINE__, QStringLiteral("VOB is in tindra mode, not setting self-update flag to false"));
    } else {
        CYXToolsSystemInventoryNS inventory;
        // Without a readable inventory there is nothing to update, and writing back the empty
        // object would replace the stored one. The status below is still set.
        if (ns.getYXToolsSystemInventoryNS(m_hoxInterface, inventory) != 0) {
            CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            // Here 1 means success, unlike the 0 used by the methods around it. Text that is not a
            // number converts to 0 and so counts as a failed installation.
            if (m_returnCode.toInt() == 1) {
                ns.setBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
                ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
                updateVOBStatus(inventory, true);
            } else {
                updateVOBStatus(inventory, false);
                info(__LINE__, QStringLiteral("VOB installation failed"));
            }
            // updateVOBStatus changed only the object in memory; this call stores the result.
            if (ns.setYXToolsSystemInventoryNS(m_hoxInterface, inventory) != 0) {
                printUserMessage(QStringLiteral("Failed to update deploy results"), true, true, information, 0);
                CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                             QStringLiteral("Failed to update the VOB deployment result in System Inventory namespace"));
            }
        }
    }
    // Set after a failed installation too: the status says that the hand-over is over, while
    // DeploymentResult in the inventory says how it ended. Left at InProgress, it would make the
    // next DEPLOYFINISH on a staged request finish the self-update again.
    ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
    if (!taskQueue)
        ns.setBool(m_hoxInterface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);

    // The name comes from the processor: only the agent's package inside a
    // staging folder that passes its check is removed.
    const QString staging = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    const QString name = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
    const QString why = CGlobal::checkStagingFolder(staging);
    // The path is looked up only in a folder that passed its check. An empty result covers both
    // refusals, and the log line below tells them apart by the text in why.
    const QString package = why.isEmpty() ? CInstallCommandExecutor::selfUpdatePackagePath(staging, name) : QString();
    if (package.isEmpty())
        info(__LINE__, QStringLiteral("The agent package [%1] in %2 is not removed: %3")
                           .arg(name, staging, why.isEmpty() ? QStringLiteral("not a file of the folder") : why));
    else
        CGlobal::deleteFile(package);
}

// Records the outcome in each component entry whose file name contains the agent's component name.
// The caller must write the inventory back afterwards.
void CInstallFinishCommandExecutor::updateVOBStatus(CYXToolsSystemInventoryNS& inventory, bool installed)
{
    info(__LINE__, QStringLiteral("In CInstallFinishCommandExecutor::updateVOBStatus()"));
    bool ok = false;
    HIntentList components = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    if (!ok || components.isEmpty()) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString name =
        CNamespaceAccess::current().getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
    // An empty name is in every file name: it names no component at all.
    if (name.isEmpty()) {
        info(__LINE__, QStringLiteral("The agent's component name is empty; no inventory entry is changed"));
        return;
    }
    for (const HSharedPtr& record : components) {
        if (!record || !record->gs(QStringLiteral("ComponentFileName"), ok).contains(name))
            continue;
        if (installed) {
            // The old version is saved before InstalledVersion is overwritten. With 1.0 installed
            // and 1.2 in the baseline, the entry ends with 1.0 as the previous version and 1.2 as
            // the installed one; with nothing installed, the previous version reads NotInstalled.
            const QString current = record->gs(QStringLiteral("InstalledVersion"), ok);
            record->amm(QStringLiteral("PreviousInstalledVersion"),
                        current.isEmpty() ? QStringLiteral("NotInstalled") : current);
            record->amm(QStringLiteral("InstalledVersion"), record->gs(QStringLiteral("VersionInBaseline"), ok));
            record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
        } else {
            record->amm(QStringLiteral("InstalledVersion"), QString());
            record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
        }
    }
    // The list is put back under its key so that the inventory carries the changed entries when
    // the caller stores it.
    inventory.amm(QStringLiteral("ComponentInventory"), components);
}

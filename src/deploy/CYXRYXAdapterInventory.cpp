// CYXRYXAdapter: the staging inventory made from the needs-install list, and the check that its files are staged.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CYXToolsSystemInventoryNS.h"

#include <QDir>

namespace {

void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

} // namespace

// Appends one record per non-null component. The two counts are reset here, but records is not
// cleared and rebootRequired is only ever raised, so the caller must pass an empty list and false,
// as getInventoryResults does.
bool CYXRYXAdapter::modifyListToInventoryHOXFormat(HIntentList components, HIntentList& records,
                                                   int& softwareAndDriverCount, int& firmwareCount,
                                                   bool& rebootRequired)
{
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    // Stays true for a list that is empty or holds only null entries. Otherwise each component
    // overwrites it, so the return value reflects the last non-null one.
    bool lastRead = true;
    for (const HSharedPtr& component : components) {
        if (!component)
            continue;
        bool ok = false;
        const QString fileName = component->gs(QStringLiteral("filename"), ok);
        const QString name = component->gs(QStringLiteral("name"), ok);
        const QString type = component->gs(QStringLiteral("typeofcomponent"), ok);
        const QString version = component->gs(QStringLiteral("version"), ok);
        const QString installed = component->gs(QStringLiteral("installedversion"), ok);
        const QString reboot = component->gs(QStringLiteral("reboot_required"), lastRead);

        HSharedPtr record(new CHIntent());
        record->amm(QStringLiteral("ComponentFileName"), fileName);
        record->amm(QStringLiteral("ComponentName"), name);
        record->amm(QStringLiteral("ComponentType"), type);
        record->amm(QStringLiteral("VersionInBaseline"), version);
        // An empty installed version is replaced by an explicit NotInstalled, so the field is not
        // left blank for a component that would be new on the node.
        record->amm(QStringLiteral("InstalledVersion"), installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
        record->amm(QStringLiteral("RebootRequired"), reboot);
        records.append(record);

        // Types match in any letter case, and an unlisted type is counted in neither total. For
        // Software, driver, Firmware and Other the counts are 2 and 1, while ComponentCount
        // becomes 4.
        if (type.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0
            || type.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            ++softwareAndDriverCount;
        else if (type.compare(QLatin1String("Firmware"), Qt::CaseInsensitive) == 0)
            ++firmwareCount;
        // One matching component is enough: "yes" or "REQUIRED" raises the flag, and later
        // components cannot lower it again.
        if (!rebootRequired
            && (reboot.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0
                || reboot.compare(QLatin1String("Required"), Qt::CaseInsensitive) == 0))
            rebootRequired = true;
    }
    return lastRead;
}

// Fills the inventory from needsInstallComponents and the dependency state held in this object. A
// result of 79 reports components with failed signatures, yet the inventory has been filled in by
// then, so callers can still read it.
RetCode CYXRYXAdapter::getInventoryResults(CYXToolsSystemInventoryNS& inventory)
{
    logEntry(__FILE__, __LINE__, "getInventoryResults");
    // With nothing to install only the zero count is written; NodeStatus, the flags and
    // ComponentInventory are not set by this call.
    if (needsInstallComponents.isEmpty()) {
        inventory.amm(QStringLiteral("ComponentCount"), 0);
        return 0;
    }
    HIntentList records;
    int softwareAndDriverCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    // A last component without its reboot text leaves the inventory unwritten.
    if (!modifyListToInventoryHOXFormat(needsInstallComponents, records, softwareAndDriverCount, firmwareCount,
                                        rebootRequired))
        return 0;
    inventory.amm(QStringLiteral("HasFailedDependencies"), hasFailedDependencies);
    inventory.amm(QStringLiteral("HasOmittedComponents"), hasOmittedComponents);
    inventory.amm(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    inventory.amm(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // The size of records is used rather than that of needsInstallComponents, because null entries
    // were skipped during conversion.
    inventory.amm(QStringLiteral("ComponentCount"), static_cast<int>(records.size()));
    inventory.amm(QStringLiteral("SoftwareAndDriverComponentCount"), softwareAndDriverCount);
    inventory.amm(QStringLiteral("FirmwareComponentCount"), firmwareCount);
    inventory.amm(QStringLiteral("ComponentInventory"), records, true);
    if (hasFailedDependencies)
        inventory.amm(QStringLiteral("FailedDependencyComponents"), failedDependencyComponents, true);
    // This comes last so that the complete component list accompanies the signature failures.
    if (!signatureFailedComponents.isEmpty()) {
        inventory.amm(QStringLiteral("FailedDependencyVerificationFailedComponents"), signatureFailedComponents, true);
        return 79;
    }
    return 0;
}

// Checks the records under ComponentInventory, the key getInventoryResults fills, against the
// staging directory. Returns 0 when each record is staged or excluded, and 1 at the first missing
// file or when there are no records.
RetCode CYXRYXAdapter::compareComponents(CYXToolsSystemInventoryNS& inventory, QStringList& skipped)
{
    logEntry(__FILE__, __LINE__, "compareComponents");
    bool ok = false;
    const HIntentList records = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    // An empty list is an error rather than a success, so an inventory that could not be read is
    // not mistaken for one whose files are all present.
    if (records.isEmpty()) {
        info(__LINE__, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    info(__LINE__, QStringLiteral("Getting component names from the system inventory"));
    // The directory is listed once, before the loop, and not recursively: a file lying only in a
    // subfolder counts as missing. Hidden and system entries are included so that such names are
    // found too.
    const QStringList staged =
        QDir(stagingDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const HSharedPtr& record : records) {
        // A null record yields an empty name. No directory entry is called that, so the check
        // returns 1 unless the exclusion list contains an empty string.
        const QString name = record ? record->gs(QStringLiteral("ComponentFileName"), ok) : QString();
        info(__LINE__, QStringLiteral("component names :%1\n").arg(name));
        // Exclusion is tested before presence, so an excluded component need not be staged at all.
        if (skipped.contains(name, Qt::CaseInsensitive)) {
            info(__LINE__, QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        // Letter case is ignored: a record for "CP01.RPM" is satisfied by a staged "cp01.rpm".
        if (!staged.contains(name, Qt::CaseInsensitive)) {
            info(__LINE__, QStringLiteral("one or more components are missing in staging directory\n"));
            return 1;
        }
    }
    info(__LINE__, QStringLiteral("all the components are present in staging directory\n"));
    return 0;
}

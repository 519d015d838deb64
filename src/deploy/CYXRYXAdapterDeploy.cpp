// CYXRYXAdapter: the install-details report's place, the node-status table and the inventory after a deploy run.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CRyxRestAccess.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// Carries the outcome of a deploy run from the install-details report into the inventory.
// updateDeployResults finds and parses the report, and applyInstallDetails copies the node's state
// and then takes one of two paths: it rebuilds the component list from the report, or it merges
// the results into the records the inventory already holds. Both paths write the list back and
// collect the names of failed components. The report lies at a fixed path for each layout, so an
// old one must be removed before a run or its results would be read as the new ones.
void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

// An empty and an absent version look the same here, since reportText gives an empty string for
// both.
QString versionOrNotInstalled(const HSharedPtr& record, const char* member)
{
    const QString version = CYXRYXAdapter::reportText(record, member);
    return version.isEmpty() ? QStringLiteral("NotInstalled") : version;
}

// The getter's ok is dropped, so the caller sees only the value; a null record reads as false.
bool flag(const HSharedPtr& record, const char* member)
{
    bool ok = false;
    return record ? record->gb(QLatin1String(member), ok) : false;
}

void logSuccessFlag(int line, const QString& name, bool success)
{
    info(line, QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(name).arg(success ? 1 : 0));
}

} // namespace

QString CYXRYXAdapter::reportText(const HSharedPtr& record, const char* member)
{
    bool ok = false;
    return record ? record->gs(QLatin1String(member), ok) : QString();
}

// Report numbers are element texts; an empty or non-numeric text is no
// number (it would read 0, which is the success code).
int CYXRYXAdapter::reportInteger(const HSharedPtr& record, const QString& member, bool& ok)
{
    // Cleared first because a null record skips the getter, which would otherwise leave the
    // caller's old value in ok.
    ok = false;
    const QString value = record ? record->gs(member, ok) : QString();
    if (!ok)
        return CHIntent::INT_FAILURE;
    // Surrounding white space is allowed, so " 12 " gives 12, while "12a" clears ok. Callers must
    // look at ok where a failed read matters, as the number alone does not tell them.
    const int number = value.trimmed().toInt(&ok);
    return ok ? number : CHIntent::INT_FAILURE;
}

QString CYXRYXAdapter::getDefaultDirectoryFilePath(bool debrandedLayout)
{
    return debrandedLayout ? QStringLiteral("/var/log/ryx/localhost") : QStringLiteral("/var/yx/log/localhost");
}

// The folder and the file name both depend on the layout, so the flag must match the program that
// ran. The debranded layout gives /var/log/ryx/localhost/RYX_InstallDetails.xml.
QString CYXRYXAdapter::getPathToInstallDetailsXML(bool debrandedLayout)
{
    return QDir(getDefaultDirectoryFilePath(debrandedLayout)).absolutePath() + QLatin1Char('/')
           + (debrandedLayout ? QStringLiteral("RYX_InstallDetails.xml") : QStringLiteral("YXRYX_InstallDetails.xml"));
}

RetCode CYXRYXAdapter::removeInstallDetailsXML(bool debrandedLayout)
{
    return CGlobal::deleteFile(getPathToInstallDetailsXML(debrandedLayout)) ? 0 : 1;
}

// The cases follow validateCommandResponse, with one more: -4 or 252 is named CommandFailed here,
// while that method has no case for it and returns 1. A new exit code has to be considered in both
// tables.
QString CYXRYXAdapter::convertToHOXNodeStatus(int nodeReturnCode)
{
    logEntry(__FILE__, __LINE__, "convertToHOXNodeStatus");
    switch (nodeReturnCode) {
    case 0:
        return QStringLiteral("Success");
    case 1:
        return QStringLiteral("SuccessRebootRequired");
    case 3:
        return QStringLiteral("UptoDate");
    case -1:
    case 255:
        return QStringLiteral("GeneralFailure");
    case -2:
    case 254:
        return QStringLiteral("BadParameter");
    case -3:
    case 253:
        return QStringLiteral("FailedToRunComponent");
    case -4:
    case 252:
        return QStringLiteral("CommandFailed");
    default:
        return QStringLiteral("Unknown");
    }
}

// A missing and an unreadable report both return 1 and leave the inventory as it was.
// validateCommandResponse also returns 1 for a code it has no case for, so only the log tells
// these apart.
RetCode CYXRYXAdapter::updateDeployResults(CYXToolsSystemInventoryNS& inventory)
{
    logEntry(__FILE__, __LINE__, "updateDeployResults");
    const QString path = getPathToInstallDetailsXML(debranded);
    if (!QFileInfo::exists(path)) {
        info(__LINE__, QStringLiteral("The %1 file does not exists.\n").arg(path));
        return 1;
    }
    info(__LINE__, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        info(__LINE__, QStringLiteral("Error in reading the file %1\n").arg(path));
        return 1;
    }
    return applyInstallDetails(report, path, inventory);
}

// Returns the mapped node code, whatever happens to the component list. The report must not be
// null, since it is used below without a test.
RetCode CYXRYXAdapter::applyInstallDetails(const HSharedPtr& report, const QString& path,
                                           CYXToolsSystemInventoryNS& inventory)
{
    inventory.amm(QStringLiteral("IsInstallerSuccess"), flag(report, "IsInstallerSuccess"));
    inventory.amm(QStringLiteral("HasOmittedComponents"), flag(report, "HasOmittedComponents"));
    bool ok = false;
    const int nodeCode = reportInteger(report, QStringLiteral("NodeReturnCode"), ok);
    const RetCode result = validateCommandResponse(nodeCode);
    // 3 is what validateCommandResponse gives for exit code 1, the one convertToHOXNodeStatus
    // names SuccessRebootRequired.
    inventory.amm(QStringLiteral("RebootRequiredAfterDeploy"), result == 3);
    inventory.amm(QStringLiteral("NodeStatus"), convertToHOXNodeStatus(nodeCode));
    // A report without a count leaves no made-up number behind.
    const int reportCount = reportInteger(report, QStringLiteral("ComponentCount"), ok);
    if (ok)
        inventory.amm(QStringLiteral("ComponentCount"), reportCount);

    // Without this section the method returns before the recount at its end, so a ComponentCount
    // taken from the report stays.
    const HSharedPtr results = report->gh(QStringLiteral("ComponentResults"), ok);
    if (!results) {
        info(__LINE__, QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    // This has to come before the ghl call, which reads Component as a list.
    results->changeBasicToList(QStringLiteral("Component"));
    HIntentList components = results->ghl(QStringLiteral("Component"), ok);
    if (components.isEmpty()) {
        info(__LINE__, QStringLiteral("No components found in %1\n").arg(path));
    } else {
        const bool directDeploy =
            CRyxRestAccess::getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
        const QString requestor =
            CRyxRestAccess::getString(interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
        // A direct deploy, or one from this requestor, takes its component list from the report
        // alone and replaces the inventory's list. In other cases the existing records are kept
        // and only given their results. The requestor is compared in any case.
        if (directDeploy || requestor.compare(QLatin1String("Mox Corbex Pack"), Qt::CaseInsensitive) == 0) {
            updateComponentDetailsListFromInstallDetails(components, inventory);
            inventory.amm(QStringLiteral("HasFailedDependencies"), flag(report, "HasFailedDependencies"));
            inventory.amm(QStringLiteral("FirmwareComponentCount"), 0);
            inventory.amm(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
        } else {
            updateExistingComponentDetailsList(components, inventory);
        }
    }

    // A missing count counts 0; with both missing the report's count stands.
    bool hasFirmware = false;
    bool hasSoftware = false;
    const int firmware = inventory.gi(QStringLiteral("FirmwareComponentCount"), hasFirmware);
    const int software = inventory.gi(QStringLiteral("SoftwareAndDriverComponentCount"), hasSoftware);
    // The sum replaces the count taken from the report: 4 firmware and 7 software components give
    // 11.
    if (hasFirmware || hasSoftware)
        inventory.amm(QStringLiteral("ComponentCount"), (hasFirmware ? firmware : 0) + (hasSoftware ? software : 0));
    return result;
}

// Joins report and inventory by file name: a record's ComponentFileName must equal a result's
// ComponentName exactly, including case. A result without a matching record is dropped. Returns 1
// when the inventory has no records; applyInstallDetails does not use this value and still returns
// the mapped node code.
RetCode CYXRYXAdapter::updateExistingComponentDetailsList(HIntentList& results, CYXToolsSystemInventoryNS& inventory)
{
    // Indexing the results first avoids a search through the report for each record. If a name
    // occurs twice, the later result replaces the earlier one.
    QHash<QString, HSharedPtr> byName;
    for (const HSharedPtr& result : results) {
        if (result)
            byName.insert(CYXRYXAdapter::reportText(result, "ComponentName"), result);
    }
    bool ok = false;
    HIntentList records = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    if (records.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    QStringList failed;
    bool agentNameRead = false;
    QString agentName;
    int firmwareCount = 0;
    int softwareCount = 0;
    for (const HSharedPtr& record : records) {
        if (!record)
            continue;
        const QString fileName = CYXRYXAdapter::reportText(record, "ComponentFileName");
        const auto found = byName.constFind(fileName);
        if (found == byName.constEnd()) {
            // The name is looked up only once, at the first record without a result. A separate
            // flag is needed because an empty name is a possible answer and must not cause another
            // lookup.
            if (!agentNameRead) {
                agentName = CRyxRestAccess::getString(interface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
                agentNameRead = true;
            }
            // The agent's own record is left unmarked, so it is not reported as a component that
            // was not selected.
            if (fileName.compare(agentName, Qt::CaseInsensitive) != 0)
                record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("ComponentNotSelectedForDeploy"));
            continue;
        }
        // The reference points into the hash, so byName must not be changed while it is in use.
        const HSharedPtr& result = found.value();
        record->amm(QStringLiteral("PreviousInstalledVersion"), versionOrNotInstalled(result, "PreviousVersion"));
        record->amm(QStringLiteral("InstalledVersion"), versionOrNotInstalled(result, "InstalledVersion"));
        const bool success = flag(result, "IsComponentSuccess");
        if (!success)
            failed << fileName;
        logSuccessFlag(__LINE__, fileName, success);
        record->amm(QStringLiteral("DeploymentResult"), CYXRYXAdapter::reportText(result, "ComponentReturnCode"));
        // Per-type numbering of the records that had a result; the staging
        // records carry "ComponentType", not this member, so nothing counts.
        const QString type = CYXRYXAdapter::reportText(record, "typeofcomponent");
        if (type.compare(QLatin1String("Firmware"), Qt::CaseInsensitive) == 0)
            record->amm(QStringLiteral("FirmwareComponentCount"), ++firmwareCount);
        else if (type.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0
                 || type.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            record->amm(QStringLiteral("SoftwareAndDriverComponentCount"), ++softwareCount);
    }
    inventory.amm(QStringLiteral("ComponentInventory"), records, true);
    // With no failures the member is not written, so a FailedComponents value already in the
    // inventory is left as it was.
    if (!failed.isEmpty())
        inventory.amm(QStringLiteral("FailedComponents"), failed);
    return 0;
}

// Builds a fresh record for each result that is not null, in report order. Unlike the merge, it
// keeps duplicate names as separate records and needs no earlier inventory.
void CYXRYXAdapter::updateComponentDetailsListFromInstallDetails(HIntentList& results,
                                                                 CYXToolsSystemInventoryNS& inventory)
{
    HIntentList records;
    QStringList failed;
    for (const HSharedPtr& result : results) {
        if (!result)
            continue;
        bool ok = false;
        const QString fileName = CYXRYXAdapter::reportText(result, "ComponentName");
        HSharedPtr record(new CHIntent());
        // The names shift between the two formats: the report's ComponentName is the file name
        // here, and its ComponentDescription becomes the record's ComponentName.
        record->amm(QStringLiteral("ComponentFileName"), fileName);
        record->amm(QStringLiteral("ComponentName"), CYXRYXAdapter::reportText(result, "ComponentDescription"));
        record->amm(QStringLiteral("InstalledVersion"), versionOrNotInstalled(result, "InstalledVersion"));
        record->amm(QStringLiteral("PreviousInstalledVersion"), versionOrNotInstalled(result, "PreviousVersion"));
        // Only result code 1 gives Yes, matching the node code that stands for a required reboot.
        record->amm(QStringLiteral("RebootRequired"), reportInteger(result, QStringLiteral("ResultCode"), ok) == 1
                                                          ? QStringLiteral("Yes")
                                                          : QStringLiteral("No"));
        record->amm(QStringLiteral("DeploymentResult"), CYXRYXAdapter::reportText(result, "ComponentReturnCode"));
        // These two members are not taken from the report; they are set empty so that the record
        // still has them.
        record->amm(QStringLiteral("ComponentType"), QString());
        record->amm(QStringLiteral("VersionInBaseline"), QString());
        records.append(record);
        const bool success = flag(result, "IsComponentSuccess");
        if (!success)
            failed << fileName;
        logSuccessFlag(__LINE__, fileName, success);
    }
    inventory.amm(QStringLiteral("ComponentInventory"), records, true);
    if (!failed.isEmpty())
        inventory.amm(QStringLiteral("FailedComponents"), failed);
}

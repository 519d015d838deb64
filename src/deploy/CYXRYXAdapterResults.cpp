// CYXRYXAdapter: the deploy-results document from the install details, and the component map beside the staged files.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CRyxRestAccess.h"
#include "CYXToolsDeployResultNS.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

const QString kComponentMap = QStringLiteral("componentMapping.xml");

void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

// The map's writer and its reader both get the folder from this one setting, so they work on the
// same file.
QString stagingFolderOf(CHOXInterface& interface)
{
    return CRyxRestAccess::getString(interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
}

// File name to display name, from the component map; empty when it is
// missing or unreadable.
QHash<QString, QString> readComponentMap(const QString& folder)
{
    // Returned empty when there is no map. That is not an error for the caller: the results are
    // still produced, with empty display names.
    QHash<QString, QString> names;
    const HSharedPtr map = CHIntent::toHIntentFromNormalXMLFile(QDir(folder).absoluteFilePath(kComponentMap));
    if (!map)
        return names;
    bool ok = false;
    // Component has to be turned into a list before ghl reads it as one on the next line.
    map->changeBasicToList(QStringLiteral("Component"));
    for (const HSharedPtr& entry : map->ghl(QStringLiteral("Component"), ok)) {
        // insert() replaces an existing key, so if a file name occurs twice in the map the later
        // display name wins.
        if (entry)
            names.insert(CYXRYXAdapter::reportText(entry, "ComponentFile"), CYXRYXAdapter::reportText(entry, "ComponentName"));
    }
    return names;
}

} // namespace

// Copies the install report into the results and adds display names from the component map.
// Returns 1 when the report is missing or unreadable; otherwise the outcome comes from the
// report's own NodeReturnCode.
RetCode CYXRYXAdapter::getDeploymentResults(CYXToolsDeployResultNS& results)
{
    logEntry(__FILE__, __LINE__, "getDeploymentResults");
    const QString path = getPathToInstallDetailsXML(debranded);
    if (!QFileInfo::exists(path)) {
        info(__LINE__, QStringLiteral("The report xml file does not exists.\n"));
        return 1;
    }
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        info(__LINE__, QStringLiteral("Error in reading the file %1\n").arg(path));
        return 1;
    }
    bool ok = false;
    results.amm(QStringLiteral("IsInstallerSuccess"), report->gb(QStringLiteral("IsInstallerSuccess"), ok));
    results.amm(QStringLiteral("HasFailedDependencies"), report->gb(QStringLiteral("HasFailedDependencies"), ok));
    results.amm(QStringLiteral("HasOmittedComponents"), report->gb(QStringLiteral("HasOmittedComponents"), ok));
    results.amm(QStringLiteral("NodeStatus"), CYXRYXAdapter::reportText(report, "NodeStatus"));
    results.amm(QStringLiteral("DryRun"), report->gb(QStringLiteral("DryRun"), ok));
    // The count is written only if it could be read, so the results never carry a number the
    // report did not supply.
    const int count = reportInteger(report, QStringLiteral("ComponentCount"), ok);
    if (ok)
        results.amm(QStringLiteral("ComponentCount"), count);

    HIntentList records;
    const HSharedPtr section = report->gh(QStringLiteral("ComponentResults"), ok);
    if (section) {
        // The map is read once, before the loop, and only when the report has a results section to
        // apply it to.
        const QHash<QString, QString> names = readComponentMap(stagingFolderOf(interface));
        section->changeBasicToList(QStringLiteral("component"));
        for (const HSharedPtr& component : section->ghl(QStringLiteral("component"), ok)) {
            if (!component)
                continue;
            // The report keeps the file name under ComponentName, so it must be read before that
            // field is set to the display name. With "cp01.rpm" mapped to "Disk Driver", the
            // record ends with ComponentFile "cp01.rpm" and ComponentName "Disk Driver". A file
            // absent from the map gets an empty name.
            const QString fileName = CYXRYXAdapter::reportText(component, "ComponentName");
            component->amm(QStringLiteral("ComponentFile"), fileName);
            component->amm(QStringLiteral("ComponentName"), names.value(fileName));
            records.append(component);
        }
    }
    // Written even when the report has no such section, in which case the list is empty.
    results.amm(QStringLiteral("ComponentResults"), records, true);

    // validateCommandResponse turns the node's code into the return value; a report without a
    // readable code yields 0.
    const int nodeCode = reportInteger(report, QStringLiteral("NodeReturnCode"), ok);
    return ok ? validateCommandResponse(nodeCode) : 0;
}

// Writes the file that getDeploymentResults later uses to look up display names, so the element
// names here must match those in readComponentMap. Returns false when the folder is refused, the
// list is empty or the file cannot be replaced.
bool CYXRYXAdapter::writeComponentMappingToXML(HIntentList components)
{
    const QString folder = stagingFolderOf(interface);
    // The map is written as root: only into a folder no one else can change.
    const QString why = CGlobal::checkStagingFolder(folder);
    if (!why.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The component map is not written into %1: %2").arg(folder, why));
        return false;
    }
    // An empty list returns before anything is deleted, so a map from an earlier call stays in
    // place.
    if (components.isEmpty())
        return false;
    HIntentList entries;
    for (const HSharedPtr& component : components) {
        HSharedPtr entry(new CHIntent());
        entry->amm(QStringLiteral("ComponentFile"), CYXRYXAdapter::reportText(component, "filename"));
        entry->amm(QStringLiteral("ComponentName"), CYXRYXAdapter::reportText(component, "name"));
        entries.append(entry);
    }
    CHIntent map(QStringLiteral("ComponentMap"));
    map.amm(QStringLiteral("Component"), entries, true);
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + map.toXml(true);
    const QString path = QDir(folder).absoluteFilePath(kComponentMap);
    // An old map, or a link in its place, goes first: the new one is a file of its own.
    if (!CGlobal::deleteFile(path) || !CGlobal::writeToFile(xml, path)) {
        // Reached when either step fails. The write is attempted only after the delete has
        // reported success.
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to write the component map %1").arg(path));
        return false;
    }
    return true;
}

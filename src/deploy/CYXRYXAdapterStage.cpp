// CYXRYXAdapter: the dry run, the combined report's reader and the filters of its needs-install list.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

const QString kVobTools = QStringLiteral("Vob Tools");

// The plain files of a folder that match the report pattern.
QStringList reportsIn(const QString& folder, const QString& pattern)
{
    // A symbolic link with a fitting name is left out, so it neither counts as a second report nor
    // gets read.
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::NoSymLinks);
}

} // namespace

// Makes the dry run, then fills components from the report it wrote. Only the codes 0, 2, 3 and 4
// lead to the report; any other code is returned at once with components untouched. For example, a
// run ending in 2 returns 2 when the report can be read and 5 when it cannot.
RetCode CYXRYXAdapter::stage(HIntentList& components, bool& agentFound, QString& agentFileName, int timeoutMs)
{
    logEntry(__FILE__, __LINE__, "stage");
    QStringList arguments;
    QString inputText;
    updateTPMFlag(arguments, inputText);
    inputText += prepareInputFileContents(QStringLiteral("Stage"));
    RetCode result = runWithInputFile(arguments, inputText, YXRYX_INPUT_FILENAME_STAGE, QStringLiteral("Stage"),
                                      timeoutMs, isoMapDrive);
    if (result == 0 || result == 2 || result == 3 || result == 4) {
        bool needsInstallAbsent = false;
        // An absent needs_install list also returns 0 here, so the run's own code stands and
        // components is simply empty.
        if (readComponentsfromXML(components, agentFound, agentFileName, needsInstallAbsent, false) == 1)
            result = 5;
    }
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("RYX return code while stage is : %1").arg(result), 7);
    return result;
}

// Finds the one combined report, filters its needs-install list and records the dependency results
// in members. It returns 1 only when no single report could be found and parsed; an empty list is
// still 0. With verifyMode set, the type lookup and the search for the agent are replaced by
// VerificationFailedCompCheck.
int CYXRYXAdapter::readComponentsfromXML(HIntentList& components, bool& agentFound, QString& agentFileName,
                                         bool& needsInstallAbsent, bool verifyMode)
{
    components.clear();
    const QString pattern =
        debranded ? QStringLiteral("RYX_Combined_Report*.xml") : QStringLiteral("YXRYX_Combined_Report*.xml");
    QString folder = stagingDirectory;
    QStringList names = reportsIn(folder, pattern);
    // The second folder is tried only offline and only when staging holds no report, so a report
    // in staging takes precedence.
    if (offline && names.isEmpty()) {
        info(__LINE__, QStringLiteral("The combined report xml file was not found in default path checking in "
                                      "/tmp/YXRYX/localhost path as well"));
        // Another user's folder there would choose the report that is read.
        bool missing = false;
        const QString why = CGlobal::checkYXRYXTempFolder(offlineReportFolder(), &missing);
        if (why.isEmpty()) {
            // The folder is switched only after the check gave no objection. A folder that is
            // merely missing causes no warning, and names stays empty for the test below.
            folder = offlineReportFolder();
            names = reportsIn(folder, pattern);
        } else if (!missing) {
            CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                         QStringLiteral("The combined report is not read from %1: %2").arg(offlineReportFolder(), why));
        }
    }
    // With two matches nothing tells which one belongs to the current run, so neither is read.
    if (names.size() >= 2) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("There are multiple reports found, Staging will fail."));
        return 1;
    }
    if (names.isEmpty()) {
        info(__LINE__, QStringLiteral("The combined report xml file does not exists in %1\n").arg(stagingDirectory));
        return 1;
    }
    const QString path = QDir(folder).absoluteFilePath(names.first());
    if (!QFileInfo::exists(path)) {
        info(__LINE__, QStringLiteral("The combined report xml file does not exist"));
        return 1;
    }
    info(__LINE__, QStringLiteral("Reading the report xml file %1").arg(path));
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        info(__LINE__, QStringLiteral("Error in reading the mapping file %1").arg(path));
        return 1;
    }

    const HSharedPtr needsInstall = report->getTreePathHIntent(
        {QStringLiteral("updatetobeappliedreport"), QStringLiteral("system"), QStringLiteral("needs_install")});
    if (!needsInstall) {
        needsInstallAbsent = true;
        info(__LINE__, QStringLiteral("needs to install components is empty in the combined report"));
        return 0;
    }
    needsInstallAbsent = false;
    bool ok = false;
    // ghl asks for a list, so the component entry is put into list form before it is read.
    needsInstall->changeBasicToList(QStringLiteral("component"));
    needsInstallComponents = needsInstall->ghl(QStringLiteral("component"), ok);
    // Filtering comes before the copy to components, so the caller does not get the packages
    // removed here.
    removeVOBComponents(needsInstallComponents);

    if (needsInstallComponents.isEmpty()) {
        info(__LINE__, QStringLiteral("There are no needs install components in the combined report"));
    } else {
        // The list is copied but its shared pointers lead to the same records, so a
        // typeofcomponent added below through needsInstallComponents shows up in components too.
        components = needsInstallComponents;
        if (!verifyMode) {
            // Maps file name to component type from the inventory part of the report, because the
            // needs-install records are completed from there.
            QHash<QString, QString> types;
            const HSharedPtr inventory = report->gh(QStringLiteral("inventoryreport"), ok);
            if (!inventory) {
                info(__LINE__, QStringLiteral("There are no components in inventory report"));
            } else {
                inventory->changeBasicToList(QStringLiteral("component"));
                for (const HSharedPtr& record : inventory->ghl(QStringLiteral("component"), ok)) {
                    if (!record)
                        continue;
                    bool hasName = false;
                    bool hasType = false;
                    const QString name = record->gs(QStringLiteral("filename"), hasName);
                    const QString type = record->gs(QStringLiteral("typeofcomponent"), hasType);
                    // Records lacking either field are passed over. If a file name occurs twice,
                    // the later type replaces the earlier one.
                    if (hasName && hasType)
                        types.insert(name, type);
                }
            }
            for (const HSharedPtr& record : needsInstallComponents) {
                if (!record)
                    continue;
                const QString fileName = CYXRYXAdapter::reportText(record, "filename");
                const auto found = types.constFind(fileName);
                // The lookup is case-sensitive, and a record without a match keeps what it had.
                if (found != types.constEnd())
                    record->amm(QStringLiteral("typeofcomponent"), found.value());
                // The first record whose name contains the tools' name wins. If the caller passes
                // agentFound as true, agentFileName is left alone.
                if (!agentFound && CYXRYXAdapter::reportText(record, "name").contains(kVobTools, Qt::CaseInsensitive)) {
                    agentFound = true;
                    agentFileName = fileName;
                }
            }
        } else {
            // The flag is passed on as onlyKnownDrivers: a sole known driver package sets it, and
            // verify() then treats the report as if nothing were left to install.
            VerificationFailedCompCheck(needsInstallAbsent);
        }
    }

    const HSharedPtr system =
        report->getTreePathHIntent({QStringLiteral("updatetobeappliedreport"), QStringLiteral("system")});
    if (!system) {
        info(__LINE__, QStringLiteral("The content inside %1 tag is empty").arg(QStringLiteral("system")));
    } else {
        hasFailedDependencies = system->gb(QStringLiteral("has_failed_dependencies"), ok);
        hasOmittedComponents = system->gb(QStringLiteral("has_omitted_components"), ok);
    }

    // The detailed records are read only when the report's system node says there are failed
    // dependencies.
    if (hasFailedDependencies) {
        const HSharedPtr failed =
            report->getTreePathHIntent({QStringLiteral("faileddependencyreport"), QStringLiteral("system")});
        if (!failed) {
            info(__LINE__, QStringLiteral("Failed to read failed dependency components from report xml file %1").arg(path));
        } else {
            failed->changeBasicToList(QStringLiteral("component"));
            const HIntentList records = failed->ghl(QStringLiteral("component"), ok);
            info(__LINE__, QStringLiteral("Reading %1 number of failed dependency components").arg(records.size()));
            for (const HSharedPtr& record : records) {
                if (!record)
                    continue;
                const HSharedPtr reasons = record->gh(QStringLiteral("failed_dependencies_list"), ok);
                const QString reason = CYXRYXAdapter::reportText(reasons, "failed_dependency");
                // A new record is built under the field names used for component results, since
                // the report's own names differ, such as filename against ComponentFileName.
                HSharedPtr entry(new CHIntent());
                entry->amm(QStringLiteral("ComponentFileName"), CYXRYXAdapter::reportText(record, "filename"));
                entry->amm(QStringLiteral("ComponentName"), CYXRYXAdapter::reportText(record, "name"));
                entry->amm(QStringLiteral("VersionInBaseline"), CYXRYXAdapter::reportText(record, "version"));
                entry->amm(QStringLiteral("ReasonForFailedDependency"), reason);
                // A signature failure goes into both lists as the same shared record, so a change
                // made through one list is seen in the other.
                if (reason.compare(signatureFailureReason(), Qt::CaseInsensitive) == 0)
                    signatureFailedComponents.append(entry);
                failedDependencyComponents.append(entry);
            }
        }
    }
    return 0;
}

// Takes the agent's own packages out of the list in place. A match by package name or pattern is
// removed and the scan goes on; a match by display name and version ends it.
void CYXRYXAdapter::removeVOBComponents(HIntentList& components)
{
    for (int i = 0; i < components.size();) {
        const HSharedPtr record = components.at(i);
        const QString fileName = CYXRYXAdapter::reportText(record, "filename");
        if (agentPackageNames().contains(fileName, Qt::CaseInsensitive) || matchesAgentPackagePattern(fileName)) {
            info(__LINE__, QStringLiteral("Removing VOB component[%1] from installset to block rewrite/downgrade ")
                               .arg(fileName));
            // The index stays put because removal moves the next record into this place. In a list
            // A, agent, B the agent goes at index 1, and B is then looked at, also at index 1.
            components.removeAt(i);
            continue;
        }
        // All three conditions must hold. A tools package of a different version, or one whose
        // rewrite was requested, stays in the list.
        if (CYXRYXAdapter::reportText(record, "name").contains(kVobTools, Qt::CaseInsensitive)
            && CGlobal::isVOBSameVersion(CYXRYXAdapter::reportText(record, "version"))
            && !CGlobal::isVOBRewriteRequested(isoMapDrive + QLatin1Char('/') + fileName)) {
            components.removeAt(i);
            info(__LINE__, QStringLiteral("\tSkipping VOB component[%1] to block rewrite to lower build number").arg(fileName));
            // The agent's own package is the last one looked at.
            return;
        }
        ++i;
    }
}

// Judges what the verify run still lists. The return value is constant; the results are
// onlyKnownDrivers and the names added to pendingActivationFiles. For example, one known driver
// alone sets the flag, while a known driver plus x.bin leaves the flag as it was and adds x.bin.
bool CYXRYXAdapter::VerificationFailedCompCheck(bool& onlyKnownDrivers)
{
    if (needsInstallComponents.size() == 1) {
        if (knownDriverPackages().contains(reportText(needsInstallComponents.first(), "filename"))) {
            info(__LINE__, QStringLiteral("SATA drivers are present "));
            onlyKnownDrivers = true;
        }
    } else if (needsInstallComponents.size() > 1) {
        for (const HSharedPtr& record : needsInstallComponents) {
            const QString fileName = CYXRYXAdapter::reportText(record, "filename");
            if (knownDriverPackages().contains(fileName))
                continue;
            // updateActivationResults() later looks these names up and may leave such components
            // as pending a reboot.
            pendingActivationFiles.append(fileName);
            info(__LINE__, QStringLiteral("names of needs_install field components %1").arg(fileName));
        }
    }
    return true;
}

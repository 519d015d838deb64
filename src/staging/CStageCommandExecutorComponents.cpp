// CStageCommandExecutor: choosing the bundle's components, copying them and taking out what does not apply.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace stagerun;

namespace {

// Picks the component files of a bundle, copies them into the staging folder with their signature
// companions and "_conf" folders, and later deletes what a component list does not name. The bulk
// copy works from name filters and records its own failures as request status, whereas the copy by
// records goes file by file and leaves its result code to the caller. Both test free space before
// they copy and both bring the bundle's bp*.xml along. A missing companion or configuration folder
// does not fail either copy; a component that cannot be copied does.
const int kBundleXmlPauseMs = 10000;
const RetCode kFileCopyError = 44;



// Gives empty text for a null record as well as for one without a readable "filename", so callers
// need only test the name.
QString filenameOf(const QSharedPointer<CHIntent>& record)
{
    bool ok = false;
    const QString name = record.isNull() ? QString() : record->gs(QStringLiteral("filename"), ok);
    return ok ? name : QString();
}

// Firmware components taken when neither an install set nor the bundle
// database names any.
const QStringList& defaultFirmwareList()
{
    static const QStringList names = [] {
        QStringList out;
        // The number is padded to two digits: 1 gives "firmware-01-*.scexe" and 40 gives
        // "firmware-40-*.scexe".
        for (int i = 1; i <= 40; ++i)
            out << QStringLiteral("firmware-%1-*.scexe").arg(i, 2, 10, QLatin1Char('0'));
        return out;
    }();
    return names;
}

// Packages of the agent older than 2.4, left out of the bulk copy.
bool isOlderAgentPackage(const QString& fileName)
{
    // These are regular expressions, not wildcards: a dot stands for any character, and the match
    // may begin anywhere in the name. "VOB-2.2.5.linux.x86_64.rpm" is caught by the fourth one, as
    // case is ignored. The list is built once, on first use.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> out;
        for (const char* p : {"yxvob-1.*.linux.x86_64.rpm", "vob-2.0.*.*.linux.x86_64.rpm",
                              "vob-2.1.0.*.linux.x86_64.rpm", "vob-2.2.*.linux.x86_64.rpm",
                              "vob-2.3.*.linux.x86_64.rpm"})
            out << QRegularExpression(QLatin1String(p), QRegularExpression::CaseInsensitiveOption);
        return out;
    }();
    for (const QRegularExpression& pattern : patterns)
        if (pattern.match(fileName).hasMatch())
            return true;
    return false;
}

bool matchesAny(const QStringList& patterns, const QString& name)
{
    // QDir::match takes wildcards, ignores case and needs the whole name to fit one of the
    // patterns.
    return QDir::match(patterns, name);
}

// Sorting by name makes the choice of the first bp*.xml the same on each run over the same files.
const QDir::SortFlags kByName = QDir::Name | QDir::IgnoreCase;

} // namespace

// "Fw-1.RPM" becomes "Fw-1_conf". Other extensions stay in the name, so "fw.scexe" becomes
// "fw.scexe_conf".
QString CStageCommandExecutor::configFolderName(const QString& componentFile)
{
    QString name = componentFile;
    name.remove(QStringLiteral(".rpm"), Qt::CaseInsensitive);
    return name + QStringLiteral("_conf");
}

// Guards names that are joined to a folder path. A null character is refused too, because a C path
// would end there and name a different file from the one tested.
bool CStageCommandExecutor::isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

// Returns 33 when no failure is met, otherwise what stageFailed or updateRequestStatus returns.
// Names come from the install set in a direct deploy, else from self-discovery, else from general
// patterns. Records are appended to components only in a direct deploy. nothingToStage is only
// ever set to true here, so the caller must start it at false.
int CStageCommandExecutor::downloadComponents(QString packageDirectory, QString stagingDirectory,
                                              HIntentList& components, QStringList& selfDiscoveryComponents,
                                              bool directDeploy, bool debranded, bool& nothingToStage)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    QStringList nameList;
    if (directDeploy) {
        const HIntentList installSet = ns.getHIntentList(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("InstallSet"));
        for (const QSharedPointer<CHIntent>& entry : installSet) {
            bool ok = false;
            const QString name = entry.isNull() ? QString() : entry->gs(QStringLiteral("InstallComponent"), ok);
            // Names differing only in case count as duplicates; the first spelling is kept.
            if (!ok || nameList.contains(name, Qt::CaseInsensitive))
                continue;
            if (!isPlainFileName(name)) {
                CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                             QStringLiteral("Install set entry %1 is not a file name; skipped").arg(name));
                continue;
            }
            nameList << name;
            // The record is made whether or not the package folder holds the file. Its "name" is
            // left empty, which copyApplicableComponents handles by printing the file name alone.
            QSharedPointer<CHIntent> record(new CHIntent());
            record->amm(QStringLiteral("name"), QString());
            record->amm(QStringLiteral("filename"), name);
            components << record;
        }
    } else if (!selfDiscoveryComponents.isEmpty()) {
        nameList = selfDiscoveryComponents;
    } else {
        // A debranded bundle takes only the rpm files, without the firmware patterns.
        nameList << QStringLiteral("*.rpm");
        if (!debranded)
            nameList << defaultFirmwareList();
    }

    const QDir package(packageDirectory);
    info(__FILE__, __LINE__, QStringLiteral("dir = :%1").arg(package.absolutePath()));
    static const QStringList bundleXml = {QStringLiteral("bp*.xml")};
    QStringList entries;
    // The bundle description is not a component. Were it counted, a folder holding nothing else
    // would not reach the "Activated" branch below.
    for (const QString& name : package.entryList(nameList, QDir::Files, kByName))
        if (!matchesAny(bundleXml, name))
            entries << name;
    // Added only after the listing above, so that the copy takes the description while the
    // component count leaves it out.
    nameList << bundleXml;

    QStringList exclusions;
    for (const QString& name : entries)
        if (isOlderAgentPackage(name))
            exclusions << name;
    info(__FILE__, __LINE__, QStringLiteral("number of components in exclusion list are :%1").arg(exclusions.size()));
    // The test is needed for the listing inside: an empty filter list would return every file of
    // the folder.
    if (!exclusions.isEmpty()) {
        info(__FILE__, __LINE__, QStringLiteral("contents of exclusion list are :%1").arg(exclusions.join(',')));
        const QStringList present = package.entryList(exclusions, QDir::Files, kByName);
        // Outside a direct deploy, an excluded agent package in the folder withdraws a self-update
        // flag that was set.
        if (!directDeploy && !present.isEmpty() &&
            ns.getBool(interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate")))
            ns.setBool(interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
        info(__FILE__, __LINE__, QStringLiteral("Component count is %1").arg(entries.size()));
        for (const QString& name : present) {
            if (entries.isEmpty())
                break;
            if (entries.removeAll(name) > 0)
                info(__FILE__, __LINE__, QStringLiteral("Removed component %1 from the install set").arg(name));
        }
    }

    // Reached when nothing matched or when only excluded agent packages did. The request goes
    // straight to "Activated" and the staging folder is not touched. nothingToStage lets the
    // caller tell this end from a finished copy, as the returned code alone may not.
    if (entries.isEmpty()) {
        info(__FILE__, __LINE__,
             QStringLiteral("There are no components in the provided WYN. Thus moving the state to activated"));
        const int result = updateRequestStatus(
            QStringLiteral("Activated"),
            QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"), 33, true,
            109, QStringList(), QString());
        nothingToStage = true;
        return result;
    }

    int result = 33;
    bool usable = true;
    // A missing folder is created, whereas an existing one must pass a check that answers with the
    // reason for refusal, or with empty text when it is accepted.
    if (!QFileInfo::exists(stagingDirectory)) {
        info(__FILE__, __LINE__, QStringLiteral("swpackages directory not present in staging directory...creating it"));
        usable = CGlobal::prepareStagingFolder(stagingDirectory);
        if (usable)
            info(__FILE__, __LINE__, QStringLiteral("swpackages directory successfully created"));
    } else {
        const QString why = CGlobal::checkStagingFolder(stagingDirectory);
        if (!why.isEmpty())
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("The staging folder %1 is refused: %2").arg(stagingDirectory, why));
        usable = why.isEmpty();
    }

    quint64 required = 0;
    // The order of this chain matters: the copy itself runs inside the last condition, so it
    // starts only with a usable folder and enough space. The first step to fail decides the
    // status, and companions and configuration folders follow only after a successful copy.
    if (!usable) {
        result = stageFailed(QStringLiteral("Staging directory creation failed; stage failed"), 52, 53,
                             {stagingDirectory});
    } else if (!checkFreeSpaceComp(packageDirectory, entries, stagingDirectory, required)) {
        result = stageFailed(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"),
                             37, 38, {stagingDirectory, QString::number(required)});
    } else if (!CGlobal::copyFolder(packageDirectory, stagingDirectory, nameList, false, false, false, exclusions,
                                    kStagingBudgetMs)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Copying failed"));
        // copyFolder gives one answer for all failures, so the elapsed time separates them: within
        // the budget it is a copy error, 44, beyond it a timeout, 54.
        if (CGlobal::stagingElapsed() <= kStagingBudgetMs)
            result = stageFailed(
                QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed"),
                kFileCopyError);
        else
            result = stageFailed(QStringLiteral("Components could not be copied in the alloted time for staging"), 54);
    } else {
        // Only a direct deploy of a debranded bundle copies signature companions here. A failure
        // is logged and leaves the result at 33.
        if (directDeploy && debranded) {
            if (copyCompsigFiles(packageDirectory, stagingDirectory, entries))
                info(__FILE__, __LINE__, QStringLiteral("copied the compsig files"));
            else
                CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("compsig files copying failed"));
        }
        // Takes every "_conf" folder of the package, whether or not its component was selected.
        // One that cannot be copied only costs a warning.
        for (const QString& folder :
             package.entryList({QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoDotAndDotDot, kByName)) {
            if (CGlobal::copyFolder(under(packageDirectory, folder), under(stagingDirectory, folder), QStringList(),
                                    true, false, false, QStringList(), 0))
                info(__FILE__, __LINE__, QStringLiteral("Copied config directory %1").arg(folder));
            else
                CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                             QStringLiteral("Unable to copy config directory %1").arg(folder));
        }
    }
    info(__FILE__, __LINE__, QStringLiteral("Elapsed time = %1").arg(CGlobal::stagingElapsed()));
    return result;
}

bool CStageCommandExecutor::checkFreeSpaceYxryxComp(QString sourceDirectory, HIntentList components,
                                                    QString stagingDirectory)
{
    quint64 freeBytes = 0;
    // Unknown free space does not block staging; the copy itself then shows whether there is room.
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    quint64 total = 0;
    for (const QSharedPointer<CHIntent>& record : components) {
        const QString name = filenameOf(record);
        if (!isPlainFileName(name))
            continue;
        const QFileInfo file(under(sourceDirectory, name));
        if (file.isFile())
            total += static_cast<quint64>(file.size());
    }
    // Twice the size of the files is asked for. Files of 300 MB and 200 MB need 1000 MB free, and
    // exactly 1000 MB is still enough.
    if (2 * total > freeBytes) {
        info(__FILE__, __LINE__,
             QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
        return false;
    }
    return true;
}

// Returns 1 when space is short, before anything is copied, 44 when a component or the bundle
// description cannot be copied, and 0 otherwise.
int CStageCommandExecutor::copyApplicableComponents(HIntentList components, QString stagingDirectory,
                                                    QString sourceDirectory, QString ownPackageFile)
{
    if (!checkFreeSpaceYxryxComp(sourceDirectory, components, stagingDirectory))
        return 1;
    // The walk copies into the staging folder only: the source folder's files
    // stay as listed here.
    const QStringList sourceFiles = sourceFileList(sourceDirectory);
    int result = 0;
    QStringList staged;
    for (const QSharedPointer<CHIntent>& record : components) {
        const QString fileName = filenameOf(record);
        // Agent packages are passed over before any other test and do not appear in the staged
        // list.
        if (CYXRYXAdapter::agentPackageNames().contains(fileName, Qt::CaseInsensitive) ||
            CYXRYXAdapter::matchesAgentPackagePattern(fileName)) {
            info(__FILE__, __LINE__,
                 QStringLiteral("\tSkipping VOB component[%1] to block rewrite/downgrade ").arg(fileName));
            continue;
        }
        // Names come from the deployment manager's report: one that would
        // leave the staging folder is no component.
        if (!isPlainFileName(fileName)) {
            CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                         QStringLiteral("Component name %1 is not a file name; skipped").arg(fileName));
            continue;
        }
        if (fileName.trimmed().compare(ownPackageFile.trimmed(), Qt::CaseInsensitive) == 0) {
            QString name;
            QString version;
            const QString path = under(sourceDirectory, fileName);
            // The own package is skipped only if its version can be read, equals the running one
            // and no rewrite was requested. If one of these does not hold, it is copied like other
            // components.
            if (getCompNameAndVersion(path, name, version) && CGlobal::isVOBSameVersion(version) &&
                !CGlobal::isVOBRewriteRequested(path)) {
                info(__FILE__, __LINE__,
                     QStringLiteral("\tSkipping VOB component[%1] to block rewrite to lower build number")
                         .arg(fileName));
                continue;
            }
        }
        bool ok = false;
        // The record cannot be null here: a null one yields an empty file name, which the
        // plain-name test above has already turned away.
        const QString name = record->gs(QStringLiteral("name"), ok);
        info(__FILE__, __LINE__,
             QStringLiteral("\tCopying %1 from %2 to %3 ").arg(fileName, sourceDirectory, stagingDirectory));
        if (!CGlobal::copyFile(under(sourceDirectory, fileName), under(stagingDirectory, fileName), false)) {
            if (name.isEmpty()) {
                const QString text = QStringLiteral("Staging failed %1\n").arg(fileName);
                printUserMessage(text, true, true, error, 0);
                CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, text);
            } else {
                printUserMessage(QStringLiteral("Staging failed %1 : %2").arg(fileName, name), true, true, error, 0);
            }
            // After a failed copy the message below must list no component as staged. Files copied
            // earlier stay in the folder; removing them is left to the caller.
            staged.clear();
            result = kFileCopyError;
            break;
        }
        printUserMessage(name.isEmpty() ? QStringLiteral("Staging %1").arg(fileName)
                                        : QStringLiteral("Staging %1 : %2").arg(fileName, name),
                         true, true, information, 0);
        staged << fileName;
        // Passing the listing made before the loop saves reading the source folder again for each
        // component.
        if (copyCompsigFiles(sourceDirectory, stagingDirectory, {fileName}, sourceFiles))
            info(__FILE__, __LINE__, QStringLiteral("Compsig file is copied successfully"));
        else
            CGlobal::log(CLogger::WARN, __FILE__, __LINE__, QStringLiteral("Copy of compsig file failed"));
        const QString conf = configFolderName(fileName);
        if (QFileInfo(under(sourceDirectory, conf)).isDir()) {
            if (CGlobal::copyFolder(under(sourceDirectory, conf), under(stagingDirectory, conf), QStringList(), true,
                                    false, false, QStringList(), 0))
                info(__FILE__, __LINE__, QStringLiteral("Copied config directory %1\n").arg(conf));
            else
                CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                             QStringLiteral("Unable to copy config directory %1\n").arg(conf));
        }
    }
    setGranularMessage(118, staged.join(QLatin1Char(',')), false);
    // Ten seconds pass between the last component and the bundle description, also after a failed
    // copy or with an empty list.
    CGlobal::sleep(kBundleXmlPauseMs);

    // Only the first description by name is used. The order is by character, so "bp10.xml" comes
    // before "bp2.xml".
    const QStringList bundles = QDir(sourceDirectory).entryList({QStringLiteral("bp*.xml")}, QDir::Files, kByName);
    const QString bundle = bundles.isEmpty() ? QString() : bundles.first();
    if (!bundle.isEmpty() &&
        CGlobal::copyFile(under(sourceDirectory, bundle), under(stagingDirectory, bundle), true)) {
        info(__FILE__, __LINE__,
             QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(bundle));
        // The code of a failed component survives a successful copy of the description.
        return result;
    }
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                 QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(bundle));
    return kFileCopyError;
}

// Deletes staged components, companions and configuration folders that match no record. Returns 1
// if a deletion failed, else 0.
int CStageCommandExecutor::removeInApplicableComponents(QString stagingDirectory, HIntentList& components)
{
    QStringList keepPatterns;
    for (const QSharedPointer<CHIntent>& record : components) {
        const QString name = filenameOf(record);
        if (name.isEmpty())
            continue;
        // Cutting the extension, six characters for ".scexe" and otherwise four as in ".rpm", lets
        // one pattern cover all that belongs to a component: "cp0123.rpm" gives "cp0123*", which
        // keeps "cp0123.rpm", "cp0123.compsig" and "cp0123_conf".
        const int cut = name.endsWith(QLatin1String(".scexe"), Qt::CaseInsensitive) ? 6 : 4;
        keepPatterns << name.left(qMax(0, name.size() - cut)) + QLatin1Char('*');
    }
    const QDir staging(stagingDirectory);
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
    // No pattern keeps nothing (an empty filter list would keep everything).
    const QStringList keep = keepPatterns.isEmpty() ? QStringList() : staging.entryList(keepPatterns, entries);
    // Only these kinds may be deleted, so the bundle description and the deployment manager's
    // other files stay.
    static const QStringList candidatesPatterns = {QStringLiteral("*.rpm"), QStringLiteral("*.scexe"),
                                                   QStringLiteral("*.compsig"), QStringLiteral("*_conf")};
    int result = 0;
    for (const QString& name : staging.entryList(candidatesPatterns, entries)) {
        if (keep.contains(name, Qt::CaseInsensitive))
            continue;
        const QString path = staging.absoluteFilePath(name);
        if (QDir::match(QStringLiteral("*_conf"), name)) {
            if (!CGlobal::removeFolder(path)) {
                info(__FILE__, __LINE__, QStringLiteral("Unable to delete folder %1").arg(path));
                // The walk goes on after a failure, so one locked entry does not keep the rest in
                // place.
                result = 1;
            }
        } else if (!CGlobal::deleteFile(path)) {
            info(__FILE__, __LINE__, QStringLiteral("Unable to delete component %1").arg(path));
            result = 1;
        }
    }
    return result;
}

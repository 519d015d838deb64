// Unpacking a component and finding what it installs: a firmware executable
// or an offline bundle, behind at most three levels of zip files.
#include "CInstall.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Unpacks a component's zip into a folder named after it and looks there for something to install,
// going one zip deeper whenever the zip found inside is not a bundle. On the same level a firmware
// executable wins over a zip, and a zip counts as a bundle when the validation command exits with
// 0. The folders made on the way are handed back even on failure, while name and location change
// only on success.
const int kMaxNestingLevels = 3;

} // namespace

bool CInstall::getOfflineBundleZip(QString& name, QString& location)
{
    QStringList createdFolders;
    return findInstallable(name, location, createdFolders);
}

bool CInstall::findInstallable(QString& name, QString& location, QStringList& createdFolders)
{
    // Taken from the outermost name and kept for all levels: for a.zip it is a.vmexe, even inside
    // a nested b.zip.
    const QString firmwareName = zipStem(name) + QStringLiteral(".vmexe");
    QString baseFolder = location;
    QString zipPath = QDir(location).filePath(name);
    QString folderName = zipStem(name);
    for (int level = 1; level <= kMaxNestingLevels; ++level) {
        const QString folder = QDir(baseFolder).filePath(folderName);
        // Asked before mkpath, which also succeeds on a folder that is already there and would
        // hide who made it.
        const bool existed = QFileInfo::exists(folder) || QFileInfo(folder).isSymLink();
        if (!QDir().mkpath(folder)) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                             .arg(folderName, QDir(baseFolder).absolutePath()));
            return false;
        }
        if (!existed)
            createdFolders << folder;
        if (CGlobal::unzipComponent(zipPath, folder) != 0) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Failed to unzip the component %1 to directory %2").arg(zipPath, folder));
            return false;
        }

        const QFileInfo firmware(QDir(folder).filePath(firmwareName));
        if (firmware.isFile() && !firmware.isSymLink()) {
            // The executable alone becomes runnable; nothing else changes mode.
            QFile::setPermissions(firmware.filePath(), QFile::permissions(firmware.filePath()) | QFileDevice::ExeOwner);
            name = firmwareName;
            location = folder;
            return true;
        }

        QString zipName;
        if (CGlobal::getBundleZip(folder, zipName) != 0) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Unable find bundle zip file at location[%1]").arg(folder));
            return false;
        }
        const QString candidate = QDir(folder).absoluteFilePath(zipName);
        QStringList arguments = validateVIBCommand.split(QLatin1Char(' '));
        const QString program = arguments.takeFirst();
        // Appended after the split, so a path with spaces stays one argument.
        arguments << candidate;
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Running command [%1] to validate the bundle file")
                         .arg(QStringList(QStringList(program) + arguments).join(QLatin1Char(' '))));
        const QString checkOutput = QDir(folder).filePath(zipStem(zipName) + QStringLiteral("_validate.log"));
        int exitStatus = -1;
        // A validator that could not be started or was ended by a signal counts like a refusal,
        // and the zip is then unpacked as a further level.
        if (runChild(program, arguments, QString(), checkOutput, exitStatus) && exitStatus == 0) {
            name = zipName;
            location = folder;
            return true;
        }
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Zip file [%1] is not a bundle zip file").arg(candidate));
        // For c.zip holding d.zip, the next pass unpacks c/d.zip into c/d.
        baseFolder = folder;
        zipPath = candidate;
        folderName = zipStem(zipName);
    }
    // Reached when the zip found on the third level is no bundle either; that zip would be level
    // four, hence the count plus one.
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                 QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip nesting level is %4")
                     .arg(name, location, QString::number(kMaxNestingLevels + 1),
                          QString::number(kMaxNestingLevels)));
    return false;
}

// Component packages in RPM format: the status of a finished package
// installer and the entry point of a firmware package.
#include "CInstall.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QFileInfo>

// Turns the outcome of a finished package installer into an install status with a result text, and
// finds the file through which a firmware package is entered. The two methods work independently:
// getReturnCode sends the exit code to the firmware or the software mapping, and
// getFWRPMEntryPoint has rpm list the package's files and picks one by its ending.
QString CInstall::getReturnCode(QSharedPointer<QProcess> process, commonExitStatus& status, bool softwarePackage)
{
    if (!process || process->exitStatus() == QProcess::CrashExit || process->exitCode() == -1) {
        status = COMP_INSTALL_FAILED;
        return UpdateFailed;
    }
    int code = process->exitCode();
    if (!softwarePackage)
        return mapReturnCode(static_cast<eCompExitStatus>(code), status);
    // The package leaves the flag file when it needs a reboot.
    if (code == 0 && QFileInfo::exists(RPM_REBOOT_REQUIRED_FLAG)) {
        // Removed once read, so that the next successful package does not inherit this one's
        // reboot; exit code 0 then goes on as 2.
        CGlobal::deleteFile(RPM_REBOOT_REQUIRED_FLAG);
        code = SWRPM_EXIT_REBOOT_REQUIRED;
    }
    return mapReturnCodeSWRPM(static_cast<eCompExitStatusSwRpm>(code), status);
}

int CInstall::getFWRPMEntryPoint(QString package, QString& entryName, QString& entryPath)
{
    const QString program = QStringLiteral("rpm");
    const QStringList arguments = {QStringLiteral("-qlp"), package};
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    if (!CGlobal::runProcess(QString(), program, arguments, output, errors, exitCode, 30000)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Firmware RPM's yxsetup determination has failed for the package %1").arg(package));
        return 1;
    }
    if (exitCode == -1) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("%1 failed ").arg(QStringList(QStringList(program) + arguments).join(QLatin1Char(' '))));
        return 1;
    }

    // Classes in the order they are preferred; the last path of each counts.
    const QString classes[] = {QStringLiteral("setup"), QStringLiteral(".setup"), QStringLiteral("yxsetup"),
                               QStringLiteral(".yxsetup")};
    QString found[4];
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString path = line.trimmed();
        // Longest ending first, because a.yxsetup also ends with yxsetup and setup and would
        // otherwise land in the wrong slot.
        if (path.endsWith(classes[3]))
            found[3] = path;
        else if (path.endsWith(classes[2]))
            found[2] = path;
        else if (path.endsWith(classes[1]))
            found[1] = path;
        else if (path.endsWith(classes[0]))
            found[0] = path;
    }
    // Slot order decides, not listing order: with /p/b.yxsetup and /p/setup both listed, the
    // answer is /p/setup. entryName receives the matched ending, not the file's name.
    for (int i = 0; i < 4; ++i) {
        if (!found[i].isEmpty()) {
            entryName = classes[i];
            entryPath = found[i];
            return 0;
        }
    }
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                 QStringLiteral("Firmware RPM's entry point is missing in the package %1.").arg(package));
    return 1;
}

// Installing one component: from the downloaded zip to result, key, result
// log and audit event, the clean-up after it, and the status tables.
#include "CInstall.h"

#include "CAuditLog.h"
#include "CGlobal.h"
#include "CLockSharingProcess.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

void info(const QString& message)
{
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, message);
}

void error(const QString& message)
{
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, message);
}

// Text for the log: a NUL would end the record.
QString shown(const QString& text)
{
    return QString(text).replace(QChar(0), QStringLiteral("\\0"));
}

// Why a task parameter may not be passed on; empty when none is refused. On
// the bundle road the depot and the signature check are the agent's own.
QString refusedParameter(const QStringList& parameters, bool bundle)
{
    // The first refused parameter ends the search, and its reason is the one logged.
    for (const QString& parameter : parameters) {
        if (parameter.contains(QChar(0)))
            return QStringLiteral("Task parameter [%1] holds a NUL character and is refused").arg(shown(parameter));
        // A firmware executable has its own options, so only the NUL check applies to it.
        if (!bundle)
            continue;
        // The signature option is compared in lower case, so "--No-Sig-Check=true" is refused as
        // well, while "-d" is matched with its case.
        const QString lower = parameter.toLower();
        if (parameter == QLatin1String("-d") || lower == QLatin1String("--no-sig-check")
            || lower.startsWith(QLatin1String("--no-sig-check=")))
            return QStringLiteral("Task parameter [%1] is refused: the bundle and its signature check are set by the agent")
                .arg(parameter);
    }
    return QString();
}

// Result log of a bundle installation (and of a run that never started).
QString bundleResultLog(const QString& name, const QString& consoleText, commonExitStatus status)
{
    // The number written is the mapped status, not the code from the console output.
    return LOG_ENTRY_TAG + QStringLiteral("\nComponent name : %1\n").arg(name) + consoleText
        + QStringLiteral("Return Code : %1").arg(static_cast<int>(status)) + LOG_END_TAG;
}

} // namespace

// The parser is created here, kept for the life of the object and freed by the destructor; both
// installation roads share it, so each clears its results first.
CInstall::CInstall()
    : m_parser(new CEsxcliOutputParser())
{
}

CInstall::~CInstall()
{
    delete m_parser;
}

// Only a lower-case ending is cut: "cp1.zip" gives "cp1", while "cp1.ZIP" stays whole. The name
// ".zip" gives an empty stem, which deployVMwareComponent() refuses.
QString CInstall::zipStem(const QString& name)
{
    return name.endsWith(QLatin1String(".zip")) ? name.chopped(4) : name;
}

// Finds the installable file for the component, checks the parameters, takes the firmware or the
// bundle road, turns the code into a status for the log and the audit event, and cleans up. The
// return value tells how the run went, while messageKey and log carry the outcome to the user;
// both stay untouched when no installable file is found.
int CInstall::deployVMwareComponent(QString location, QString name, QStringList parameters, bool, QString& log,
                                    QString& messageKey, qint64&)
{
    info(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
             .arg(name, location, shown(parameters.join(QLatin1Char(' ')))));

    // The names made from it must stay inside the staging folder and differ from it.
    const QString stem = zipStem(name);
    // "..zip" would give the stem "." and "...zip" the stem "..", which name the staging folder
    // and its parent. The return comes before the clean-up, so no file is deleted under such a
    // name.
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
        error(QStringLiteral("Component name [%1] gives no extraction folder of its own inside %2; nothing is done")
                  .arg(name, location));
        return 93;
    }

    // Stays 93 when nothing installable is found or a parameter is refused; otherwise the road
    // taken sets it.
    int result = 93;
    // findInstallable() may change its arguments, so it works on copies; the original name and
    // location are needed for the messages and the clean-up.
    QString foundName = name;
    QString foundLocation = location;
    QStringList createdFolders;
    if (!findInstallable(foundName, foundLocation, createdFolders)) {
        error(QStringLiteral("Failed to get the bundle zip from the component %1 located at %2").arg(name, location));
    } else {
        info(QStringLiteral("Component bundle identified is %1 at location %2").arg(foundName, foundLocation));
        // The ending of the file that was found, not of the component's own name, decides the
        // road.
        const bool firmware = foundName.trimmed().endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive);
        // Empty parameters are dropped first, so a list holding only blanks of length zero counts
        // as no parameters and the defaults apply.
        QStringList taskArguments;
        for (const QString& parameter : parameters)
            if (!parameter.isEmpty())
                taskArguments << parameter;

        // These values hold if a road returns early: 100 lies outside 0 to 2 and is therefore
        // mapped to COMP_INSTALL_FAILED.
        int code = 100;
        QString key = UpdateFailed;
        QString consoleText;
        // Set only when the executable's road is taken. A refused parameter leaves it false, so
        // the log is composed here and not read from a component log that this run did not write.
        bool ranFirmwareRoad = false;
        const QString refusal = refusedParameter(taskArguments, !firmware);
        if (!refusal.isEmpty()) {
            error(refusal);
            key = UpdateBadParameter;
        } else if (firmware) {
            ranFirmwareRoad = true;
            result = installFirmware(name, foundName, foundLocation, taskArguments, code, key);
        } else {
            result = installBundle(name, foundName, foundLocation, taskArguments, code, key, consoleText);
        }

        commonExitStatus status = COMP_INSTALL_FAILED;
        mapESXiReturnCode(code, status);
        log = ranFirmwareRoad ? getCompUpdateLog() : bundleResultLog(name, consoleText, status);
        messageKey = key;
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postEventLog(log, status, name, true, CAuditLog::ALL_LOGS, CAuditLog::LOG_TO_DEFAULT);
    }

    // Runs after success and failure alike, and also when nothing installable was found. It
    // removes the component's own file, not the one found inside it.
    if (!CGlobal::deleteFile(QDir(location).filePath(name)))
        error(QStringLiteral("Failed to remove the file %1").arg(name));
    // A folder that is already gone, for instance along with its parent, is passed over. After the
    // removal its absence is tested too, so a folder left behind is logged even if the call
    // reported success.
    for (const QString& folder : createdFolders) {
        if (!QFileInfo(folder).isDir())
            continue;
        if (!CGlobal::removeFolder(folder) || QFileInfo::exists(folder))
            error(QStringLiteral("Failed to remove the folder %1").arg(folder));
    }
    return result;
}

// Returns the child's exit status, and sets code and key from it. On the early return both keep
// the values the caller set.
int CInstall::installFirmware(const QString& component, const QString& executable, const QString& folder,
                              QStringList arguments, int& code, QString& key)
{
    // Task parameters replace the defaults here, unlike on the bundle road, where they are added
    // to them.
    if (arguments.isEmpty()) {
        arguments = gFwZIPExecParams.split(QLatin1Char(' '));
        info(QStringLiteral("Setting the default hw component parameters %1").arg(arguments.join(QLatin1Char(' '))));
    } else {
        info(QStringLiteral("Setting the passed parameters %1").arg(arguments.join(QLatin1Char(' '))));
    }
    // The component log must be set up before the run, because the caller takes the result log
    // from it afterwards.
    if (configureComponentLog(component) == 1) {
        error(QStringLiteral("Unable to configure component log"));
        return 93;
    }
    const QString program = QDir(folder).absoluteFilePath(executable);
    info(QStringLiteral("Deploying component (%1) using command (%2)")
             .arg(executable, QStringList(QStringList(program) + arguments).join(QLatin1Char(' '))));
    int exitStatus = -1;
    if (!runChild(program, arguments, QFileInfo(program).absolutePath(), QString(), exitStatus)) {
        error(QStringLiteral("Unable to start the component executable %1").arg(program));
        // A child that did not start gets 93 in place of -1; it has no case in the key table, so
        // the key becomes UpdateFailed.
        exitStatus = 93;
    } else if (exitStatus < 0) {
        // No exit status to report: a failed update, never a code read as success.
        error(QStringLiteral("The component executable %1 was ended by a signal").arg(program));
    }
    code = exitStatus;
    // The parser serves only as a table from code to key here; no console text is read on this
    // road.
    m_parser->clearResults();
    m_parser->calculateMessageId(code, key);
    return code;
}

// Runs the tool with its output going to a log file, then reads the result from that text and not
// from the exit status. The caller's code and key are changed only when the text could be parsed.
int CInstall::installBundle(const QString& component, const QString& bundle, const QString& folder,
                            const QStringList& taskArguments, int& code, QString& key, QString& consoleText)
{
    QStringList arguments = gSwZIPExecParams.split(QLatin1Char(' '));
    if (taskArguments.isEmpty()) {
        info(QStringLiteral("Setting the default sw component parameters %1").arg(arguments.join(QLatin1Char(' '))));
    } else {
        // The task's parameters follow the defaults, and the bundle path is added last in any
        // case, so a task can add options but does not supply the bundle.
        arguments += taskArguments;
        info(QStringLiteral("Appending passed parameters to defualt sw component parameters %1")
                 .arg(arguments.join(QLatin1Char(' '))));
    }
    const QString bundlePath = QDir(folder).absoluteFilePath(bundle);
    arguments << QStringLiteral("-d") << bundlePath;
    // Only the first word of the command is used, which is the program; the arguments come from
    // the list built above.
    const QString program = validateVIBCommand.section(QLatin1Char(' '), 0, 0);
    info(QStringLiteral("Deploying component (%1) using command (%2)")
             .arg(bundlePath, QStringList(QStringList(program) + arguments).join(QLatin1Char(' '))));
    // The log lies beside the bundle and is named after the component: "cp1.zip" writes to
    // "cp1.log".
    const QString consoleLog = QDir(folder).absoluteFilePath(zipStem(component) + QStringLiteral(".log"));
    int exitStatus = -1;
    // A failed start is only logged here. With the log file emptied by runChild(), reading or
    // parsing it then fails, and 93 is returned from there.
    if (!runChild(program, arguments, QString(), consoleLog, exitStatus))
        error(QStringLiteral("Unable to start %1").arg(program));

    if (!CGlobal::readFromFile(consoleText, consoleLog)) {
        error(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
        consoleText.clear();
        return 93;
    }
    info(QStringLiteral("Console output is : [%1]").arg(consoleText));
    m_parser->clearResults();
    if (m_parser->process(consoleText, CEsxcliOutputParser::ESXCLI_SOFTWARE_BUNDLE) != 0) {
        error(QStringLiteral("Processing esxcli console output failed"));
        return 93;
    }
    // The return value only sets the untrusted signer apart. Other outcomes have to be read from
    // code and key: code 6 returns 0 here, yet the caller maps it to COMP_INSTALL_FAILED.
    m_parser->getDeployResults(code, key);
    // 100 after parsing: a signer the host does not trust.
    return code == 100 ? 93 : 0;
}

// Starts the program, waits for it without a time limit and returns whether it started. A true
// result with exitStatus still -1 means that it ran but did not end normally.
bool CInstall::runChild(const QString& program, const QStringList& arguments, const QString& workingFolder,
                        const QString& outputFile, int& exitStatus)
{
    exitStatus = -1;
    // A name without a slash is looked up in the search path set for children, not in the agent's
    // own PATH; a name with one is used as given.
    const QString resolved = program.contains(QLatin1Char('/'))
        ? program
        : QStandardPaths::findExecutable(program, CGlobal::m_childSearchPath.split(QLatin1Char(':')));
    // The output file is emptied first, so that nothing older is read as this run's.
    if (!outputFile.isEmpty()) {
        QFile file(outputFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    // Tested only after the output file was emptied, so that even a program that is not found
    // leaves no old text to be parsed.
    if (resolved.isEmpty())
        return false;
    // An installer left running by a killed agent keeps later runs out until it ends.
    CLockSharingProcess process(true);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child inherits the agent's environment except for PATH, so programs it starts itself are
    // looked up in the same folders as above.
    environment.insert(QStringLiteral("PATH"), CGlobal::m_childSearchPath);
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // With the null device as input, a child that asks a question reads the end of the input and
    // does not wait for an answer nobody can give.
    process.setStandardInputFile(QProcess::nullDevice());
    if (outputFile.isEmpty()) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    } else {
        // Merged: the child's standard error is a copy of its standard output.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(outputFile, QIODevice::Truncate);
    }
    process.start(resolved, arguments, QIODevice::ReadOnly);
    // The value -1 switches off the time limit, here and in the wait below; an installation may
    // take long and is not cut short.
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    // The exit code means something only after a normal end. After a crash or a signal exitStatus
    // keeps -1, which installFirmware() reports as a failure.
    if (process.exitStatus() == QProcess::NormalExit)
        exitStatus = process.exitCode();
    return true;
}

void CInstall::mapESXiReturnCode(int code, commonExitStatus& status)
{
    // Codes 0, 1 and 2 are taken over by number, so commonExitStatus must keep these values for
    // its matching states. Any other code, such as 3, 93 or -1, becomes COMP_INSTALL_FAILED.
    status = code >= 0 && code <= 2 ? static_cast<commonExitStatus>(code) : COMP_INSTALL_FAILED;
}

namespace {

// Shared by both mapping methods, so the same status gives the same key whatever kind of component
// it came from.
QString keyOfStatus(commonExitStatus status)
{
    switch (status) {
    case COMP_INSTALL_SUCCESS:
        return UpdateSuccessOnly;
    case COMP_INSTALL_REBOOT_REQUIRED:
        return UpdateRebootRequired;
    case COMP_INSTALL_UP_TO_DATE:
        return UpToDate;
    default:
        return UpdateFailed;
    }
}

} // namespace

// The code is converted to a plain number on the way in, so it follows the same 0 to 2 rule as the
// ESXi codes.
QString CInstall::mapReturnCode(eCompExitStatus code, commonExitStatus& status)
{
    mapESXiReturnCode(code, status);
    return keyOfStatus(status);
}

QString CInstall::mapReturnCodeSWRPM(eCompExitStatusSwRpm code, commonExitStatus& status)
{
    // Compared by name and not by number, as only these two codes have a status of their own.
    // COMP_INSTALL_UP_TO_DATE cannot result here; what is neither success nor reboot counts as
    // failed.
    status = code == SWRPM_EXIT_SUCCESS          ? COMP_INSTALL_SUCCESS
        : code == SWRPM_EXIT_REBOOT_REQUIRED ? COMP_INSTALL_REBOOT_REQUIRED
                                             : COMP_INSTALL_FAILED;
    return keyOfStatus(status);
}

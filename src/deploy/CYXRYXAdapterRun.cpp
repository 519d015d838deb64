// CYXRYXAdapter: one run of the deployment manager as a child, watched by the progress thread; the deploy run.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CRyxGranularUpdate.h"
#include "CRyxRestAccess.h"
#include "VOBConstants.h"

#include <QDir>

#include <memory>

// Runs the child once and returns its judged exit code, or 1 when the staged files are refused or
// runProcess reports failure. The key text goes to runProcess as a value of its own and is not
// added to the argument list, which is written to the log.
RetCode CYXRYXAdapter::runYXRYX(QStringList& arguments, int timeoutMs, QString keyText, QString rootDirectory)
{
    logEntry(__FILE__, __LINE__, "runYXRYX");
    const QString workingDir = programDirectory();
    const QString program = programPath();
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("In runYXRYX(); programName=%1 argList=%2").arg(program, arguments.join(QLatin1Char(' '))));
    const QString refused = checkStagedFiles();
    if (!refused.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The deployment manager is not run: %1").arg(refused));
        return 1;
    }
    // Listed before the child starts: a listing made later could already hold this run's own
    // report, and the watcher would then be given it as an old one.
    const QStringList before =
        QDir(CRyxGranularUpdate::kReportFolder).entryList({CRyxGranularUpdate::kReportPattern}, QDir::Files, QDir::Unsorted);
    std::unique_ptr<CRyxGranularUpdate> watcher(new CRyxGranularUpdate(before, interface));
    watcher->start(QThread::InheritPriority);

    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    // Stays 1 unless runProcess succeeds, so exitCode is judged only after a completed call.
    RetCode result = 1;
    if (CGlobal::runProcess(workingDir, program, arguments, keyText.toUtf8(), output, errors, exitCode, timeoutMs,
                            rootDirectory, debranded))
        result = validateCommandResponse(exitCode);
    // Blanks this parameter only: the fill detaches it from the string shared with
    // runWithInputFile, which blanks its own after the call.
    keyText.fill(QChar(0));

    // The thread is told to stop, then joined by wait(), and only then destroyed, because deleting
    // a QThread that still runs crashes the program.
    watcher->StopFileWatcher();
    CGlobal::sleep(kWatcherStopPauseMs);
    watcher->wait();
    watcher.reset();

    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("output = [%1] error = [%2]").arg(QString::fromLocal8Bit(output), QString::fromLocal8Bit(errors)));
    return result;
}

// Prepares a fresh encrypted input file and hands its key to runYXRYX. Each step that fails before
// the run ends it with executionErrorCode().
RetCode CYXRYXAdapter::runWithInputFile(QStringList& arguments, QString inputText, QString fileName, QString runKind,
                                        int timeoutMs, QString rootDirectory)
{
    const QString path = QDir(stagingDirectory).absoluteFilePath(fileName);
    // An old file that stays in place could be taken for this run's input, so a failed removal
    // stops everything here.
    if (!CGlobal::deleteFile(path)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The %1 run is not started: the old input file %2 cannot be removed").arg(runKind, path));
        return executionErrorCode();
    }
    // Refused files would refuse the run after the file was written.
    const QString refused = checkStagedFiles();
    if (!refused.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The %1 run is not started: %2").arg(runKind, refused));
        return executionErrorCode();
    }
    QString key;
    if (createEncryptedInputFile(inputText, path, key) != 0) {
        // A file half written, or none: nothing of it may be left for a run.
        CGlobal::deleteFile(path);
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The %1 run is not started: the encrypted input file could not be made").arg(runKind));
        return executionErrorCode();
    }
    getCommandArgList(arguments, path, runKind);
    // runYXRYX checks the staged files again, so files that change after the check above are
    // refused there, with 1 instead of executionErrorCode().
    const RetCode result = runYXRYX(arguments, timeoutMs, key, rootDirectory);
    key.fill(QChar(0));
    return result;
}

RetCode CYXRYXAdapter::install()
{
    logEntry(__FILE__, __LINE__, "install");
    // Gone before anything below can throw or fail: no earlier run's input
    // file outlives this deploy's start.
    CGlobal::deleteFile(QDir(stagingDirectory).absoluteFilePath(YXRYX_INPUT_FILENAME_DEPLOY));
    const QString requestor =
        CRyxRestAccess::getString(interface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    const bool tpmBypass = CRyxRestAccess::getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("TpmByPassFlag"));
    QStringList arguments;
    QString inputText;
    // Either condition is enough. The flag's text has to be in inputText first, since the deploy
    // contents are appended behind it.
    if (tpmBypass || requestor.compare(QLatin1String("YXLumet"), Qt::CaseInsensitive) == 0)
        updateTPMFlag(arguments, inputText);
    inputText += prepareInputFileContents(QStringLiteral("Deploy"));
    // Only the time limit depends on offline. The code comes back unchanged, as no combined report
    // is read after a deploy.
    const RetCode result = runWithInputFile(arguments, inputText, YXRYX_INPUT_FILENAME_DEPLOY, QStringLiteral("Deploy"),
                                            offline ? kOfflineDeployTimeoutMs : kDeployTimeoutMs, QString());
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("RYX completed return code : %1").arg(result));
    return result;
}

// CGlobal's process runners: programs run without a shell, with or without output, input and time limit.
#include "CGlobal.h"
#include "CChildProcess.h"
#include "CDeploymentRunLock.h"
#include "CGlobalProcessPrivate.h"
#include "CLockSharingProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cglobal_process;

// ==== Process runners ====

const QString CGlobal::m_childSearchPath = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

namespace {

// A bare program name is looked up along the fixed search path only.
QString resolveProgram(const QString& program)
{
    // A name with a slash is taken as a path and passed on without a lookup. For a bare name that
    // isn't found the result is an empty string, which callers must test before starting anything.
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program, CGlobal::m_childSearchPath.split(QLatin1Char(':')));
}

// Environment block for posix_spawn: the agent's own with PATH replaced.
std::vector<QByteArray> spawnEnvironment()
{
    std::vector<QByteArray> block;
    const QStringList entries = childEnvironment().toStringList();
    for (const QString& entry : entries)
        block.push_back(entry.toLocal8Bit());
    return block;
}

// Decoded status of a finished child: its exit status, or the signal that
// ended it; anything else (not started, stopped) is -1, never success.
int decodeWaitStatus(int rawStatus)
{
    // Raw and decoded values differ: raw 256 is a normal exit and decodes to 1, while raw 9 is a
    // child ended by signal 9 and decodes to 9. The -1 is spawnAndWait's own mark for a failed
    // run, not a wait status, so it is sorted out before the macros see it.
    if (rawStatus == -1)
        return -1;
    if (WIFEXITED(rawStatus))
        return WEXITSTATUS(rawStatus);
    if (WIFSIGNALED(rawStatus))
        return WTERMSIG(rawStatus);
    return -1;
}

// The status and input forms: outputs and exit code only when it finished.
bool runWithStatus(ChildRun& run, QByteArray& output, QByteArray& errors, int& exitCode)
{
    // Turned on here so that the runners reporting an exit code also leave a record of a timeout.
    // On false the three out parameters keep the caller's values.
    run.logTimeout = true;
    if (runChild(run) != RunEnd::Finished)
        return false;
    output = run.output.trimmed();
    errors = run.errors.trimmed();
    exitCode = run.exitCode;
    return true;
}

// Keeps execute() from deleting the null device when a caller names it as the output file.
bool endsWithDevNull(const QString& path)
{
    return path.endsWith(QLatin1String("/dev/null"));
}

} // namespace

namespace cglobal_process {

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), CGlobal::m_childSearchPath);
    return environment;
}

// Used for runs whose output isn't captured: the program is resolved in the parent, started by
// posix_spawn and awaited. Callers pass the raw result through decodeAndLog() before comparing it
// with an exit status.
int spawnAndWait(const QString& program, const QList<QByteArray>& arguments, OutputTarget target,
                 const QString& outputFile)
{
    const QString resolved = resolveProgram(program);
    // The exit status sits in bits 8 to 15 of a wait status, so 127 << 8 (32512) decodes to 127,
    // the same answer a shell gives for an unknown command.
    if (resolved.isEmpty())
        return 127 << 8;

    // These arrays own the bytes that argv points into, so they must stay alive and unchanged
    // until posix_spawn has returned. The resolved path goes first and thus becomes the child's
    // argv[0].
    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(QFile::encodeName(resolved));
    for (const QByteArray& argument : arguments)
        argumentBytes.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    // posix_spawn finds the end of argv and envp by a null pointer, so both lists need this last
    // entry.
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes = spawnEnvironment();
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray outputPath = target == OutputTarget::File ? QFile::encodeName(outputFile) : QByteArray("/dev/null");
    // With Inherit no action is added and the child writes to the agent's own streams.
    if (target != OutputTarget::Inherit) {
        // The open must come before the dup2: standard error then becomes a copy of the new
        // descriptor, and both streams share one file offset and don't overwrite each other.
        // O_TRUNC drops old content, O_NOFOLLOW refuses a symbolic link as the last path
        // component, and a newly created file is readable by its owner only.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argumentBytes.front().constData(), &actions, nullptr, argv.data(),
                                      envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so any nonzero value means there is no child to
    // wait for.
    if (spawned != 0)
        return -1;
    int rawStatus = 0;
    // A signal arriving in the agent can interrupt the wait while the child still runs; EINTR
    // therefore waits again, or the child would be left unreaped.
    while (::waitpid(pid, &rawStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return rawStatus;
}

// The log flag affects the two records only; the status is decoded either way. A child that exits
// with 1 is recorded as 256 first and as 1 second.
int decodeAndLog(int rawStatus, bool log)
{
    if (log)
        HOST_INFO(QStringLiteral("System command completed with return code (%1)").arg(rawStatus));
    const int result = decodeWaitStatus(rawStatus);
    if (log)
        HOST_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
    return result;
}

QList<QByteArray> argumentBytes(const QStringList& arguments)
{
    QList<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.append(argument.toLocal8Bit());
    return bytes;
}

// The shared path of the capturing runners. Results go back through run: output, errors and
// exitCode are filled in only for Finished, which says that the child ended, not that it
// succeeded. Channel mode, environment and directory have to be set before start() to take effect.
RunEnd runChild(ChildRun& run)
{
    const QString resolved = resolveProgram(run.program);
    if (resolved.isEmpty())
        return RunEnd::NotStarted;
    CLockSharingProcess process(run.sharedLock, run.holderName);
    // When merged, error text arrives in run.output in the order written, and run.errors stays
    // empty.
    if (run.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(run.environment);
    process.setWorkingDirectory(run.workingDir);
    process.start(resolved, run.arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(run.startLimit))
        return RunEnd::NotStarted;
    // The line break is sent even for empty input, so a child reading one line gets an empty one.
    // QProcess buffers the writes and passes them on during the wait below.
    if (run.writeInput) {
        process.write(run.input);
        process.write("\n");
    }
    // waitForFinished() also returns false when the process has already ended, for example during
    // the start or the write. The state check keeps such a quick child from being taken for a
    // timeout. A limit of -1 waits without end.
    if (!process.waitForFinished(run.finishLimit) && process.state() != QProcess::NotRunning) {
        if (run.logTimeout)
            HOST_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(run.finishLimit));
        return RunEnd::TimedOut;
    }
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    // A child killed by a signal has no exit status to report.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return RunEnd::Finished;
}

// described is used in the error records only, so that they can show the command line instead of
// "/bin/sh".
bool captureWithStatusZero(const QString& program, const QStringList& arguments, const QString& described,
                           QByteArray& output)
{
    ChildRun run(QString(), program, arguments, 30000);
    const RunEnd end = runChild(run);
    if (end != RunEnd::Finished) {
        HOST_ERROR(QStringLiteral("Failed to exec %1.").arg(described));
        return false;
    }
    // Assigned before the check: a command that ends with status 3 returns false but still hands
    // its text to the caller. After a failed start or a timeout output is unchanged.
    output = run.output.trimmed();
    if (run.exitCode == 0 && !output.isEmpty())
        return true;
    HOST_ERROR(QStringLiteral("The command %1 failed with return code (%2)").arg(described).arg(run.exitCode));
    return false;
}

} // namespace cglobal_process

// Takes a whole shell line, so pipes and redirections work, as isBry10orHigher() needs. Whatever
// the line doesn't redirect goes to the agent's own streams. The result is the decoded status, 0
// for success.
int CGlobal::executeSystemCommand(QString commandLine, bool log)
{
    return decodeAndLog(spawnAndWait(QStringLiteral("/bin/sh"), {QByteArray("-c"), commandLine.toLatin1()},
                                     OutputTarget::Inherit),
                        log);
}

// The output travels through outputFile: the shell writes it, then it is read back into output.
// The result tells whether that file could be read, not how the command ended. The unnamed list
// parameter is ignored.
bool CGlobal::execute(QString commandLine, QByteArray& output, QString outputFile, QStringList, bool removeFile)
{
    // Decided once for both removals, the one before the run that clears a leftover file and the
    // one after reading.
    const bool removable = removeFile && !endsWithDevNull(outputFile);
    if (removable && QFileInfo::exists(outputFile))
        QFile::remove(outputFile);

    // The output is redirected by the runner, not by text added to the line.
    CChildProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.setStandardOutputFile(outputFile, QIODevice::Truncate);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, QIODevice::ReadOnly);
    if (process.waitForStarted(-1))
        process.waitForFinished(-1);

    QFile file(outputFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        HOST_ERROR(QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    output = file.readAll();
    file.close();
    if (removable)
        QFile::remove(outputFile);
    return true;
}

bool CGlobal::execCmdWithOutput(const QString& commandLine, QByteArray& output)
{
    CGlobal::log(CLogger::DEBUG, __FILE__, __LINE__, QStringLiteral("exec command: %1").arg(commandLine));
    return captureWithStatusZero(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, commandLine, output);
}

// True means that the program ended within timeLimit milliseconds, whatever its exit status.
// Callers that need the status use an overload with exitCode.
bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    run.environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    return runChild(run) == RunEnd::Finished;
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                         int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    if (runChild(run) != RunEnd::Finished)
        return false;
    output = run.output.trimmed();
    return true;
}

// The channels are merged here, so error messages come back inside output and errors is empty. The
// overload with exitCode keeps the two apart.
bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                         QByteArray& errors, int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    run.mergeChannels = true;
    if (runChild(run) != RunEnd::Finished)
        return false;
    output = run.output.trimmed();
    errors = run.errors.trimmed();
    return true;
}

bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray& output,
                         QByteArray& errors, int& exitCode, int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    return runWithStatus(run, output, errors, exitCode);
}

// Adds to the plain run one line of input, the run lock descriptor and, if toolRoot isn't empty,
// one environment variable whose name depends on debranded.
bool CGlobal::runProcess(QString workingDir, QString program, QStringList arguments, QByteArray input,
                         QByteArray& output, QByteArray& errors, int& exitCode, int timeLimit, QString toolRoot,
                         bool debranded)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    if (!toolRoot.isEmpty())
        run.environment.insert(debranded ? QStringLiteral("RYX_ROOT") : QStringLiteral("YXRYX_ROOT"), toolRoot);
    run.writeInput = true;
    run.input = input;
    // The deployment manager's runs: a dry run, a deploy or a verify.
    run.sharedLock = CDeploymentRunLock::descriptor();
    return runWithStatus(run, output, errors, exitCode);
}

// Same result rules as the overload with exitCode, but the caller chooses the descriptor the child
// holds and the holder's name. holderName is kept as a bare pointer, so it must stay valid until
// the call returns.
bool CGlobal::runProcessHoldingLock(int lockFd, const char* holderName, QString workingDir, QString program,
                                    QStringList arguments, QByteArray& output, QByteArray& errors, int& exitCode,
                                    int timeLimit)
{
    ChildRun run(workingDir, program, arguments, timeLimit);
    run.sharedLock = lockFd;
    run.holderName = holderName;
    return runWithStatus(run, output, errors, exitCode);
}

// True means only that the program was started; nobody waits for it, and its exit status isn't
// reported. pid is written only on success.
bool CGlobal::runProcessDetached(QString workingDir, QString program, QStringList arguments, qint64& pid)
{
    const QString resolved = resolveProgram(program);
    if (resolved.isEmpty())
        return false;
    QProcess process;
    process.setProgram(resolved);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(childEnvironment());
    // The child can outlive this call with no one reading its output, so both streams go to the
    // null device.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 started = 0;
    if (!process.startDetached(&started))
        return false;
    pid = started;
    return true;
}

/*
 * Exercises the ways CGlobal starts other programs: through the shell, through the shell with the
 * output collected in a file, directly with a time limit, and detached. The boolean result of the
 * direct form says whether the program started and finished in time; its exit code comes back
 * separately. Output variables are filled with marker values before calls meant to fail, since a
 * direct call that cannot start or runs out of time has to leave them untouched. Several children
 * are small shell scripts that write their process number or environment to a temporary folder,
 * where the test reads it back.
 */
#include "CGlobal.h"
#include "HostTestSupport.h"
#include "WaitRecord.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Exit codes and signal numbers come back in the same int: a shell that kills itself with signal
// 15 gives 15, not 128 + 15. 127 is the shell's own code for a command it cannot find.
TEST(SystemCommand, DecodesExitStatusAndSignal)
{
    struct Case {
        const char* line;
        int result;
    } const cases[] = {
        {"exit 0", 0},
        {"exit 2", 2},
        {"kill -9 $$", 9},
        {"kill -15 $$", 15},
        {"no_such_program_here", 127},
        // dash runs these: the shell is /bin/sh whatever the caller's is.
        {"true >/dev/null 2>&1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGlobal::executeSystemCommand(QString::fromLatin1(c.line), false), c.result) << c.line;
}

// The raw wait status holds the exit code in its second byte: 3 * 256 = 768, and 4 * 256 = 1024
// for the call that must not log.
TEST(SystemCommand, LogsRawAndDecodedStatusOnlyWhenAsked)
{
    LogCapture log;
    EXPECT_EQ(CGlobal::executeSystemCommand(QStringLiteral("exit 3"), true), 3);
    EXPECT_TRUE(log.records().contains(QStringLiteral("System command completed with return code (768)")));
    EXPECT_TRUE(log.records().contains(QStringLiteral("The operation return code is : (3)")));
    EXPECT_EQ(CGlobal::executeSystemCommand(QStringLiteral("exit 4"), false), 4);
    EXPECT_FALSE(log.records().contains(QStringLiteral("(1024)")));
}

TEST(SystemCommand, ChildrenGetTheFixedSearchPath)
{
    // An unusable PATH in the test's own process shows that the runners do not pass it on: ls and
    // printenv would not be found through it.
    qputenv("PATH", "/nonexistent");
    QByteArray output;
    EXPECT_TRUE(CGlobal::execCmdWithOutput(QStringLiteral("echo $PATH"), output));
    EXPECT_EQ(output, CGlobal::m_childSearchPath.toLatin1());
    EXPECT_EQ(CGlobal::executeSystemCommand(QStringLiteral("ls / >/dev/null"), false), 0);
    QByteArray errors;
    int exitCode = -1;
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("printenv"), {QStringLiteral("PATH")}, output, errors,
                                    exitCode, 5000));
    EXPECT_EQ(output, CGlobal::m_childSearchPath.toLatin1());
    // PATH is left at the fixed search path, not at the value it had before the test.
    qputenv("PATH", CGlobal::m_childSearchPath.toLatin1());
}

TEST(Execute, ReadsTheWholeOutputFileAndRemovesIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.txt"));
    writeFile(file, "stale");
    QByteArray output;
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("printf ' one\\ntwo \\n'"), output, file, {}, true));
    // Spaces and line ends are kept here, whereas execCmdWithOutput and runProcess trim what they
    // return.
    EXPECT_EQ(output, QByteArray(" one\ntwo \n"));
    EXPECT_FALSE(QFileInfo::exists(file));

    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo kept"), output, file, {}, false));
    EXPECT_EQ(output, QByteArray("kept\n"));
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST(Execute, DevNullIsNeitherRemovedNorReplaced)
{
    QByteArray output = "previous";
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo lost"), output, QStringLiteral("/dev/null"), {}, true));
    EXPECT_TRUE(output.isEmpty());
    // Run as root, a removal followed by a shell redirection would leave a regular file at this
    // name; not being one shows that the device is still there.
    EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/null")).isFile());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/null")));
}

TEST(Execute, UnreadableOutputFileFails)
{
    LogCapture log;
    QByteArray output = "kept";
    // The folder does not exist, so neither the redirection nor the later read can work.
    EXPECT_FALSE(CGlobal::execute(QStringLiteral("echo x"), output, QStringLiteral("/nonexistent/dir/out"), {}, true));
    EXPECT_EQ(output, QByteArray("kept"));
    EXPECT_TRUE(log.records().contains(QStringLiteral("Could not open the file : /nonexistent/dir/out")));
}

TEST(ExecCmdWithOutput, NeedsStatusZeroAndSomeOutput)
{
    LogCapture log;
    QByteArray output;
    EXPECT_TRUE(CGlobal::execCmdWithOutput(QStringLiteral("echo '  hello  '"), output));
    EXPECT_EQ(output, QByteArray("hello"));

    // Three spaces trim to nothing, so the call fails although the status is 0, and the message
    // shows that 0.
    EXPECT_FALSE(CGlobal::execCmdWithOutput(QStringLiteral("printf '   '"), output));
    EXPECT_TRUE(log.records().contains(QStringLiteral("The command printf '   ' failed with return code (0)")));

    EXPECT_FALSE(CGlobal::execCmdWithOutput(QStringLiteral("echo out; exit 5"), output));
    EXPECT_TRUE(log.records().contains(QStringLiteral("failed with return code (5)")));

    // Killed by a signal: no exit status, never read as success.
    EXPECT_FALSE(CGlobal::execCmdWithOutput(QStringLiteral("echo out; kill -9 $$"), output));
}

TEST(RunProcess, StatusFormGivesExitCodeAndTrimmedChannels)
{
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    // True although the script exits with 3: the return value tells that the child ran to its end,
    // exitCode how.
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"),
                                    {QStringLiteral("-c"), QStringLiteral("echo ' out '; echo ' err ' >&2; exit 3")},
                                    output, errors, exitCode, 5000));
    EXPECT_EQ(output, QByteArray("out"));
    EXPECT_EQ(errors, QByteArray("err"));
    EXPECT_EQ(exitCode, 3);

    QByteArray plain;
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo x; exit 3")},
                                    plain, 5000));
    EXPECT_EQ(plain, QByteArray("x"));

    // A child ended by a signal reports no exit status of 0.
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")},
                                    output, errors, exitCode, 5000));
    EXPECT_NE(exitCode, 0);
}

TEST(RunProcess, MergedFormPutsErrorsIntoOutput)
{
    QByteArray output;
    // Filled beforehand to show that the merged form empties it.
    QByteArray errors = "x";
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"),
                                    {QStringLiteral("-c"), QStringLiteral("echo a; echo b >&2")}, output, errors, 5000));
    EXPECT_EQ(output, QByteArray("a\nb"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST(RunProcess, WorkingFolderAndEnvironmentRules)
{
    QTemporaryDir dir;
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    EXPECT_TRUE(CGlobal::runProcess(dir.path(), QStringLiteral("pwd"), {}, output, 5000));
    // The temporary folder may be reached through a symbolic link, so the resolved path is
    // compared.
    EXPECT_EQ(output, QFileInfo(dir.path()).canonicalFilePath().toLatin1());

    // The bars keep an unset variable visible as an empty field. The last argument of the calls
    // picks the variable that gets the root folder: true for RYX_ROOT, false for YXRYX_ROOT; an
    // empty root leaves both empty.
    const QStringList show = {QStringLiteral("-c"), QStringLiteral("echo \"$TERM|$RYX_ROOT|$YXRYX_ROOT\"")};
    qputenv("TERM", "dumb");
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), show, QByteArray(), output, errors, exitCode,
                                    5000, QStringLiteral("/opt/r"), true));
    EXPECT_EQ(output, QByteArray("dumb|/opt/r|"));
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), show, QByteArray(), output, errors, exitCode,
                                    5000, QStringLiteral("/opt/r"), false));
    EXPECT_EQ(output, QByteArray("dumb||/opt/r"));
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), show, QByteArray(), output, errors, exitCode,
                                    5000, QString(), false));
    EXPECT_EQ(output, QByteArray("dumb||"));

    // The time form alone sets TERM; it shows only in what the child does.
    const QString marker = dir.filePath(QStringLiteral("term"));
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"),
                                    {QStringLiteral("-c"), QStringLiteral("echo $TERM > ") + marker}, 5000));
    EXPECT_EQ(readFile(marker), QByteArray("vt100\n"));
}

TEST(RunProcess, InputFormWritesOneLineAndKeepsTheInputOpen)
{
    LogCapture log;
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    // With the input left open, read returns only at a line end, so getting "[key=abc]" back shows
    // that the runner adds one to the bytes it is given.
    const QStringList readOne = {QStringLiteral("-c"), QStringLiteral("read line; echo \"[$line]\"")};
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), readOne, QByteArray("key=abc"), output, errors,
                                    exitCode, 5000, QString(), false));
    EXPECT_EQ(output, QByteArray("[key=abc]"));
    EXPECT_EQ(exitCode, 0);

    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), readOne, QByteArray(), output, errors, exitCode,
                                    5000, QString(), false));
    EXPECT_EQ(output, QByteArray("[]"));

    // A second read gets nothing and no end of input: the limit ends it.
    const QStringList readTwo = {QStringLiteral("-c"), QStringLiteral("read a; read b; echo done")};
    output = "previous";
    exitCode = 42;
    QElapsedTimer clock;
    clock.start();
    WaitRecord waits;
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("sh"), readTwo, QByteArray("one"), output, errors,
                                     exitCode, 300, QString(), false));
    // The child does use up the whole limit; had its input been closed, the second read would have
    // ended at once.
    EXPECT_GE(clock.elapsed(), 300);
    // Of the runner's waits only the limit ran out, and none went without one.
    EXPECT_LE(waits.askedMs(), 300);
    EXPECT_EQ(waits.unbounded(), 0);
    EXPECT_EQ(output, QByteArray("previous"));
    EXPECT_EQ(exitCode, 42);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Timeout occurred = 300")));
}

TEST(RunProcess, FinishLimitKillsTheChildAndLeavesOutputs)
{
    LogCapture log;
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    QByteArray output = "o";
    QByteArray errors = "e";
    int exitCode = 7;
    WaitRecord waits;
    // exec replaces the shell by sleep under the same process number, so the number in the file is
    // that of the process to be killed, with no child of its own left over.
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("sh"),
                                     {QStringLiteral("-c"), QStringLiteral("echo $$ > ") + pidFile + QStringLiteral("; exec sleep 30")},
                                     output, errors, exitCode, 250));
    EXPECT_LE(waits.askedMs(), 250);
    EXPECT_EQ(waits.unbounded(), 0);
    EXPECT_EQ(output, QByteArray("o"));
    EXPECT_EQ(errors, QByteArray("e"));
    EXPECT_EQ(exitCode, 7);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Timeout occurred = 250")));
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(CGlobal::isProcessRunning(pid));

    // The output form gives no message on a timeout.
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("sleep"), {QStringLiteral("5")}, output, 100));
    EXPECT_EQ(log.records().count(QStringLiteral("Timeout occurred")), 1);
}

// Global because a Qt message handler is a plain function and cannot capture anything.
QStringList g_qtMessages;

void collectQtMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_qtMessages << text;
}

// Gone, or a zombie that nobody but its new parent waits for.
bool ended(qint64 pid)
{
    // No stat file means no such process. Otherwise the state letter follows the last ')', since
    // the program name before it may hold one too; states other than Z count as still running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close >= 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
}

// A child still running at its limit is killed and waited for before its
// process object goes: Qt has nothing to say on the console about it.
TEST(RunProcess, AChildPastItsLimitIsReapedBeforeItsObjectGoes)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString lockFile = dir.filePath(QStringLiteral("run.lock"));
    const QStringList script = {QStringLiteral("-c"), QStringLiteral("echo $$ > ") + pidFile + QStringLiteral("; exec sleep 30")};
    QByteArray output, errors;
    int exitCode = -1;
    int lock = -1;
    struct Case {
        const char* name;
        // std::function, since the lambdas capture locals. They do so by reference, which lets the
        // third one use the descriptor opened anew for each case.
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"plain", [&] { return CGlobal::runProcess(QString(), QStringLiteral("sh"), script, output, errors, exitCode, 250); }},
        {"with input", [&] {
             return CGlobal::runProcess(QString(), QStringLiteral("sh"), script, QByteArray("key"), output, errors,
                                        exitCode, 250, QString(), false);
         }},
        {"below a holder", [&] {
             return CGlobal::runProcessHoldingLock(lock, "testlock", QString(), QStringLiteral("sh"), script, output,
                                                   errors, exitCode, 250);
         }},
    };
    for (const Case& c : cases) {
        // Otherwise a child that never wrote its number would be judged by that of the case
        // before.
        QFile::remove(pidFile);
        lock = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        // The lock belongs to the open file, not to the process, so a child that inherits the
        // descriptor keeps it held after the test closes its own.
        ASSERT_EQ(::flock(lock, LOCK_SH), 0);
        g_qtMessages.clear();
        // Installed around the run only, and put back before the checks, so that just what Qt
        // prints during this run is collected.
        const QtMessageHandler previous = qInstallMessageHandler(collectQtMessage);
        const bool finished = c.run();
        qInstallMessageHandler(previous);
        ::close(lock);
        EXPECT_FALSE(finished) << c.name;
        EXPECT_EQ(g_qtMessages, QStringList()) << c.name;
        const qint64 pid = readFile(pidFile).trimmed().toLongLong();
        ASSERT_GT(pid, 0) << c.name;
        // Below a holder the program ends with it, a moment later.
        for (int i = 0; i < 500 && !ended(pid); ++i)
            QThread::msleep(10);
        EXPECT_TRUE(ended(pid)) << c.name;
        // Nothing of the run holds the lock any more.
        const int probe = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CLOEXEC);
        // A new open of the same file conflicts with the old shared lock as long as a copy of its
        // descriptor is open anywhere, so getting the exclusive lock shows that no process of the
        // run kept one.
        EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << c.name;
        ::close(probe);
    }
}

TEST(RunProcess, MinusOneWaitsWithoutLimit)
{
    QByteArray output;
    // The child sleeps 300 ms with -1 as the limit: a negative number must not be taken for a time
    // already past.
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; echo late")},
                                    output, -1));
    EXPECT_EQ(output, QByteArray("late"));
}

TEST(RunProcess, ProgramThatCannotStartLeavesEverythingAsItWas)
{
    LogCapture log;
    QByteArray output = "o";
    QByteArray errors = "e";
    int exitCode = 9;
    // Three ways not to start: a name not on the search path, a full path that does not exist, and
    // an existing file that is not a program.
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("no-such-program"), {}, output, errors, exitCode, 1000));
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("/nonexistent/prog"), {}, output, errors, exitCode, 1000));
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("/etc/hostname"), {}, 1000));
    EXPECT_EQ(output, QByteArray("o"));
    EXPECT_EQ(errors, QByteArray("e"));
    EXPECT_EQ(exitCode, 9);
    EXPECT_TRUE(log.records().isEmpty() || !log.records().contains(QStringLiteral("Timeout")));
}

TEST(RunProcessDetached, OutlivesTheCallInASessionOfItsOwn)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("sid"));
    qint64 pid = 0;
    // The script writes to sid.tmp and renames it, so once sid exists it has both lines. The
    // closing sleep keeps the child alive for the check that it is running.
    ASSERT_TRUE(CGlobal::runProcessDetached(dir.path(), QStringLiteral("sh"),
                                            {QStringLiteral("-c"),
                                             QStringLiteral("ps -o sid= -p $$ > sid.tmp; pwd >> sid.tmp; mv sid.tmp sid; echo noise; sleep 1")},
                                            pid));
    EXPECT_GT(pid, 0);
    // Waits at most 100 * 20 ms = 2 s for the marker.
    for (int i = 0; i < 100 && !QFileInfo::exists(marker); ++i)
        usleep(20000);
    const QList<QByteArray> lines = readFile(marker).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_NE(lines.at(0).trimmed().toLongLong(), static_cast<qint64>(getsid(0)));
    EXPECT_EQ(lines.at(1), QFileInfo(dir.path()).canonicalFilePath().toLatin1());
    EXPECT_TRUE(CGlobal::isProcessRunning(pid));
    kill(static_cast<pid_t>(pid), SIGKILL);

    EXPECT_FALSE(CGlobal::runProcessDetached(QString(), QStringLiteral("no-such-program"), {}, pid));
}

} // namespace

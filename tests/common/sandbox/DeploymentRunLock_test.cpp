// The deployment lock across processes: one holder, children that keep it
// after their run ended, copies a parent handed down.
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CLockSharingProcess.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A forked run reports the process number of what it started through this file, as its exit status
// holds only 8 bits.
const QString kPidFile = QStringLiteral("/var/tmp/lock-child.pid");

// The lock's state is static and shared by the whole process, so it is given up before and after
// each test. Setting the folder again also brings back what a test may have removed or changed.
class DeploymentRunLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        CDeploymentRunLock::release();
    }
    void TearDown() override { CDeploymentRunLock::release(); }
};

int acquireInChild(void*)
{
    // A forked child shares the parent's descriptor; closing its copy leaves the parent's lock alone.
    CDeploymentRunLock::release();
    // Becomes the child's exit status: 0 when the lock was free, 1 when somebody else has it.
    return CDeploymentRunLock::acquire() ? 0 : 1;
}

TEST_F(DeploymentRunLock, OneHolderAmongProcesses)
{
    // The child takes the free lock and loses it by ending, so the parent can take it on the next
    // line.
    EXPECT_EQ(inChildProcess(&acquireInChild, nullptr), 0);
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    EXPECT_TRUE(CDeploymentRunLock::heldHere());
    EXPECT_GE(CDeploymentRunLock::descriptor(), 0);
    EXPECT_FALSE(CDeploymentRunLock::heldElsewhere());
    EXPECT_EQ(inChildProcess(&acquireInChild, nullptr), 1);
    EXPECT_TRUE(CDeploymentRunLock::acquire()) << "asked again by its holder";
    {
        // A scope inside the holder neither takes nor gives it up.
        const CDeploymentRunLock nested;
        // The end of this scope must not release the outer hold, which the check after the block
        // confirms.
        EXPECT_TRUE(nested.held());
    }
    EXPECT_TRUE(CDeploymentRunLock::heldHere());
    CDeploymentRunLock::release();
    EXPECT_EQ(CDeploymentRunLock::descriptor(), -1);
    EXPECT_EQ(inChildProcess(&acquireInChild, nullptr), 0);
    {
        const CDeploymentRunLock scoped;
        EXPECT_TRUE(scoped.held());
        // While the scope lives, another process is refused; after it ends, the lock is no longer
        // held here.
        EXPECT_EQ(inChildProcess(&acquireInChild, nullptr), 1);
    }
    EXPECT_FALSE(CDeploymentRunLock::heldHere());
    EXPECT_EQ(CDeploymentRunLock::path(), QStringLiteral("/var/tmp/vob/deployment.lock"));
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in place of the lock file would fail the
    // regular file check.
    ASSERT_EQ(::lstat("/var/tmp/vob/deployment.lock", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A run takes the lock, starts a child and ends without a word, as a killed agent does.
int runThatStartsAChild(void* share)
{
    // Drops the copy inherited by the fork first, so that the lock taken next is this run's own.
    CDeploymentRunLock::release();
    if (!CDeploymentRunLock::acquire())
        return 2;
    // The flag decides whether the started program's side keeps the lock after this run is gone.
    CLockSharingProcess child(*static_cast<bool*>(share));
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    if (!child.waitForStarted())
        return 3;
    // Written before the run ends, so the number is there once the parent has waited for it.
    writeFile(kPidFile, QByteArray::number(child.processId()));
    // _exit skips the destructor of child, which would kill the sleep; the sleep has to outlive
    // the run.
    _exit(0);
}

// Until it is gone or a zombie: an orphan waits for the sandbox's reaper, its descriptors closed already.
void waitUntilEnded(pid_t pid)
{
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    // Gives up after 500 rounds of 10 ms, about 5 seconds. In the stat file the state letter
    // follows the program name in parentheses, so ") Z " marks a zombie.
    for (int i = 0; i < 500 && QFile::exists(stat) && !readFile(stat).contains(") Z "); ++i)
        usleep(10000);
}

// The child and what it runs: a lock-sharing child is the lock's holder and the program below it.
void stopAndWait(pid_t pid)
{
    // Read before the kill: once the process is gone, its children get another parent and can no
    // longer be found this way.
    const QList<QByteArray> below =
        readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).split(' ');
    ::kill(pid, SIGKILL);
    waitUntilEnded(pid);
    // Splitting at blanks can leave an empty piece, and a missing file gives "<missing>"; both
    // convert to 0 and are skipped.
    for (const QByteArray& child : below)
        if (child.toInt() > 0)
            waitUntilEnded(child.toInt());
}

TEST_F(DeploymentRunLock, ASharingChildKeepsItAfterItsRunEnded)
{
    for (bool share : {true, false}) {
        SCOPED_TRACE(share ? "sharing child" : "other child");
        // Removes the number left by an earlier round, so a run that failed to write one is
        // noticed.
        QFile::remove(kPidFile);
        EXPECT_EQ(inChildProcess(&runThatStartsAChild, &share), 0);
        const pid_t child = static_cast<pid_t>(readFile(kPidFile).toLongLong());
        // An unreadable number becomes 0, and kill with 0 would signal this test's own process
        // group, so the test stops here.
        ASSERT_GT(child, 0);
        // With sharing, the sleeping child still holds the lock although its run has ended;
        // without it, the lock is free at once.
        EXPECT_EQ(CDeploymentRunLock::heldElsewhere(), share);
        EXPECT_EQ(CDeploymentRunLock::acquire(), !share);
        // In the round without sharing, this process has just taken the lock and must give it back
        // before the last check.
        CDeploymentRunLock::release();
        stopAndWait(child);
        EXPECT_FALSE(CDeploymentRunLock::heldElsewhere()) << "free once the child is gone";
    }
}

int admitInChild(void*)
{
    // Gives up the inherited copy, so the question is put as a separate process would put it.
    CDeploymentRunLock::release();
    return CDeploymentRunLock::admitFinishOfEndedRun() ? 0 : 1;
}

TEST_F(DeploymentRunLock, OneFinishIsLetInBesideWhatAnEndedRunStarted)
{
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    // The file names the process that took the lock, which is how an ended owner can be told from
    // a living one.
    EXPECT_EQ(readFile(CDeploymentRunLock::path()), QByteArray::number(::getpid()) + "\n");
    EXPECT_EQ(inChildProcess(&admitInChild, nullptr), 1) << "the run that took it lives";
    CDeploymentRunLock::release();

    QFile::remove(kPidFile);
    bool share = true;
    EXPECT_EQ(inChildProcess(&runThatStartsAChild, &share), 0);
    const pid_t child = static_cast<pid_t>(readFile(kPidFile).toLongLong());
    ASSERT_GT(child, 0);
    // Still refused, since the sleeping child holds the lock; only the finish of the ended run may
    // go on beside it.
    EXPECT_FALSE(CDeploymentRunLock::acquire());
    EXPECT_TRUE(CDeploymentRunLock::admitFinishOfEndedRun());
    EXPECT_FALSE(CDeploymentRunLock::heldHere()) << "let in, not holding it";
    // The first admission is still in force in this process, so another process gets none.
    EXPECT_EQ(inChildProcess(&admitInChild, nullptr), 1) << "a second finish is refused";
    stopAndWait(child);
    EXPECT_TRUE(CDeploymentRunLock::acquire()) << "taken once what the ended run started is gone";
    CDeploymentRunLock::release();
    EXPECT_EQ(inChildProcess(&acquireInChild, nullptr), 0);

    // A file that names no process proves nothing.
    writeFile(CDeploymentRunLock::path(), "");
    QFile::remove(kPidFile);
    EXPECT_EQ(inChildProcess(&runThatStartsAChild, &share), 0);
    const pid_t second = static_cast<pid_t>(readFile(kPidFile).toLongLong());
    ASSERT_GT(second, 0);
    // Emptied again after the run has written its number into it. The child still holds the lock,
    // but the owner can no longer be shown to have ended, so admission is refused.
    writeFile(CDeploymentRunLock::path(), "");
    EXPECT_FALSE(CDeploymentRunLock::admitFinishOfEndedRun());
    stopAndWait(second);
}

TEST_F(DeploymentRunLock, AZombieOwnerHasEnded)
{
    QFile::remove(kPidFile);
    bool share = true;
    // Not reaped: the run that took the lock stays a zombie while what it started holds the lock.
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    // Forked directly and not through inChildProcess, which would wait for the child and so remove
    // the zombie this test needs.
    if (run == 0)
        runThatStartsAChild(&share);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(run);
    // Without a wait call the entry stays in /proc, so this loop ends at the state letter Z or
    // after about 5 seconds.
    for (int i = 0; i < 500 && !readFile(stat).contains(") Z "); ++i)
        usleep(10000);
    ASSERT_TRUE(readFile(stat).contains(") Z ")) << readFile(stat).constData();
    const pid_t holder = static_cast<pid_t>(readFile(kPidFile).toLongLong());
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(CDeploymentRunLock::acquire());
    // A zombie still owns its process number, so a mere test that the number exists would take it
    // for a living run.
    EXPECT_TRUE(CDeploymentRunLock::admitFinishOfEndedRun()) << "a zombie runs no more";
    CDeploymentRunLock::release();
    ::waitpid(run, nullptr, 0);
    stopAndWait(holder);
}

// What an installer starts in turn and leaves running.
int runWithAHelperLeftBehind(void*)
{
    CDeploymentRunLock::release();
    if (!CDeploymentRunLock::acquire())
        return 2;
    CLockSharingProcess installer(true);
    // The shell puts a sleep in the background, writes its number to the file and exits at once,
    // leaving the sleep without its parent.
    installer.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > %1").arg(kPidFile)});
    // The installer has to be over before this run ends; otherwise its holder could still have the
    // lock when the parent looks.
    if (!installer.waitForFinished(30000) || installer.exitCode() != 0)
        return 3;
    _exit(0);
}

TEST_F(DeploymentRunLock, WhatAnInstallerLeavesRunningDoesNotHoldIt)
{
    QFile::remove(kPidFile);
    EXPECT_EQ(inChildProcess(&runWithAHelperLeftBehind, nullptr), 0);
    const pid_t helper = static_cast<pid_t>(readFile(kPidFile).trimmed().toLongLong());
    ASSERT_GT(helper, 0);
    // Shows that the helper is still alive; without this, a free lock would prove nothing.
    EXPECT_TRUE(CGlobal::isProcessRunning(helper));
    EXPECT_FALSE(CDeploymentRunLock::heldElsewhere()) << "free once the installer itself ended";
    EXPECT_TRUE(CDeploymentRunLock::acquire());
    CDeploymentRunLock::release();
    stopAndWait(helper);
}

TEST_F(DeploymentRunLock, TheHolderEndsAsItsProgramEnded)
{
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    // The caller must see the program's own end through the holder: plain codes up to 255, and a
    // death by signal as a crash.
    const struct
    {
        const char* script;
        QProcess::ExitStatus status;
        int code;
    } cases[] = {
        {"exit 0", QProcess::NormalExit, 0},
        {"echo out; echo err >&2; exit 3", QProcess::NormalExit, 3},
        {"exit 255", QProcess::NormalExit, 255},
        {"kill -TERM $$", QProcess::CrashExit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        CLockSharingProcess installer(true);
        installer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.script)});
        ASSERT_TRUE(installer.waitForFinished(30000));
        EXPECT_EQ(installer.exitStatus(), c.status);
        // After a crash QProcess has no meaningful exit code, so the 0 in that row is not
        // compared.
        if (c.status == QProcess::NormalExit) {
            EXPECT_EQ(installer.exitCode(), c.code);
        }
        // Only the row with code 3 writes anything; both streams must arrive, and stay apart.
        if (c.code == 3) {
            EXPECT_EQ(installer.readAllStandardOutput(), QByteArray("out\n"));
            EXPECT_EQ(installer.readAllStandardError(), QByteArray("err\n"));
        }
    }
    // A stop request reaches the program, which ends as it chooses.
    CLockSharingProcess installer(true);
    // The shell runs its trap only after the command in the foreground ends, so short sleeps keep
    // the answer quick.
    installer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap 'exit 7' TERM; "
                                                                                     "echo ready; while :; do sleep 0.1; done")});
    // Waits for "ready", which is printed after the trap is set. An earlier signal would end the
    // shell without the code 7.
    ASSERT_TRUE(installer.waitForReadyRead(30000));
    installer.terminate();
    ASSERT_TRUE(installer.waitForFinished(30000));
    EXPECT_EQ(installer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(installer.exitCode(), 7);
    // A program that cannot be started is reported as such.
    CLockSharingProcess missing(true);
    missing.start(QStringLiteral("/nonexistent/installer"), QStringList());
    // The failure must show at the start, not as a holder that started well and ended soon after.
    EXPECT_FALSE(missing.waitForStarted(30000));
    EXPECT_EQ(missing.error(), QProcess::FailedToStart);
}

// What a process's descriptors lead to, by number.
QMap<int, QString> openDescriptorsOf(pid_t pid)
{
    QMap<int, QString> found;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // A link such as a pipe's leads to no file in the file system; QDir lists such entries only
    // with the System flag.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), target,
                                     sizeof target);
        // readlink adds no closing zero, so the length it returned is used. A link that cannot be
        // read keeps its number with an empty text.
        found.insert(name.toInt(), n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QString());
    }
    return found;
}

// The holder keeps the lock and nothing else: the agent's pipes to the
// program, its log and whatever else it had open end with the program, or
// with the agent, never with the holder. The program has its pipes, not the lock.
TEST_F(DeploymentRunLock, TheHolderKeepsOnlyTheLock)
{
    // One more open descriptor in this process, which must not turn up in the holder.
    const int log = ::open("/var/tmp/vob/holder-test.log", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    CLockSharingProcess installer(true);
    installer.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(installer.waitForStarted(30000));
    const pid_t holder = static_cast<pid_t>(installer.processId());
    // The started process is the holder; the program runs as its child, and the first number
    // listed is taken as the program.
    const QList<QByteArray> below = readFile(QStringLiteral("/proc/%1/task/%1/children").arg(holder)).split(' ');
    ASSERT_FALSE(below.isEmpty());
    const pid_t program = static_cast<pid_t>(below.first().toInt());
    ASSERT_GT(program, 0);

    const QMap<int, QString> held = openDescriptorsOf(holder);
    // Exactly one descriptor may be left, under the same number as here, because a fork keeps the
    // numbers.
    EXPECT_EQ(held.keys(), QList<int>{CDeploymentRunLock::descriptor()});
    EXPECT_EQ(held.value(CDeploymentRunLock::descriptor()), CDeploymentRunLock::path());
    const QMap<int, QString> used = openDescriptorsOf(program);
    for (int fd : {0, 1, 2})
        EXPECT_TRUE(used.value(fd).startsWith(QStringLiteral("pipe:"))) << fd << " " << used.value(fd).toStdString();
    // A program holding the lock file open could keep the lock beyond the holder's end.
    EXPECT_FALSE(used.values().contains(CDeploymentRunLock::path()));

    installer.kill();
    ASSERT_TRUE(installer.waitForFinished(30000));
    // The kill went to the holder, so the program below it is waited for separately before the
    // test ends.
    waitUntilEnded(program);
    ::close(log);
}

TEST_F(DeploymentRunLock, EmptyingTheWorkingFolderKeepsEveryLockFile)
{
    for (const char* name : {"deployment.lock", "deploymentfinish.lock", "service.lock"}) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral("/var/tmp/vob/") + QLatin1String(name);
        // Opened and locked with plain system calls, so the check covers lock files other than the
        // one CDeploymentRunLock handles.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        struct stat held {};
        ASSERT_EQ(::fstat(fd, &held), 0);
        // An ordinary file beside the lock shows that the folder was really emptied and not just
        // left alone.
        writeFile(QStringLiteral("/var/tmp/vob/left.txt"), "x");
        EXPECT_TRUE(CGlobal::clearFolder(QStringLiteral("/var/tmp/vob")));
        EXPECT_FALSE(QFile::exists(QStringLiteral("/var/tmp/vob/left.txt")));
        struct stat after {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0) << "a new file would let a second run in";
        // A lock belongs to the file itself, not to its name. The same inode number before and
        // after shows that the file was not deleted and made anew, which would leave a second file
        // free to lock.
        EXPECT_EQ(after.st_ino, held.st_ino);
        ::close(fd);
    }
}

TEST_F(DeploymentRunLock, EmptyingTheWorkingFolderKeepsTheLockFile)
{
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    writeFile(QStringLiteral("/var/tmp/vob/left.txt"), "x");
    // A subfolder has to go as well; only the lock file may stay.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob/sub")));
    EXPECT_TRUE(CGlobal::clearFolder(QStringLiteral("/var/tmp/vob")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/var/tmp/vob/left.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/var/tmp/vob/sub")));
    EXPECT_TRUE(QFile::exists(CDeploymentRunLock::path()));
    EXPECT_EQ(inChildProcess(&acquireInChild, nullptr), 1) << "a new file would let a second run in";
}

TEST_F(DeploymentRunLock, CopiesHandedDownAreDropped)
{
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    // What an installer's child finds open: a copy of the lock, not its own.
    const int copy = ::dup(CDeploymentRunLock::descriptor());
    ASSERT_GE(copy, 0);
    // A descriptor that has nothing to do with the lock, to show that only copies of the lock are
    // closed.
    const int other = ::open("/dev/null", O_RDONLY);
    CDeploymentRunLock::release();
    // Descriptors made by dup share one lock, which lasts until the last of them is closed.
    // Closing our own is therefore not enough here.
    EXPECT_FALSE(CDeploymentRunLock::acquire()) << "the copy still holds it";
    CDeploymentRunLock::dropInherited();
    // F_GETFD fails with -1 on a closed number, so it tells whether a descriptor is still open
    // without changing it.
    EXPECT_EQ(::fcntl(copy, F_GETFD), -1);
    EXPECT_NE(::fcntl(other, F_GETFD), -1) << "other descriptors stay open";
    ::close(other);
    EXPECT_TRUE(CDeploymentRunLock::acquire());
    // Called once more while the lock is held here, to show that the process does not drop its own
    // hold.
    CDeploymentRunLock::dropInherited();
    EXPECT_TRUE(CDeploymentRunLock::heldHere()) << "its own descriptor is kept";
    EXPECT_NE(::fcntl(CDeploymentRunLock::descriptor(), F_GETFD), -1);
}

TEST_F(DeploymentRunLock, RefusedWithoutAUsableWorkingFolder)
{
    LogCapture log;
    // A working folder that other users may write to is refused, although the lock file itself
    // could be opened.
    ASSERT_EQ(::chmod("/var/tmp/vob", 0777), 0);
    EXPECT_FALSE(CDeploymentRunLock::acquire());
    EXPECT_TRUE(CDeploymentRunLock::heldElsewhere()) << "a lock that cannot be taken counts as taken";
    ::chmod("/var/tmp/vob", 0700);
    QDir(QStringLiteral("/var/tmp/vob")).removeRecursively();
    // With the folder gone, acquire does not create it but fails and logs the path; setTempDir
    // makes it again below, after which the lock can be taken.
    EXPECT_FALSE(CDeploymentRunLock::acquire());
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unable to create /var/tmp/vob/deployment.lock file")));
    EXPECT_TRUE(CGlobal::setTempDir(QString()));
    EXPECT_TRUE(CDeploymentRunLock::acquire());
}

} // namespace

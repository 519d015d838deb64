/*
 * Checks how CGlobal keeps instances of the program from running twice: the pid file, the probe
 * for a live process, the search for running programs, and the lock files of the service and
 * on-demand instances. The tests use real processes: programs are planted, started, awaited
 * through /proc and killed, and competing lock attempts run in child processes. Lock descriptors
 * and temporary folder are static members of CGlobal, so tests set them before use and children
 * drop what they inherited. Paths under /var/run, /var/tmp and /opt are fixed, so two runs at once
 * on one machine would disturb each other.
 */
#include "CGlobal.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kPidFile = QStringLiteral("/var/run/vobd.pid");

TEST(PidFile, WrittenReadAndRemoved)
{
    LogCapture log;
    // The old content is longer than a usual pid. Were the file not cut on writing, its last
    // digits would trail behind the new number.
    writeFile(kPidFile, "123456789012");
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(readFile(kPidFile), QByteArray::number(static_cast<qint64>(getpid())));
    EXPECT_TRUE(log.records().contains(QStringLiteral("YXTools: writeLinuxServicePidToFile")));

    int pid = -5;
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, getpid());

    // Just the first line counts, and blanks around the number are dropped, so this reads as 77.
    writeFile(kPidFile, " 77 \nrest");
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, 77);
    writeFile(kPidFile, "junk");
    // True says that the file could be read, not that it held a pid. Text that is no number gives
    // 0, which isProcessRunning then answers with false.
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, 0);

    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(QFileInfo::exists(kPidFile));
    EXPECT_TRUE(log.records().contains(QStringLiteral("YXTools: deleteLinuxServicePidFile")));
    pid = 31;
    EXPECT_FALSE(CGlobal::readLinuxServicePidFile(pid));
    // When there is no file the caller's value stays as it was, so the pid may be used after a
    // true result alone.
    EXPECT_EQ(pid, 31);
    CGlobal::deleteLinuxServicePidFile();  // a missing file is no error
}

int probeAsNobody(void* pid)
{
    // The group has to go first: once the user id is given up, the process may no longer change
    // its group. Status 3 keeps a failed change apart from the answers 0 and 1.
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 3;
    return CGlobal::isProcessRunning(*static_cast<qint64*>(pid)) ? 1 : 0;
}

TEST(ProcessRunning, SignalProbe)
{
    EXPECT_TRUE(CGlobal::isProcessRunning(getpid()));

    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // The child must be collected before the probe. An ended process that nobody has waited for
    // keeps its entry and still answers to a signal.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(CGlobal::isProcessRunning(child));

    // A process another user may not signal still exists.
    qint64 self = getpid();
    // The rights are given up in a child, since a process that has dropped them cannot take them
    // back and later tests need them.
    EXPECT_EQ(inChildProcess(&probeAsNobody, &self), 1);

    // 0 and negative ids name process groups, not a process.
    EXPECT_FALSE(CGlobal::isProcessRunning(0));
    EXPECT_FALSE(CGlobal::isProcessRunning(-1));
    // 2^40 does not fit a 32-bit pid. Cut down to 32 bits it would become 0, which kill() takes as
    // the caller's own process group, and the answer would be true.
    EXPECT_FALSE(CGlobal::isProcessRunning(Q_INT64_C(1) << 40));
}

// A program of the given name (a shell script, so its command name is the
// script's) that sleeps until it is killed.
QString plantProgram(const QString& name)
{
    // Replaced by a rename, never rewritten in place: a shell still running an
    // earlier copy reads its script as it goes and would stop at a truncation.
    const QString path = QStringLiteral("/opt/fake/") + name;
    const QString fresh = path + QStringLiteral(".new");
    writeFile(fresh, "#!/bin/sh\nsleep 30\n");
    // The mode is set before the rename, so the program can be run from the moment it appears
    // under its final name.
    QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    return path;
}

qint64 startPlanted(const QString& name, const QStringList& arguments)
{
    qint64 pid = 0;
    const QString program = plantProgram(name);
    EXPECT_TRUE(CGlobal::runProcessDetached(QStringLiteral("/opt/fake"), program, arguments, pid));
    // A detached start returns before the child has run its program; until then
    // the listing shows the forking test, so wait for the script's command line.
    for (int i = 0; i < 500 && pid > 0; ++i) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(program.toUtf8()))
            break;
        // 500 rounds of 10 ms make about five seconds at most. After that the pid is returned all
        // the same, and the checks of the test show the failure.
        usleep(10000);
    }
    return pid;
}

void stop(qint64 pid)
{
    // kill() reads 0 and negative ids as process groups, so a start that failed must not get that
    // far: 0 would kill the test itself.
    if (pid <= 0)
        return;
    kill(static_cast<pid_t>(pid), SIGKILL);
    // The signal is sent at once but the process ends a little later. Without the wait, the next
    // search could still find it.
    for (int i = 0; i < 200 && CGlobal::isProcessRunning(pid); ++i)
        usleep(10000);
}

// A copy of sleep at path, run by uid: a program whose /proc entry shows
// that file as its executable.
qint64 startSleeper(const QString& path, uid_t uid)
{
    QDir().mkpath(QFileInfo(path).path());
    // QFile::copy refuses to overwrite, so a copy left by an earlier case has to go first.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                    QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // Opens the folders from the program's own up to, but not including, the root. Otherwise a
    // sleeper under another uid could not reach its program.
    for (QString dir = QFileInfo(path).path(); dir != QLatin1String("/"); dir = QFileInfo(dir).path())
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QByteArray program = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        // uid 0 means no change: the child keeps the ids of the test. For another uid the group is
        // dropped before the user, as the right to do so goes with the user id.
        if (uid != 0 && (setgid(65534) != 0 || setuid(uid) != 0))
            _exit(3);
        execl(program.constData(), program.constData(), "30", static_cast<char*>(nullptr));
        // Reached when execl fails, as it does not return otherwise. _exit keeps the child from
        // running on through the rest of the tests.
        _exit(4);
    }
    for (int i = 0; i < 500 && child > 0; ++i) {
        // Between fork and exec the child's entry still names the test program, so the link has to
        // show the copy before a search can be expected to find it.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget() == path)
            break;
        usleep(10000);
    }
    return child;
}

void stopChild(qint64 pid)
{
    stop(pid);
    // The sleeper was forked right here, so this process has to collect it. Until then the ended
    // child would keep its entry in /proc.
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

TEST(ProcessChecks, DeploymentManagerServiceFoundWhateverStartedIt)
{
    CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
    const QString staging = QStringLiteral("/var/tmp/vob/stagingdirectory/");
    EXPECT_FALSE(CGlobal::checkForRunningYXRYXInstance());
    // One letter longer than the real name. A search by the beginning of the name would take it
    // for the service; it runs on to the end of the test, so the checks in between also depend on
    // the exact name.
    const qint64 near = startSleeper(staging + QStringLiteral("x64/ryx_service_x64a"), 0);
    EXPECT_FALSE(CGlobal::checkForRunningYXRYXInstance());
    const qint64 real = startSleeper(staging + QStringLiteral("x64/ryx_service_x64"), 0);
    EXPECT_TRUE(CGlobal::checkInstanceisRunninginLinux(QStringLiteral("ryx_service_x64")));
    EXPECT_TRUE(CGlobal::checkForRunningYXRYXInstance());
    stopChild(real);
    EXPECT_FALSE(CGlobal::checkForRunningYXRYXInstance());
    const qint64 older = startSleeper(CGlobal::m_ryxInstallPath + QStringLiteral("/yxryx_service_x86"), 0);
    EXPECT_TRUE(CGlobal::checkForRunningYXRYXInstance()) << "from the install folder";
    stopChild(older);
    // Far beyond any terminal width.
    const qint64 deep = startSleeper(staging + QString(100, QLatin1Char('d')) + QLatin1Char('/') +
                                         QString(100, QLatin1Char('e')) + QLatin1Char('/') +
                                         QString(100, QLatin1Char('f')) + QStringLiteral("/ryx_service_x86"),
                                     0);
    EXPECT_TRUE(CGlobal::checkForRunningYXRYXInstance());
    stopChild(deep);
    stopChild(near);
    // No scratch listing is left in the shared folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/psCommandOutput")));
}

TEST(ProcessChecks, DeploymentManagerOfAnotherUserOrPlaceDoesNotCount)
{
    CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
    struct Case {
        const char* path;
        uid_t uid;
        // Name, user and place all have to fit. The same path run as 65534 does not count, nor
        // does the right name under /opt/fake. stagingdirectory2 shows that the folder is compared
        // as a whole, not by its first letters.
        bool counts;
    } const cases[] = {
        {"/var/tmp/vob/stagingdirectory/x64/ryx_service_x64", 0, true},
        {"/var/tmp/vob/stagingdirectory/x64/ryx_service_x64", 65534, false},
        {"/opt/fake/ryx_service_x64", 0, false},
        // A folder whose name only begins like the staging folder's.
        {"/var/tmp/vob/stagingdirectory2/ryx_service_x64", 0, false},
        {"/opt/yx/ryx/bin/ryx_service_x64", 0, true},
    };
    for (const Case& c : cases) {
        const qint64 pid = startSleeper(QString::fromLatin1(c.path), c.uid);
        EXPECT_EQ(c.counts, CGlobal::checkForRunningYXRYXInstance()) << c.path << " uid " << c.uid;
        stopChild(pid);
    }
}

TEST(ProcessChecks, CountsRunningAgentInstances)
{
    // Starting from -1 shows that both counts are written even when nothing runs. The call returns
    // true then as well, so the counts and not the result tell whether there is an instance.
    int service = -1;
    int onDemand = -1;
    EXPECT_TRUE(CGlobal::checkYXVOBInstanceisRunninginLinux(service, onDemand));
    EXPECT_EQ(service, 0);
    EXPECT_EQ(onDemand, 0);
    EXPECT_FALSE(CGlobal::isYXVOBServiceRunning());

    const qint64 a = startPlanted(QStringLiteral("vob"), {QStringLiteral("-status")});
    const qint64 b = startPlanted(QStringLiteral("vob"), {QStringLiteral("-deploy")});
    const qint64 c = startPlanted(QStringLiteral("vob"), {QStringLiteral("/status")});
    EXPECT_TRUE(CGlobal::checkYXVOBInstanceisRunninginLinux(service, onDemand));
    EXPECT_EQ(service, 0);
    // Three were started and two count, so the name of the program is not enough: its argument
    // decides too.
    EXPECT_EQ(onDemand, 2);
    EXPECT_FALSE(CGlobal::isYXVOBServiceRunning());

    const qint64 s = startPlanted(QStringLiteral("vob"), {QStringLiteral("/svc")});
    EXPECT_TRUE(CGlobal::checkYXVOBInstanceisRunninginLinux(service, onDemand));
    // /svc makes an instance a service. It raises that count alone and leaves the on-demand count
    // at 2.
    EXPECT_EQ(service, 1);
    EXPECT_EQ(onDemand, 2);
    EXPECT_TRUE(CGlobal::isYXVOBServiceRunning());
    stop(s);
    EXPECT_FALSE(CGlobal::isYXVOBServiceRunning());
    for (qint64 pid : {a, b, c})
        stop(pid);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/browseProc")));
}

TEST(InstanceGuards, FixedAnswers)
{
    for (CGlobal::InstanceToCheck which : {CGlobal::SERVICE_INSTANCE, CGlobal::ONDEMAND_INSTANCE}) {
        // No instance is started for these checks, and the answers are the same for both kinds.
        // Keeping a second instance out is the work of the lock calls tested below.
        EXPECT_TRUE(CGlobal::checkForRunningYXToolsInstance(which));
        EXPECT_EQ(CGlobal::checkForFileLock(which), 1);
    }
    EXPECT_FALSE(CGlobal::isYXVOBOnDemandRunning());
}

int instanceLockInChild(void* which)
{
    // Descriptors of the parent's locks do not carry the lock over a fork:
    // the child closes its copies, which leaves the parent's locks alone.
    CGlobal::m_fdServiceLockFile = -1;
    CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE);
    // The result becomes the child's exit status: 0 for a lock taken, 1 for a refusal. A lock
    // taken here ends with the child, so a probe does not stand in the way of the parent's next
    // step.
    return CGlobal::lockRunningYXToolsInstance(*static_cast<CGlobal::InstanceToCheck*>(which));
}

TEST(InstanceGuards, ASecondInstanceOfEachKindIsRefusedWhileTheFirstRuns)
{
    // The lock files lie in the folder set here, so this has to come before the first lock.
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    for (CGlobal::InstanceToCheck which : {CGlobal::SERVICE_INSTANCE, CGlobal::ONDEMAND_INSTANCE}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(inChildProcess(&instanceLockInChild, &which), 0);
        EXPECT_EQ(CGlobal::lockRunningYXToolsInstance(which), 0);
        EXPECT_EQ(inChildProcess(&instanceLockInChild, &which), 1);
        EXPECT_EQ(CGlobal::unlockFileForConcurrency(which), 0);
        EXPECT_EQ(inChildProcess(&instanceLockInChild, &which), 0);
        // The lock was released two lines up. A second release also gives 0, so callers need not
        // keep track of whether they still hold it.
        EXPECT_EQ(CGlobal::unlockFileForConcurrency(which), 0) << "releasing a lock not held";
    }
    // The two kinds are apart: the service instance does not hold back a deploy.
    EXPECT_EQ(CGlobal::lockRunningYXToolsInstance(CGlobal::SERVICE_INSTANCE), 0);
    CGlobal::InstanceToCheck onDemand = CGlobal::ONDEMAND_INSTANCE;
    EXPECT_EQ(inChildProcess(&instanceLockInChild, &onDemand), 0);
    EXPECT_EQ(CGlobal::unlockFileForConcurrency(CGlobal::SERVICE_INSTANCE), 0);
}

// Passed to the child through a void pointer: the kind of lock to try, and the log text expected
// when it is refused.
struct LockAttempt {
    CGlobal::InstanceToCheck which;
    const char* refusal;
};

int lockInChild(void* argument)
{
    const LockAttempt* attempt = static_cast<LockAttempt*>(argument);
    // Descriptors of the parent's locks do not carry the lock over a fork.
    CGlobal::m_fdServiceLockFile = -1;
    CGlobal::m_fdOnDemandLockFile = -1;
    LogCapture log;
    const int result = CGlobal::lockFileForConcurrency(attempt->which);
    const bool logged = log.records().contains(QString::fromLatin1(attempt->refusal));
    // Packs two answers into one exit status: tens for the result, ones for the message. 11 is a
    // refusal that was logged, 10 a silent one, and 0 a lock taken without the message.
    return result * 10 + (logged ? 1 : 0);
}

TEST(LockFile, SecondProcessIsRefusedWhileTheFirstHoldsIt)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    const LockAttempt attempts[] = {
        {CGlobal::ONDEMAND_INSTANCE, "Could not lock ondemand lock file=/var/tmp/vob/ondemand.lock"},
        {CGlobal::SERVICE_INSTANCE, "Could not lock service lock file=/var/tmp/vob/service.lock"},
    };
    for (const LockAttempt& attempt : attempts) {
        // inChildProcess takes a pointer to non-const data, so the const entry is copied first.
        LockAttempt copy = attempt;
        // Free: another process takes it (and loses it when it ends).
        EXPECT_EQ(inChildProcess(&lockInChild, &copy), 0);
        LogCapture log;
        EXPECT_EQ(CGlobal::lockFileForConcurrency(attempt.which), 0);
        EXPECT_TRUE(log.records().contains(QStringLiteral("In lockFileForConcurrency")));
        EXPECT_EQ(inChildProcess(&lockInChild, &copy), 11) << attempt.refusal;
        // Asking again in the holding process keeps the lock.
        EXPECT_EQ(CGlobal::lockFileForConcurrency(attempt.which), 0);
        // A repeated call that opened and closed the lock file anew could lose the lock while
        // still returning 0. The child's refusal shows that it is still held.
        EXPECT_EQ(inChildProcess(&lockInChild, &copy), 11);
    }
    EXPECT_TRUE(QFileInfo(QStringLiteral("/var/tmp/vob/ondemand.lock")).isFile());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/ondemand.lock")));
}

TEST(LockFile, UnopenableLockFileIsReported)
{
    LogCapture log;
    // The test above ends with its locks held. Forgetting the descriptor makes the next call open
    // the file anew, which is the step that has to fail here.
    CGlobal::m_fdOnDemandLockFile = -1;
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    // Comes after setTempDir: the path stays set while the folder is gone, so the lock file cannot
    // be created.
    QDir(QStringLiteral("/var/tmp/vob")).removeRecursively();
    EXPECT_EQ(CGlobal::lockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unable to create /var/tmp/vob/ondemand.lock file")));
}

} // namespace

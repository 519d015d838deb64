// What sits at a lock file's name, examined before it is locked: kinds, owners and modes.
#include "CGlobal.h"
#include "CLockFile.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kWork = QStringLiteral("/var/tmp/vob");
const QString kLock = QStringLiteral("/var/tmp/vob/test.lock");
// Sits outside kWork, so emptying the working folder between cases leaves it in place, and its
// content shows whether anything was written through a link. The system calls below repeat these
// paths as literals, so change both together.
const QString kTarget = QStringLiteral("/var/tmp/lock-target");

class LockFileExamination : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(kWork).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kWork));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        // Removing the target first gives writeFile a new inode, so no owner, mode or second name
        // from an earlier run carries over.
        QFile::remove(kTarget);
        writeFile(kTarget, "kept\n");
        ASSERT_EQ(::chmod("/var/tmp/lock-target", 0600), 0);
    }
};

// Plants a regular file at kLock. The chown comes before the chmod because a change of owner can
// clear the set-user-ID bit, which would turn the 04600 case into 0600. Giving the file to users 1
// and 1000 works only when the tests run as root.
void regularFile(mode_t mode, uid_t owner)
{
    writeFile(kLock, "kept\n");
    ASSERT_EQ(::chown("/var/tmp/vob/test.lock", owner, owner), 0);
    ASSERT_EQ(::chmod("/var/tmp/vob/test.lock", mode), 0);
}

// One row: what to put at the lock file's name, and the text expected after "is refused: " in the
// message.
struct Planted
{
    const char* name;
    void (*plant)();
    const char* cause;         // nullptr: locked
    const char* readOnlyCause; // where a read-only open sees another cause; nullptr: the same
};

// Both table tests walk these rows. Where two things are wrong, the row fixes which one is
// reported: user 1000's 0666 file is refused for its owner, not for its mode.
const Planted kPlanted[] = {
    {"missing: made", [] {}, nullptr, nullptr},
    {"root's 0600", [] { regularFile(0600, 0); }, nullptr, nullptr},
    {"root's 0601", [] { regularFile(0601, 0); }, "its mode is 0601, not 0600", nullptr},
    {"root's 0640", [] { regularFile(0640, 0); }, "its mode is 0640, not 0600", nullptr},
    {"root's 0400", [] { regularFile(0400, 0); }, "its mode is 0400, not 0600", nullptr},
    {"root's 04600", [] { regularFile(04600, 0); }, "its mode is 4600, not 0600", nullptr},
    {"root's 0666", [] { regularFile(0666, 0); }, "its mode is 0666, not 0600", nullptr},
    {"user 1's 0600", [] { regularFile(0600, 1); }, "it belongs to user 1, not to root", nullptr},
    {"user 1000's 0666", [] { regularFile(0666, 1000); }, "it belongs to user 1000, not to root", nullptr},
    {"second name of root's 0600 file",
     [] { ASSERT_EQ(::link("/var/tmp/lock-target", "/var/tmp/vob/test.lock"), 0); }, "its link count is 2, not 1",
     nullptr},
    {"link to root's 0600 file",
     [] { ASSERT_EQ(::symlink("/var/tmp/lock-target", "/var/tmp/vob/test.lock"), 0); },
     "it is a symbolic link (Too many levels of symbolic links)", nullptr},
    {"link to nothing", [] { ASSERT_EQ(::symlink("/var/tmp/lock-nowhere", "/var/tmp/vob/test.lock"), 0); },
     "it is a symbolic link (Too many levels of symbolic links)", nullptr},
    {"folder", [] { ASSERT_EQ(::mkdir("/var/tmp/vob/test.lock", 0700), 0); }, "it is a folder (Is a directory)",
     "it is a folder"},
    {"FIFO", [] { ASSERT_EQ(::mkfifo("/var/tmp/vob/test.lock", 0600), 0); }, "it is a FIFO", nullptr},
    {"socket",
     [] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address {};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "/var/tmp/vob/test.lock");
         // Binding creates the name in the file system and closing the socket does not remove it.
         // What stays is a socket file, on which open fails with ENXIO, the text in the expected
         // cause.
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(s);
     },
     "it is a socket (No such device or address)", nullptr},
};

// The working folder with only what the case plants; whether that is a regular file.
bool plantIn(const Planted& c, struct stat& planted)
{
    // Emptying the folder first matters to the next plant: link, symlink, mkdir, mkfifo and bind
    // fail if the name still exists.
    QDir(kWork).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(kWork));
    EXPECT_EQ(::chmod("/var/tmp/vob", 0700), 0);
    c.plant();
    // lstat looks at the link itself, so a symbolic link to the regular target gives false, as
    // does a name with nothing there.
    return ::lstat("/var/tmp/vob/test.lock", &planted) == 0 && S_ISREG(planted.st_mode);
}

// A refused file is never followed nor written through, and left as found.
void leftAsFound(bool regular, const struct stat& planted)
{
    EXPECT_EQ(readFile(kTarget), QByteArray("kept\n"));
    // An open that creates files and follows the dangling link would have made this one.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/var/tmp/lock-nowhere")));
    if (regular) {
        struct stat st {};
        ASSERT_EQ(::lstat("/var/tmp/vob/test.lock", &st), 0);
        EXPECT_EQ(readFile(kLock), QByteArray("kept\n"));
        // st_mode carries the file type as well as the permission bits, so a file refused as 0640
        // must still be a regular file with 0640, not one quietly set to 0600.
        EXPECT_EQ(st.st_mode, planted.st_mode);
        EXPECT_EQ(st.st_nlink, planted.st_nlink);
    }
}

TEST_F(LockFileExamination, OnlyRootsOwnRegularFileIsLocked)
{
    for (const Planted& c : kPlanted) {
        SCOPED_TRACE(c.name);
        struct stat planted {};
        const bool regular = plantIn(c, planted);
        int fd = -1;
        QString why;
        const CLockFile::Outcome outcome = CLockFile::lock(kLock, CLockFile::Kind::WholeFile, &fd, &why);
        if (!c.cause) {
            ASSERT_EQ(outcome, CLockFile::Outcome::Locked) << why.toStdString();
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_nlink, 1u);
            // The caller must get a blocking descriptor. Status flags and descriptor flags are
            // read by separate commands, F_GETFL and F_GETFD; without FD_CLOEXEC, programs started
            // later would inherit the descriptor.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            ::close(fd);
            continue;
        }
        EXPECT_EQ(outcome, CLockFile::Outcome::Refused);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(why, QStringLiteral("The lock file /var/tmp/vob/test.lock is refused: %1").arg(c.cause));
        leftAsFound(regular, planted);
    }
}

// The state and the system call of one thread of this process, as /proc shows them.
bool asleepInOpen(pid_t thread)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    const int close = stat.lastIndexOf(')');
    // The program name in parentheses may itself hold spaces or a ')', so the state is looked up
    // from the last one: in "12 (a) b) S 1" it stands two characters after it. S is an
    // interruptible sleep.
    if (close < 0 || stat.size() < close + 3 || stat.at(close + 2) != 'S')
        return false;
    // The file starts with the call's number. A thread that is not blocked shows the word
    // "running" instead, which toLong turns into 0, and that matches neither open call.
    const QByteArray call = readFile(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    const long number = call.left(call.indexOf(' ')).toLong();
    return number == SYS_openat || number == SYS_open;
}

// CLockFile::open read-only, watched: a thread that finds the call asleep in
// its open (a FIFO waiting for a writer) opens the writing end to let it go
// on, and says so.
int watchedReadOnlyOpen(QString* why, bool* waited)
{
    std::atomic<bool> done {false};
    std::atomic<bool> released {false};
    // Taken here, because inside the watcher the same call would give the watcher's own thread.
    const pid_t caller = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread watcher([&] {
        while (!done) {
            if (asleepInOpen(caller)) {
                // Opening a FIFO for writing with O_NONBLOCK fails at once with ENXIO unless a
                // reader has it open or is waiting to. The watcher therefore cannot hang, and
                // success means that the caller was waiting.
                const int writer = ::open("/var/tmp/vob/test.lock", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    released = true;
                    ::close(writer);
                }
            }
            ::usleep(1000);
        }
    });
    const int fd = CLockFile::open(kLock, O_RDONLY, why);
    // Set before the join, or the watcher's loop would not end.
    done = true;
    watcher.join();
    *waited = released;
    return fd;
}

// What reads a lock file without locking it (a finish reading who took the
// deployment lock) meets the same examination, and never waits on it.
TEST_F(LockFileExamination, AReadOnlyOpenExaminesWithoutWaiting)
{
    for (const Planted& c : kPlanted) {
        SCOPED_TRACE(c.name);
        struct stat planted {};
        const bool regular = plantIn(c, planted);
        if (!c.cause && !regular)
            continue; // nothing there to read: below
        QString why;
        bool waited = false;
        const int fd = watchedReadOnlyOpen(&why, &waited);
        EXPECT_FALSE(waited) << "the open waited for a writer";
        if (!c.cause) {
            EXPECT_GE(fd, 0) << why.toStdString();
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        EXPECT_EQ(fd, -1);
        // A folder can be opened read-only, so the refusal then carries no system error text;
        // opening one for writing fails with "Is a directory".
        const QString cause = QLatin1String(c.readOnlyCause ? c.readOnlyCause : c.cause);
        EXPECT_EQ(why, QStringLiteral("The lock file /var/tmp/vob/test.lock is refused: %1").arg(cause));
        leftAsFound(regular, planted);
    }
    // Nothing there: nothing made.
    QDir(kWork).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(kWork));
    QString why;
    EXPECT_EQ(CLockFile::open(kLock, O_RDONLY, &why), -1);
    EXPECT_EQ(why, QStringLiteral("Unable to create /var/tmp/vob/test.lock file: No such file or directory"));
    EXPECT_FALSE(QFileInfo::exists(kLock));
}

TEST_F(LockFileExamination, TheModeEarlierVersionsGaveIsSetRight)
{
    // service.lock and ondemand.lock were made 0700: root's own file, only the mode is set.
    regularFile(0700, 0);
    int fd = -1;
    QString why;
    ASSERT_EQ(CLockFile::lock(kLock, CLockFile::Kind::Record, &fd, &why), CLockFile::Outcome::Locked)
        << why.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat("/var/tmp/vob/test.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::close(fd);
    regularFile(0701, 0);
    EXPECT_EQ(CLockFile::lock(kLock, CLockFile::Kind::Record, &fd, &why), CLockFile::Outcome::Refused);
    EXPECT_EQ(why, QStringLiteral("The lock file /var/tmp/vob/test.lock is refused: its mode is 0701, not 0600"));
}

int lockInChild(void* kind)
{
    int fd = -1;
    QString why;
    return static_cast<int>(CLockFile::lock(kLock, *static_cast<CLockFile::Kind*>(kind), &fd, &why));
}

// The second attempt comes from another process because POSIX record locks do not conflict within
// one process. The try after the close shows that Busy came from the held lock and not from the
// file.
TEST_F(LockFileExamination, HeldElsewhereIsBusyNotRefused)
{
    for (CLockFile::Kind kind : {CLockFile::Kind::WholeFile, CLockFile::Kind::Record}) {
        int fd = -1;
        QString why;
        ASSERT_EQ(CLockFile::lock(kLock, kind, &fd, &why), CLockFile::Outcome::Locked);
        EXPECT_EQ(inChildProcess(&lockInChild, &kind), static_cast<int>(CLockFile::Outcome::Busy));
        ::close(fd);
        EXPECT_EQ(inChildProcess(&lockInChild, &kind), static_cast<int>(CLockFile::Outcome::Locked));
    }
}

} // namespace

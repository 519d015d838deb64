/*
 * Runs the Linux service manager against the real system paths and checks return codes, files on
 * disk, log text and the recorded systemctl calls. A small subclass fixes the answer to the
 * systemd question, so the same tests can drive the SysV and the systemd layout on one host. The
 * usual path is to put the shipped files and a fake service program under /opt/vob, install,
 * start, read the status, stop and uninstall. The manager and the service meet in the pid file,
 * which the tests also write themselves to imitate stale or foreign entries. The paths are fixed
 * and shared, so what one step leaves behind is seen by the next unless it is removed.
 */
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXToolsLinuxServiceManager.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kPidFile = QStringLiteral("/var/run/vobd.pid");
const QString kProgram = QStringLiteral("/opt/vob/bin/vob");
const QString kShippedScript = QStringLiteral("/opt/vob/scripts/vobd");
const QString kShippedUnit = QStringLiteral("/opt/vob/scripts/vob.service");
const QString kInitScript = QStringLiteral("/etc/init.d/vobd");
const QString kSystemdScript = QStringLiteral("/usr/lib/systemd/scripts/vobd");
const QString kSystemdUnit = QStringLiteral("/usr/lib/systemd/system/vob.service");
// By SysV naming, S links start the service on entering run levels 3 and 5, and the K link stops
// it on entering run level 6.
const QStringList kRunLevelLinks = {QStringLiteral("/etc/rc.d/rc3.d/S99vobd"), QStringLiteral("/etc/rc.d/rc5.d/S99vobd"),
                                    QStringLiteral("/etc/rc.d/rc6.d/K15vobd")};

// A file that cannot be opened reads as empty, just like a file with no content, so a test that
// needs the difference has to check for existence as well.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    // Opening a file for writing does not create its folders, so they are made first. The
    // assertion below leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

bool exists(const QString& path)
{
    // QFileInfo::exists() follows links and says no for a link whose target is gone. The second
    // test catches such a dangling link, which would otherwise pass for a removed file.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// One entry per recorded call, oldest first; no file gives an empty list. Calls add up over the
// steps of a test, so a comparison with the whole list needs the file removed first or must count
// the earlier steps.
QStringList systemctlCalls()
{
    const QString text = QString::fromUtf8(readAll(QStringLiteral("/var/run/testbed/systemctl/calls")));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A manager whose layout a test chooses.
class LayoutManager : public CYXToolsLinuxServiceManager
{
public:
    LayoutManager(CHOXInterface& hox, bool systemd) : CYXToolsLinuxServiceManager(hox), m_systemd(systemd) {}
    // Replaces the detection of the host's layout. The inherited answer has a test of its own,
    // OnTheAgentsPlatformTheLayoutIsSysV.
    bool checkLinuxOSVersion() override { return m_systemd; }

private:
    bool m_systemd;
};

class ServiceManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob")));
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
        adapter = std::make_unique<CHOXAdapter>(QStringLiteral("/opt/vob/bin"), false, true);
        hox = std::make_unique<CHOXInterface>(*adapter, false);
    }

    void TearDown() override
    {
        // SIGKILL also ends a service that ignores the stop signal. The result is not looked at,
        // because many of these processes have already exited by now.
        for (qint64 pid : children)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // Only adds files: a false flag does not remove a copy shipped earlier. A test that loops over
    // layouts has to delete both files before each call.
    static void shipFiles(bool script, bool unit)
    {
        QDir().mkpath(QStringLiteral("/opt/vob/scripts"));
        if (script) {
            writeFile(kShippedScript, readAll(QStringLiteral(VOB_SOURCE_SCRIPTS "/vobd")));
            // A newly written file has no execute bit, so the owner's is added here for the script
            // to be runnable.
            QFile::setPermissions(kShippedScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (unit)
            writeFile(kShippedUnit, readAll(QStringLiteral(VOB_SOURCE_SCRIPTS "/vob.service")));
    }

    static void placeProgram()
    {
        QDir().mkpath(QStringLiteral("/opt/vob/bin"));
        // QFile::copy() refuses to overwrite, so a program left by an earlier test would make the
        // assertion below fail.
        QFile::remove(kProgram);
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOB_FAKE_SERVICE), kProgram));
        QFile::setPermissions(kProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Starts a program detached from this test and remembers it for clean-up.
    qint64 spawn(const QString& program, const QStringList& arguments)
    {
        qint64 pid = 0;
        EXPECT_TRUE(QProcess::startDetached(program, arguments, QStringLiteral("/"), &pid));
        children.push_back(pid);
        return pid;
    }

    // Polls every 10 ms and tests the condition before the clock, so one that already holds
    // returns at once. The condition runs many times; when it is getServiceStatus(), each round is
    // a full status read with whatever that changes, such as dropping a stale pid file.
    static bool waitFor(const std::function<bool()>& condition, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > ms)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    static bool alive(qint64 pid)
    {
        // A detached child of this process is reaped by init; kill(0) tells.
        return ::kill(static_cast<pid_t>(pid), 0) == 0 && !zombie(pid);
    }

    static bool zombie(qint64 pid)
    {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process name stands in parentheses and may itself contain some, so the last one
        // counts. In "42 (a) b) Z 1" it is at index 8, and index 10, two further on, is the state
        // letter Z. A process that is gone has no stat file, which gives -1 and false.
        const int close = stat.lastIndexOf(')');
        return close > 0 && stat.mid(close + 2, 1) == "Z";
    }

    // Order matters: hox is built on *adapter, and members are destroyed in reverse, so the
    // interface goes before the adapter it was given.
    std::unique_ptr<CHOXAdapter> adapter;
    std::unique_ptr<CHOXInterface> hox;
    std::vector<qint64> children;
};

TEST_F(ServiceManager, InstallAndUninstallByLayout)
{
    const struct
    {
        const char* name;
        bool systemd;
        bool shipScript;
        bool shipUnit;
        bool plantLink;
        // The rows show the order of the systemd install: without the unit nothing is copied,
        // while without the script the unit is already in place when the result becomes 1.
        RetCode install;
        QStringList installed;
        // Must not exist in any form, a dangling link included. An empty record below means that
        // the install logs nothing at all.
        QStringList absent;
        QString record;
    } cases[] = {
        {"sysv", false, true, true, false, 0, {kInitScript}, {kSystemdScript, kSystemdUnit}, QString()},
        {"sysv without the shipped script", false, false, true, false, 1, {}, {kInitScript},
         QStringLiteral("VOB init script is not present in /opt/vob/scripts/")},
        {"sysv over a planted link", false, true, false, true, 0, {kInitScript}, {QStringLiteral("/tmp/planted")},
         QString()},
        {"systemd", true, true, true, false, 0, {kSystemdScript, kSystemdUnit}, {kInitScript}, QString()},
        {"systemd without the shipped unit", true, true, false, false, 1, {}, {kSystemdScript, kSystemdUnit},
         QStringLiteral("VOB service script is not present in /opt/vob/scripts/")},
        {"systemd without the shipped script", true, false, true, false, 1, {kSystemdUnit}, {kSystemdScript},
         QStringLiteral("VOB init script name vobd and vob.service copy to /lib/systemd/scripts/ and  "
                        "/usr/lib/systemd/system/ directory failed\n")},
        {"systemd over planted links", true, true, true, true, 0, {kSystemdScript, kSystemdUnit},
         {QStringLiteral("/tmp/planted")}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from nothing. Removing a path that is a link deletes the link and not
        // its target, and dropping the calls file empties the systemctl record.
        for (const QString& p : {kShippedScript, kShippedUnit, kInitScript, kSystemdScript, kSystemdUnit,
                                 QStringLiteral("/tmp/planted"), QStringLiteral("/var/run/testbed/systemctl/calls")})
            QFile::remove(p);
        shipFiles(c.shipScript, c.shipUnit);
        // The links dangle, since /tmp/planted was just removed. An install that wrote through one
        // would create /tmp/planted, which these rows list as absent; the right result is a
        // regular file in place of the link.
        if (c.plantLink) {
            for (const QString& target : c.systemd ? QStringList{kSystemdScript, kSystemdUnit} : QStringList{kInitScript})
                ASSERT_TRUE(QFile::link(QStringLiteral("/tmp/planted"), target));
        }
        LogCapture log;
        LayoutManager manager(*hox, c.systemd);
        EXPECT_EQ(manager.installService(QStringLiteral("ignored")), c.install);
        for (const QString& p : c.installed) {
            // isFile() follows links, so a link to a regular file would pass without the second
            // test.
            EXPECT_TRUE(QFileInfo(p).isFile() && !QFileInfo(p).isSymLink()) << p.toStdString();
            const QString shipped = p.endsWith(QLatin1String(".service")) ? kShippedUnit : kShippedScript;
            EXPECT_EQ(readAll(p), readAll(shipped)) << p.toStdString();
        }
        for (const QString& p : c.absent)
            EXPECT_FALSE(exists(p)) << p.toStdString();
        // The log folds records at its line width: compare without line ends.
        QString logged = log.messages().join(QString());
        EXPECT_EQ(logged.remove(QLatin1Char('\n')), QString(c.record).remove(QLatin1Char('\n')));
        // The enable call depends on the unit alone: the row without the shipped script still
        // expects it, although that install returns 1.
        if (c.systemd && c.shipUnit)
            EXPECT_EQ(systemctlCalls(), QStringList{QStringLiteral("enable ") + kSystemdUnit});
        else
            EXPECT_TRUE(systemctlCalls().isEmpty());
    }
}

TEST_F(ServiceManager, UninstallRemovesWhatTheLayoutInstalled)
{
    LogCapture log;
    // SysV: the run-level links go with the script.
    LayoutManager sysv(*hox, false);
    writeFile(kInitScript, "#!/bin/sh\n");
    for (const QString& link : kRunLevelLinks)
        ASSERT_TRUE(QFile::link(kInitScript, link));
    EXPECT_EQ(sysv.unInstallService(), 0);
    for (const QString& p : kRunLevelLinks + QStringList{kInitScript})
        EXPECT_FALSE(exists(p)) << p.toStdString();

    // Without the script nothing is touched, links included.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/init.d/other"), kRunLevelLinks.first()));
    // A missing script is no error. The link here belongs to another script and dangles, which
    // exists() still reports.
    EXPECT_EQ(sysv.unInstallService(), 0);
    EXPECT_TRUE(exists(kRunLevelLinks.first()));

    // A script that cannot be removed fails the uninstall.
    ASSERT_TRUE(QDir().mkpath(kInitScript));
    // A folder under the script's name exists but cannot be deleted as a file, which forces the
    // failure even for root.
    EXPECT_EQ(sysv.unInstallService(), 1);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("VOB Failed to delete vobd\n")});
    QDir(kInitScript).removeRecursively();

    // systemd: disabled, then both files removed, with no existence test first.
    LayoutManager systemd(*hox, true);
    writeFile(kSystemdScript, "#!/bin/sh\n");
    writeFile(kSystemdUnit, "[Unit]\n");
    EXPECT_EQ(systemd.unInstallService(), 0);
    EXPECT_FALSE(exists(kSystemdScript));
    EXPECT_FALSE(exists(kSystemdUnit));
    // A second uninstall finds neither file, still succeeds and still calls systemctl, hence two
    // equal disable lines below.
    EXPECT_EQ(systemd.unInstallService(), 0);
    EXPECT_EQ(systemctlCalls(), (QStringList{QStringLiteral("disable ") + kSystemdUnit,
                                             QStringLiteral("disable ") + kSystemdUnit}));
    ASSERT_TRUE(QDir().mkpath(kSystemdUnit));
    EXPECT_EQ(systemd.unInstallService(), 1);
    // Only the last record is compared, because the log still holds the SysV failure from above.
    EXPECT_EQ(log.messages().last(), QStringLiteral("VOB Failed to delete vobd and vob.service\n"));
}

TEST_F(ServiceManager, OnTheAgentsPlatformTheLayoutIsSysV)
{
    CYXToolsLinuxServiceManager manager(*hox);
    EXPECT_FALSE(manager.checkLinuxOSVersion());
    shipFiles(true, true);
    EXPECT_EQ(manager.installService(QString()), 0);
    EXPECT_TRUE(QFileInfo(kInitScript).isFile());
    EXPECT_FALSE(exists(kSystemdUnit));
}

// The status values as these tests use them: 10 when no script is installed, 9 when installed but
// not running, 8 when running, and 13 while a stop is pending.
TEST_F(ServiceManager, StartStatusAndStopFollowTheService)
{
    placeProgram();
    LogCapture log;
    LayoutManager manager(*hox, false);
    EXPECT_EQ(manager.getServiceStatus(), 10);
    // Process 1 is alive, so only the missing script can explain the 10.
    writeFile(kPidFile, "1\n");
    EXPECT_EQ(manager.getServiceStatus(), 10) << "no script: not registered, whatever the pid file says";
    QFile::remove(kPidFile);

    shipFiles(true, false);
    ASSERT_EQ(manager.installService(QString()), 0);
    EXPECT_EQ(manager.getServiceStatus(), 9);
    EXPECT_EQ(manager.stopService(), 1) << "nothing to stop";

    ASSERT_EQ(manager.startService(), 0);
    // startService() returns before the service has written its pid file, so the running state has
    // to be waited for.
    ASSERT_TRUE(waitFor([&] { return manager.getServiceStatus() == 8; }));
    const qint64 pid = CYXToolsLinuxServiceManager::agentServicePid();
    ASSERT_GT(pid, 0);
    // The manager started this process, not spawn(), so it is added by hand; it is then killed at
    // the end even if a later assertion leaves the test early.
    children.push_back(pid);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), QStringLiteral("/opt/vob/bin"));

    ASSERT_EQ(manager.stopService(), 0);
    // Waits on the process and not on the status, so no status read falls into the time when the
    // stop is pending; the last check of this test relies on that.
    ASSERT_TRUE(waitFor([&] { return !alive(pid); }));
    EXPECT_EQ(manager.getServiceStatus(), 9) << "stop pending ends once the pid file is gone";
    EXPECT_EQ(manager.getServiceStatus(), 9);

    const QStringList messages = log.messages();
    // Guards the two at() calls below, which must not go past the end of the list.
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages.at(0), QStringLiteral("Start VOB service using command = [vob /svc]\n"));
    EXPECT_EQ(messages.at(1), QStringLiteral("Starting VOB service Succeeded"));
    EXPECT_FALSE(messages.contains(QStringLiteral("VOB Stop service request pending")));
}

TEST_F(ServiceManager, PendingRequestsReadAsTheirOwnStates)
{
    placeProgram();
    shipFiles(true, false);
    // With this marker the fake service lives on after a stop request. It is planted before the
    // start so that it holds for the service's whole life.
    writeFile(QStringLiteral("/var/run/testbed/fakevob/ignore-usr1"), "");
    LogCapture log;
    LayoutManager manager(*hox, false);
    ASSERT_EQ(manager.installService(QString()), 0);
    ASSERT_EQ(manager.startService(), 0);
    // Until the service writes its pid file the start is pending.
    ASSERT_TRUE(waitFor([&] {
        const RetCode s = manager.getServiceStatus();
        return s == 8;
    }));
    const qint64 pid = CYXToolsLinuxServiceManager::agentServicePid();
    children.push_back(pid);
    ASSERT_EQ(manager.stopService(), 0);
    EXPECT_EQ(manager.getServiceStatus(), 13) << "a service that ignores the signal stays stop-pending";
    EXPECT_TRUE(log.messages().contains(QStringLiteral("VOB Stop service request pending")));
    EXPECT_TRUE(alive(pid));

    // A start after the stop clears the stop request.
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !alive(pid); }));
    QFile::remove(QStringLiteral("/var/run/testbed/fakevob/ignore-usr1"));
    QFile::remove(QStringLiteral("/opt/vob/bin/vob"));
    // The killed service could not remove its own pid file, so the number in it now names no live
    // process. The status is 9 and no longer 13, so the pending stop has ended too.
    EXPECT_EQ(manager.getServiceStatus(), 9) << "a pid file of a gone process counts as absent";
    EXPECT_FALSE(exists(kPidFile)) << "and is removed";
    EXPECT_EQ(manager.startService(), 1) << "no program to start";
    EXPECT_EQ(log.messages().last(), QStringLiteral("Starting VOB service failed"));
    // The failed start leaves no pending start behind.
    EXPECT_EQ(manager.getServiceStatus(), 9);
}

TEST_F(ServiceManager, OnlyTheAgentsServiceIsSignalled)
{
    placeProgram();
    shipFiles(true, false);
    LayoutManager manager(*hox, false);
    ASSERT_EQ(manager.installService(QString()), 0);
    const qint64 sleeper = spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
    const qint64 notService = spawn(kProgram, {QStringLiteral("/status")});
    // Until the new process has loaded its program, its exe link does not name kProgram, and the
    // second row would not test what its name says.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(notService)).symLinkTarget() == kProgram; }));

    const struct
    {
        const char* name;
        QByteArray content;
        qint64 target;
        // A number that names the wrong process makes the pid file stale and it is removed. A
        // first line that is no number, such as "123x" or nothing, leaves the file alone.
        bool fileRemoved;
    } cases[] = {
        {"a live sleep", QByteArray::number(sleeper) + "\n", sleeper, true},
        {"the agent program without /svc", QByteArray::number(notService) + "\n", notService, true},
        {"a malformed first line", QByteArray::number(sleeper) + "x\n", sleeper, false},
        {"an empty file", "", 0, false},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kPidFile, c.content);
        EXPECT_EQ(manager.stopService(), 1);
        EXPECT_EQ(manager.getServiceStatus(), 9);
        // The empty file has no target. Asking kill() about process 0 would address the test's own
        // process group.
        if (c.target > 0) {
            EXPECT_TRUE(alive(c.target));
        }
        EXPECT_EQ(!exists(kPidFile), c.fileRemoved);
    }
    EXPECT_FALSE(log.messages().contains(QStringLiteral("VOB Stop service request pending")));

    // The service's own file, its id between blanks and more lines after it.
    const qint64 service = spawn(kProgram, {QStringLiteral("/svc")});
    // The service has to write its own pid file first; otherwise it could overwrite the one
    // planted on the next line.
    ASSERT_TRUE(waitFor([&] { return CYXToolsLinuxServiceManager::agentServicePid() == service; }));
    writeFile(kPidFile, "  " + QByteArray::number(service) + "  \nmore\n");
    EXPECT_EQ(manager.stopService(), 0);
    EXPECT_TRUE(waitFor([&] { return !alive(service); }));
}

// The shipped script and unit, run the way the host runs them.
TEST_F(ServiceManager, ShippedScriptAndUnitStartAndStopTheService)
{
    placeProgram();
    shipFiles(true, true);
    // The two tools take their words in opposite order: "service vobd start" but "systemctl start
    // vob".
    const struct
    {
        const char* name;
        bool systemd;
        QString program;
        QStringList start;
        QStringList stop;
    } cases[] = {
        {"service and the init script", false, QStringLiteral("service"), {QStringLiteral("vobd"), QStringLiteral("start")},
         {QStringLiteral("vobd"), QStringLiteral("stop")}},
        {"systemctl and the unit", true, QStringLiteral("systemctl"), {QStringLiteral("start"), QStringLiteral("vob")},
         {QStringLiteral("stop"), QStringLiteral("vob")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutManager manager(*hox, c.systemd);
        ASSERT_EQ(manager.installService(QString()), 0);
        // execute() waits for the command and returns its exit code, so a script that fails to
        // start the service ends the test here.
        ASSERT_EQ(QProcess::execute(c.program, c.start), 0);
        // The manager did not start this service itself, so the running state has to come from the
        // pid file and the process.
        ASSERT_TRUE(waitFor([&] { return manager.getServiceStatus() == 8; }));
        const qint64 pid = CYXToolsLinuxServiceManager::agentServicePid();
        children.push_back(pid);
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), QStringLiteral("/opt/vob/bin"));
        EXPECT_EQ(QProcess::execute(c.program, c.stop), 0);
        EXPECT_TRUE(waitFor([&] { return !alive(pid); }));
        EXPECT_EQ(manager.getServiceStatus(), 9);
        // Clears this layout, so the next row begins without the files of this one.
        ASSERT_EQ(manager.unInstallService(), 0);
    }
}

} // namespace

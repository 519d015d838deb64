/*
 * Tests CInstall on real input: packages built on the spot with rpmbuild, and shell processes that
 * end in a chosen way. buildPackage() gives a package path for the entry point test, and
 * finished() gives an ended process for the return code test. The tests write under /tmp and
 * create or remove the reboot flag file, so they change the machine they run on, and the first
 * needs rpmbuild installed.
 */
#include "CInstall.h"
#include "LogCapture.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// A package holding empty files at the given paths, made with rpmbuild.
QString buildPackage(const QString& name, const QStringList& paths)
{
    // A build tree of its own for each name keeps the packages apart.
    const QString top = QStringLiteral("/tmp/rpmbuild-") + name;
    QDir().mkpath(top + QStringLiteral("/SPECS"));
    QString install;
    for (const QString& path : paths)
        install += QStringLiteral("mkdir -p %{buildroot}%1\ntouch %{buildroot}%2\n").arg(QFileInfo(path).path(), path);
    // The three values go in with one arg() call, which fills all places in a single pass, so a
    // percent sign inside an inserted text is not taken for another placeholder.
    const QString spec = QStringLiteral("Name: %1\nVersion: 1.0\nRelease: 1\nSummary: fixture\nLicense: none\n"
                                        "BuildArch: noarch\n%description\nfixture\n%install\n%2%files\n%3\n")
                             .arg(name, install, paths.join(QLatin1Char('\n')));
    QFile file(top + QStringLiteral("/SPECS/fixture.spec"));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(spec.toUtf8());
    // Closing writes out the buffered text; rpmbuild reads the file next.
    file.close();
    QProcess rpmbuild;
    rpmbuild.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rpmbuild.start(QStringLiteral("rpmbuild"), {QStringLiteral("--quiet"), QStringLiteral("--define"),
                                               QStringLiteral("_topdir ") + top, QStringLiteral("-bb"), file.fileName()});
    // Waits without a time limit. The wait also fails when rpmbuild cannot be started, and the
    // caller then gets an empty string.
    if (!rpmbuild.waitForFinished(-1) || rpmbuild.exitCode() != 0)
        return QString();
    // The file name follows from name, version, release and architecture in the spec above, so
    // they must change together.
    return top + QStringLiteral("/RPMS/noarch/%1-1.0-1.noarch.rpm").arg(name);
}

TEST(FirmwarePackage, EntryPointIsTheFirstClassWithAPathAndItsLastPath)
{
    // The classes are tried in the order "setup", ".setup", "yxsetup", ".yxsetup". In the first
    // package "mysetup" counts as "setup" and wins over a/setup as the later path, while x.setup
    // and yxsetup belong to lower classes and are passed over. The last package shows that case
    // matters and that the path must end in the name.
    const struct {
        const char* package;
        QStringList paths;
        const char* name;   // null: no entry point
        const char* path;
    } cases[] = {
        {"setup", {"/opt/fw/a/setup", "/opt/fw/b/mysetup", "/opt/fw/x.setup", "/opt/fw/yxsetup", "/opt/fw/z.yxsetup"},
         "setup", "/opt/fw/b/mysetup"},
        {"dotsetup", {"/opt/fw/a.setup", "/opt/fw/b.setup", "/opt/fw/yxsetup", "/opt/fw/z.yxsetup"}, ".setup",
         "/opt/fw/b.setup"},
        {"yxsetup", {"/opt/fw/bin/yxsetup", "/opt/fw/z.yxsetup", "/opt/fw/readme"}, "yxsetup", "/opt/fw/bin/yxsetup"},
        {"dotyxsetup", {"/opt/fw/a.yxsetup", "/opt/fw/b.yxsetup"}, ".yxsetup", "/opt/fw/b.yxsetup"},
        {"cased", {"/opt/fw/Setup", "/opt/fw/setup.txt", "/opt/fw/a.YXSETUP"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        const QString package = buildPackage(QLatin1String(c.package), c.paths);
        ASSERT_FALSE(package.isEmpty());
        LogCapture log;
        // The preset text shows whether a failed search leaves both outputs alone.
        QString name = QStringLiteral("unchanged");
        QString path = QStringLiteral("unchanged");
        const int result = CInstall::getFWRPMEntryPoint(package, name, path);
        if (!c.name) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(name, QStringLiteral("unchanged"));
            EXPECT_EQ(path, QStringLiteral("unchanged"));
            EXPECT_TRUE(log.records().contains(QStringLiteral("Firmware RPM's entry point is missing in the package")));
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(name, QLatin1String(c.name));
        EXPECT_EQ(path, QLatin1String(c.path));
    }

    LogCapture log;
    QString name;
    QString path;
    // A package that does not exist gives the same result and message as one without an entry
    // point.
    EXPECT_EQ(CInstall::getFWRPMEntryPoint(QStringLiteral("/tmp/no-such.rpm"), name, path), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Firmware RPM's entry point is missing in the package /tmp/no-such.rpm.")));
}

QSharedPointer<QProcess> finished(const char* script)
{
    QSharedPointer<QProcess> process(new QProcess);
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QLatin1String(script)});
    // The process must have ended before its exit code can be judged.
    process->waitForFinished(-1);
    return process;
}

TEST(FirmwarePackage, InstallerProcessGivesStatusAndKey)
{
    // Firmware goes by the exit code and ignores the flag file, leaving it in place. For software
    // the flag turns exit 0 into a required reset and is then removed. With exit 2 it has the same
    // effect but stays. Exit 1 means a reset for firmware but a failure for software with the flag
    // set. In the "kill" rows the shell ends itself by a signal, which counts as failed.
    const struct {
        const char* script;
        bool software;
        bool flag;  // the package left its reboot flag
        const char* key;
        int status;
        bool flagAfter;
    } cases[] = {
        {"exit 0", false, false, "Success", 0, false},
        {"exit 1", false, false, "SystemResetRequired", 1, false},
        {"exit 2", false, false, "AlreadyUpToDate", 2, false},
        {"exit 3", false, false, "UpdateFailed", -1, false},
        {"exit 0", false, true, "Success", 0, true},
        {"kill -9 $$", false, false, "UpdateFailed", -1, false},
        {"exit 0", true, false, "Success", 0, false},
        {"exit 0", true, true, "SystemResetRequired", 1, false},
        {"exit 2", true, true, "SystemResetRequired", 1, true},
        {"exit 1", true, true, "UpdateFailed", -1, true},
        {"kill -9 $$", true, true, "UpdateFailed", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.software ? " software" : " firmware") + (c.flag ? " flag" : ""));
        // Some rows leave the flag behind, and it would change the result of the next one.
        QFile::remove(RPM_REBOOT_REQUIRED_FLAG);
        if (c.flag) {
            QDir().mkpath(QFileInfo(RPM_REBOOT_REQUIRED_FLAG).path());
            // Opening for writing creates the file, and the destructor closes it. It stays empty,
            // as its existence is all that counts.
            QFile flag(RPM_REBOOT_REQUIRED_FLAG);
            ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
        }
        commonExitStatus status = COMP_INSTALL_SUCCESS;
        EXPECT_EQ(CInstall::getReturnCode(finished(c.script), status, c.software), QLatin1String(c.key));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(QFileInfo::exists(RPM_REBOOT_REQUIRED_FLAG), c.flagAfter);
    }
    commonExitStatus status = COMP_INSTALL_SUCCESS;
    // A null process is reported as a failed update and is not dereferenced.
    EXPECT_EQ(CInstall::getReturnCode(QSharedPointer<QProcess>(), status, true), QStringLiteral("UpdateFailed"));
    EXPECT_EQ(status, COMP_INSTALL_FAILED);
}

} // namespace

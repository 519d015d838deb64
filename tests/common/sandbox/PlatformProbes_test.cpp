#include "CGlobal.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

// Knob files of the stand-in host programs (testbed/host/README.md).
void knob(const char* relative, const QByteArray& value)
{
    writeFile(QStringLiteral("/var/run/testbed/") + QLatin1String(relative), value);
}

TEST(PlatformProbes, GenerationFromThePciListing)
{
    struct Case {
        const char* preset;
        bool supported;
    } const cases[] = {{nullptr, true}, {"bry10", true}, {"bry9", false}, {"fail", false}};
    for (const Case& c : cases) {
        // The row without a preset comes first, before this test has written the knob, and so sees
        // the default listing.
        if (c.preset)
            knob("lspci/preset", c.preset);
        // Set to the opposite of the expected value, so that a probe that writes nothing fails the
        // check.
        CGlobal::g_isBry10orHigher = !c.supported;
        CGlobal::isBry10orHigher();
        EXPECT_EQ(CGlobal::g_isBry10orHigher, c.supported) << (c.preset ? c.preset : "default");
    }
}

TEST(PlatformProbes, DriverPackage)
{
    EXPECT_TRUE(CGlobal::isDWEXDriverAvailable());
    knob("esxcli/vibs", "other\nmoxa\n");
    EXPECT_FALSE(CGlobal::isDWEXDriverAvailable());
    // The name must match in full: "moxa" above does not count as "mox".
    knob("esxcli/vibs", "other\nmox\n");
    EXPECT_TRUE(CGlobal::isDWEXDriverAvailable());
    knob("esxcli/fail", "software vib get\n");
    EXPECT_FALSE(CGlobal::isDWEXDriverAvailable());
}

TEST(PlatformProbes, OperatingSystemVersion)
{
    QString name;
    QString version = QStringLiteral("unchanged");
    EXPECT_TRUE(CGlobal::getOSDetails(name, version));
    EXPECT_EQ(name, QStringLiteral("VMware ESXi"));
    EXPECT_EQ(version, QStringLiteral("7.0.3"));

    struct Case {
        const char* line;
        bool found;
        const char* version;
    } const cases[] = {
        {"VMware ESXi 8.0.2 build-22380479\n", true, "8.0.2"},
        {"  VMware   ESXi   6.7.0  ", true, "6.7.0"},
        {"VMware ESXi\n", false, "unchanged"},
        {"", false, "unchanged"},
    };
    for (const Case& c : cases) {
        knob("vmware/version", c.line);
        name.clear();
        version = QStringLiteral("unchanged");
        EXPECT_EQ(CGlobal::getOSDetails(name, version), c.found) << c.line;
        // The name is filled in even when no version is found, while the version then keeps its
        // old value.
        EXPECT_EQ(name, QStringLiteral("VMware ESXi"));
        EXPECT_EQ(version, QString::fromLatin1(c.version)) << c.line;
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/output.txt")));
}

TEST(PlatformProbes, LastBootTime)
{
    LogCapture log;
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    // The uptime is in microseconds and cut to whole seconds: 86400999999 gives 86400, and 999999
    // gives 0, which counts as a failure.
    struct Case {
        const char* uptime;
        bool ok;
        qint64 secondsAgo;
    } const cases[] = {
        {"3600000000", true, 3600},
        {" 86400999999 \n", true, 86400},
        {"999999", false, 0},
        {"not a number", false, 0},
    };
    for (const Case& c : cases) {
        knob("esxcli/uptime", c.uptime);
        QDateTime boot;
        // The uptime is read at some moment of the call, however long it takes.
        const QDateTime before = QDateTime::currentDateTime();
        EXPECT_EQ(CGlobal::getLastBootTime(boot), c.ok) << c.uptime;
        const QDateTime after = QDateTime::currentDateTime();
        // The second on either side allows for the cut. The failing rows are checked here too,
        // with secondsAgo 0: they expect a boot time close to now.
        EXPECT_GE(boot, before.addSecs(-c.secondsAgo - 1)) << c.uptime;
        EXPECT_LE(boot, after.addSecs(-c.secondsAgo + 1)) << c.uptime;
    }
    EXPECT_TRUE(QFileInfo(QStringLiteral("/var/tmp/vob/uptime.txt")).isFile());
    EXPECT_TRUE(log.records().contains(
        QStringLiteral("Executing the command esxcli system stats uptime get >& /var/tmp/vob/uptime.txt")));

    knob("esxcli/fail", "system stats uptime\n");
    const QDateTime kept(QDate(2020, 1, 2), QTime(3, 4, 5));
    QDateTime boot = kept;
    EXPECT_FALSE(CGlobal::getLastBootTime(boot));
    EXPECT_EQ(boot, kept);
    EXPECT_TRUE(log.records().contains(QStringLiteral("system call failed to execute esxcli system stats uptime get")));
}

TEST(PlatformProbes, SystemGenerationFromTheProductName)
{
    QString generation;
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 0);
    EXPECT_EQ(generation, QStringLiteral("Bry10"));

    // Only text after the label "Product Name", in that spelling, counts, and the match keeps its
    // form, as in "Bry 11" with the space.
    struct Case {
        const char* output;
        int result;
        const char* generation;
    } const cases[] = {
        {"System Information\n\tProduct Name: YX Server Z7 Bry 11\n\tVersion: x\n", 0, "Bry 11"},
        // The product name runs to the end of the output: a later line counts.
        {"\tProduct Name: YX Server\n\tFamily: YX Bry9 line\n", 0, "Bry9"},
        {"\tProduct Name: YX Server\n\tFamily: none\n", 1, "kept"},
        {"\tproduct name: YX Server Bry10\n", 1, "kept"},
        {"\tManufacturer: YX Bry10\n", 1, "kept"},
    };
    for (const Case& c : cases) {
        knob("dmidecode/output", c.output);
        generation = QStringLiteral("kept");
        EXPECT_EQ(CGlobal::getSystemGeneration(generation), c.result) << c.output;
        EXPECT_EQ(generation, QString::fromLatin1(c.generation)) << c.output;
    }
    // The loop's last output is removed so that the preset alone is set.
    QFile::remove(QStringLiteral("/var/run/testbed/dmidecode/output"));
    knob("dmidecode/preset", "fail");
    generation = QStringLiteral("kept");
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);
    EXPECT_EQ(generation, QStringLiteral("kept"));
}

} // namespace

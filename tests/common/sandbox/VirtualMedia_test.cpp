/*
 * Runs CGlobal's CD-ROM and mount functions against real files, a simulated drive and the system's
 * own mount command, so it needs a disposable host where /proc, /sys, /media and /mnt may be
 * written. The first two tests feed hand-written kernel files to the drive listing and to the
 * identity check. The later ones build ISO images and mount them, judging by return value, mount
 * table, files read back and log. Control passes as in real use: list the drives, identify one,
 * which turns its name into a device path, then mount that path and unmount it.
 */
#include "CGlobal.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString kInfo = QStringLiteral("/proc/sys/dev/cdrom/info");
const QString kMountPoint = QStringLiteral("/media/yxvobvmediaiso");

// testbed/vdrive presents a CD-ROM drive the way the kernel does.
bool vdrive(const QStringList& arguments)
{
    // exitCode starts at -1 so that a run which never sets it cannot count as success.
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    return CGlobal::runProcess(QString(), qEnvironmentVariable("VOB_SOURCE_DIR") + QStringLiteral("/testbed/vdrive"),
                               arguments, output, errors, exitCode, 30000) &&
           exitCode == 0;
}

QByteArray mountTable()
{
    QByteArray output;
    QByteArray errors;
    CGlobal::runProcess(QString(), QStringLiteral("mount"), {}, output, errors, 30000);
    return output;
}

TEST(CdromDevices, DriveLineOfTheInformationFile)
{
    // The entry "kept" is a marker: it survives when no drive line is found and is replaced, not
    // appended to, when one is.
    QStringList devices{QStringLiteral("kept")};
    CGlobal::getCDROMDevicesOnLinux(devices);
    EXPECT_EQ(devices, QStringList{"kept"});

    // The key matches in either case, and names keep the file's order: "sr1\tsr0" gives sr1 first.
    // A drive line without names still replaces the list, leaving one empty string.
    struct Case {
        const char* info;
        QStringList devices;
    } const cases[] = {
        {"CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr1\tsr0\ndrive speed:\t\t24\t24\n",
         {"sr1", "sr0"}},
        {"Drive Name:   sr0   \n", {"sr0"}},
        {"drive name:\n", {""}},
        {"CD-ROM information\n\ndrive speed:\t\t24\n", {"kept"}},
        {"\n\n", {"kept"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        writeFile(kInfo, c.info);
        devices = QStringList{QStringLiteral("kept")};
        CGlobal::getCDROMDevicesOnLinux(devices);
        EXPECT_EQ(devices, c.devices) << c.info;
        // The count is expected in the log for a file with text, even one lacking a drive line;
        // "\n\n" trims to nothing and is exempt.
        EXPECT_TRUE(log.records().contains(QStringLiteral("number of CDROm devices")) ||
                    QByteArray(c.info).trimmed().isEmpty())
            << c.info;
    }
}

TEST(CdromDevices, VirtualDriveIdentity)
{
    // A result of 0 means a match. Padding, a doubled blank within the model and a second line are
    // tolerated, but letter case counts: "YX" matches and "yx" does not.
    struct Case {
        const char* vendor;
        const char* model;
        int result;
    } const cases[] = {
        {"YX      \n", "Virtual DVD-ROM \n", 0},
        {"BMC\n", "Virtual DVD-ROM\n", 0},
        {"ZAM\n", "Virtual  DVD-ROM\n", 0},
        {"Mox\n", "Virtual DVD-ROM\nsecond line\n", 0},
        {"YX\n", "Virtual CD-ROM\n", 1},
        {"yx\n", "Virtual DVD-ROM\n", 1},
        {"HL-DT-ST\n", "DVD+-RW GT80N\n", 1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        writeFile(QStringLiteral("/sys/block/sr0/device/vendor"), c.vendor);
        writeFile(QStringLiteral("/sys/block/sr0/device/model"), c.model);
        // The argument is both input and output: it becomes a /dev path on a match and must stay
        // untouched otherwise.
        QString device = QStringLiteral("sr0");
        EXPECT_EQ(CGlobal::isVMediaDevice(device), c.result) << c.vendor << c.model;
        if (c.result == 0) {
            EXPECT_EQ(device, QStringLiteral("/dev/sr0"));
            EXPECT_TRUE(log.records().contains(QStringLiteral("Found Mox virtual media created device at /dev/sr0")));
        } else {
            EXPECT_EQ(device, QStringLiteral("sr0"));
            EXPECT_TRUE(log.records().contains(QStringLiteral("Mounted devices does not match Mox virtual media")));
            EXPECT_EQ(log.records().count(QStringLiteral("CDROM device sr0 vendor")), 2);
        }
    }
    // Only a non-zero result is required for these names, not a particular one.
    for (const char* name : {"sr9", "", "../block/sr0", "."}) {
        QString device = QString::fromLatin1(name);
        EXPECT_NE(CGlobal::isVMediaDevice(device), 0) << name;
        EXPECT_EQ(device, QString::fromLatin1(name));
    }
}

TEST(VirtualMedia, FoundMountedAndUnmounted)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("image/ryx/ryx800_b1.txt"), "build");
    writeFile(dir.filePath("image/packages/fw.zip"), "zip");
    const QString image = dir.filePath("bundle.iso");
    ASSERT_TRUE(makeIso(dir.filePath("image"), image));
    ASSERT_TRUE(vdrive({QStringLiteral("insert"), image, QStringLiteral("sr1")}));

    QStringList devices;
    CGlobal::getCDROMDevicesOnLinux(devices);
    ASSERT_EQ(devices, QStringList{"sr1"});
    // Starts as the bare "sr1"; the identity check must run before the mount, which is given the
    // rewritten "/dev/sr1".
    QString device = devices.first();
    ASSERT_EQ(CGlobal::isVMediaDevice(device), 0);
    ASSERT_EQ(device, QStringLiteral("/dev/sr1"));

    LogCapture log;
    ASSERT_EQ(CGlobal::mountNewDeviceOnLinux(device), 0);
    EXPECT_EQ(readFile(kMountPoint + QStringLiteral("/ryx/ryx800_b1.txt")), QByteArray("build"));
    EXPECT_TRUE(mountTable().contains("/dev/sr1 on /media/yxvobvmediaiso type iso9660 (ro,nosuid,nodev,noexec)"));
    // Newlines are removed first, since the log may break this long command across lines.
    EXPECT_TRUE(QString(log.records()).remove(QLatin1Char('\n')).contains(
        QStringLiteral("Mounting virtual media using command [mount -o ro,nosuid,nodev,noexec /dev/sr1 /media/yxvobvmediaiso]")))
        << log.records().toStdString();

    // Unmounting by mount point also removes the folder, so a later mount starts without it.
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(kMountPoint));
    EXPECT_FALSE(QFileInfo::exists(kMountPoint));
    EXPECT_FALSE(mountTable().contains("/dev/sr1"));
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unmount command returned 0")));
}

TEST(VirtualMedia, FailedMountAndUnmount)
{
    LogCapture log;
    // No image in the drive: mount exits 32.
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 1);
    // The command's own status, 32, appears only in the log; the caller gets 1.
    EXPECT_TRUE(log.records().contains(QStringLiteral("Mount command failed with status [32]")));
    // A failed mount leaves no empty mount point behind.
    EXPECT_FALSE(QFileInfo::exists(kMountPoint));

    // Nothing mounted: false, and the mount point stays.
    QDir().mkpath(kMountPoint);
    EXPECT_FALSE(CGlobal::unMountNewDeviceOnLinux(QStringLiteral("/dev/sr0")));
    EXPECT_TRUE(QFileInfo(kMountPoint).isDir());
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unmount command returned 32")));

    // No folder can be created beneath a regular file, so this fails while making the mount point,
    // before the image's absence matters.
    writeFile(QStringLiteral("/media/blocker"), "a file where a folder must go");
    EXPECT_EQ(CGlobal::mountISOInLinux(QStringLiteral("/nowhere.iso"), QStringLiteral("/media/blocker/iso")), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Creating path [/media/blocker/iso] failed")));
}

TEST(VirtualMedia, LoopMountOfAnImageFile)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("image/a.txt"), "a");
    const QString image = dir.filePath("x.iso");
    ASSERT_TRUE(makeIso(dir.filePath("image"), image));
    LogCapture log;
    ASSERT_EQ(CGlobal::mountISOInLinux(image, QStringLiteral("/mnt/iso")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/mnt/iso/a.txt")), QByteArray("a"));
    // The expected text stops before the image path, which lies in a randomly named temporary
    // folder.
    EXPECT_TRUE(log.records().contains(QStringLiteral("Mounting ISO using command [mount -o loop,ro,nosuid,nodev,noexec ")));

    EXPECT_EQ(CGlobal::mountISOInLinux(dir.filePath("missing.iso"), QStringLiteral("/mnt/other")), 1);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/mnt/other")));
}

} // namespace

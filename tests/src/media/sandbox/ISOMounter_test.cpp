// The image mounter against the simulated processor, whose inserts show in
// the host through the drive and mount stand-ins.
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CISOMounter.h"
#include "CYXTOOLSApplication.h"
#include "LogRecords.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QFile>

namespace {

// Simulated clock in milliseconds. sleepMs advances it and nowMs reads it, so the waits end at
// once and g_now afterwards holds the exact time that would have passed.
int64_t g_now = 0;
int64_t nowMs()
{
    return g_now;
}
void sleepMs(int64_t ms)
{
    g_now += ms;
}

// The simulator looks these addresses up in the vmedia_images knob, where SetUp pairs them with
// image files on disk.
const char kUrl[] = "http://depot/bundle.iso";
const char kFloppyUrl[] = "http://depot/config.img";
const QString kImages = QStringLiteral("/var/tmp/mounter-images");

// True only if the program ran and exited with 0. The exit code starts at -1, so a value that was
// never filled in cannot pass for success.
bool run(const QString& program, const QStringList& arguments)
{
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    return CGlobal::runProcess(QString(), program, arguments, output, errors, exitCode, 60000) && exitCode == 0;
}

// An ISO 9660 image holding the named files (each holding its own name).
QString makeImage(const QString& name, const QStringList& files)
{
    // xorriso takes a directory as input, so the files are gathered beside the image: "bundle"
    // gives bundle.d and bundle.iso.
    const QString tree = kImages + QLatin1Char('/') + name + QStringLiteral(".d");
    QDir().mkpath(tree);
    for (const QString& file : files) {
        QFile out(tree + QLatin1Char('/') + file);
        out.open(QIODevice::WriteOnly);
        // The file is closed by its destructor at the end of each pass, which puts the content on
        // disk before xorriso reads the tree.
        out.write(file.toUtf8());
    }
    const QString image = kImages + QLatin1Char('/') + name + QStringLiteral(".iso");
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. After a failure
    // the path is returned all the same.
    EXPECT_TRUE(run(QStringLiteral("xorriso"),
                    {"-as", "mkisofs", "-quiet", "-V", "MEDIA", "-o", image, tree}));
    return image;
}

// A missing table reads as empty, which the callers take as nothing mounted.
QByteArray mountRecords()
{
    QFile in(QStringLiteral("/var/run/testbed/mounts"));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

class ISOMounter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        // Sleeps through this hook are skipped and not counted. The pair of wait hooks below is
        // the one whose elapsed time the tests measure.
        CGlobal::setSleepHook([](int) {});
        g_now = 0;
        CYXTOOLSApplication::setWaitHooks(nowMs, sleepMs);
        Json::Value images(Json::objectValue);
        images[kUrl] = makeImage(QStringLiteral("bundle"), {"bundle.xml"}).toStdString();
        images[kFloppyUrl] = makeImage(QStringLiteral("floppy"), {"installset.json"}).toStdString();
        // Lacks installset.json on purpose, for the lookup that finds a USB mount point but not
        // the wanted file.
        images["http://depot/empty.img"] = makeImage(QStringLiteral("empty"), {"other.txt"}).toStdString();
        mox.setKnob("vmedia_images", images);
    }
    void TearDown() override
    {
        // The hooks are process-wide; left in place, they would make later tests in the same
        // process run on the simulated clock.
        CGlobal::setSleepHook(nullptr);
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }

    std::unique_ptr<CHOXAdapter> adapter()
    {
        std::unique_ptr<CHOXAdapter> a(new CHOXAdapter(QString(), false, true));
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        const std::string user = accounts.getMemberNames().at(0);
        a->setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        return a;
    }

    // Answers for the first device that lists the type. A type that no device lists reads as not
    // inserted.
    bool inserted(const std::string& type)
    {
        const Json::Value reply = mox.require("vmedia");
        for (const Json::Value& d : reply["devices"])
            for (const Json::Value& t : d["MediaTypes"])
                if (t.asString() == type)
                    return d["Inserted"].asBool();
        return false;
    }

    MoxsimControl mox;
};

TEST_F(ISOMounter, HostSideCasesOfAnInsert)
{
    struct Case {
        const char* host;
        RetCode result;
        const char* path;
        int64_t waitedMs;
        bool ejected; // by the mount itself
        const char* logged;
    } const cases[] = {
        {"host-mount", 0, "/media/cdrom0", 15000, false, "Found a new path"},
        // The later foreign mount point is not the processor's drive.
        {"foreign", 0, "/media/cdrom0", 15000, false, "not from the Mox virtual media"},
        {"foreign-only", 1, "", 15000, false, "Error in getting drive letter\n"},
        {"drive", 0, "/media/yxvobvmediaiso", 20000, false, "Mounted /dev/sr0 at /media/yxvobvmediaiso successfully"},
        {"other-vendor", 1, "", 15000, false, "Device sr0 is not an Mox virtual device\n"},
        {"other-model", 1, "", 15000, false, "Device sr0 is not an Mox virtual device\n"},
        {"nothing", 1, "", 15000, true, "No new Virtual DVD-ROM devices are created"},
        {"busy", 28, "", 0, true, "Mox Virtual Media is busy\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        mox.setKnob("vmedia_host", c.host);
        // Declared ahead of the mounter built on it, so it is destroyed after it.
        auto a = adapter();
        CISOMounter mounter(*a);
        LogCapture log;
        g_now = 0;
        // Starts with a wrong value, so a successful mount has to overwrite it. After a failure
        // the content is not checked.
        QString path = QStringLiteral("stale");
        EXPECT_EQ(c.result, mounter.mountISO(kUrl, path, "DVD"));
        if (c.result == 0) {
            EXPECT_EQ(QString(c.path), path);
        }
        // Mounting the drive itself takes 5000 ms longer than finding the host's own mount, 20000
        // against 15000. A busy device fails before any waiting, at 0.
        EXPECT_EQ(c.waitedMs, g_now);
        // Exactly one of the two must be true. After "foreign-only", for example, the mount has
        // failed but the image is still inserted, and it is disMount that takes it out.
        EXPECT_NE(c.ejected, inserted("DVD")) << mox.require("vmedia").toStyledString();
        EXPECT_TRUE(log.records().contains(QString(c.logged))) << log.records().toStdString();
        if (c.result == 0) {
            EXPECT_TRUE(QFile::exists(path + QStringLiteral("/bundle.xml")));
        }
        // True just for the "drive" row, where the mounter mounts the device itself at its fixed
        // mount point; in the others the host did, or nothing was mounted.
        const bool own = QString(c.path) == CGlobal::m_vmediaMountPoint;
        if (own) {
            EXPECT_TRUE(mountRecords().contains("/dev/sr0 /media/yxvobvmediaiso iso9660 ro,nosuid,nodev,noexec\n"))
                << mountRecords().toStdString();
        }

        // Twice: an own mount is unmounted before each eject.
        for (int round = 0; round < 2; ++round) {
            LogCapture again;
            EXPECT_EQ(0, mounter.disMount("DVD"));
            EXPECT_FALSE(inserted("DVD"));
            // Each round has its own capture, so the second one shows that umount is run again for
            // an own mount even though the first round already took it down.
            EXPECT_EQ(own, again.records().contains(QStringLiteral("umount /media/yxvobvmediaiso")));
        }
        EXPECT_FALSE(mountRecords().contains("sr0")) << "the eject took the drive away";
        EXPECT_FALSE(QDir(CGlobal::m_vmediaMountPoint).exists());
    }
}

TEST_F(ISOMounter, FailedOwnMountEjects)
{
    // The drive is the processor's but holds no readable image: the mount fails.
    Json::Value images(Json::objectValue);
    images[kUrl] = "/var/tmp/mounter-images/missing.iso";
    mox.setKnob("vmedia_images", images);
    mox.setKnob("vmedia_host", "drive");
    auto a = adapter();
    CISOMounter mounter(*a);
    QString path;
    EXPECT_EQ(1, mounter.mountISO(kUrl, path, "DVD"));
    // Checked before disMount, so the eject must have come from the failed mount itself.
    EXPECT_FALSE(inserted("DVD"));
    // Begins after the failed mount, so only messages from disMount are searched.
    LogCapture log;
    EXPECT_EQ(0, mounter.disMount("DVD"));
    EXPECT_FALSE(log.records().contains(QStringLiteral("umount"))) << "nothing of ours is mounted";
}

// A killed run left its image mounted at the fixed mount point and inserted.
// Under the deployment lock no other run can be using it: it is taken down
// and the image mounted afresh. Without the lock it is left alone, and the
// drive that was there before the insert shows nothing new.
TEST_F(ISOMounter, AMountAnEarlierRunLeftIsTakenDownUnderTheDeploymentLock)
{
    mox.setKnob("vmedia_host", "drive");
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        auto a = adapter();
        QString path;
        {
            // Leaves its scope without disMount, as a killed run would. The test relies on the
            // destructor leaving the mount and the insert in place.
            CISOMounter killed(*a);
            ASSERT_EQ(0, killed.mountISO(kUrl, path, "DVD"));
        }
        if (locked) {
            ASSERT_TRUE(CDeploymentRunLock::acquire());
        }
        CISOMounter mounter(*a);
        LogCapture log;
        path.clear();
        EXPECT_EQ(locked ? 0 : 1, mounter.mountISO(kUrl, path, "DVD"));
        EXPECT_EQ(locked, log.records().contains(QStringLiteral(
                              "/media/yxvobvmediaiso is still mounted from /dev/sr0 by an earlier run; taking it down")));
        if (locked) {
            EXPECT_EQ(CGlobal::m_vmediaMountPoint, path);
            // Exactly one entry means the old mount was removed and not merely covered by a new
            // one at the same point.
            EXPECT_EQ(1, mountRecords().count("/media/yxvobvmediaiso")) << mountRecords().toStdString();
            EXPECT_TRUE(QFile::exists(path + QStringLiteral("/bundle.xml")));
        }
        mounter.disMount("DVD");
        // Also runs in the pass that never took the lock.
        CDeploymentRunLock::release();
        // In the unlocked pass this mounter mounted nothing, so what the first one left is still
        // there. It is unmounted and then ejected directly, so that the next pass or test starts
        // without it.
        CGlobal::unMountNewDeviceOnLinux(CGlobal::m_vmediaMountPoint);
        a->disMountISO("DVD");
        EXPECT_FALSE(mountRecords().contains("/media/yxvobvmediaiso"));
    }
}

TEST_F(ISOMounter, FloppyLookup)
{
    const QStringList wanted{QStringLiteral("installset.json")};
    QString path = QStringLiteral("stale");
    EXPECT_FALSE(CISOMounter::findFloppyMountedPath(path, wanted)) << "no usb line";
    // The output is cleared even when the lookup returns false.
    EXPECT_EQ(QString(), path);

    mox.setKnob("vmedia_host", "host-mount");
    auto a = adapter();
    ASSERT_EQ(0, a->mountISOViaMOX("http://depot/empty.img", "Floppy"));
    // The result tells whether the table has a USB entry, not whether the file was found: true
    // with an empty path means candidates without the file.
    EXPECT_TRUE(CISOMounter::findFloppyMountedPath(path, wanted));
    EXPECT_EQ(QString(), path) << "a usb mount point without the file";
    EXPECT_EQ(QStringLiteral("/media/usb-floppy"), CISOMounter::getFloppyDevicePath());

    // Goes in over empty.img with no eject in between, and the same mount point then shows the new
    // image's content.
    ASSERT_EQ(0, a->mountISOViaMOX(kFloppyUrl, "Floppy"));
    EXPECT_TRUE(CISOMounter::findFloppyMountedPath(path, wanted));
    EXPECT_EQ(QStringLiteral("/media/usb-floppy"), path) << "the one candidate";

    // Any USB medium counts, not only the processor's floppy: a stick of the
    // host holding the file is found, and ahead of the floppy when it comes
    // first in the table.
    ASSERT_EQ(0, a->disMountISO("Floppy"));
    const QString vdrive = qEnvironmentVariable("VOB_SOURCE_DIR") + QStringLiteral("/testbed/vdrive");
    ASSERT_TRUE(run(vdrive, {"insert", kImages + "/floppy.iso", "sdd", "ACME", "Flash Disk"}));
    QDir().mkpath(QStringLiteral("/media/usb-stick"));
    ASSERT_TRUE(run(QStringLiteral("mount"), {"/dev/sdd", "/media/usb-stick"}));
    EXPECT_TRUE(CISOMounter::findFloppyMountedPath(path, wanted));
    EXPECT_EQ(QStringLiteral("/media/usb-stick"), path) << "the stick alone holds the file";
    ASSERT_EQ(0, a->mountISOViaMOX(kFloppyUrl, "Floppy"));
    // Candidates are joined by a blank in table order. Both hold the file now, so the lookup below
    // is decided by order alone.
    EXPECT_EQ(QStringLiteral("/media/usb-stick /media/usb-floppy"), CISOMounter::getFloppyDevicePath());
    EXPECT_TRUE(CISOMounter::findFloppyMountedPath(path, wanted));
    EXPECT_EQ(QStringLiteral("/media/usb-stick"), path) << "the first in the table";
}

TEST(MountTable, LinesAndFields)
{
    struct Case {
        const char* text;
        // Keeps lines with lowercase "usb" anywhere, in the source or the mount point:
        // "/dev/usbdisk on /m" stays, "/media/USB1" goes.
        bool usbOnly;
        QStringList points;
        QStringList sources;
    } const cases[] = {
        {"/dev/sda1 on / type ext4 (rw)\r\n\r\nproc on /proc type proc (rw)\n", false, {"/", "/proc"},
         {"/dev/sda1", "proc"}},
        // Two blanks make an empty field: the third one is then "on".
        {"a  on /x type t\n", false, {"on"}, {"a"}},
        {"a on\nb on  type t\nsingle\n", false, {}, {}},
        {"/dev/sdb on /media/usb0 type vfat\n/dev/sdc on /media/USB1 type vfat\nusb\n", true, {"/media/usb0"},
         {"/dev/sdb"}},
        {"/dev/usbdisk on /m type vfat\r/dev/sr0 on /media/cdrom type iso9660\r", true, {"/m"}, {"/dev/usbdisk"}},
        {"", false, {}, {}},
    };
    // Lines end at \n, \r or both and are split at single blanks; field one is the source and
    // field three the mount point. "a on" has no third field and "b on  type t" has an empty one,
    // so both are dropped.
    for (const Case& c : cases) {
        const CISOMounter::MountEntries entries = CISOMounter::parseMountTable(c.text, c.usbOnly);
        QStringList points;
        QStringList sources;
        for (const auto& e : entries) {
            sources << e.first;
            points << e.second;
        }
        EXPECT_EQ(c.points, points) << c.text;
        EXPECT_EQ(c.sources, sources) << c.text;
    }
}

} // namespace

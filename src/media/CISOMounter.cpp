// CISOMounter: inserting an image as virtual media, finding and taking away its mount point.
#include "CISOMounter.h"

#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CYXTOOLSApplication.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// Inserts an image as virtual media through the adapter and finds the path where the host shows
// it. mountISO compares the mount table from before and after the insert; when the count has not
// grown, it compares the CD-ROM device lists instead and mounts a new device itself at
// CGlobal::m_vmediaMountPoint. The drive lists and counts are members that each mountISO call
// resets. newDeviceMounted records that this object made the mount, which disMount reads to decide
// whether to unmount before it ejects.
const int kMountTableTimeLimitMs = 300000;
const int kInsertSettleMs = 15000;
const int kOwnMountSettleMs = 5000;

void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}
void error(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}
// Macros rather than plain calls, so that __FILE__ and __LINE__ name the place that logs and not
// the helper.
#define MOUNTER_INFO(text) info(__FILE__, __LINE__, (text))
#define MOUNTER_ERROR(text) error(__FILE__, __LINE__, (text))

} // namespace

CISOMounter::CISOMounter(CHOXAdapter& adapter)
    : adapter(adapter), driveCountBeforeMount(0), driveCountAfterMount(0), newDeviceMounted(false)
{
}

CISOMounter::~CISOMounter() = default;

// Takes field 0 of a line as the source and field 2 as the mount point: "/dev/sr0 on /media/cd
// type iso9660 (ro)" gives ("/dev/sr0", "/media/cd").
CISOMounter::MountEntries CISOMounter::parseMountTable(const QByteArray& text, bool usbOnly)
{
    MountEntries entries;
    const QStringList lines = QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("[\\r\\n]")),
                                                            Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // The text "usb" may stand anywhere in the line, in the source, the path or the options.
        if (usbOnly && !line.contains(QLatin1String("usb")))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '));
        // Lines too short to name a mount point, or naming an empty one, name none.
        if (fields.size() < 3 || fields.at(2).isEmpty())
            continue;
        entries.append(qMakePair(fields.at(0), fields.at(2)));
    }
    return entries;
}

bool CISOMounter::readMountTable(MountEntries& entries, bool usbOnly)
{
    QByteArray output;
    // The output is parsed only after the command succeeded, so on failure entries keeps what the
    // caller had in it.
    if (!CGlobal::runProcess(QDir::currentPath(), QStringLiteral("mount"), QStringList(), output,
                             kMountTableTimeLimitMs))
        return false;
    entries.append(parseMountTable(output, usbOnly));
    return true;
}

void CISOMounter::getDriveDetails(int& count, QStringList& mountPaths)
{
    readDrives(count, mountPaths, nullptr);
}

// The count restarts at zero but the lists are appended to, so count and list length agree only
// when the caller passes empty lists. When the table cannot be read, the count is 0 and the lists
// stay as they were.
void CISOMounter::readDrives(int& count, QStringList& mountPaths, QStringList* sources)
{
    count = 0;
    MountEntries entries;
    if (!readMountTable(entries, false)) {
        MOUNTER_INFO(QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const auto& entry : entries) {
        MOUNTER_INFO(QStringLiteral("Inserting mountPath=%1").arg(entry.second));
        mountPaths.append(entry.second);
        // Appended in step with mountPaths, so the same index gives a mount point and its source;
        // mountISO relies on this.
        if (sources)
            sources->append(entry.first);
        ++count;
    }
}

// A mount point counts only when the processor's drive of that media backs
// it: anything else the host mounted meanwhile is not our image.
bool CISOMounter::isProcessorSource(const QString& source, const QString& media)
{
    if (!source.startsWith(QLatin1String("/dev/")))
        return false;
    // Drops the five characters of "/dev/", so "/dev/sdb1" becomes "sdb1".
    QString device = source.mid(5);
    const bool floppy = media.compare(QLatin1String("Floppy"), Qt::CaseInsensitive) == 0;
    // /sys/block lists whole drives, not partitions. "sdb1" is absent there and is cut to "sdb",
    // while a drive whose own name ends in a digit, such as "fd0", is found and keeps it.
    if (floppy && !QDir(QStringLiteral("/sys/block/") + device).exists())
        device.remove(QRegularExpression(QStringLiteral("[0-9]+$"))); // a partition of the drive
    // The CGlobal checks answer 0 for a match, hence the comparison that turns the code into a
    // bool.
    return (floppy ? CGlobal::isVFloppyDevice(device) : CGlobal::isVMediaDevice(device)) == 0;
}

// Does nothing when this object made the mount itself or when the media is not a DVD. Failures are
// only logged, so mountISO goes on to the insert either way.
void CISOMounter::takeDownStaleMount(const QString& media)
{
    // Only a run that holds the deployment lock knows that no other run of
    // the agent uses the mount point now.
    if (newDeviceMounted || media.compare(QLatin1String("DVD"), Qt::CaseInsensitive) != 0 ||
        !CDeploymentRunLock::heldHere())
        return;
    MountEntries entries;
    if (!readMountTable(entries, false))
        return;
    for (const auto& entry : entries) {
        if (entry.second != CGlobal::m_vmediaMountPoint)
            continue;
        // Left in place, the drive is there before the insert and no new one appears.
        MOUNTER_INFO(QStringLiteral("%1 is still mounted from %2 by an earlier run; taking it down")
                         .arg(entry.second, entry.first));
        if (!CGlobal::unMountNewDeviceOnLinux(CGlobal::m_vmediaMountPoint))
            MOUNTER_ERROR(QStringLiteral("Unmounting %1 failed").arg(CGlobal::m_vmediaMountPoint));
        // The eject is tried even when the unmount before it failed.
        if (adapter.disMountISO(media) != 0)
            MOUNTER_ERROR(QStringLiteral("Ejecting the earlier run's media failed"));
        return;
    }
}

RetCode CISOMounter::mountISO(QString imageUri, QString& mountPath, QString media)
{
    // Results of an earlier call must go first: readDrives appends to the lists, and old paths
    // left in drivesBeforeMount would make a new mount look known.
    driveCountBeforeMount = 0;
    driveCountAfterMount = 0;
    drivesBeforeMount.clear();
    drivesAfterMount.clear();
    mountPath.clear();

    takeDownStaleMount(media);
    // This reading must come after the stale mount is gone and before the insert, or the
    // comparison further down would not show what the insert added.
    getDriveDetails(driveCountBeforeMount, drivesBeforeMount);
    MOUNTER_INFO(QStringLiteral("driveCountBeforeMount=%1").arg(driveCountBeforeMount));
    QStringList devicesBefore;
    CGlobal::getCDROMDevicesOnLinux(devicesBefore);

    const RetCode inserted = adapter.mountISOViaMOX(imageUri, media);
    // Code 28 reaches the caller unchanged so that busy media can be told apart; any other failure
    // of the insert becomes 1.
    if (inserted == 28) {
        MOUNTER_ERROR(QStringLiteral("Mox Virtual Media is busy\n"));
        return 28;
    }
    if (inserted != 0) {
        MOUNTER_INFO(QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    MOUNTER_INFO(QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    // The host needs time to notice the drive; reading the table at once could miss it.
    CYXTOOLSApplication::timeToWait(kInsertSettleMs);
    MOUNTER_INFO(QStringLiteral("ISO Mounted successfully\n"));

    QStringList sources;
    readDrives(driveCountAfterMount, drivesAfterMount, &sources);
    MOUNTER_INFO(QStringLiteral("driveCountAfterMount=%1").arg(driveCountAfterMount));

    // A grown count, say 12 before and 13 after, means the host mounted something by itself. With
    // an equal or smaller count the search goes on among the devices.
    if (driveCountAfterMount > driveCountBeforeMount) {
        for (int i = 0; i < driveCountAfterMount; ++i) {
            const QString candidate = drivesAfterMount.at(i);
            MOUNTER_INFO(QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(candidate));
            if (drivesBeforeMount.contains(candidate)) {
                MOUNTER_INFO(QStringLiteral("It was present before mount"));
            } else if (!isProcessorSource(sources.at(i), media)) {
                MOUNTER_INFO(QStringLiteral("New path %1 is mounted from %2, not from the Mox virtual media; "
                                            "passing it over")
                                 .arg(candidate, sources.at(i)));
            } else {
                MOUNTER_INFO(QStringLiteral("Found a new path"));
                // The loop does not stop here, so if several new paths pass the source check the
                // last one in the table is returned.
                mountPath = candidate;
            }
        }
        if (!mountPath.isEmpty())
            return 0;
        MOUNTER_INFO(QStringLiteral("Error in getting drive letter\n"));
        return 1;
    }

    MOUNTER_INFO(QStringLiteral(
        "No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList devicesAfter;
    CGlobal::getCDROMDevicesOnLinux(devicesAfter);
    // What stays in devicesAfter are the device names that were not there before the insert.
    for (const QString& before : devicesBefore)
        devicesAfter.removeAll(before);
    if (devicesAfter.isEmpty()) {
        MOUNTER_INFO(QStringLiteral("No new Virtual DVD-ROM devices are created"));
        adapter.disMountISO(media);
        return 1;
    }
    // When no device passes the check below, the caller gets the code of the last one checked.
    RetCode result = 1;
    for (const QString& name : devicesAfter) {
        mountPath = name;
        result = CGlobal::isVMediaDevice(mountPath);
        if (result != 0) {
            MOUNTER_INFO(QStringLiteral("Device %1 is not an Mox virtual device\n").arg(name));
            continue;
        }
        // A failed mount ends the search: the media is ejected, the path cleared and the mount's
        // own code returned, without trying further devices.
        const RetCode mounted = CGlobal::mountNewDeviceOnLinux(mountPath);
        if (mounted != 0) {
            adapter.disMountISO(media);
            mountPath.clear();
            return mounted;
        }
        CYXTOOLSApplication::timeToWait(kOwnMountSettleMs);
        readDrives(driveCountAfterMount, drivesAfterMount, nullptr);
        // A zero code from the mount call is not enough; the fixed mount point must also appear in
        // the mount table.
        if (!drivesAfterMount.contains(CGlobal::m_vmediaMountPoint)) {
            MOUNTER_INFO(QStringLiteral("Error while mounting the Mox virtual device %1 at %2\n")
                             .arg(mountPath, CGlobal::m_vmediaMountPoint));
            adapter.disMountISO(media);
            mountPath.clear();
            return 1;
        }
        MOUNTER_INFO(
            QStringLiteral("Mounted %1 at %2 successfully").arg(mountPath, CGlobal::m_vmediaMountPoint));
        // Until here mountPath held the device name; the caller is given the directory instead.
        mountPath = CGlobal::m_vmediaMountPoint;
        newDeviceMounted = true;
        return 0;
    }
    return result;
}

RetCode CISOMounter::disMount(QString media)
{
    // The file system is unmounted before its media is ejected. Only the eject's code is returned.
    // A mount the host made by itself is not unmounted here.
    if (newDeviceMounted)
        CGlobal::unMountNewDeviceOnLinux(CGlobal::m_vmediaMountPoint);
    return adapter.disMountISO(media);
}

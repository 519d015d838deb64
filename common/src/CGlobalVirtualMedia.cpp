// CGlobal's virtual media: finding the processor's virtual drive and mounting media and images.
#include "CGlobal.h"
#include "CGlobalProcessPrivate.h"

#include <QDir>

using namespace cglobal_process;

// ==== Virtual media and mounts ====

const QString CGlobal::m_vmediaMountPoint = QStringLiteral("/media/yxvobvmediaiso");
// The model the processor's virtual USB floppy drive shows to the host.
const QString CGlobal::m_vfloppyModel = QStringLiteral("Virtual Floppy");

namespace {

const QStringList kVirtualDriveVendors = {QStringLiteral("YX"), QStringLiteral("ZAM"), QStringLiteral("Mox"),
                                          QStringLiteral("BMC")};

// Media from outside are never allowed set-uid programs, device nodes or programs run from them.
const QString kMediaMountOptions = QStringLiteral("ro,nosuid,nodev,noexec");

int runMountCommand(const QString& program, const QStringList& arguments)
{
    return decodeAndLog(spawnAndWait(program, argumentBytes(arguments), OutputTarget::Discard), true);
}

void removeMountPoint(const QString& mountPoint)
{
    if (!QDir().rmdir(mountPoint))
        HOST_INFO(QStringLiteral("Removing path [%1] failed").arg(mountPoint));
}

// Mounts with the given arguments on a mount point it creates, and takes
// the mount point away again when the mount fails.
int mountOnNewPoint(const QString& described, const QStringList& arguments, const QString& mountPoint)
{
    if (!QDir().mkpath(mountPoint)) {
        HOST_INFO(QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        return 1;
    }
    HOST_INFO(described.arg(QStringLiteral("mount ") + arguments.join(QLatin1Char(' '))));
    const int status = runMountCommand(QStringLiteral("mount"), arguments);
    if (status == 0)
        return 0;
    HOST_INFO(QStringLiteral("Mount command failed with status [%1]").arg(status));
    removeMountPoint(mountPoint);
    return 1;
}

} // namespace

void CGlobal::getCDROMDevicesOnLinux(QStringList& devices)
{
    const QString infoFile = QStringLiteral("/proc/sys/dev/cdrom/info");
    QStringList lines;
    if (readLinuxFile(infoFile, lines) != 0)
        return;
    HOST_INFO(QStringLiteral("Searching file [%1] contents").arg(infoFile));
    for (const QString& line : lines) {
        HOST_INFO(QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QLatin1String("drive name:"), Qt::CaseInsensitive)) {
            devices = line.section(QLatin1Char(':'), 1, 1).simplified().split(QLatin1Char(' '));
            break;
        }
    }
    HOST_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(devices.size()));
}

namespace {

// The vendor and model the kernel shows for a block device: 0 and the device
// path under /dev when they are the processor's drive of that model.
int isProcessorDrive(QString& device, const QString& wantedModel, const QString& kind)
{
    // A device name is one path component; anything else is not a drive.
    if (device.isEmpty() || device.contains(QLatin1Char('/')) || device == QLatin1String("..") ||
        device == QLatin1String(".")) {
        HOST_ERROR(QStringLiteral("Mounted devices does not match Mox virtual media"));
        return 1;
    }
    QStringList vendor;
    QStringList model;
    const int vendorRead = CGlobal::readLinuxFile(QStringLiteral("/sys/block/%1/device/vendor").arg(device), vendor);
    if (vendorRead != 0)
        return vendorRead;
    const int modelRead = CGlobal::readLinuxFile(QStringLiteral("/sys/block/%1/device/model").arg(device), model);
    if (modelRead != 0)
        return modelRead;
    const QString identity = QStringLiteral("%1 device %2 vendor %3 model %4")
                                 .arg(kind, device, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    HOST_INFO(identity);
    if (kVirtualDriveVendors.contains(vendor.first()) && model.first() == wantedModel) {
        device = QStringLiteral("/dev/") + device;
        HOST_INFO(QStringLiteral("Found Mox virtual media created device at %1").arg(device));
        return 0;
    }
    HOST_ERROR(QStringLiteral("Mounted devices does not match Mox virtual media"));
    HOST_ERROR(identity);
    return 1;
}

} // namespace

int CGlobal::isVMediaDevice(QString& device)
{
    return isProcessorDrive(device, QStringLiteral("Virtual DVD-ROM"), QStringLiteral("CDROM"));
}

int CGlobal::isVFloppyDevice(QString& device)
{
    return isProcessorDrive(device, m_vfloppyModel, QStringLiteral("USB"));
}

int CGlobal::mountNewDeviceOnLinux(QString devicePath)
{
    return mountOnNewPoint(QStringLiteral("Mounting virtual media using command [%1]"),
                           {QStringLiteral("-o"), kMediaMountOptions, devicePath, m_vmediaMountPoint},
                           m_vmediaMountPoint);
}

bool CGlobal::unMountNewDeviceOnLinux(QString target)
{
    HOST_INFO(QStringLiteral("Unmounting virtual media using command [%1]").arg(QStringLiteral("umount ") + target));
    const int status = runMountCommand(QStringLiteral("umount"), {target});
    HOST_INFO(QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0)
        return false;
    if (!QDir().rmdir(m_vmediaMountPoint)) {
        HOST_INFO(QStringLiteral("Removing path [%1] failed").arg(m_vmediaMountPoint));
        return false;
    }
    return true;
}

int CGlobal::mountISOInLinux(QString imageFile, QString mountPoint)
{
    return mountOnNewPoint(QStringLiteral("Mounting ISO using command [%1]"),
                           {QStringLiteral("-o"), QStringLiteral("loop,") + kMediaMountOptions, imageFile, mountPoint},
                           mountPoint);
}

// CISOMounter: finding the mount point of a configuration floppy the host mounted by itself.
#include "CISOMounter.h"

#include "CGlobal.h"

#include <QDir>

namespace {
void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}
} // namespace

CISOMounter::MountEntries CISOMounter::usbMounts()
{
    info(__FILE__, __LINE__, QStringLiteral("Determining the mounted floppy device location"));
    MountEntries entries;
    if (!readMountTable(entries, true)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Mount Command error, the floppy device path could not be found. Configure "
                                    "Staging will fail."));
        entries.clear();
    }
    return entries;
}

namespace {
QStringList pointsOf(const CISOMounter::MountEntries& entries)
{
    QStringList points;
    for (const auto& entry : entries)
        points.append(entry.second);
    return points;
}
} // namespace

QString CISOMounter::getFloppyDevicePath()
{
    return pointsOf(usbMounts()).join(QLatin1Char(' '));
}

QString CISOMounter::findCorrectFloppyMountPath(QStringList mountPoints, QStringList nameFilters)
{
    for (const QString& point : mountPoints) {
        if (!QDir(point).entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty())
            return point;
    }
    return QString();
}

bool CISOMounter::findFloppyMountedPath(QString& path, QStringList fileNames)
{
    const QStringList points = pointsOf(usbMounts());
    path = points.join(QLatin1Char(' '));
    if (path.isEmpty()) {
        info(__FILE__, __LINE__, QStringLiteral("No mount points available for usb"));
        return false;
    }
    info(__FILE__, __LINE__, QStringLiteral("Available mount points for usb are %1").arg(path));
    // Every USB medium is searched, in mount-table order: the files may come
    // on the processor's floppy or on any other medium the host mounted.
    path = findCorrectFloppyMountPath(points, fileNames);
    return true;
}

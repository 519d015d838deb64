// CISOMounter: images the processor serves as virtual media, mounted and taken away.
#ifndef CISOMOUNTER_H
#define CISOMOUNTER_H

#include "RetCode.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class CHOXAdapter;

// Makes an image the processor serves as virtual media visible in the host's
// file system and takes it away again.
class CISOMounter
{
public:
    explicit CISOMounter(CHOXAdapter& adapter);
    ~CISOMounter();

    RetCode mountISO(QString imageUri, QString& mountPath, QString media);
    RetCode disMount(QString media);
    void getDriveDetails(int& count, QStringList& mountPaths);

    static bool findFloppyMountedPath(QString& path, QStringList fileNames);
    static QString getFloppyDevicePath();
    static QString findCorrectFloppyMountPath(QStringList mountPoints, QStringList nameFilters);

    // (source device, mount point) of each usable mount-table line; the
    // text as `mount` prints it.
    typedef QList<QPair<QString, QString>> MountEntries;
    static MountEntries parseMountTable(const QByteArray& text, bool usbOnly);

private:
    // Appends the mount table's entries; false when it cannot be read.
    static bool readMountTable(MountEntries& entries, bool usbOnly);
    // The USB lines of the mount table; none when it cannot be read.
    static MountEntries usbMounts();
    // getDriveDetails, also giving each mount point's source device.
    static void readDrives(int& count, QStringList& mountPaths, QStringList* sources);
    static bool isProcessorSource(const QString& source, const QString& media);
    // Unmounts and ejects an image that a killed run left at the fixed mount point.
    void takeDownStaleMount(const QString& media);

    CHOXAdapter& adapter;
    int driveCountBeforeMount;
    int driveCountAfterMount;
    QStringList drivesBeforeMount;
    QStringList drivesAfterMount;
    bool newDeviceMounted;
};

#endif

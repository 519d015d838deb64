// The staging-folder check and preparation, through CStagingFolder.
#include "CGlobal.h"
#include "CStagingFolder.h"

// Judges staging folders through a temporary CStagingFolder: one method only returns the cause,
// the others pass Made and report isHeld(), with an ERROR record of path and cause when it is
// false.
QString CGlobal::checkStagingFolder(const QString& path)
{
    return CStagingFolder(path).why();
}

bool CGlobal::prepareStagingFolder(const QString& path)
{
    QString why;
    return prepareStagingFolder(path, why);
}

bool CGlobal::prepareStagingFolder(const QString& path, QString& why)
{
    const CStagingFolder folder(path, CStagingFolder::Made);
    why = folder.why();
    if (folder.isHeld())
        return true;
    log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("The staging folder %1 is refused: %2").arg(path, why));
    return false;
}

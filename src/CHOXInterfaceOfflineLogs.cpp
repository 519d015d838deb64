// CHOXInterface: the hand-over of the deployment manager's offline logs.
#include "CHOXInterface.h"

#include "CGlobal.h"

RetCode CHOXInterface::gatherOfflineLogs(QString directory, QString operation)
{
    Q_UNUSED(directory);
    Q_UNUSED(operation);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    // The deployment manager's log gathering is not part of this build, so
    // there is never an archive to hand over.
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to gatherlogs"));
    return 1;
}

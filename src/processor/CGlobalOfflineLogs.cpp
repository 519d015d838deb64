// CGlobal::writeLogsToBlobForOffline lives beside the REST client it builds,
// so that programs which never call it link without that client.
#include "CGlobal.h"

#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "VOBConstants.h"

void CGlobal::writeLogsToBlobForOffline(QString appDir, bool offlineFlag, bool isBry10OrHigher)
{
    if (!offlineFlag)
        return;
    CHOXAdapter adapter(appDir, true, isBry10OrHigher);
    {
        CHOXInterface hox(adapter, true);
        hox.gatherOfflineLogs(g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME), QStringLiteral("Error"));
    }
}

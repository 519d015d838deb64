// CYXRYXAdapter: which of the deployment manager's two layouts a folder holds.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"

#include <QStringList>

bool CYXRYXAdapter::isRYXDebranded(QString directory)
{
    QStringList versions;
    return CGlobal::readRYXVersion(directory, versions) == 76;
}

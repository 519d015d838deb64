// The installer's lock file and the test of whether it blocks a run.
#include "CGlobal.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

bool CGlobal::isInstallerLockPresent()
{
    QString folder;
    if (!getTempPath(folder) || folder.isEmpty())
        return false;
    const QString path = QDir(folder).absoluteFilePath(QStringLiteral("installer.lock"));
    // The folder is shared by every user: a link or someone else's file there
    // must not keep root's agent from running.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == 0;
}

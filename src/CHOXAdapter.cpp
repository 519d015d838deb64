/*
 * Opens the request lock file when an adapter is built and closes it when the adapter is
 * destroyed, so the descriptor lives as long as the object. The code here takes no lock; it only
 * keeps the descriptor ready in m_restlockfd. A failure is logged and construction still completes
 * with -1 there, so code that uses the descriptor must check for that.
 */
#include "CHOXAdapter.h"

#include "CGlobal.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

CHOXAdapter::CHOXAdapter(QString applicationDir, bool flag, bool isBry10OrHigher)
    : m_applicationDir(std::move(applicationDir)), m_flag(flag), m_bry10orhigher(isBry10OrHigher)
{
    initYXRESTLock();
}

CHOXAdapter::~CHOXAdapter()
{
    uninitYXRESTLock();
}

QString CHOXAdapter::lockFilePath()
{
    // The lock lives in the root-only working folder, not in the shared /tmp.
    const QString dir = CGlobal::g_engineTmpDir.path();
    // A relative path would name a different file for each working directory, and processes would
    // then not share one lock.
    if (dir.isEmpty() || QDir::isRelativePath(dir))
        return QString();
    return QDir(dir).absoluteFilePath(QStringLiteral("moxrest.lock"));
}

void CHOXAdapter::initYXRESTLock()
{
    const QString path = lockFilePath();
    if (path.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to get temp path"));
        return;
    }
    const QString dir = CGlobal::g_engineTmpDir.absolutePath();
    if (!QDir().mkpath(dir))
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Unable to create the tmp directory %1").arg(dir));
    // O_CLOEXEC keeps the descriptor from being passed on to programs this process starts.
    m_restlockfd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (m_restlockfd < 0)
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to create %1 file").arg(path));
}

void CHOXAdapter::uninitYXRESTLock()
{
    if (m_restlockfd != -1) {
        ::close(m_restlockfd);
        // Resetting to -1 makes a second call harmless; the number could by then belong to another
        // open file.
        m_restlockfd = -1;
    }
}

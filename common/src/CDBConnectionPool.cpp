// CDBConnectionPool: handing out and taking back connections, the journal mode.
#include "CDBConnectionPool.h"

#include "CDBConnection.h"
#include "CDBStatement.h"

#include <QMutexLocker>
#include <cstdio>

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

CDBConnectionPool* CDBConnectionPool::getInstance()
{
    static CDBConnectionPool instance;
    return &instance;
}

void CDBConnectionPool::setJournalMode(JournalMode mode)
{
    m_journalMode = mode;
}

CDBConnectionPool::JournalMode CDBConnectionPool::journalMode() const
{
    return m_journalMode;
}

void CDBConnectionPool::setFileName(const QString& dbFile)
{
    {
        QMutexLocker lock(&m_mutex);
        m_fileName = dbFile;
    }
    const QString failure = init();
    m_initialized = failure.isEmpty();
    if (!m_initialized)
        printf("%s\n", failure.toUtf8().constData());
}

QString CDBConnectionPool::getFileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileName;
}

bool CDBConnectionPool::isInitialized() const
{
    return m_initialized;
}

QSharedPointer<CDBConnection> CDBConnectionPool::popDBConnection()
{
    QMutexLocker lock(&m_mutex);
    if (!m_idle.isEmpty())
        return m_idle.takeFirst();
    QSharedPointer<CDBConnection> connection(new CDBConnection(m_fileName));
    connection->initDB();
    return connection;
}

void CDBConnectionPool::pushDBConnection(QSharedPointer<CDBConnection> connection, bool discard)
{
    if (discard || connection.isNull())
        return;
    QMutexLocker lock(&m_mutex);
    connection->shrinkMemory();
    connection->cleanUpStatements();
    // Whatever its last user left stepping, an idle connection holds no lock.
    connection->rewindKeptStatements();
    m_idle.append(connection);
}

void CDBConnectionPool::reset()
{
    QList<QSharedPointer<CDBConnection>> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_fileName.clear();
        m_initialized = false;
        dropped.swap(m_idle);
    }
}

int CDBConnectionPool::idleCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_idle.size();
}

bool CDBConnectionPool::runPragma(const QSharedPointer<CDBConnection>& connection, const QString& sql, bool readBack)
{
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return false;
    bool ok = statement->execute();
    if (ok && readBack && statement->numColumns() > 0) {
        bool read = false;
        statement->getText(0, read);
        ok = read;
    }
    connection->deleteStatement(&statement);
    return ok;
}

QString CDBConnectionPool::init()
{
    // A fresh connection on the new file: an idle one may still be open on an
    // earlier file.
    const QString file = getFileName();
    QSharedPointer<CDBConnection> connection(new CDBConnection(file));
    connection->initDB();
    if (connection->getStatus() != 0)
        return QStringLiteral("Failed to open the database file %1").arg(file);
    const QString mode = m_journalMode == JournalWal ? "WAL" : "DELETE";
    // The connection used here is released, not pooled: the cache size set on
    // it is checked, while the journal mode stays recorded in the file.
    if (!runPragma(connection, "PRAGMA journal_mode = " + mode, false)
        || !runPragma(connection, "PRAGMA journal_mode", true))
        return QStringLiteral("Failed to enable %1 journal mode").arg(mode);
    if (!runPragma(connection, "PRAGMA cache_size = 10000", false) || !runPragma(connection, "PRAGMA cache_size", true))
        return QStringLiteral("Failed to set the database cache size");
    return QString();
}

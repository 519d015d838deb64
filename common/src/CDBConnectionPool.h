// CDBConnectionPool: the process-wide pool of connections on one database file.
#ifndef CDBCONNECTIONPOOL_H
#define CDBCONNECTIONPOOL_H

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

// The process-wide pool of connections on one database file.
class CDBConnectionPool
{
public:
    // The agent keeps its database in rollback-journal mode; the table-drop
    // tool, which shares the file with the deployment manager, uses WAL.
    enum JournalMode { JournalDelete, JournalWal };

    CDBConnectionPool();
    virtual ~CDBConnectionPool();

    static CDBConnectionPool* getInstance();

    void setJournalMode(JournalMode mode);
    JournalMode journalMode() const;

    void setFileName(const QString& dbFile);
    QString getFileName() const;
    bool isInitialized() const;

    QSharedPointer<CDBConnection> popDBConnection();
    void pushDBConnection(QSharedPointer<CDBConnection> connection, bool discard);
    void reset();
    int idleCount() const;

private:
    // Empty when the set-up succeeded, else the line saying which step failed.
    QString init();
    bool runPragma(const QSharedPointer<CDBConnection>& connection, const QString& sql, bool readBack);

    QList<QSharedPointer<CDBConnection>> m_idle;
    QString m_fileName;
    bool m_initialized = false;
    mutable QMutex m_mutex;
    JournalMode m_journalMode = JournalDelete;
};

#endif

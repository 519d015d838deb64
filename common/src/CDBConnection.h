// CDBConnection: one SQLite database and the statements prepared on it.
#ifndef CDBCONNECTION_H
#define CDBCONNECTION_H

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

struct sqlite3;
class CDBStatement;

// One SQLite database opened in serialised mode, owning the statements
// prepared on it.
class CDBConnection
{
public:
    CDBConnection();
    explicit CDBConnection(const QString& fileName);
    virtual ~CDBConnection();

    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    bool initDB();
    // Opens an existing file for reading only: nothing is created, changed or chmod-ed.
    bool initReadOnly();
    bool isIntialized() const;
    sqlite3* getDatabaseHandle() const;
    QString getFileName() const;
    void setFileName(const QString& name);
    int getStatus() const;

    CDBStatement* createStatement(const QString& sql);
    // A statement prepared once and kept with the connection until it closes
    // (going back to the pool leaves it prepared), for the statements that run
    // in every operation. Handed out rewound and given back with
    // deleteStatement, which rewinds it instead of deleting it. While it is out,
    // or when it fails to prepare, the answer is a statement as createStatement
    // makes it.
    CDBStatement* keptStatement(const QString& sql);
    bool deleteStatement(CDBStatement** statement);
    void cleanUpStatements();
    // Rewinds every kept statement, those still handed out too, so that none
    // holds a read lock while the connection waits idle.
    void rewindKeptStatements();
    void shrinkMemory();
    bool cleanUpDB();
    int backupDB(const QString& targetFile);

    void printSQLliteStatus() const;
    void printDBStatus() const;

private:
    QString m_fileName;
    sqlite3* m_db = nullptr;
    QHash<int, CDBStatement*> m_statements;
    QHash<QString, CDBStatement*> m_kept;
    QSet<const CDBStatement*> m_lent; // kept statements handed out and not yet given back
    int m_lastStatementId = 0;
    int m_status = -1;
    QMutex m_mutex;
};

#endif

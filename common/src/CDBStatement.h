// CDBStatement: one prepared SQLite statement, its bindings, steps and columns.
#ifndef CDBSTATEMENT_H
#define CDBSTATEMENT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct sqlite3_stmt;
class CDBConnection;

// One prepared statement on a CDBConnection. Executed once: execute() takes the
// first step, nextRow() the following ones. Never throws; every failure is an
// SQLite result code kept in the status.
class CDBStatement
{
public:
    CDBStatement(const QString& sql, CDBConnection* connection);
    ~CDBStatement();

    CDBStatement(const CDBStatement&) = delete;
    CDBStatement& operator=(const CDBStatement&) = delete;

    bool init();
    // Back to the state right after preparation, for another run: reset, every
    // binding cleared, status 0. False without a prepared statement.
    bool rewind();
    bool execute();
    bool nextRow();

    int numColumns() const;
    QString columnName(int i) const;
    int columnType(int i) const;

    int getInt(int i, bool& ok) const;
    qint64 getInt64(int i, bool& ok) const;
    double getDouble(int i, bool& ok) const;
    QString getText(int i, bool& ok) const;
    QByteArray getBLOB(int i, bool& ok) const;

    int bindParameterIndex(const QString& name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, qint64 value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const char* text, int length);
    bool bindBLOB(int index, const void* data, int length);

    int getStatus() const;
    QString getStatusMsg() const;
    void printStatusMsg(const QString& prefix) const;

    // The pause between two tries on a busy or locked database; tests install
    // their own so that a long hold costs no real time. Null restores the real one.
    using SleepFn = void (*)(int milliseconds);
    static void setBusySleep(SleepFn sleep);

    int getId() const;
    void setId(int id);
    QByteArray getRemainder() const;

private:
    bool columnReadable(int i) const;
    void printExecuteError() const;

    QByteArray m_sql;
    sqlite3_stmt* m_statement = nullptr;
    CDBConnection* m_connection;
    int m_id = 0;
    int m_status = 0;
    int m_columnCount = 0;
    QByteArray m_remainder;

    static SleepFn s_sleep;
};

#endif

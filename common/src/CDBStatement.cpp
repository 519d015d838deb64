// CDBStatement: preparing, binding, stepping and reading one SQLite statement.
#include "CDBStatement.h"

#include "CDBConnection.h"

#include <sqlite3.h>

#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

void realSleepMs(int milliseconds)
{
    // Blocks only the calling thread; other threads of the process go on.
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

} // namespace

// Shared by all statements of the process, so a function installed through setBusySleep changes
// the busy wait of each of them.
CDBStatement::SleepFn CDBStatement::s_sleep = realSleepMs;

void CDBStatement::setBusySleep(SleepFn sleep)
{
    s_sleep = sleep ? sleep : realSleepMs;
}

// Only keeps the SQL as UTF-8. Until init() has prepared it, m_statement is null, and binding or
// executing fails.
CDBStatement::CDBStatement(const QString& sql, CDBConnection* connection)
    : m_sql(sql.toUtf8()), m_connection(connection)
{
}

CDBStatement::~CDBStatement()
{
    // Finalizing also ends a run left halfway through its rows, and with it the read lock that run
    // held.
    if (m_statement)
        sqlite3_finalize(m_statement);
}

bool CDBStatement::init()
{
    // A repeated init() prepares afresh: the earlier statement and its bindings are gone.
    if (m_statement) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
    sqlite3* db = m_connection ? m_connection->getDatabaseHandle() : nullptr;
    if (!db) {
        m_status = SQLITE_MISUSE;
        return false;
    }
    const char* tail = nullptr;
    // The size counts the terminating zero, which spares SQLite a copy of the text. Only the first
    // statement is compiled: for "A; B" the tail points at " B" inside m_sql, and the copy in
    // m_remainder lets a caller prepare the rest next.
    m_status = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_statement, &tail);
    if (tail && *tail)
        m_remainder = QByteArray(tail);
    else
        m_remainder.clear();
    // SQL with nothing but blanks or a comment also gives SQLITE_OK, yet with a null m_statement,
    // so the null tests in the other methods matter even after true.
    return m_status == SQLITE_OK;
}

bool CDBStatement::rewind()
{
    if (!m_statement)
        return false;
    // sqlite3_reset returns the error of the last step once more; that belongs to the finished run
    // and is no failure of the rewind.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    // A run leaves SQLITE_ROW, SQLITE_DONE or an error here, and the bind calls and execute() go
    // on only from SQLITE_OK.
    m_status = SQLITE_OK;
    m_columnCount = 0;
    return true;
}

void CDBStatement::printExecuteError() const
{
    printf("Error while executing the statement  %d :: %s\n", m_status, getStatusMsg().toUtf8().constData());
}

// True means that the step worked, not that there is a row: a SELECT that finds nothing gives true
// with numColumns() 0. The status is then no longer SQLITE_OK, so a second run needs rewind()
// first.
bool CDBStatement::execute()
{
    if (m_status != SQLITE_OK || !m_statement) {
        printExecuteError();
        return false;
    }
    int rc = sqlite3_step(m_statement);
    // Another connection or process holds the lock: wait for it as long as it
    // takes. Giving up would fail the operation and lose what it was writing.
    while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Waits 0 to 249 ms; the random length makes it unlikely that two waiting processes keep
        // retrying in step.
        s_sleep(rand() % 250);
        rc = sqlite3_step(m_statement);
    }
    m_status = rc;
    if (rc == SQLITE_DONE) {
        m_columnCount = 0;
        return true;
    }
    if (rc == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_statement);
        return true;
    }
    m_columnCount = 0;
    printExecuteError();
    return false;
}

bool CDBStatement::nextRow()
{
    // After SQLITE_DONE another sqlite3_step would start the query again from its first row, so a
    // finished or failed run stops here.
    if (!m_statement || (m_status != SQLITE_ROW && m_status != SQLITE_OK))
        return false;
    const int rc = sqlite3_step(m_statement);
    m_status = rc;
    if (rc == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_statement);
        return true;
    }
    m_columnCount = 0;
    if (rc != SQLITE_DONE)
        printf("Failed getting the next row %d :: %s\n", rc, getStatusMsg().toUtf8().constData());
    // False stands for both the end of the rows and an error; getStatus() is SQLITE_DONE only for
    // the end.
    return false;
}

int CDBStatement::numColumns() const
{
    return m_columnCount;
}

// Guards the column readers, since SQLite leaves reading a column undefined unless the last step
// gave a row. With 3 columns, 0 to 2 pass.
bool CDBStatement::columnReadable(int i) const
{
    return m_statement && m_status == SQLITE_ROW && i >= 0 && i < m_columnCount;
}

QString CDBStatement::columnName(int i) const
{
    if (!columnReadable(i))
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_statement, i));
}

int CDBStatement::columnType(int i) const
{
    // SQLite's own type codes start at 1, so 0 can only mean that there is no such column now.
    if (!columnReadable(i))
        return 0;
    return sqlite3_column_type(m_statement, i);
}

int CDBStatement::getInt(int i, bool& ok) const
{
    // ok tells that the column exists in the current row, not that it holds a number: SQL NULL
    // gives 0 with ok true, and columnType() tells the two apart.
    ok = columnReadable(i);
    return ok ? sqlite3_column_int(m_statement, i) : 0;
}

qint64 CDBStatement::getInt64(int i, bool& ok) const
{
    ok = columnReadable(i);
    return ok ? static_cast<qint64>(sqlite3_column_int64(m_statement, i)) : 0;
}

double CDBStatement::getDouble(int i, bool& ok) const
{
    ok = columnReadable(i);
    return ok ? sqlite3_column_double(m_statement, i) : 0.0;
}

QString CDBStatement::getText(int i, bool& ok) const
{
    ok = columnReadable(i);
    if (!ok)
        return QString();
    const unsigned char* text = sqlite3_column_text(m_statement, i);
    // Asked after sqlite3_column_text, which may convert the value, so that the count fits the
    // UTF-8 form.
    const int bytes = sqlite3_column_bytes(m_statement, i);
    if (!text)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(text), bytes);
}

QByteArray CDBStatement::getBLOB(int i, bool& ok) const
{
    ok = columnReadable(i);
    if (!ok)
        return QByteArray();
    const void* data = sqlite3_column_blob(m_statement, i);
    const int bytes = sqlite3_column_bytes(m_statement, i);
    if (!data || bytes <= 0)
        return QByteArray();
    // Copied, because SQLite's pointer lasts only until the next step, reset or finalize.
    return QByteArray(static_cast<const char*>(data), bytes);
}

int CDBStatement::bindParameterIndex(const QString& name) const
{
    if (m_status != SQLITE_OK || !m_statement)
        return 0;
    // The name includes its prefix, as in ":id". Real indexes start at 1; binding to the 0 of an
    // unknown name fails with SQLITE_RANGE.
    return sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
}

bool CDBStatement::bindInt(int index, int value)
{
    if (m_status != SQLITE_OK || !m_statement)
        return false;
    // A failed bind stays in m_status and blocks later binds and execute() until rewind() or
    // init(), so a caller may bind several values and check once.
    m_status = sqlite3_bind_int(m_statement, index, value);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindInt64(int index, qint64 value)
{
    if (m_status != SQLITE_OK || !m_statement)
        return false;
    m_status = sqlite3_bind_int64(m_statement, index, static_cast<sqlite3_int64>(value));
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_status != SQLITE_OK || !m_statement)
        return false;
    m_status = sqlite3_bind_double(m_statement, index, value);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const char* text, int length)
{
    if (m_status != SQLITE_OK || !m_statement)
        return false;
    // A null pointer would bind SQL NULL; an empty text stays an empty text.
    m_status = sqlite3_bind_text(m_statement, index, text ? text : "", text ? length : 0, SQLITE_TRANSIENT);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindBLOB(int index, const void* data, int length)
{
    if (m_status != SQLITE_OK || !m_statement)
        return false;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller may free them at once. Null data
    // binds SQL NULL.
    m_status = sqlite3_bind_blob(m_statement, index, data, length, SQLITE_TRANSIENT);
    return m_status == SQLITE_OK;
}

int CDBStatement::getStatus() const
{
    return m_status;
}

QString CDBStatement::getStatusMsg() const
{
    sqlite3* db = m_connection ? m_connection->getDatabaseHandle() : nullptr;
    if (!db)
        return QString();
    // The message belongs to the connection, not to this statement: a later call on the same
    // handle replaces it, so read it right after the failure.
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void CDBStatement::printStatusMsg(const QString& prefix) const
{
    printf("%s Error %d :: %s\n", prefix.toUtf8().constData(), m_status, getStatusMsg().toUtf8().constData());
}

int CDBStatement::getId() const
{
    return m_id;
}

void CDBStatement::setId(int id)
{
    m_id = id;
}

QByteArray CDBStatement::getRemainder() const
{
    return m_remainder;
}

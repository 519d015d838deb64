// CDBConnection: opening, backing up and closing one SQLite database; its statements.
#include "CDBConnection.h"

#include "CDBStatement.h"

#include <sqlite3.h>

#include <QMutexLocker>
#include <cstdio>
#include <sys/stat.h>

// Owns one SQLite handle and the statements made on it. m_status is -1 while nothing is open and
// otherwise holds the result of the last open, so most methods test it first. Statements come in
// two kinds: those of createStatement(), listed in m_statements and deleted when given back, and
// kept ones, cached in m_kept by their SQL text and marked in m_lent while in use. m_mutex guards
// these collections, and cleanUpDB() empties them before it closes the handle.
CDBConnection::CDBConnection() = default;

// Only notes the name; the file is opened by initDB() or initReadOnly().
CDBConnection::CDBConnection(const QString& fileName) : m_fileName(fileName) {}

// Memory is released first, as that needs the handle still open. Statements not yet given back are
// deleted too, so no caller may use one after this.
CDBConnection::~CDBConnection()
{
    shrinkMemory();
    cleanUpDB();
}

// Opens the file, creating it if needed. A failed open leaves its error code in m_status, so a
// further call returns false until cleanUpDB() has set it back to -1.
bool CDBConnection::initDB()
{
    if (m_fileName.isEmpty() || m_status != -1)
        return false;
    const QByteArray path = m_fileName.toUtf8();
    m_status = sqlite3_open_v2(path.constData(), &m_db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (m_status != SQLITE_OK) {
        // SQLite mostly hands out a handle even when the open fails, and the handle has the fuller
        // message; without one only the code can be translated.
        printf("ERROR %d :: %s\n", m_status, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(m_status));
        return false;
    }
    // The database holds credentials: owner only.
    const int rc = chmod(path.constData(), S_IRUSR | S_IWUSR);
    // A failed chmod is reported but does not fail the open.
    if (rc != 0)
        printf("Failed to change permissions on yxryx.pdb to read-only. error: %d", rc);
    return true;
}

// Unlike initDB() this neither creates the file nor changes its permissions, so a missing file is
// an error.
bool CDBConnection::initReadOnly()
{
    if (m_fileName.isEmpty() || m_status != -1)
        return false;
    m_status = sqlite3_open_v2(m_fileName.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
    return m_status == SQLITE_OK;
}

// Also true after a failed open, since m_status then holds an error code; getStatus() tells the
// two apart.
bool CDBConnection::isIntialized() const
{
    return m_status != -1;
}

sqlite3* CDBConnection::getDatabaseHandle() const
{
    return m_db;
}

QString CDBConnection::getFileName() const
{
    return m_fileName;
}

// Does not touch a database already open; the name counts at the next open.
void CDBConnection::setFileName(const QString& name)
{
    m_fileName = name;
}

int CDBConnection::getStatus() const
{
    return m_status;
}

// The caller hands the result back through deleteStatement(), or cleanUpStatements() deletes it.
// The result of init() is not looked at here, so a statement is returned even for SQL that could
// not be prepared.
CDBStatement* CDBConnection::createStatement(const QString& sql)
{
    if (m_status == -1) {
        printf("ERROR :: Database not yet initialized");
        return nullptr;
    }
    QMutexLocker lock(&m_mutex);
    CDBStatement* statement = new CDBStatement(sql, this);
    statement->setId(++m_lastStatementId);
    m_statements.insert(statement->getId(), statement);
    statement->init();
    return statement;
}

namespace {

// Kept statements per connection: the storage's fixed statements, with room to spare.
constexpr int kMaxKept = 64;

} // namespace

// Lends the cached statement for this SQL, preparing it on first use. If it is already lent, say
// to an outer loop running the same query, the caller gets a separate one from createStatement()
// instead. Both kinds go back through deleteStatement().
CDBStatement* CDBConnection::keptStatement(const QString& sql)
{
    if (m_status == -1) {
        printf("ERROR :: Database not yet initialized");
        return nullptr;
    }
    {
        // The lock ends with this block, before createStatement() takes the same mutex.
        QMutexLocker lock(&m_mutex);
        CDBStatement* kept = m_kept.value(sql);
        if (kept && !m_lent.contains(kept)) {
            m_lent.insert(kept); // rewound when it was given back
            return kept;
        }
        if (!kept) {
            // A full cache drops every statement not lent: with 64 kept and 3 lent, 61 go and the
            // new one makes 4. Lent ones are still in use and must stay, so if all are lent the
            // cache grows past the limit.
            if (m_kept.size() >= kMaxKept) {
                for (auto it = m_kept.begin(); it != m_kept.end();) {
                    if (m_lent.contains(it.value())) {
                        ++it;
                    } else {
                        delete it.value();
                        it = m_kept.erase(it);
                    }
                }
            }
            auto* fresh = new CDBStatement(sql, this);
            // Only a statement that prepared well is cached; otherwise the fallback below makes a
            // new object for the caller.
            if (fresh->init()) {
                m_kept.insert(sql, fresh);
                m_lent.insert(fresh);
                return fresh;
            }
            delete fresh;
        }
    }
    return createStatement(sql);
}

// Takes back either kind: a lent one is rewound and stays cached, another is deleted, and both
// times the caller's pointer is set to null. A statement found in neither collection gives false
// and leaves the pointer as it was.
bool CDBConnection::deleteStatement(CDBStatement** statement)
{
    QMutexLocker lock(&m_mutex);
    if (!statement || !*statement || m_status == -1) {
        printf("ERROR :: Database not yet initialized");
        return false;
    }
    if (m_lent.remove(*statement)) {
        (*statement)->rewind(); // also lets go of what a read left open
        *statement = nullptr;
        return true;
    }
    if (m_statements.remove((*statement)->getId()) == 0)
        return false;
    delete *statement;
    *statement = nullptr;
    return true;
}

// Deletes the statements of createStatement() even if callers still hold them; the kept ones are
// left alone.
void CDBConnection::cleanUpStatements()
{
    QMutexLocker lock(&m_mutex);
    if (m_status == -1)
        return;
    qDeleteAll(m_statements);
    m_statements.clear();
}

// Takes back all lent statements at once, so nobody may still be reading from one: the next
// keptStatement() with the same SQL lends it again.
void CDBConnection::rewindKeptStatements()
{
    QMutexLocker lock(&m_mutex);
    for (CDBStatement* kept : qAsConst(m_kept))
        kept->rewind();
    m_lent.clear();
}

void CDBConnection::shrinkMemory()
{
    // A database that never opened holds no memory to give back. What
    // "PRAGMA shrink_memory" does, without a statement to prepare each time.
    if (m_status != 0 || !m_db)
        return;
    if (sqlite3_db_release_memory(m_db) != SQLITE_OK)
        printf("Warning :: Failed to shrink memory");
}

// Statements must go first, because sqlite3_close() returns SQLITE_BUSY while any is unfinalized.
// If closing fails, the handle and m_status stay as they are, so the call can be repeated. With
// nothing open it returns true.
bool CDBConnection::cleanUpDB()
{
    if (m_status == -1)
        return true;
    cleanUpStatements();
    {
        QMutexLocker lock(&m_mutex);
        qDeleteAll(m_kept);
        m_kept.clear();
        m_lent.clear();
    }
    const int rc = sqlite3_close(m_db);
    if (rc == SQLITE_OK) {
        m_db = nullptr;
        // Back to the unopened state, so initDB() can open again.
        m_status = -1;
        return true;
    }
    if (rc == SQLITE_BUSY)
        printf("Warning :: Sqlite database at %s is busy. Please try again.\n", m_fileName.toUtf8().constData());
    else
        printf("ERROR %d :: %s\n", rc, sqlite3_errmsg(m_db));
    return false;
}

// Copies the open database over the target file and returns an SQLite result code, 0 for success.
int CDBConnection::backupDB(const QString& targetFile)
{
    if (targetFile.isEmpty())
        return 1;
    if (!m_db)
        return SQLITE_MISUSE;
    sqlite3* target = nullptr;
    int rc = sqlite3_open_v2(targetFile.toUtf8().constData(), &target,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", m_db, "main");
        if (backup) {
            // -1 copies all remaining pages in a single step.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // The backup calls leave their errors in the target's handle, so this catches a failed
        // init as well as a failed copy.
        rc = sqlite3_errcode(target);
    }
    sqlite3_close(target);
    return rc;
}

// Figures for the whole process, not this connection. The labels stand in the order of SQLite's
// status codes 0 to 9, as the loop index serves for both.
void CDBConnection::printSQLliteStatus() const
{
    static const char* const labels[] = {"Memory used",      "Pagecache used", "Pagecache overflow", "Scratch used",
                                         "Scratch overflow", "Malloc size",    "Parser stack",       "Pagecache size",
                                         "Scratch size",     "Malloc count"};
    printf("SQLlite usage statistics\n");
    printf("---------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_status(op, &current, &highest, 0);
        printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
}

void CDBConnection::printDBStatus() const
{
    static const char* const labels[] = {"Lookaside used", "Cache used",          "Schema overflow",
                                         "Statements used", "Lookaside hit",      "Lookaside miss size",
                                         "Lookaside miss full", "Cache hit",      "Cache miss",
                                         "Cache write"};
    if (m_status == -1 || !m_db) {
        printf("Database not yet initialized");
        return;
    }
    printf("Database usage statistics for file %s\n", m_fileName.toUtf8().constData());
    printf("%s\n", QByteArray(41, '-').constData());
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        // The last argument 0 leaves the highest values standing, so printing does not disturb
        // them.
        sqlite3_db_status(m_db, op, &current, &highest, 0);
        printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
}

/*
 * Runs the connection, statement and pool classes on real SQLite files in temporary directories.
 * Stored results are checked through a separate sqlite3 handle, and error messages by capturing
 * standard output. The lock tests let another connection, another process or an unfinished read
 * block a statement. Two of them replace the pause between retries through
 * CDBStatement::setBusySleep, so that long waits pass without real time. That hook is static, so
 * each such test sets it back to null before it checks results.
 */
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"
#include "SqliteProcess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace {

// Also ends the capture, so each call needs a CaptureStdout before it, and a new capture can begin
// only after it.
std::string captured()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Each test gets a fixture of its own and so an empty directory, which is removed with its files
// afterwards. path() only names the database; the file appears when a connection opens it.
class DBTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("t.pdb"); }
};

// Reads one value with the sqlite3 library directly, beside the layer under test.
QString rawScalar(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    // Read-only, so a missing file is not created by looking at it.
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QString out;
    // The text belongs to the statement, so it is copied before finalize. If any step fails, the
    // result stays empty and the caller's comparison fails.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

TEST_F(DBTest, OpensOwnerOnlyAndRefusesSecondOpen)
{
    // Without a file name there is nothing to open, so initDB must refuse.
    CDBConnection empty;
    EXPECT_FALSE(empty.initDB());
    EXPECT_FALSE(empty.isIntialized());

    CDBConnection c(path());
    ASSERT_TRUE(c.initDB());
    EXPECT_TRUE(c.isIntialized());
    // Opening again while open is refused and must not disturb the open connection.
    EXPECT_FALSE(c.initDB());
    struct stat st {};
    ASSERT_EQ(0, stat(path().toUtf8().constData(), &st));
    // The mask keeps the permission bits alone; 0600 is read and write for the owner and nothing
    // for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(c.cleanUpDB());
    EXPECT_FALSE(c.isIntialized());
    // Closing a connection that is already closed still reports success.
    EXPECT_TRUE(c.cleanUpDB());
}

TEST_F(DBTest, NotOpenedConnectionRefusesStatements)
{
    CDBConnection c(path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, c.createStatement("SELECT 1"));
    CDBStatement* none = nullptr;
    EXPECT_FALSE(c.deleteStatement(&none));
    // Both refused calls print the same message without a line end, so the text appears twice in a
    // row.
    EXPECT_EQ("ERROR :: Database not yet initializedERROR :: Database not yet initialized", captured());
}

TEST_F(DBTest, BindsNamedAndPositionalParametersAndReadsColumns)
{
    CDBConnection c(path());
    ASSERT_TRUE(c.initDB());
    CDBStatement* s = c.createStatement("CREATE TABLE t (i INTEGER, r DOUBLE, x TEXT, b BLOB)");
    ASSERT_TRUE(s->execute());
    // Giving a statement back also sets the caller's pointer to null, which the next line checks.
    ASSERT_TRUE(c.deleteStatement(&s));
    EXPECT_EQ(nullptr, s);

    // Mixes named and numbered parameters. SQLite gives a new name the number after the largest so
    // far, so :i is 1 and :x, coming after ?2, is 3.
    s = c.createStatement("INSERT INTO t VALUES(:i, ?2, :x, ?4)");
    ASSERT_EQ(0, s->getStatus());
    EXPECT_EQ(1, s->bindParameterIndex(":i"));
    EXPECT_EQ(3, s->bindParameterIndex(":x"));
    // Parameter numbers start at 1, so 0 can stand for an unknown name.
    EXPECT_EQ(0, s->bindParameterIndex(":nope"));
    // The value needs more than 32 bits, so a detour through int would show when it is read back.
    EXPECT_TRUE(s->bindInt64(1, Q_INT64_C(1) << 40));
    EXPECT_TRUE(s->bindDouble(2, 0.1));
    {
        // The layer copies bound text: the caller's buffer may go away at once.
        QByteArray text = QString::fromUtf8("it's \"quoted\" \xc3\xa9").toUtf8();
        EXPECT_TRUE(s->bindText(3, text.constData(), text.size()));
        // Overwrites the buffer before execute, so a statement that kept only the pointer would
        // store the wrong text.
        text.fill('X');
    }
    // Starts with a zero byte, so the blob comes back whole only if its length is used instead of
    // a terminator.
    const char blob[] = {0, 1, 2};
    EXPECT_TRUE(s->bindBLOB(4, blob, 3));
    EXPECT_TRUE(s->execute());
    EXPECT_FALSE(s->execute()) << "a statement runs once";
    c.deleteStatement(&s);

    s = c.createStatement("SELECT i, r, x, b FROM t");
    // execute already stands on the first row, so the columns are read without a call to nextRow.
    ASSERT_TRUE(s->execute());
    ASSERT_EQ(4, s->numColumns());
    bool ok = false;
    EXPECT_EQ(Q_INT64_C(1) << 40, s->getInt64(0, ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(0.1, s->getDouble(1, ok));
    EXPECT_EQ(QString::fromUtf8("it's \"quoted\" \xc3\xa9"), s->getText(2, ok));
    EXPECT_EQ(QByteArray(blob, 3), s->getBLOB(3, ok));
    EXPECT_EQ("x", s->columnName(2));
    EXPECT_EQ(SQLITE_TEXT, s->columnType(2));
    // Columns count from 0, so 5 is past the last of the four. Reads out of range give an empty
    // value and set ok to false.
    EXPECT_EQ(QString(), s->getText(5, ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(0, s->getInt(-1, ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(QString(), s->columnName(7));
    // The table has one row, so this steps past the end, and from then on there are no columns to
    // read.
    EXPECT_FALSE(s->nextRow());
    EXPECT_EQ(0, s->numColumns());
    s->getInt(0, ok);
    EXPECT_FALSE(ok) << "no row after the last one";
}

TEST_F(DBTest, FailedPrepareOrBindRefusesEverythingAfter)
{
    CDBConnection c(path());
    ASSERT_TRUE(c.initDB());
    testing::internal::CaptureStdout();
    // Text that does not prepare still gives a statement object, which carries the error and has
    // to be given back like any other.
    CDBStatement* bad = c.createStatement("SELEC nonsense");
    ASSERT_NE(nullptr, bad);
    EXPECT_NE(0, bad->getStatus());
    EXPECT_FALSE(bad->execute());
    const std::string out = captured();
    // Finding the text at position 0 means that the output begins with it; 1 is SQLite's general
    // error code.
    EXPECT_EQ(0u, out.find("Error while executing the statement  1 :: ")) << out;
    EXPECT_NE(std::string::npos, out.find("syntax error"));
    EXPECT_EQ(0, bad->bindParameterIndex(":a"));

    CDBStatement* s = c.createStatement("SELECT ?1");
    // The statement has the single parameter ?1, so index 9 does not exist.
    EXPECT_FALSE(s->bindInt(9, 1)) << "index out of range";
    EXPECT_EQ(SQLITE_RANGE, s->getStatus());
    // This bind would be valid by itself. It is refused because the earlier failure sticks to the
    // statement.
    EXPECT_FALSE(s->bindText(1, "x", 1));
    // Captured just to keep the expected message out of the test log; the text is thrown away.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s->execute());
    captured();
    EXPECT_TRUE(c.deleteStatement(&bad));
    EXPECT_TRUE(c.deleteStatement(&s));
}

TEST_F(DBTest, BusyDatabaseMakesExecuteWaitForTheLock)
{
    CDBConnection a(path());
    CDBConnection b(path());
    ASSERT_TRUE(a.initDB());
    ASSERT_TRUE(b.initDB());
    CDBStatement* s = a.createStatement("CREATE TABLE t (v INTEGER)");
    ASSERT_TRUE(s->execute());
    // IMMEDIATE takes the write lock at once, so b is blocked before its insert begins.
    s = a.createStatement("BEGIN IMMEDIATE");
    ASSERT_TRUE(s->execute());
    s = a.createStatement("INSERT INTO t VALUES(1)");
    ASSERT_TRUE(s->execute());

    std::atomic<bool> committed{false};
    QElapsedTimer timer;
    timer.start();
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Set before the COMMIT, not after it: b can get through as soon as the lock is gone, and
        // the flag has to be true by then.
        committed = true;
        CDBStatement* commit = a.createStatement("COMMIT");
        commit->execute();
    });
    // Runs on the main thread while the other thread holds the lock for about 400 ms, so execute
    // can succeed only by waiting.
    CDBStatement* w = b.createStatement("INSERT INTO t VALUES(2)");
    EXPECT_TRUE(w->execute());
    EXPECT_TRUE(committed.load());
    // Leaves 50 ms of room below the 400 ms hold.
    EXPECT_GE(timer.elapsed(), 350);
    // Joined before the count is read, so the thread has finished with connection a.
    holder.join();
    EXPECT_EQ("2", rawScalar(path(), "SELECT count(*) FROM t"));
}

// The busy wait under a fake clock: every pause advances it, and the other
// process lets go of its lock once the clock reaches releaseAtMs.
struct FakeBusyClock {
    // The members are static because the sleep hook is a plain function that carries no object.
    static qint64 nowMs;
    static qint64 releaseAtMs;
    static int pauses;
    static int longestPause;
    static int shortestPause;
    static SqliteProcess* holder;
    static void sleep(int ms)
    {
        nowMs += ms;
        ++pauses;
        longestPause = std::max(longestPause, ms);
        shortestPause = std::min(shortestPause, ms);
        // Lets go of the lock from inside the pause, so the retry that follows finds the database
        // free. Clearing holder makes the COMMIT run once.
        if (holder && nowMs >= releaseAtMs) {
            EXPECT_EQ("ok", holder->run("COMMIT"));
            holder = nullptr;
        }
    }
};
qint64 FakeBusyClock::nowMs = 0;
qint64 FakeBusyClock::releaseAtMs = 0;
int FakeBusyClock::pauses = 0;
int FakeBusyClock::longestPause = 0;
int FakeBusyClock::shortestPause = 0;
SqliteProcess* FakeBusyClock::holder = nullptr;

TEST_F(DBTest, BusyWaitLastsAsLongAsAnotherProcessHoldsTheLock)
{
    // Just past the half minute an earlier wait gave up at, and an hour.
    for (const qint64 holdMs : {qint64(30250), qint64(3600000)}) {
        QTemporaryDir d;
        const QString file = d.filePath("b.pdb");
        CDBConnection b(file);
        ASSERT_TRUE(b.initDB());
        ASSERT_TRUE(b.createStatement("CREATE TABLE t (v INTEGER)")->execute());
        // Takes the lock from outside this process, as a second program using the file would.
        SqliteProcess other(file);
        ASSERT_EQ("ok", other.run("BEGIN IMMEDIATE"));
        ASSERT_EQ("ok", other.run("INSERT INTO t VALUES(1)"));

        FakeBusyClock::nowMs = 0;
        FakeBusyClock::releaseAtMs = holdMs;
        FakeBusyClock::pauses = 0;
        FakeBusyClock::longestPause = 0;
        // Starts at the upper bound so that the minimum can fall; starting from 0 it could never
        // show a shortest pause above 0.
        FakeBusyClock::shortestPause = 250;
        FakeBusyClock::holder = &other;
        // Installed only around the execute under test and taken out right after it, so later
        // tests pause in real time again.
        CDBStatement::setBusySleep(FakeBusyClock::sleep);
        CDBStatement* w = b.createStatement("INSERT INTO t VALUES(2)");
        testing::internal::CaptureStdout();
        const bool ok = w->execute();
        const std::string out = captured();
        CDBStatement::setBusySleep(nullptr);
        // The pointer refers to a local of this loop round, so it is cleared before that object
        // goes away.
        FakeBusyClock::holder = nullptr;
        EXPECT_TRUE(ok) << holdMs;
        // A wait that ends well prints nothing, however long it took.
        EXPECT_EQ("", out);
        EXPECT_GE(FakeBusyClock::nowMs, holdMs);
        EXPECT_GE(FakeBusyClock::shortestPause, 0);
        EXPECT_LT(FakeBusyClock::longestPause, 250);
        // With every pause below 250 ms, reaching the hold time takes more than holdMs / 250
        // pauses: over 121 for 30250 ms and over 14400 for the hour.
        EXPECT_GT(FakeBusyClock::pauses, holdMs / 250);
        // One row from the other process and one from b, so neither insert was lost.
        EXPECT_EQ("2", rawScalar(file, "SELECT count(*) FROM t").toStdString());
    }
}

// A table locked by this connection's own unfinished read (SQLITE_LOCKED, not
// BUSY) is waited for the same way, until the read lets go.
struct LockedTableClock {
    static CDBStatement* reader;
    static int pauses;
    static void sleep(int)
    {
        // The third pause rewinds the reader, which ends its read and frees the table. The exact
        // comparison makes this happen once.
        if (++pauses == 3 && reader)
            reader->rewind();
    }
};
CDBStatement* LockedTableClock::reader = nullptr;
int LockedTableClock::pauses = 0;

TEST_F(DBTest, TableLockedByAnUnfinishedReadMakesExecuteWait)
{
    CDBConnection c(path());
    ASSERT_TRUE(c.initDB());
    ASSERT_TRUE(c.createStatement("CREATE TABLE t (v INTEGER)")->execute());
    // Two rows, so that the reader is still in the middle of its read after the first one.
    ASSERT_TRUE(c.createStatement("INSERT INTO t VALUES(1),(2)")->execute());
    CDBStatement* reader = c.createStatement("SELECT v FROM t");
    ASSERT_TRUE(reader->execute());
    ASSERT_EQ(SQLITE_ROW, reader->getStatus());
    // Confirms the starting point through the raw handle, which has no retry of its own: the drop
    // really is blocked, and with LOCKED instead of BUSY.
    ASSERT_EQ(SQLITE_LOCKED, sqlite3_exec(c.getDatabaseHandle(), "DROP TABLE t", nullptr, nullptr, nullptr))
        << "the read holds the table";
    CDBStatement* drop = c.createStatement("DROP TABLE t");
    LockedTableClock::reader = reader;
    LockedTableClock::pauses = 0;
    CDBStatement::setBusySleep(LockedTableClock::sleep);
    testing::internal::CaptureStdout();
    const bool ok = drop->execute();
    const std::string out = captured();
    CDBStatement::setBusySleep(nullptr);
    LockedTableClock::reader = nullptr;
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ("", out);
    // The drop tries again after each pause and goes through right after the third, the one that
    // released the table.
    EXPECT_EQ(3, LockedTableClock::pauses);
    // sqlite_master lists the tables of the file, so a count of 0 shows that the drop took effect.
    EXPECT_EQ("0", rawScalar(path(), "SELECT count(*) FROM sqlite_master WHERE name = 't'"));
}

TEST_F(DBTest, BackupCopiesTheDatabase)
{
    CDBConnection c(path());
    ASSERT_TRUE(c.initDB());
    // An empty target name is refused with 1, while success is 0, so the result must not be read
    // as a bool.
    EXPECT_EQ(1, c.backupDB(""));
    CDBStatement* s = c.createStatement("CREATE TABLE t (v TEXT)");
    s->execute();
    s = c.createStatement("INSERT INTO t VALUES('kept')");
    s->execute();
    const QString copy = dir.filePath("copy.pdb");
    EXPECT_EQ(0, c.backupDB(copy));
    // Read from the copy, so the row must have reached the second file.
    EXPECT_EQ("kept", rawScalar(copy, "SELECT v FROM t"));
}

TEST_F(DBTest, PoolSetsJournalModeAndReusesConnectionsFirstInFirstOut)
{
    CDBConnectionPool pool;
    pool.setFileName(path());
    // Naming the file is enough for the pool to open it and set the journal mode; no separate
    // start call is needed.
    EXPECT_TRUE(pool.isInitialized());
    EXPECT_EQ("delete", rawScalar(path(), "PRAGMA journal_mode"));
    EXPECT_EQ(0, pool.idleCount()) << "the set-up connection is not pooled";

    QSharedPointer<CDBConnection> first = pool.popDBConnection();
    QSharedPointer<CDBConnection> second = pool.popDBConnection();
    ASSERT_TRUE(first->isIntialized());
    // Left unreturned on purpose, so the connection goes back to the pool with a statement still
    // open.
    first->createStatement("SELECT 1");
    pool.pushDBConnection(first, false);
    pool.pushDBConnection(second, false);
    // The connection pushed first comes out first.
    EXPECT_EQ(first, pool.popDBConnection());
    EXPECT_EQ(second, pool.popDBConnection());

    // A weak reference does not keep the connection alive, so it can show whether anyone still
    // owns it.
    QWeakPointer<CDBConnection> gone = first.toWeakRef();
    pool.pushDBConnection(first, true);
    // Drops the test's own reference. If the pool had kept the discarded connection, the weak
    // reference would still be valid.
    first.reset();
    EXPECT_TRUE(gone.isNull()) << "a discarded connection closes";
    EXPECT_EQ(0, pool.idleCount());

    pool.pushDBConnection(second, false);
    // Closes the idle connections and forgets the file name.
    pool.reset();
    EXPECT_EQ(0, pool.idleCount());
    EXPECT_TRUE(pool.getFileName().isEmpty());

    const QString wal = dir.filePath("w.pdb");
    CDBConnectionPool walPool;
    walPool.setJournalMode(CDBConnectionPool::JournalWal);
    walPool.setFileName(wal);
    EXPECT_TRUE(walPool.isInitialized());
    // WAL mode is recorded in the database file itself, so a handle outside the pool sees it too.
    EXPECT_EQ("wal", rawScalar(wal, "PRAGMA journal_mode"));
}

// Times a statement of this text has run on the connection's handle, counted by
// SQLite per prepared statement (0 when none of that text is prepared).
int runsOf(CDBConnection& c, const char* sql)
{
    // Walks the statements prepared on this handle and answers for the first whose text matches
    // exactly.
    for (sqlite3_stmt* st = sqlite3_next_stmt(c.getDatabaseHandle(), nullptr); st;
         st = sqlite3_next_stmt(c.getDatabaseHandle(), st)) {
        if (QByteArray(sqlite3_sql(st)) == sql)
            return sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0);
    }
    return 0;
}

TEST_F(DBTest, KeptStatementIsPreparedOnceAndComesBackRewound)
{
    // Held in a shared pointer because the pool takes and returns connections in that form.
    QSharedPointer<CDBConnection> c(new CDBConnection(path()));
    ASSERT_TRUE(c->initDB());
    CDBStatement* create = c->createStatement("CREATE TABLE t (v TEXT)");
    ASSERT_TRUE(create->execute());
    c->deleteStatement(&create);

    const char insert[] = "INSERT INTO t (v) VALUES (?1)";
    CDBStatement* first = c->keptStatement(insert);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->bindText(1, "a", 1));
    ASSERT_TRUE(first->execute());
    // Taken again while out: a statement of its own, deleted when given back.
    CDBStatement* other = c->keptStatement(insert);
    ASSERT_TRUE(other);
    // The kept statement is in use, so the second request must not share it, or its binding would
    // overwrite the first.
    EXPECT_NE(first, other);
    ASSERT_TRUE(other->bindText(1, "b", 1));
    ASSERT_TRUE(other->execute());
    EXPECT_TRUE(c->deleteStatement(&other));
    EXPECT_EQ(nullptr, other);
    // Remembers the address, since deleteStatement sets the caller's pointer to null.
    CDBStatement* kept = first;
    EXPECT_TRUE(c->deleteStatement(&first));
    EXPECT_EQ(nullptr, first);

    // Back in the pool and out again: the same prepared statement, bindings cleared.
    CDBConnectionPool pool;
    pool.pushDBConnection(c, false);
    QSharedPointer<CDBConnection> again = pool.popDBConnection();
    ASSERT_EQ(c, again);
    CDBStatement* second = again->keptStatement(insert);
    // The same address shows that the statement was kept through the pool and not prepared anew.
    EXPECT_EQ(kept, second);
    EXPECT_EQ(SQLITE_OK, second->getStatus());
    // Nothing is bound this time. Had the earlier "a" survived, it would be inserted again; a
    // cleared parameter inserts NULL.
    ASSERT_TRUE(second->execute());
    again->deleteStatement(&second);
    // The kept statement ran for "a" and for the unbound row. The run for "b" belongs to the other
    // statement, which is gone.
    EXPECT_EQ(2, runsOf(*again, insert));
    // coalesce turns the NULL into an empty string, which is why the list ends in a comma.
    EXPECT_EQ("a,b,", rawScalar(path(), "SELECT group_concat(coalesce(v, ''), ',') FROM t"));

    // A text that does not prepare is not kept: its failure shows at execute.
    CDBStatement* broken = again->keptStatement("INSERT INTO missing VALUES (1)");
    ASSERT_TRUE(broken);
    EXPECT_NE(SQLITE_OK, broken->getStatus());
    EXPECT_TRUE(again->deleteStatement(&broken));
    EXPECT_TRUE(again->cleanUpDB()) << "kept statements do not hold the database open";
}

// A set-up that fails says which step did, in the journal mode of the pool at hand.
TEST_F(DBTest, PoolSetUpFailureSaysWhichStepFailed)
{
    const QString garbage = dir.filePath("garbage.pdb");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file can be opened, but its contents are no database, so the error comes with the first
    // statement that reads it and not from the open.
    f.write(QByteArray(4096, 'x'));
    f.close();
    // The parent directory does not exist, so here the open itself fails.
    const QString unopenable = dir.filePath("missing/dir/t.pdb");
    struct Case {
        QString file;
        CDBConnectionPool::JournalMode mode;
        std::string first;  // how the output begins
        std::string last;   // the pool's own line, which ends it
    };
    // Code 14 is SQLite's "cannot open" and 26 its "not a database", so each case fails at a
    // different step or in a different mode.
    const Case cases[] = {
        {unopenable, CDBConnectionPool::JournalDelete, "ERROR 14 :: ",
         "Failed to open the database file " + unopenable.toStdString() + "\n"},
        {garbage, CDBConnectionPool::JournalDelete, "Error while executing the statement  26 :: ",
         "\nFailed to enable DELETE journal mode\n"},
        {garbage, CDBConnectionPool::JournalWal, "Error while executing the statement  26 :: ",
         "\nFailed to enable WAL journal mode\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        CDBConnectionPool pool;
        pool.setJournalMode(c.mode);
        testing::internal::CaptureStdout();
        pool.setFileName(c.file);
        const std::string out = captured();
        EXPECT_FALSE(pool.isInitialized());
        EXPECT_EQ(0u, out.find(c.first)) << out;
        // An assertion, because the subtraction in the next line would wrap around if the output
        // were shorter than the expected end.
        ASSERT_GE(out.size(), c.last.size()) << out;
        EXPECT_EQ(c.last, out.substr(out.size() - c.last.size())) << out;
        // The message must not name the mode that was not asked for.
        EXPECT_EQ(std::string::npos, out.find(c.mode == CDBConnectionPool::JournalWal ? "DELETE" : "WAL")) << out;
    }
    CDBConnectionPool pool;
    testing::internal::CaptureStdout();
    pool.setFileName(unopenable);
    // A pool whose set-up failed still hands out a connection, and that connection a statement.
    // The failure shows at execute, so callers need no null test before it.
    QSharedPointer<CDBConnection> c = pool.popDBConnection();
    CDBStatement* s = c->createStatement("SELECT 1");
    ASSERT_NE(nullptr, s);
    EXPECT_FALSE(s->execute());
    captured();
}

// A connection back in the pool holds no lock, whatever its last user left
// stepping: another process takes the database at once.
TEST_F(DBTest, IdleConnectionInThePoolLetsAnotherProcessLockAtOnce)
{
    CDBConnectionPool pool;
    pool.setFileName(path());
    ASSERT_TRUE(pool.isInitialized());
    QSharedPointer<CDBConnection> c = pool.popDBConnection();
    ASSERT_TRUE(c->createStatement("CREATE TABLE t (v INTEGER)")->execute());
    ASSERT_TRUE(c->createStatement("INSERT INTO t VALUES (1), (2), (3)")->execute());
    // Both stopped on their first row and never given back.
    const char keptSql[] = "SELECT v FROM t ORDER BY v";
    CDBStatement* kept = c->keptStatement(keptSql);
    ASSERT_TRUE(kept->execute());
    // One column shows that the statement stands on a row and so has an unfinished read.
    ASSERT_EQ(1, kept->numColumns());
    ASSERT_TRUE(c->createStatement("SELECT v FROM t")->execute());
    // Handed back with two reads still open. The pool has to end both, as either would keep a lock
    // on the file.
    pool.pushDBConnection(c, false);

    SqliteProcess other(path());
    // EXCLUSIVE is refused while another connection is reading, so "ok" means that no lock was
    // left behind.
    EXPECT_EQ("ok", other.run("BEGIN EXCLUSIVE"));
    EXPECT_EQ("ok", other.run("INSERT INTO t VALUES (4)"));
    EXPECT_EQ("ok", other.run("COMMIT"));

    // The kept statement runs again from its start.
    QSharedPointer<CDBConnection> again = pool.popDBConnection();
    ASSERT_EQ(c, again);
    CDBStatement* rerun = again->keptStatement(keptSql);
    // Ending the read must not throw the statement away: the same object comes back, ready to run
    // again.
    EXPECT_EQ(kept, rerun);
    ASSERT_TRUE(rerun->execute());
    bool ok = false;
    // Value 1 is the first in the ordering, so the statement began again instead of going on from
    // where it stopped.
    EXPECT_EQ(1, rerun->getInt(0, ok));
    // Starts at 1 because execute already stands on the first row. Three more steps give 4, which
    // includes the row the other process added.
    int rows = 1;
    while (rerun->nextRow())
        ++rows;
    EXPECT_EQ(4, rows);
    EXPECT_TRUE(again->deleteStatement(&rerun));
    pool.pushDBConnection(again, false);
}

} // namespace

// 10,000 active records with one child each, saved one by one through the
// data model, beside raw prepared inserts of the same rows with the same
// transaction boundaries (one BEGIN IMMEDIATE ... COMMIT per record). The files
// lie on tmpfs (/dev/shm, or the folder given), so that the figures are the
// library's and SQLite's, not the disk's.
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CRegisterHelper.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Measures what the data model costs per saved record against plain SQLite. ModelSaves and
// RawInserts each write their own database file, and main() gives them the same index ranges in
// turns while each adds up its own seconds. Both go through the one shared connection pool:
// RawInserts borrows it to create its tables and resets it, so it must be constructed before
// ModelSaves points the pool at its own file.
class BenchChild : public CHIntent
{
public:
    BenchChild() : CHIntent("BenchChild")
    {
        amm("label", QString(""));
        amm("size", qlonglong(0));
        enableActiveRecord();
    }
    // clone() copies this object with its present values; instance() makes a new one with the
    // defaults of the constructor.
    CHIntent* clone() const override { return new BenchChild(*this); }
    CHIntent* instance() const override { return new BenchChild(); }
};

class BenchDoc : public CHIntent
{
public:
    BenchDoc() : CHIntent("BenchDoc")
    {
        // The C++ type of the default shows in the column name: "count" with a qlonglong is the
        // column count_h_LONGLONG in the raw inserts, "ratio" with a double is ratio_h_DOUBLE. A
        // member changed here must be changed there too.
        amm("name", QString(""));
        amm("count", qlonglong(0));
        amm("ratio", 0.0);
        BenchChild child;
        amm("child", &child, true);
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new BenchDoc(*this); }
    CHIntent* instance() const override { return new BenchDoc(); }
};

// Objects at namespace scope, so both types are registered before main() calls
// initializeDataBase().
CRegisterHelper<BenchChild> registerChild("BenchChild");
CRegisterHelper<BenchDoc> registerDoc("BenchDoc");

const int kRecords = 10000;

// Takes SQLITE_OK from a prepare and SQLITE_DONE from a finished step. SQLITE_ROW would count as a
// failure, which suits statements that return no rows.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        exit(1);
    }
}

// Saves through the data model: seconds spent in save(), and with the building
// of each document as well.
class ModelSaves
{
public:
    explicit ModelSaves(const QString& file)
    {
        CDBConnectionPool::getInstance()->setFileName(file);
        CHIntent::initializeDataBase();
    }
    ~ModelSaves() { CDBConnectionPool::getInstance()->reset(); }

    // Saves the records from up to but not including to. Two clocks run: the outer one spans the
    // whole loop, the inner one only the save() call, so the building of a document can be told
    // apart from its saving.
    void run(int from, int to)
    {
        QElapsedTimer whole;
        whole.start();
        for (int i = from; i < to; ++i) {
            BenchDoc doc;
            doc.amm("name", QString("record %1").arg(i));
            doc.amm("count", qlonglong(i));
            doc.amm("ratio", i / 7.0);
            bool ok = false;
            HSharedPtr child = doc.gh("child", ok);
            child->amm("label", QString("child %1").arg(i));
            child->amm("size", qlonglong(i * 2));
            QElapsedTimer timer;
            timer.start();
            // A result of zero or less counts as failure. The arguments -1 and "" match what the
            // raw side binds as attachable_id and attachable_type of a document.
            if (doc.save(-1, "") <= 0) {
                fprintf(stderr, "save failed at %d\n", i);
                exit(1);
            }
            saving += timer.nsecsElapsed() / 1e9;
        }
        withBuilding += whole.nsecsElapsed() / 1e9;
    }

    double saving = 0, withBuilding = 0;
};

// The same rows by raw prepared statements, one transaction per record.
class RawInserts
{
public:
    explicit RawInserts(const QString& file)
    {
        // The same scheme, made by the data model on an empty file.
        CDBConnectionPool::getInstance()->setFileName(file);
        // Creates the tables that the statements below are prepared against; on an empty file
        // those prepares would fail.
        CHIntent::initializeDataBase();
        CDBConnectionPool::getInstance()->reset();
        check(sqlite3_open(file.toUtf8().constData(), &db), db);
        prepare("INSERT INTO BenchDoc (name_h_STRING, count_h_LONGLONG, ratio_h_DOUBLE, child_h_HINTENT,"
                " attachable_id_h_LONGLONG, attachable_type_h_STRING, created_at_h_STRING,"
                " update_at_h_STRING) VALUES (?,?,?,?,?,?,?,?)",
                &doc);
        prepare("INSERT INTO BenchChild (label_h_STRING, size_h_LONGLONG, attachable_id_h_LONGLONG,"
                " attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING) VALUES (?,?,?,?,?,?)",
                &child);
        prepare("INSERT INTO BenchDoc_polymorphic (parent_id, child_id, child_type, child_name) VALUES (?,?,?,?)",
                &link);
        prepare("BEGIN IMMEDIATE", &begin);
        prepare("COMMIT", &commit);
    }
    // The statements go before the connection, since sqlite3_close() refuses with SQLITE_BUSY
    // while one is left. Finalizing a null statement does nothing.
    ~RawInserts()
    {
        for (sqlite3_stmt* s : {doc, child, link, begin, commit})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }

    void run(int from, int to)
    {
        // This clock covers the whole loop, so the making of the two strings and the binding count
        // in the raw time.
        QElapsedTimer timer;
        timer.start();
        // One fixed text serves every row, so no date is formatted inside the timed loop. It is
        // bound as SQLITE_STATIC and is gone after run(), but the next run() binds its own before
        // stepping.
        const char stamp[] = "Dec-21-2026 11:00:00:000 am";
        for (int i = from; i < to; ++i) {
            // Takes the write lock at once. The document, its child and the link between them are
            // then committed together.
            step(begin);
            const QByteArray name = QString("record %1").arg(i).toUtf8();
            const QByteArray label = QString("child %1").arg(i).toUtf8();
            sqlite3_bind_text(doc, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int64(doc, 2, i);
            sqlite3_bind_double(doc, 3, i / 7.0);
            sqlite3_bind_text(doc, 4, "BenchChild", -1, SQLITE_STATIC);
            sqlite3_bind_int64(doc, 5, -1);
            sqlite3_bind_text(doc, 6, "", 0, SQLITE_STATIC);
            sqlite3_bind_text(doc, 7, stamp, -1, SQLITE_STATIC);
            sqlite3_bind_text(doc, 8, stamp, -1, SQLITE_STATIC);
            step(doc);
            // Must be read before the child is inserted, as that insert replaces the last rowid.
            // On empty tables record 0 gets rowid 1, its child rowid 1 in its own table, and the
            // link row becomes (1, 1, "BenchChild", "child").
            const sqlite3_int64 parent = sqlite3_last_insert_rowid(db);
            sqlite3_bind_text(child, 1, label.constData(), label.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int64(child, 2, i * 2);
            sqlite3_bind_int64(child, 3, parent);
            sqlite3_bind_text(child, 4, "BenchDoc", -1, SQLITE_STATIC);
            sqlite3_bind_text(child, 5, stamp, -1, SQLITE_STATIC);
            sqlite3_bind_text(child, 6, stamp, -1, SQLITE_STATIC);
            step(child);
            sqlite3_bind_int64(link, 1, parent);
            // Now the child's rowid, because the child was the last insert.
            sqlite3_bind_int64(link, 2, sqlite3_last_insert_rowid(db));
            sqlite3_bind_text(link, 3, "BenchChild", -1, SQLITE_STATIC);
            sqlite3_bind_text(link, 4, "child", -1, SQLITE_STATIC);
            step(link);
            step(commit);
        }
        seconds += timer.nsecsElapsed() / 1e9;
    }

    double seconds = 0;

private:
    void prepare(const char* sql, sqlite3_stmt** statement) { check(sqlite3_prepare_v2(db, sql, -1, statement, nullptr), db); }
    // Runs a statement to its end and rewinds it for the next record; SQLite refuses new bindings
    // on a statement that was stepped and not reset. The check comes first, while the error text
    // is still that of the step.
    void step(sqlite3_stmt* statement)
    {
        check(sqlite3_step(statement), db);
        sqlite3_reset(statement);
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* doc = nullptr;
    sqlite3_stmt* child = nullptr;
    sqlite3_stmt* link = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/dev/shm");
    // Declared before both savers, so it is destroyed after them and the folder is removed last.
    QTemporaryDir dir(folder + "/bench-save-XXXXXX");
    if (!dir.isValid()) {
        fprintf(stderr, "no folder for the databases in %s\n", folder.toLocal8Bit().constData());
        return 1;
    }
    // In turns, so that a change of load on a shared machine weighs on both alike.
    RawInserts raw(dir.filePath("raw.pdb"));
    ModelSaves model(dir.filePath("model.pdb"));
    constexpr int kTurns = 10;
    for (int turn = 0; turn < kTurns; ++turn) {
        // Multiplying before dividing makes each range start where the last one ended: turn 3
        // covers 3000 to 3999, and turn 9 ends at kRecords.
        const int from = kRecords * turn / kTurns, to = kRecords * (turn + 1) / kTurns;
        model.run(from, to);
        raw.run(from, to);
    }
    printf("records with one child: %d, on %s\n", kRecords, folder.toLocal8Bit().constData());
    printf("data model, one save each: %.3f s in save() (%.0f records/s); %.3f s with building the documents\n",
           model.saving, kRecords / model.saving, model.withBuilding);
    printf("raw prepared inserts, one transaction each: %.3f s (%.0f records/s)\n", raw.seconds,
           kRecords / raw.seconds);
    // Sets the time inside save() alone, without the building of the documents, against the raw
    // loop: 0.60 s over 0.30 s prints 2.00.
    printf("ratio data model save / raw: %.2f\n", model.saving / raw.seconds);
    return 0;
}

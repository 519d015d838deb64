// 10,000 active records with one child each, saved one by one through the
// data model, beside raw prepared inserts of the same rows in one transaction.
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CRegisterHelper.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

class BenchChild : public CHIntent
{
public:
    BenchChild() : CHIntent("BenchChild")
    {
        amm("label", QString(""));
        amm("size", qlonglong(0));
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new BenchChild(*this); }
    CHIntent* instance() const override { return new BenchChild(); }
};

class BenchDoc : public CHIntent
{
public:
    BenchDoc() : CHIntent("BenchDoc")
    {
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

CRegisterHelper<BenchChild> registerChild("BenchChild");
CRegisterHelper<BenchDoc> registerDoc("BenchDoc");

const int kRecords = 10000;

void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        exit(1);
    }
}

double viaDataModel(const QString& file)
{
    CDBConnectionPool::getInstance()->setFileName(file);
    CHIntent::initializeDataBase();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRecords; ++i) {
        BenchDoc doc;
        doc.amm("name", QString("record %1").arg(i));
        doc.amm("count", qlonglong(i));
        doc.amm("ratio", i / 7.0);
        bool ok = false;
        HSharedPtr child = doc.gh("child", ok);
        child->amm("label", QString("child %1").arg(i));
        child->amm("size", qlonglong(i * 2));
        if (doc.save(-1, "") <= 0) {
            fprintf(stderr, "save failed at %d\n", i);
            exit(1);
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    CDBConnectionPool::getInstance()->reset();
    return seconds;
}

double viaRawInserts(const QString& file)
{
    // The same scheme, made by the data model on an empty file.
    CDBConnectionPool::getInstance()->setFileName(file);
    CHIntent::initializeDataBase();
    CDBConnectionPool::getInstance()->reset();

    sqlite3* db = nullptr;
    check(sqlite3_open(file.toUtf8().constData(), &db), db);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* doc = nullptr;
    sqlite3_stmt* child = nullptr;
    sqlite3_stmt* link = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO BenchDoc (name_h_STRING, count_h_LONGLONG, ratio_h_DOUBLE, child_h_HINTENT,"
                             " attachable_id_h_LONGLONG, attachable_type_h_STRING, created_at_h_STRING,"
                             " update_at_h_STRING) VALUES (?,?,?,?,?,?,?,?)",
                             -1, &doc, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO BenchChild (label_h_STRING, size_h_LONGLONG, attachable_id_h_LONGLONG,"
                             " attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING)"
                             " VALUES (?,?,?,?,?,?)",
                             -1, &child, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO BenchDoc_polymorphic (parent_id, child_id, child_type, child_name)"
                             " VALUES (?,?,?,?)",
                             -1, &link, nullptr),
          db);
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    const char stamp[] = "Dec-21-2026 11:00:00:000 am";
    for (int i = 0; i < kRecords; ++i) {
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
        check(sqlite3_step(doc), db);
        sqlite3_reset(doc);
        const sqlite3_int64 parent = sqlite3_last_insert_rowid(db);
        sqlite3_bind_text(child, 1, label.constData(), label.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(child, 2, i * 2);
        sqlite3_bind_int64(child, 3, parent);
        sqlite3_bind_text(child, 4, "BenchDoc", -1, SQLITE_STATIC);
        sqlite3_bind_text(child, 5, stamp, -1, SQLITE_STATIC);
        sqlite3_bind_text(child, 6, stamp, -1, SQLITE_STATIC);
        check(sqlite3_step(child), db);
        sqlite3_reset(child);
        sqlite3_bind_int64(link, 1, parent);
        sqlite3_bind_int64(link, 2, sqlite3_last_insert_rowid(db));
        sqlite3_bind_text(link, 3, "BenchChild", -1, SQLITE_STATIC);
        sqlite3_bind_text(link, 4, "child", -1, SQLITE_STATIC);
        check(sqlite3_step(link), db);
        sqlite3_reset(link);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_finalize(doc);
    sqlite3_finalize(child);
    sqlite3_finalize(link);
    sqlite3_close(db);
    return seconds;
}

} // namespace

int main()
{
    QTemporaryDir dir(QDir::currentPath() + "/bench-save-XXXXXX");
    const double model = viaDataModel(dir.filePath("model.pdb"));
    const double raw = viaRawInserts(dir.filePath("raw.pdb"));
    printf("records with one child: %d\n", kRecords);
    printf("data model, one save each: %.3f s (%.0f records/s)\n", model, kRecords / model);
    printf("raw prepared inserts, one transaction: %.3f s (%.0f records/s)\n", raw, kRecords / raw);
    printf("ratio data model / raw: %.1f\n", model / raw);
    return 0;
}

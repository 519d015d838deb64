// An old installation's database built from the input (column names, type
// suffixes, values, link rows) carried through both migration phases: nothing
// may crash, and every statement the migration runs keeps its shape.
//
// Input: lines. The first holds the old table's column names, separated by
// tabs (a row-id column comes first unless the line starts with "!"). Each
// further line is a row of tab-separated values: "#n" binds an integer, "~x"
// a double, "@" null, anything else text. A line starting with "L\t" is a link
// row: parent id, child id, child class, member name.
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CMigrationSequence.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Gates both SQLite hooks. They sit on every connection of the process, so the harness's own
// CREATE TABLE and DELETE would end in fail() if this were true outside the migration.
bool g_armed = false;
QString g_oldFile;
QString g_newFile;
// Schema text of the agent's database, taken once at start-up and compared after each input.
QByteArray g_newSchema;

[[noreturn]] void fail(const char* what, const char* detail)
{
    std::fprintf(stderr, "fuzz_migration: %s: %s\n", what, detail ? detail : "");
    std::abort();
}

// A null name is refused. The comparison of seven characters admits any table with the "sqlite_"
// prefix, which covers SQLite's own bookkeeping such as the sequence table behind AUTOINCREMENT.
bool isRecordTable(const char* name)
{
    return name && (std::strcmp(name, "CVOBMoxDetails") == 0 || std::strcmp(name, "CVOBMoxDetails_polymorphic") == 0
                    || std::strncmp(name, "sqlite_", 7) == 0);
}

// While the migration runs it may read and insert into the record's tables,
// run the pool's pragmas, transactions and last_insert_rowid, and nothing else.
int authorize(void*, int action, const char* a, const char* b, const char*, const char*)
{
    if (!g_armed)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
        return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
        if (isRecordTable(a))
            return SQLITE_OK;
        break;
    case SQLITE_PRAGMA:
        for (const char* allowed : {"table_info", "journal_mode", "cache_size", "shrink_memory"}) {
            if (a && std::strcmp(a, allowed) == 0)
                return SQLITE_OK;
        }
        break;
    case SQLITE_FUNCTION:
        if (b && std::strcmp(b, "last_insert_rowid") == 0)
            return SQLITE_OK;
        break;
    default:
        break;
    }
    // Reached by each break above; fail() does not return, so no deny code is needed.
    fail("statement outside the migration's shapes", a);
}

// Every statement that runs has one of the migration's shapes, each name in
// it a quoted plain identifier.
int trace(unsigned, void*, void*, void* x)
{
    // Runs when a statement starts, and x is its text with the placeholders unexpanded. Bound
    // values therefore never show up here, and the shapes below match ?1 or :name instead.
    if (!g_armed)
        return 0;
    static const QString id = QStringLiteral("[A-Za-z_][A-Za-z0-9_]*");
    // Compiled once, on the first armed statement. The anchored pattern wraps the whole
    // expression, so alternatives such as BEGIN|COMMIT must match the full text and not just a
    // part of it.
    static const QList<QRegularExpression> shapes = [] {
        QList<QRegularExpression> list;
        for (const QString& p : {
                 // Every %1 becomes the identifier pattern. INSERT INTO "T" ("a","b")
                 // VALUES(:a,:b); fits, while a column name holding a blank or a quote fits no
                 // shape and aborts.
                 QStringLiteral("pragma table_info\\( \"%1\" \\)"),
                 QStringLiteral("select h_id_h_LONGLONG from \"%1\""),
                 QStringLiteral("select \\* from \"%1\"( where h_id_h_LONGLONG = \\?1)?"),
                 QStringLiteral("select parent_id, child_id, child_type, child_name from \"%1\" where parent_id = \\?1"),
                 QStringLiteral("BEGIN|COMMIT|ROLLBACK|SELECT last_insert_rowid\\(\\)"),
                 QStringLiteral("INSERT INTO \"%1\" \\(\"%1\"(,\"%1\")*\\) VALUES\\(:%1(,:%1)*\\);"),
                 QStringLiteral("INSERT INTO \"%1\" \\(parent_id,child_id,child_type,child_name\\) "
                                "VALUES\\(\\?1,\\?2,\\?3,\\?4\\);"),
                 QStringLiteral("PRAGMA (journal_mode|cache_size)( = [A-Z0-9]+)?|PRAGMA shrink_memory"),
             })
            list << QRegularExpression(QRegularExpression::anchoredPattern(p.arg(id)));
        return list;
    }();
    const QString sql = QString::fromUtf8(static_cast<const char*>(x));
    for (const QRegularExpression& shape : shapes) {
        if (shape.match(sql).hasMatch())
            return 0;
    }
    fail("statement of an unknown shape", static_cast<const char*>(x));
}

// Entry point SQLite calls for each connection it opens. Authorizer and trace belong to a single
// connection, so they have to be installed here to reach those the pool opens by itself.
int watch(sqlite3* db, const char**, const void*)
{
    sqlite3_set_authorizer(db, authorize, nullptr);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace, nullptr);
    return SQLITE_OK;
}

// Doubles inner quotes, so a"b becomes "a""b" and any column name from the input stays one
// identifier.
QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

bool exec(sqlite3* db, const QString& sql)
{
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// False only when the statement does not compile.
bool insertRow(sqlite3* db, const QString& sql, const QStringList& values)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    // Placeholders without a value stay null. The text branch passes a temporary buffer, so SQLite
    // must take its own copy (SQLITE_TRANSIENT).
    for (int i = 0; i < values.size(); ++i) {
        const QString& v = values.at(i);
        // The value without its marker: "#12" binds 12 and "~1.5" binds 1.5; a number that does
        // not parse, as in "#abc", binds 0.
        const QByteArray rest = v.mid(1).toUtf8();
        if (v.startsWith('#'))
            sqlite3_bind_int64(st, i + 1, rest.toLongLong());
        else if (v.startsWith('~'))
            sqlite3_bind_double(st, i + 1, rest.toDouble());
        else if (v == QLatin1String("@"))
            sqlite3_bind_null(st, i + 1);
        else
            sqlite3_bind_text(st, i + 1, v.toUtf8().constData(), -1, SQLITE_TRANSIENT);
    }
    // The result is ignored on purpose: a row SQLite rejects is simply absent from the old
    // database.
    sqlite3_step(st);
    sqlite3_finalize(st);
    return true;
}

// The old database of this input; false when SQLite refuses its table.
bool buildOldDatabase(const QStringList& lines)
{
    // The file is reused for every input, and CREATE TABLE would fail on the tables of the
    // previous one.
    QFile::remove(g_oldFile);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(g_oldFile).constData(), &db) != SQLITE_OK) {
        // A failed open can still hand back a handle, which has to be closed too.
        sqlite3_close(db);
        return false;
    }
    QString header = lines.value(0);
    const bool withRowId = !header.startsWith('!');
    if (!withRowId)
        header.remove(0, 1);
    // At most 16 columns are used. Splitting an empty line still gives one empty name, so the list
    // is never empty.
    QStringList columns = header.split('\t').mid(0, 16);
    QStringList definitions;
    if (withRowId)
        definitions << QStringLiteral("h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT");
    for (const QString& c : columns)
        definitions << quoted(c);
    // Duplicate column names make the first CREATE TABLE fail; built is then false, no rows are
    // inserted and the input is skipped.
    bool built = exec(db, QStringLiteral("CREATE TABLE CVOBMoxDetails (%1)").arg(definitions.join(',')))
        && exec(db, QStringLiteral("CREATE TABLE CVOBMoxDetails_polymorphic (h_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "parent_id INTEGER, child_id INTEGER, child_type TEXT, child_name TEXT)"));
    QStringList names;
    QStringList marks;
    for (const QString& c : columns) {
        names << quoted(c);
        marks << QStringLiteral("?");
    }
    for (int i = 1; built && i < lines.size() && i < 24; ++i) {
        QStringList values = lines.at(i).split('\t');
        if (values.value(0) == QLatin1String("L")) {
            insertRow(db,
                      "INSERT INTO CVOBMoxDetails_polymorphic (parent_id, child_id, child_type, child_name) "
                      "VALUES (?,?,?,?)",
                      values.mid(1, 4));
            continue;
        }
        // Short rows are filled with nulls and long ones cut below: with three columns, "#1" and
        // "x" become 1, 'x', null.
        while (values.size() < columns.size())
            values << QStringLiteral("@");
        insertRow(db, QStringLiteral("INSERT INTO CVOBMoxDetails (%1) VALUES (%2)").arg(names.join(','), marks.join(',')),
                  values.mid(0, columns.size()));
    }
    sqlite3_close(db);
    return built;
}

// Joins type, name and SQL of every schema object, sorted by name so that two results compare byte
// for byte. Opening without the create flag keeps a missing file missing and returns an empty
// text. With checkIntegrity it also empties the record's tables.
QByteArray schemaOf(const QString& file, bool checkIntegrity)
{
    sqlite3* db = nullptr;
    QByteArray out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < 3; ++i)
                out += QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + '\n';
        }
        sqlite3_finalize(st);
        if (checkIntegrity) {
            st = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
            if (!st || sqlite3_step(st) != SQLITE_ROW
                || std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") != 0)
                fail("the agent's database lost its integrity", nullptr);
            sqlite3_finalize(st);
            // Removes the carried rows so that they do not pile up from one input to the next; the
            // schema was already read above.
            exec(db, "DELETE FROM CVOBMoxDetails; DELETE FROM CVOBMoxDetails_polymorphic;");
        }
    }
    sqlite3_close(db);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    // Prefers the memory-backed folder for speed, and the process id in the name keeps parallel
    // fuzzers out of each other's files.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString dir = QStringLiteral("%1/fuzz_migration_%2").arg(base).arg(getpid());
    QDir().mkpath(dir);
    g_oldFile = dir + QStringLiteral("/old.pdb");
    g_newFile = dir + QStringLiteral("/vob.pdb");
    std::atexit([] { QDir(QFileInfo(g_newFile).absolutePath()).removeRecursively(); });
    // Must precede the pool's first connection, since only connections opened afterwards get the
    // hooks.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch));
    // The agent's database with the credentials record's table, as start-up makes it.
    CDBConnectionPool::getInstance()->setFileName(g_newFile);
    CHIntent::initializeDataBase();
    CDBConnectionPool::getInstance()->reset();
    g_newSchema = schemaOf(g_newFile, false);
    // Without the record's table, the later schema comparisons would hold without proving
    // anything.
    if (!g_newSchema.contains("CVOBMoxDetails"))
        fail("no record table in the agent's database", nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)).split(QLatin1Char('\n'));
    if (!buildOldDatabase(lines))
        return 0;
    // Taken after the build, so it is the baseline as SQLite stored it.
    const QByteArray oldSchema = schemaOf(g_oldFile, false);

    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    // Armed only now, because the build and the schema query above would not pass the hooks. The
    // block makes the sequence's destructor and the pool's reset run while still armed.
    g_armed = true;
    {
        CMigrationSequence sequence;
        sequence.carryRecords(g_oldFile, g_newFile);
        pool->reset();
    }
    // Must come before the checks below, whose queries and deletes fit none of the allowed shapes.
    g_armed = false;

    if (schemaOf(g_oldFile, false) != oldSchema)
        fail("the old database's schema changed", nullptr);
    if (schemaOf(g_newFile, true) != g_newSchema)
        fail("the agent's database's schema changed", nullptr);
    return 0;
}

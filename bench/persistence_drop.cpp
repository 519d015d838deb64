// The table-drop tool dropping the tables of a database of about 1 GB, beside
// the sqlite3 command-line program dropping the same tables of a copy.
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Builds one database, then in each round copies it twice and times two child processes, one
// dropping the tables of each copy. The times are averaged over the rounds and printed with their
// ratio. A failed build or a non-zero exit code ends the run at once, so no figures are printed
// after either.
const int kTables = 4;
// randomblob(500) in hex is 1,000 characters, so the payload alone is 4 x 262,144 x 1,000 bytes,
// about 1.05 GB; the link tables come on top.
const int kRowsPerTable = 256 * 1024; // 4 tables x 256 Ki rows x ~1 KiB

void build(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    // With a rollback journal the committed data lies in the one file, so main() can copy it
    // without a -wal file beside it.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    for (int t = 0; t < kTables; ++t) {
        // The recursive query counts from 1 up to and including %2, so each table gets exactly
        // kRowsPerTable rows, and as many link rows whose parent_id runs over the same numbers.
        const QByteArray sql =
            QString("CREATE TABLE T%1 (payload_h_STRING TEXT, h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
                    " attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT);"
                    "CREATE TABLE T%1_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT NULL,"
                    "child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);"
                    "CREATE INDEX T%1_index_TWO ON T%1_polymorphic ( parent_id );"
                    "BEGIN;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)"
                    " INSERT INTO T%1 (payload_h_STRING, attachable_id_h_LONGLONG, attachable_type_h_STRING)"
                    " SELECT hex(randomblob(500)), -1, '' FROM n;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)"
                    " INSERT INTO T%1_polymorphic (parent_id, child_id, child_type, child_name)"
                    " SELECT i, i, 'T%1', 'child' FROM n;"
                    "COMMIT;")
                .arg(t)
                .arg(kRowsPerTable)
                .toUtf8();
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            fprintf(stderr, "build: %s\n", sqlite3_errmsg(db));
            exit(1);
        }
    }
    sqlite3_close(db);
}

// Wall time from starting the program to its end, process start-up included. The clock is read
// before the exit code is looked at, so reporting adds nothing to the figure.
double timed(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // Only the error channel goes straight to the console; standard output stays captured for the
    // failure message below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitCode() != 0) {
        fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardOutput().constData());
        exit(1);
    }
    return seconds;
}

} // namespace

int main()
{
    QTemporaryDir dir(QDir::currentPath() + "/bench-drop-XXXXXX");
    const QString original = dir.filePath("original.pdb");
    build(original);
    printf("database: %.2f GB, %d tables with their link tables\n", QFileInfo(original).size() / 1e9, kTables);

    QStringList tables;
    QString cliSql = "PRAGMA journal_mode=WAL;";
    for (int t = 0; t < kTables; ++t) {
        tables << QString("T%1").arg(t);
        // The command line names each link table itself, while the tool is given the main table
        // names alone.
        cliSql += QString("DROP TABLE T%1;DROP TABLE T%1_polymorphic;").arg(t);
    }
    const int rounds = 3;
    double tool = 0;
    double cli = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString a = dir.filePath("tool.pdb");
        const QString b = dir.filePath("cli.pdb");
        // QFile::copy() does not overwrite, so without this the second round would run on
        // databases whose tables are already gone. A -wal file left behind could also be taken for
        // part of the new copy.
        for (const QString& f : {a, a + "-wal", a + "-shm", b, b + "-wal", b + "-shm"})
            QFile::remove(f);
        QFile::copy(original, a);
        QFile::copy(original, b);
        tool += timed(DROP_TOOL, QStringList{a} + tables);
        cli += timed("sqlite3", {b, cliSql});
    }
    tool /= rounds;
    cli /= rounds;
    printf("ryx_drop_table_x64: %.3f s\n", tool);
    printf("sqlite3 command line (WAL, same drops): %.3f s\n", cli);
    // Above 1 the tool is the slower: 0.90 s against 0.60 s prints 1.50.
    printf("ratio tool / sqlite3: %.2f\n", tool / cli);
    return 0;
}

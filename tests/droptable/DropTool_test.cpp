// The table-drop tool as a program, on a database written by the data model.
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CRegisterHelper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegExp>
#include <QProcess>
#include <QTemporaryDir>

namespace {

class DropPart : public CHIntent
{
public:
    DropPart() : CHIntent("DropPart")
    {
        amm("label", QString(""));
        amm("size", qlonglong(0));
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new DropPart(*this); }
    CHIntent* instance() const override { return new DropPart(); }
};

class DropDoc : public CHIntent
{
public:
    DropDoc() : CHIntent("DropDoc")
    {
        amm("name", QString(""));
        amm("note", QString(""));
        amm("parts", HIntentList());
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new DropDoc(*this); }
    CHIntent* instance() const override { return new DropDoc(); }
};

// The names must match those SetUp passes to getRegisteredClass.
CRegisterHelper<DropPart> registerPart("DropPart");
CRegisterHelper<DropDoc> registerDoc("DropDoc");

struct ToolRun
{
    int status;
    QString out;
};

// The usage text contains the program's path, so the tests start it and build the expected text
// from this same string.
QString tool()
{
    return QString(DROP_TOOL);
}

// Standard error stays on its own channel, so exact comparisons of out see standard output alone.
// A crash gives -1, which matches neither of the expected statuses, 0 and 1.
ToolRun runTool(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(tool());
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// Runs the sqlite3 shell as a separate process. Columns come back joined by '|', as in "3|0", and
// an SQL error shows up as missing output, since standard error is not read.
QString sqlite3(const QString& file, const QString& sql)
{
    QProcess process;
    process.start("sqlite3", {file, sql});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class DropTool : public ::testing::Test
{
protected:
    // Builds the same three documents, each with one part. Tests also call it again midway to
    // restore the database; dir stays the same then, so the old files have to be removed first.
    void SetUp() override
    {
        CDBConnectionPool* pool = CDBConnectionPool::getInstance();
        pool->reset();
        // The write-ahead log and shared-memory files belong to the old database and must go with
        // it, or they would lie beside a new file of the same name.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(db() + suffix);
        pool->setFileName(db());
        for (const char* name : {"DropDoc", "DropPart"})
            ASSERT_TRUE(CHIntent::getRegisteredClass(name)->createTable());
        for (int i = 0; i < 3; ++i) {
            DropDoc doc;
            doc.amm("name", QString("doc%1").arg(i));
            // Holds both kinds of quote, so the stored rows contain characters that matter in SQL
            // text.
            doc.amm("note", QString("it's \"noted\""));
            DropPart part;
            part.amm("label", QString("part%1").arg(i));
            doc.append("parts", &part, true);
            ASSERT_GT(doc.save(-1, ""), 0);
        }
        // From here on other processes work on the file, so the pool is reset before the test body
        // starts.
        pool->reset();
    }

    QString db() const { return dir.filePath("ryx.pdb"); }
    QString tables() const
    {
        // The inner query sorts before the names are joined, which lets tests compare one string.
        // SQLite's internal tables are left out.
        return sqlite3(db(), "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                             "type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)");
    }
    // The WAL setting is stored in the database file, so a new connection still reports it unless
    // the tool changed the mode.
    void expectSound() const
    {
        EXPECT_EQ("ok", sqlite3(db(), "PRAGMA integrity_check"));
        EXPECT_EQ("wal", sqlite3(db(), "PRAGMA journal_mode"));
    }

    QTemporaryDir dir;
};

// What tables() gives after SetUp: each class has its own table and a _polymorphic one, in name
// order.
const char kAll[] = "DropDoc DropDoc_polymorphic DropPart DropPart_polymorphic";
const char kDone[] = "All the tables are dropped successfully.\n\n";
const char kError[] = "Error during dropping one or more tables.\n\n";

TEST_F(DropTool, TooFewArgumentsPrintUsageAndTouchNothing)
{
    const QString usage = QString("\nThe number of arguments passed is not sufficient.\n\n"
                                  "Usage1: %1 <DB_File> <TableName> [<TableName> ...]\n"
                                  "Usage2: %1 <DB_File> <TableName>:<Column1>,<Column2>,<ColumnN> "
                                  "[<TableName>:<Column1>,<Column2>,<ColumnN> ...]\n\n")
                              .arg(tool());
    // A file name without a table is still too few arguments. SQLite would create this file on
    // opening it, so its absence at the end shows the tool stopped earlier.
    const QString fresh = dir.filePath("never.pdb");
    for (const QStringList& arguments : {QStringList{}, QStringList{fresh}}) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(usage, run.out);
    }
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST_F(DropTool, DebugLogDirAndTheFileAloneDropNothing)
{
    // The option and the file make two arguments, enough to pass the count check, yet no table is
    // named; the run succeeds with nothing to do.
    const ToolRun run = runTool({"--DebugLogDir", db()});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kDone, run.out);
    EXPECT_EQ(kAll, tables());
    expectSound();
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.log"}).isEmpty()) << "no log file";
}

TEST_F(DropTool, DropModeCases)
{
    struct Case
    {
        QStringList arguments;
        int status;
        QString out;
        QString tablesLeft;
    };
    // Dropping DropDoc takes DropDoc_polymorphic with it, so naming either afterwards fails. A
    // missing name sets status 1 but does not stop the run: DropPart is still dropped after
    // Missing. The second case shows that the option and the table name match in any letter case.
    const QList<Case> cases = {
        {{"DropDoc"}, 0, kDone, "DropPart DropPart_polymorphic"},
        {{"--debuglogdir", "DB", "dropdoc"}, 0, kDone, "DropPart DropPart_polymorphic"},
        {{"DropDoc", "DropDoc"}, 1, QString("Unable to find the table DropDoc for dropping\n") + kError,
         "DropPart DropPart_polymorphic"},
        {{"Missing", "DropPart"}, 1, QString("Unable to find the table Missing for dropping\n") + kError,
         "DropDoc DropDoc_polymorphic"},
        {{"DropDoc", "DropDoc_polymorphic"}, 1,
         QString("Unable to find the table DropDoc_polymorphic for dropping\n") + kError,
         "DropPart DropPart_polymorphic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // gtest calls SetUp once per test, but each case drops tables, so the database is rebuilt
        // here.
        SetUp();
        QStringList arguments = c.arguments;
        if (arguments.first() != "--debuglogdir")
            arguments.prepend(db());
        // DB stands for the database path, known only at run time. The anchors limit the
        // replacement to a whole argument.
        arguments.replaceInStrings(QRegExp("^DB$"), db());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ(c.tablesLeft, tables());
        expectSound();
    }
}

TEST_F(DropTool, ResetModeBlanksColumnsOrDropsATableAlone)
{
    // One argument with a colon puts the run in reset mode, where a bare DropPart loses its table
    // but keeps its _polymorphic one. The empty name between the two commas is skipped.
    ToolRun run = runTool({db(), "DropPart", "DropDoc:note_h_STRING,,name_h_STRING"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kDone, run.out);
    EXPECT_EQ("DropDoc DropDoc_polymorphic DropPart_polymorphic", tables()) << "the link table stays";
    // All 3 rows remain and 0 of them have text in either column. A NULL in both columns would
    // make the sum NULL and the result "3|".
    EXPECT_EQ("3|0", sqlite3(db(), "SELECT count(*), sum(name_h_STRING <> '' OR note_h_STRING <> '') FROM DropDoc"));
    EXPECT_EQ("text", sqlite3(db(), "SELECT DISTINCT typeof(note_h_STRING) FROM DropDoc"));
    // A column that was not named keeps its values.
    EXPECT_EQ("3", sqlite3(db(), "SELECT count(*) FROM DropDoc WHERE created_at_h_STRING <> ''"));
    expectSound();

    SetUp();
    // Arguments are handled from left to right and the first failure ends the run, unlike in drop
    // mode. The reset of DropDoc stays in effect, while DropPart is never reached.
    run = runTool({db(), "DropDoc:name_h_STRING", "Missing:x", "DropPart"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(QString("Missing table is not present in the DB\n") + kError, run.out);
    EXPECT_EQ("3", sqlite3(db(), "SELECT count(*) FROM DropDoc WHERE name_h_STRING = ''"));
    EXPECT_EQ(kAll, tables()) << "the argument after the failure is not touched";
    expectSound();

    // The three runs below share this database; the first two fail without changing the names.
    SetUp();
    run = runTool({db(), ":name_h_STRING"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(QString("Table name is not provided in the commandline\n") + kError, run.out);

    // Column names match in their stored letter case only.
    run = runTool({db(), "DropDoc:NAME_H_STRING"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(run.out.endsWith(QString("Failed to reset column or drop the table : DropDoc \n") + kError))
        << run.out.toStdString();
    // The names are still there, so the refused column was not blanked.
    EXPECT_EQ("doc0,doc1,doc2", sqlite3(db(), "SELECT group_concat(name_h_STRING) FROM DropDoc"));

    // A table handled once is gone from the known tables.
    run = runTool({db(), "DropDoc:name_h_STRING", "DropDoc:note_h_STRING"});
    // Several columns of one table therefore have to go into one argument, separated by commas, as
    // in the first run of this test.
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(QString("DropDoc table is not present in the DB\n") + kError, run.out);
    expectSound();
}

TEST_F(DropTool, TableNamesFromTheCommandLineNeverChangeTheStatement)
{
    // A name that would end the statement early is looked up, not run.
    ToolRun run = runTool({db(), "DropDoc; DROP TABLE DropPart"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kAll, tables());
    // The colon selects reset mode, so here the column name carries the SQL. Pasted unquoted into
    // an UPDATE it would set every name to 1 and comment out the rest; the names doc0 to doc2 show
    // that this did not happen.
    run = runTool({db(), "DropDoc:name_h_STRING=1; --"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("doc0,doc1,doc2", sqlite3(db(), "SELECT group_concat(name_h_STRING) FROM DropDoc"));
    expectSound();
}

} // namespace

namespace {

TEST_F(DropTool, MissingOrUnopenableDatabaseFails)
{
    const QString fresh = dir.filePath("fresh.pdb");
    // The missing file is opened as a new, empty database, so the failure comes from the table
    // lookup and not from the open.
    ToolRun run = runTool({fresh, "DropDoc"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(QString("Unable to find the table DropDoc for dropping\n") + kError, run.out);
    EXPECT_TRUE(QFile::exists(fresh)) << "SQLite creates the file";

    // SQLite creates a file but not its parent folders, so this open fails with error 14. The run
    // still goes on to the table lookup, whose message ends the output.
    const QString unopenable = dir.filePath("no/such/dir.pdb");
    run = runTool({unopenable, "DropDoc"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(run.out.startsWith("ERROR 14 :: unable to open database file\nFailed to open the database file "
                                   + unopenable + "\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(QString("Unable to find the table DropDoc for dropping\n") + kError));
    EXPECT_FALSE(run.out.contains("shrink"));
}

} // namespace

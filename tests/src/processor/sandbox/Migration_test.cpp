/*
 * Drives a database migration program from end to end: old databases are built under the install
 * root, the program runs as a child process, and its result line, its log, the new database and
 * the folder names are then checked. The SQL builders and oldInstallation prepare the input,
 * migrate performs one run and returns a DriverRun, and expectInOrder checks the order of the log
 * records. All tests work on the same fixed paths and no fixture clears them, so each test expects
 * to start without old installations; those that loop over cases remove the folders themselves
 * between rounds.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <sys/stat.h>

// Runs of the migration driver placed at /opt/vob/bin, against old
// installations beside it built with the sqlite3 program.
namespace {

const QString kOpt = QStringLiteral("/opt/vob");
const QString kWork = QStringLiteral("/var/tmp/vob");
const QString kNewDb = QStringLiteral("/var/tmp/vob/2_4_0_0/vob.pdb");

// The record's table and link table as the data model lays them out;
// extra columns are added as given (already quoted).
QString recordTableSql(const QStringList& extraColumns = {}, bool withRowId = true)
{
    // Each column name ends in a suffix that tells its type, _h_STRING or _h_LONGLONG. These nine
    // and the row id make the ten columns that the odd-names test counts in the new table.
    QStringList columns{"\"attachable_id_h_LONGLONG\" INTEGER", "\"attachable_type_h_STRING\" TEXT",
                        "\"created_at_h_STRING\" TEXT",       "\"moxname_h_STRING\" TEXT",
                        "\"passphrase_h_STRING\" TEXT",       "\"password_h_STRING\" TEXT",
                        "\"providertype_h_LONGLONG\" INTEGER", "\"update_at_h_STRING\" TEXT",
                        "\"username_h_STRING\" TEXT"};
    // Leaving the row id out gives a table that exists but can't be read as records, which the
    // unreadable-table test needs.
    if (withRowId)
        columns.prepend("\"h_id_h_LONGLONG\" INTEGER PRIMARY KEY AUTOINCREMENT");
    columns << extraColumns;
    return QStringLiteral("CREATE TABLE \"CVOBMoxDetails\" (%1);"
                          "CREATE TABLE \"CVOBMoxDetails_polymorphic\" ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                          "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,"
                          "child_name TEXT NOT NULL);")
        .arg(columns.join(','));
}

// An old row: id, user name, password, provider type.
QString oldRowSql(int id, const QString& user, const QString& password, int provider)
{
    // The parent id 5 and the type 'Parent' are set on purpose, so that a test can see them
    // replaced in the new database. The id is used twice: id 7 also gives the passphrase phrase7.
    return QStringLiteral("INSERT INTO CVOBMoxDetails (h_id_h_LONGLONG, attachable_id_h_LONGLONG, "
                          "attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING, moxname_h_STRING, "
                          "passphrase_h_STRING, username_h_STRING, password_h_STRING, providertype_h_LONGLONG) "
                          "VALUES (%1, 5, 'Parent', 'Jan-01-2020 01:02:03:004 am', 'Jan-01-2020 01:02:03:004 am', "
                          "'localmox', 'phrase%1', '%2', '%3', %4);")
        .arg(id)
        .arg(QString(user).replace("'", "''"), QString(password).replace("'", "''"))
        .arg(provider);
}

// Runs one SQL text in the sqlite3 program and returns what it prints. The output is trimmed, so a
// query for a single value compares directly with plain text. A failing exit code is recorded as a
// test failure, but the output is still returned.
QString sqlite(const QString& db, const QString& sql, bool expectSuccess = true)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {db, sql});
    p.waitForFinished(60000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (expectSuccess) {
        EXPECT_EQ(p.exitCode(), 0) << sql.toStdString() << "\n" << p.readAllStandardError().toStdString();
    }
    return out;
}

// The folder must exist first; sqlite3 then creates the database file itself. A failed ASSERT here
// leaves only this helper, and the calling test goes on.
void oldInstallation(const QString& folder, const QString& sql)
{
    ASSERT_TRUE(QDir().mkpath(kOpt + "/" + folder));
    sqlite(kOpt + "/" + folder + "/vob.pdb", sql);
}

// One record per entry: its type and message, continuation lines joined.
QStringList logRecords()
{
    QFile f(kWork + "/vob_1.log");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Takes the level and the message and drops the two fields between them: "[INFO] :: time ::
    // [place] :: Done" becomes "INFO Done".
    static const QRegularExpression start(QStringLiteral("^\\[([A-Z]+)\\] :: .*? :: \\[[^\\]]*\\] :: (.*)$"));
    QStringList records;
    // True while a record can still take continuation lines. It is set only after a record was
    // added, so records.last() below is never called on an empty list.
    bool open = false;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
        const QRegularExpressionMatch m = start.match(line);
        if (m.hasMatch()) {
            records << m.captured(1) + " " + m.captured(2);
            open = true;
        } else if (line.isEmpty()) {
            // A blank line ends the record. Text after it, or ahead of the first record, belongs
            // to none and is dropped.
            open = false;
        } else if (open) {
            // Joined without a separator, so an expected message that spans lines has to be
            // written as one run of text.
            records.last() += line;
        }
    }
    return records;
}

struct DriverRun
{
    // Stays -1 when the driver prints no result line, which no test takes for success (0) or for a
    // failed migration (1).
    int result = -1;
    QStringList log;
};

// Places the driver beside the old installations and runs it once.
DriverRun migrate()
{
    const QString driver = kOpt + "/bin/vob";
    // Copied on the first run only, since QFile::copy refuses to overwrite. The place matters: the
    // driver looks for old installations beside its own bin folder.
    if (!QFile::exists(driver)) {
        EXPECT_TRUE(QDir().mkpath(kOpt + "/bin"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(MIGRATE_DRIVER), driver));
        chmod(QFile::encodeName(driver).constData(), 0755);
    }
    // The old log goes first, so that the records returned belong to this run alone.
    QFile::remove(kWork + "/vob_1.log");
    QProcess p;
    p.start(driver, QStringList());
    p.waitForFinished(120000);
    DriverRun run;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // The number starts after the seven characters of "result=". If several such lines are
        // printed, the last one counts.
        if (line.startsWith("result="))
            run.result = line.mid(7).toInt();
    }
    // A failed migration also ends with exit code 0; its outcome is told only by the result line.
    // Another exit code means that the driver itself broke down.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    run.log = logRecords();
    return run;
}

// Indexes of the messages in the log, in the order given; -1 where missing.
std::vector<int> positions(const QStringList& log, const QStringList& messages)
{
    // Each search starts behind the last hit, so a message listed twice needs two records. With
    // the log A, B, A the messages A, A give 0 and 2, while B, B give 1 and -1. A missing message
    // doesn't move the start, so later ones can still be found.
    std::vector<int> at;
    int from = 0;
    for (const QString& m : messages) {
        const int i = log.indexOf(m, from);
        at.push_back(i);
        if (i >= 0)
            from = i + 1;
    }
    return at;
}

void expectInOrder(const DriverRun& run, const QStringList& messages)
{
    const std::vector<int> at = positions(run.log, messages);
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i], 0) << "missing or out of order: " << messages.at(int(i)).toStdString() << "\nlog:\n"
                            << run.log.join('\n').toStdString();
}

// Sorted by name and without bin, so the result can be compared directly with a literal list of
// installations.
QStringList folders()
{
    QStringList names = QDir(kOpt).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll("bin");
    return names;
}

void removeAll(const QString& path)
{
    QDir(path).removeRecursively();
}

// Each case lays out its folders anew, runs the driver and looks for one decisive log record.
TEST(Migration, CandidatesAndVersionFileChooseTheFolder)
{
    const QString none = QStringLiteral("INFO No previous version of VOB detected to migrate, migration is not needed.");
    const struct
    {
        QStringList withDatabase;
        QStringList withoutDatabase;
        const char* versionFile;  // null: no file
        QString expected;
    } cases[] = {
        {{"2_2_0_0", "2_3_1_0"}, {}, "2.2.0.0", "INFO Migration will be done from 2.2.0.0 to 2.4.0.0"},
        {{"2_2_0_0", "2_3_1_0"}, {}, "2.2.0.0\n", "INFO Migration will be done from 2.3.1.0 to 2.4.0.0"},
        {{"2_2_0_0", "2_3_1_0"}, {}, "2.1.0.0", "INFO Migration will be done from 2.3.1.0 to 2.4.0.0"},
        // Numeric order: 2_10_0_0 is chosen, and is newer than this version.
        {{"2_9_0_0", "2_10_0_0"}, {}, nullptr, "INFO Migration not allowed from 2.10.0.0 to 2.4.0.0."},
        {{"1_9_0_0", "1_10_0_0"}, {}, nullptr, "INFO Migration will be done from 1.10.0.0 to 2.4.0.0"},
        {{"2_3_0_0", "2_03_0_0"}, {}, nullptr, "INFO Migration will be done from 2.03.0.0 to 2.4.0.0"},
        {{"2_3_0_0_old", "2.3.0.0", "v2_3_0_0", "2_3_0"}, {}, nullptr, none},
        {{}, {"2_3_0_0"}, nullptr, none},
        // Candidates that all read as version 0 name nothing to open.
        {{"0_0_0_0"}, {}, nullptr, none},
        {{"2_4_0_0"}, {}, nullptr, "INFO Migration not allowed from 2.4.0.0 to 2.4.0.0."},
        {{"2_4_0_5"}, {}, "2.4.0.5", "INFO Migration not allowed from 2.4.0.5 to 2.4.0.0."},
        {{"2_2_0_0", "2_5_0_0"}, {}, nullptr, "INFO Migration not allowed from 2.5.0.0 to 2.4.0.0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString() + " from " + c.withDatabase.join(',').toStdString());
        // Folders of the case before would be candidates here. Removing the work folder also
        // removes the version file, the log and the new database, so the check for that database
        // speaks of this case alone.
        for (const QString& name : folders())
            removeAll(kOpt + "/" + name);
        removeAll(kWork);
        ASSERT_TRUE(QDir().mkpath(kWork));
        chmod(QFile::encodeName(kWork).constData(), 0700);
        for (const QString& name : c.withDatabase)
            oldInstallation(name, recordTableSql());
        for (const QString& name : c.withoutDatabase)
            ASSERT_TRUE(QDir().mkpath(kOpt + "/" + name));
        if (c.versionFile) {
            QFile f(kWork + "/vobversion.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Written exactly as given, since the newline in one of the cases is what is being
            // tested.
            f.write(c.versionFile);
        }

        const DriverRun run = migrate();
        EXPECT_TRUE(run.log.contains(c.expected)) << run.log.join('\n').toStdString();
        // A migration that isn't needed or isn't allowed counts as success too, so the result is 0
        // in every case.
        EXPECT_EQ(run.result, 0);
        // Only a migration that goes ahead touches the agent's database.
        EXPECT_EQ(QFile::exists(kNewDb), c.expected.contains("will be done"));
    }
}

TEST(Migration, TwoRowsAreCarriedAndTheOldFoldersRetired)
{
    // This row must not turn up in the new database: only the newest old version is carried.
    oldInstallation("2_2_0_0", recordTableSql() + oldRowSql(3, "older", "o", 1));
    oldInstallation("2_3_0_0", recordTableSql() + oldRowSql(7, "alice", "secret1", 2) + oldRowSql(9, "bob", "secret2", 0));

    // A second of slack on either side of the run bounds the time stamps that the new rows may
    // have.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const DriverRun run = migrate();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    EXPECT_EQ(run.result, 0);

    // The rows get new ids in the old order, 7 and 9 becoming 1 and 2, and lose their parent: the
    // id turns to -1 and the type to an empty text. The brackets tell that empty text from NULL,
    // because joining with NULL would print nothing at all.
    EXPECT_EQ(sqlite(kNewDb, "SELECT h_id_h_LONGLONG, moxname_h_STRING, username_h_STRING, password_h_STRING, "
                             "passphrase_h_STRING, providertype_h_LONGLONG, attachable_id_h_LONGLONG, "
                             "'[' || attachable_type_h_STRING || ']' FROM CVOBMoxDetails ORDER BY h_id_h_LONGLONG"),
              "1|localmox|alice|secret1|phrase7|2|-1|[]\n"
              "2|localmox|bob|secret2|phrase9|0|-1|[]");
    const QStringList stamps =
        sqlite(kNewDb, "SELECT created_at_h_STRING || char(10) || update_at_h_STRING FROM CVOBMoxDetails").split('\n');
    // Two rows with two stamps each, one to a line.
    ASSERT_EQ(stamps.size(), 4);
    for (const QString& s : stamps) {
        // Read in the C locale, so month names and am/pm don't depend on the machine's language.
        const QDateTime t = QLocale::c().toDateTime(s, "MMM-dd-yyyy hh:mm:ss:zzz ap");
        EXPECT_TRUE(t.isValid() && t >= before && t <= after) << s.toStdString();
    }
    // Both folders are renamed, including the older one whose row was not carried.
    EXPECT_EQ(folders(), (QStringList{"2_2_0_0_old", "2_3_0_0_old"}));
    expectInOrder(run, {"INFO Found a DB file in 2_2_0_0 directory.", "INFO Found a DB file in 2_3_0_0 directory.",
                        "INFO 1. Version 2_2_0_0 exists.", "INFO 2. Version 2_3_0_0 exists.",
                        "INFO Migration will be done from 2.3.0.0 to 2.4.0.0",
                        "INFO Successfully transfered and saved data for CVOBMoxDetails",
                        "INFO Successfully transfered and saved data for CVOBMoxDetails"});

    // Retired folders are no candidates: a second run finds nothing.
    const DriverRun again = migrate();
    EXPECT_EQ(again.result, 0);
    EXPECT_TRUE(again.log.contains(
        "INFO No previous version of VOB detected to migrate, migration is not needed."));
    // The second run must not add the rows again.
    EXPECT_EQ(sqlite(kNewDb, "SELECT count(*) FROM CVOBMoxDetails"), "2");
}

TEST(Migration, AColumnTheNewTableLacksFailsTheRecord)
{
    // The extra column has an ordinary name, so it is carried along, and the insert fails because
    // the new table has no such column.
    oldInstallation("2_3_0_0", recordTableSql({"\"legacy_h_STRING\" TEXT"}) + oldRowSql(1, "alice", "s", 0));
    const DriverRun run = migrate();
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.log.contains("ERROR ERROR :: to save data for CVOBMoxDetails")) << run.log.join('\n').toStdString();
    EXPECT_EQ(sqlite(kNewDb, "SELECT count(*) FROM CVOBMoxDetails"), "0");
    // After a failure the folder keeps its name, so it is still a candidate for the next run.
    EXPECT_EQ(folders(), QStringList{"2_3_0_0"});
}

TEST(Migration, AFailingRecordStopsTheWriteAndKeepsWhatWasSaved)
{
    // A first run with nothing to carry makes the agent's database.
    oldInstallation("2_1_0_0", recordTableSql());
    ASSERT_EQ(migrate().result, 0);
    // Placed in the new database between the two runs, the trigger refuses just the second record.
    // This works only because the next run reuses the existing database and doesn't build a new
    // one.
    sqlite(kNewDb, "CREATE TRIGGER refuse BEFORE INSERT ON CVOBMoxDetails WHEN NEW.username_h_STRING = 'second' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    oldInstallation("2_3_0_0", recordTableSql() + oldRowSql(1, "first", "a", 0) + oldRowSql(2, "second", "b", 0)
                                   + oldRowSql(3, "third", "c", 0));

    const DriverRun run = migrate();
    EXPECT_EQ(run.result, 1);
    // The first record stays, and the third is not tried, although the trigger would have let it
    // through.
    EXPECT_EQ(sqlite(kNewDb, "SELECT username_h_STRING FROM CVOBMoxDetails"), "first");
    EXPECT_EQ(run.log.count("INFO Successfully transfered and saved data for CVOBMoxDetails"), 1);
    expectInOrder(run, {"INFO Successfully transfered and saved data for CVOBMoxDetails",
                        "ERROR ERROR :: to save data for CVOBMoxDetails"});
    // The 2_1_0_0 folder was retired by the first run; 2_3_0_0 is left alone because its migration
    // failed.
    EXPECT_EQ(folders(), (QStringList{"2_1_0_0_old", "2_3_0_0"}));
}

TEST(Migration, AnEmptyOldTableIsNoFailure)
{
    oldInstallation("2_3_0_0", recordTableSql());
    const DriverRun run = migrate();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(sqlite(kNewDb, "SELECT count(*) FROM CVOBMoxDetails"), "0");
    // With no rows to carry the migration still counts as done, so the folder is retired.
    EXPECT_EQ(folders(), QStringList{"2_3_0_0_old"});
    EXPECT_FALSE(run.log.join('\n').contains("ERROR"));
}

TEST(Migration, AnUnreadableOldTableFailsTheReadAndRenamesNothing)
{
    const struct
    {
        const char* name;
        QString sql;  // empty: the file holds no database
        QString table;
    } cases[] = {
        {"no record table", "CREATE TABLE other (a TEXT);", "CVOBMoxDetails"},
        {"no row id column", recordTableSql({}, false) + "INSERT INTO CVOBMoxDetails (username_h_STRING) VALUES ('x');",
         "CVOBMoxDetails"},
        {"not a database", QString(), "CVOBMoxDetails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : folders())
            removeAll(kOpt + "/" + name);
        if (c.sql.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(kOpt + "/2_3_0_0"));
            QFile f(kOpt + "/2_3_0_0/vob.pdb");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // A SQLite file begins with a fixed header, so these bytes can't be opened as a
            // database.
            f.write(QByteArray(4096, 'x'));
        } else {
            oldInstallation("2_3_0_0", c.sql);
        }
        const DriverRun run = migrate();
        EXPECT_EQ(run.result, 1);
        expectInOrder(run, {"ERROR ERROR :: Table CVOBMoxDetails does not exist.",
                            "ERROR ERROR :: Error getting node information from the selected database."});
        EXPECT_EQ(folders(), QStringList{"2_3_0_0"});
        // The new database is there with its empty table even though reading the old one failed.
        EXPECT_EQ(sqlite(kNewDb, "SELECT count(*) FROM CVOBMoxDetails"), "0");
    }
}

TEST(Migration, WithoutTheAgentsDatabaseNothingIsCarried)
{
    oldInstallation("2_3_0_0", recordTableSql() + oldRowSql(1, "alice", "s", 0));
    ASSERT_TRUE(QDir().mkpath(kWork));
    chmod(QFile::encodeName(kWork).constData(), 0700);
    // A plain file that has the name of the version folder keeps the driver from creating that
    // folder, and so the new database.
    QFile blocker(kWork + "/2_4_0_0");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const DriverRun run = migrate();
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.log.contains(
        "ERROR Failed to the create the database version folder 2_4_0_0 in directory /var/tmp/vob"))
        << run.log.join('\n').toStdString();
    // The run has to stop before it announces a migration, not merely fail during one.
    EXPECT_FALSE(run.log.contains("INFO Migration will be done from 2.3.0.0 to 2.4.0.0"));
    EXPECT_EQ(folders(), QStringList{"2_3_0_0"});
}

TEST(Migration, OddColumnNamesAreNotCarriedAndTheNewDatabaseStaysIntact)
{
    // The names hold a quote with SQL behind it, a space, a semicolon, an apostrophe and a tab,
    // yet each keeps a valid type suffix. The doubled quote in the first stands for a single one
    // in the stored name.
    const QStringList odd{"\"x\"\"); DROP TABLE CVOBMoxDetails; --_h_STRING\" TEXT", "\"user name_h_STRING\" TEXT",
                          "\"a;b_h_STRING\" TEXT", "\"q'uote_h_LONGLONG\" INTEGER", "\"tab\tbed_h_STRING\" TEXT"};
    oldInstallation("2_3_0_0", recordTableSql(odd) + oldRowSql(4, "alice", "it's", 1));
    const DriverRun run = migrate();
    // Unlike an ordinary column that the new table lacks, these are left out before the insert, so
    // the record is saved and the run succeeds.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(sqlite(kNewDb, "SELECT username_h_STRING, password_h_STRING FROM CVOBMoxDetails"), "alice|it's");
    EXPECT_EQ(sqlite(kNewDb, "PRAGMA integrity_check"), "ok");
    // The full list shows that no table was dropped or added. SQLite makes sqlite_sequence itself
    // for the AUTOINCREMENT keys.
    EXPECT_EQ(sqlite(kNewDb, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "CVOBMoxDetails\nCVOBMoxDetails_polymorphic\nsqlite_sequence");
    EXPECT_EQ(sqlite(kNewDb, "SELECT count(*) FROM pragma_table_info('CVOBMoxDetails')"), "10");
    // One refusal for each odd column, five in all. The column with the tab must be among them,
    // which gives the check for raw tabs below its meaning.
    const QStringList refused = run.log.filter(QRegularExpression("^ERROR ERROR :: Column .* is not carried over\\.$"));
    EXPECT_EQ(refused.size(), odd.size()) << run.log.join('\n').toStdString();
    // Nothing from the old file writes a raw control character into the log.
    EXPECT_FALSE(run.log.join('\n').contains('\t'));
}

} // namespace

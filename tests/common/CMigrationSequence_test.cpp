/*
 * Exercises the transfer of stored records between databases: deciding whether an older version
 * qualifies, choosing the newest database file, reading a table into a structure and writing
 * structures back as rows. The version tests need no database; the others share a fixture that
 * opens one SQLite file in a temporary directory for each test. Columns are named member_h_TYPE,
 * and the suffix decides how a value is decoded. Reading goes from createTableStructure to
 * populateData, writing from copyToNewStructure to save. Raw SQL prepares the tables and inspects
 * the saved rows, independently of the code under test.
 */
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CMigrationSequence.h"
#include "LogRecords.h"
#include "../datamodel/CountingStampClock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

TEST(MigrationVersions, OnlyAnOlderThreePartVersionMayMigrate)
{
    const struct
    {
        const char* older;
        bool allowed;
    } cases[] = {
        {"2.3.9.0", true}, {"1.9.0.0", true},  {"2.3.99.99", true}, {"x.9.0.0", true},
        {"2.4.0.0", false}, {"2.4.0.7", false}, {"2.5.0.0", false}, {"3.0.0.0", false}, {"2.4", false},
    };
    CMigrationSequence sequence;
    for (const auto& c : cases)
        EXPECT_EQ(sequence.migrationAllowed("2.4.0.0", c.older), c.allowed) << c.older;
}

// Parts compare as numbers, not as text, so 2_10_0_0 beats 2_9_0_0. 2_03_0_0 and 2_3_0_0 are
// equal, and the earlier list entry is kept. A candidate may carry a path, which comes back whole.
// A list holding just 0_0_0_0 gives the same empty string as an empty list, so callers must read
// empty as nothing found.
TEST(MigrationVersions, HighestVersionIsNumericAndTheFirstOfEqualsWins)
{
    const struct
    {
        QStringList candidates;
        QString chosen;
    } cases[] = {
        {{"10_0_0_0", "2_3_0_0"}, "10_0_0_0"},
        {{"2_10_0_0", "2_9_0_0"}, "2_10_0_0"},
        {{"2_03_0_0", "2_3_0_0"}, "2_03_0_0"},
        {{"2_3_0_1", "2_3_0_0"}, "2_3_0_1"},
        {{"/opt/vob/2_2_0_0", "/opt/x/2_1_9_9"}, "/opt/vob/2_2_0_0"},
        {{"2_x_0_0", "1_9_0_0"}, "2_x_0_0"},
        {{"0_0_0_0"}, ""},
        {{}, ""},
    };
    CMigrationSequence sequence;
    for (const auto& c : cases)
        EXPECT_EQ(sequence.getHighestVersionDBFile(c.candidates), c.chosen) << c.candidates.join(' ').toStdString();
}

// A scratch database the phases read or write, opened as the pool would.
class MigrationTables : public ::testing::Test
{
protected:
    // A fatal assertion here keeps the test body from running, so the tests can use m_connection
    // without checking it again.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath("old.pdb");
        m_connection.reset(new CDBConnection(m_file));
        ASSERT_TRUE(m_connection->initDB());
    }

    // ASSERT_EQ leaves only this helper, not the test that called it: after a failed statement the
    // test is marked as failed but carries on with whatever tables exist. The failure output
    // includes SQLite's message and the SQL text.
    void exec(const QString& sql)
    {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(m_connection->getDatabaseHandle(), sql.toUtf8().constData(), nullptr, nullptr, &message),
                  SQLITE_OK)
            << (message ? message : "") << "\n" << sql.toStdString();
    }

    // A stored class "Rec" with the default columns and a child member "kid".
    void recordWithKidMember()
    {
        exec("CREATE TABLE Rec (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, attachable_id_h_LONGLONG INTEGER, "
             "attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT, kid_h_HINTENT TEXT)");
        // The link table has one row per child: the ids of parent and child, the child's class and
        // the name of the member that holds it.
        exec("CREATE TABLE Rec_polymorphic (h_id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, "
             "child_id INTEGER NOT NULL, child_type TEXT NOT NULL, child_name TEXT NOT NULL)");
    }

    // Returns the first column of the first row. A statement that fails to prepare, a result
    // without rows and an SQL NULL all give an empty string, so expected values should not be
    // empty, or a broken query would pass.
    QString text(const QString& sql)
    {
        sqlite3_stmt* st = nullptr;
        QString out;
        sqlite3_prepare_v2(m_connection->getDatabaseHandle(), sql.toUtf8().constData(), -1, &st, nullptr);
        if (st && sqlite3_step(st) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // Finalizing a null statement does nothing, so this also covers a failed prepare.
        sqlite3_finalize(st);
        return out;
    }

    // Members are destroyed in reverse order, so the fixture lets go of its connection before the
    // temporary directory is removed. Keep m_dir declared ahead of m_connection.
    QTemporaryDir m_dir;
    QString m_file;
    QSharedPointer<CDBConnection> m_connection;
    CMigrationSequence m_sequence;
};

TEST_F(MigrationTables, ColumnsDecodeByTheirSuffix)
{
    // Sixteen columns, of which two yield no member: plain has no _h_ part and odd has the unknown
    // suffix WORD. That leaves the 14 members expected below.
    exec("CREATE TABLE T (h_id_h_LONGLONG INTEGER PRIMARY KEY, n_h_LONGLONG INTEGER, d_h_DOUBLE DOUBLE, "
         "s_h_STRING TEXT, yes_h_BOOL TEXT, lower_h_BOOL TEXT, empty_h_STRINGLIST TEXT, parts_h_STRINGLIST TEXT, "
         "il_h_INTLIST TEXT, dl_h_DOUBLELIST TEXT, bl_h_BOOLLIST TEXT, c_h_HINTENT TEXT, cl_h_HINTENTLIST TEXT, "
         "plain TEXT, odd_h_WORD TEXT, small_h_string TEXT)");
    // List items are separated by |$|, so 'a|$||$|b' holds three items with an empty one in the
    // middle. 9007199254740993 is 2^53 + 1, which a double cannot represent; it survives only if
    // the value is read as a 64-bit integer.
    exec("INSERT INTO T VALUES (4, 9007199254740993, 2.5, 'text', 'TRUE', 'true', '', 'a|$||$|b', '1|$|x|$|-3', "
         "'3.14159|$|1.23457e+06|$|y', '1|$|0|$|7|$|z', 'Child', 'Child', 'p', 'o', 'small')");

    HSharedPtr structure = m_sequence.createTableStructure("T", m_connection);
    ASSERT_TRUE(structure);
    // Known suffixes only, trimmed and upper-cased; no "_h_", no member.
    EXPECT_EQ(structure->getMemberList().size(), 14);
    EXPECT_FALSE(structure->hasMember("plain"));
    EXPECT_FALSE(structure->hasMember("odd"));
    EXPECT_EQ(structure->type("small"), int(QMetaType::QString));

    // The structure carries just names and types until this call fills it from the row whose id is
    // 4.
    ASSERT_TRUE(m_sequence.populateData("T", structure, m_connection, 4));
    bool ok = false;
    EXPECT_EQ(structure->gll("h_id", ok), 4);
    EXPECT_EQ(structure->gll("n", ok), 9007199254740993LL);
    EXPECT_EQ(structure->gd("d", ok), 2.5);
    EXPECT_EQ(structure->gs("s", ok), "text");
    EXPECT_TRUE(structure->gb("yes", ok));
    // Only the upper-case text TRUE was stored for "yes"; the lower-case 'true' reads as false.
    EXPECT_FALSE(structure->gb("lower", ok));
    EXPECT_EQ(structure->gsl("empty", ok), QStringList());
    EXPECT_EQ(structure->gsl("parts", ok), (QStringList{"a", "", "b"}));
    // An item that is no number becomes 0 instead of being dropped, so the later items keep their
    // positions: 1, x, -3 gives 1, 0, -3.
    EXPECT_EQ(structure->gil("il", ok), (IntList{1, 0, -3}));
    EXPECT_EQ(structure->gdl("dl", ok), (DoubleList{3.14159, 1.23457e+06, 0.0}));
    // Items of a bool list are read as numbers, unlike a single bool: 7 is non-zero and so true, z
    // is no number and so false.
    EXPECT_EQ(structure->gbl("bl", ok), (BoolList{true, false, true, false}));
    EXPECT_TRUE(structure->gh("c", ok));
    EXPECT_TRUE(ok);
    // Although the column holds the text 'Child', populating the row adds no entries to a list of
    // children.
    EXPECT_EQ(structure->lcount("cl"), 0);
    // A suffix that is not upper case names a member but decodes nothing.
    EXPECT_EQ(structure->gs("small", ok), "");
}

TEST_F(MigrationTables, NamesThatAreNoPlainIdentifiersAreRefusedAndLogged)
{
    // Must exist before the structure is created, since the refusals are logged during that call.
    LogCapture log;
    // In the quoted names, a doubled quote stands for one quote character. user_name and username
    // differ only by the underscore, as do attachableid and the default member attachable_id,
    // which is reserved even though this table has no such column.
    exec("CREATE TABLE T (h_id_h_LONGLONG INTEGER PRIMARY KEY, \"a b_h_STRING\" TEXT, \"x;y_h_STRING\" TEXT, "
         "\"q\"\"_h_STRING\" TEXT, \"_h_STRING\" TEXT, \"__h_STRING\" TEXT, \"1a_h_STRING\" TEXT, "
         "attachableid_h_LONGLONG INTEGER, user_name_h_STRING TEXT, username_h_STRING TEXT, ok_h_STRING TEXT)");
    HSharedPtr structure = m_sequence.createTableStructure("T", m_connection);
    ASSERT_TRUE(structure);
    QStringList members = structure->getMemberList();
    // Sorting makes the comparison independent of the order in which the members are listed.
    members.sort();
    // The second of two members that meet in one parameter name, and one that
    // would meet a default member's, are refused too.
    EXPECT_EQ(members, (QStringList{"h_id", "ok", "user_name"}));
    for (const char* column : {"a b_h_STRING", "x;y_h_STRING", "q\"_h_STRING", "_h_STRING", "__h_STRING", "1a_h_STRING",
                               "attachableid_h_LONGLONG", "username_h_STRING"})
        EXPECT_GE(recordIndex(log, "[ERROR]",
                              QStringLiteral("ERROR :: Column %1 of table T is not carried over.").arg(column)),
                  0)
            << column;
    // A table name that is no plain identifier gives a null structure. The count after it shows
    // that the DROP TABLE inside the name was not executed.
    EXPECT_EQ(m_sequence.createTableStructure("T\"; DROP TABLE T; --", m_connection), HSharedPtr());
    EXPECT_EQ(text("SELECT count(*) FROM sqlite_master WHERE name = 'T'"), "1");
}

TEST_F(MigrationTables, SavedRowsTakeNewIdsTheWrittenFormsAndTheirChildren)
{
    exec("CREATE TABLE Rec (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, attachable_id_h_LONGLONG INTEGER, "
         "attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT, flag_h_BOOL TEXT, "
         "reals_h_DOUBLELIST TEXT, bits_h_BOOLLIST TEXT, nums_h_INTLIST TEXT, tags_h_STRINGLIST TEXT, "
         "kid_h_HINTENT TEXT)");
    exec("CREATE TABLE Rec_polymorphic (h_id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, "
         "child_id INTEGER NOT NULL, child_type TEXT NOT NULL, child_name TEXT NOT NULL)");
    exec("CREATE TABLE Kid (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, attachable_id_h_LONGLONG INTEGER, "
         "attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT, label_h_STRING TEXT)");
    exec("CREATE TABLE Kid_polymorphic (h_id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL, "
         "child_id INTEGER NOT NULL, child_type TEXT NOT NULL, child_name TEXT NOT NULL)");
    // With AUTOINCREMENT the next id follows the highest one used, so this row makes 42 the id of
    // the record saved below.
    exec("INSERT INTO Rec (h_id_h_LONGLONG) VALUES (41)");

    HSharedPtr kid(new CHIntent("Kid"));
    kid->amm("label", QStringLiteral("inner"));
    // Ids from the source are not kept: this 12 becomes 1, the first id in the empty Kid table,
    // and the record's 99 becomes 42.
    kid->amm("h_id", qlonglong(12));
    HSharedPtr record(new CHIntent("Rec"));
    record->amm("h_id", qlonglong(99));
    record->amm("flag", true);
    record->amm("reals", DoubleList{3.14159265, 1234567.0});
    record->amm("bits", BoolList{true, false});
    record->amm("nums", IntList{-1, 20});
    record->amm("tags", QStringList{"a", "", "b"});
    record->amm("kid", kid);
    record->amm("ignored", QStringLiteral("no such column"));

    // The target table decides what is copied: "ignored" has no column in Rec and is left out
    // without failing the copy.
    HSharedPtr copy = m_sequence.copyToNewStructure(record, m_connection);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->hasMember("ignored"));
    copy->resetActiveRecord();
    // The last two arguments are the parent's id and class. A top-level record passes -1 and an
    // empty string, which end up in the attachable columns; its child gets 42 and Rec there.
    const qlonglong id = m_sequence.save(copy, m_connection, -1, QString());
    EXPECT_EQ(id, 42);
    // Joining with || gives NULL if any operand is NULL, so this also shows that each of these
    // columns was written. Reals keep six significant digits: 3.14159265 becomes 3.14159 and
    // 1234567.0 becomes 1.23457e+06. A single bool is stored as TRUE, list items as 1 or 0, and
    // the child member as its class name. The brackets make the empty parent class visible.
    EXPECT_EQ(text("SELECT flag_h_BOOL || ' ' || reals_h_DOUBLELIST || ' ' || bits_h_BOOLLIST || ' ' || nums_h_INTLIST "
                   "|| ' ' || tags_h_STRINGLIST || ' ' || kid_h_HINTENT || ' ' || attachable_id_h_LONGLONG || ' [' "
                   "|| attachable_type_h_STRING || ']' FROM Rec WHERE h_id_h_LONGLONG = 42"),
              "TRUE 3.14159|$|1.23457e+06 1|$|0 -1|$|20 a|$||$|b Kid -1 []");
    // The child is a new row of its own class, linked to its parent.
    EXPECT_EQ(text("SELECT label_h_STRING || ' ' || attachable_id_h_LONGLONG || ' ' || attachable_type_h_STRING "
                   "|| ' ' || h_id_h_LONGLONG FROM Kid"),
              "inner 42 Rec 1");
    EXPECT_EQ(text("SELECT parent_id || ' ' || child_id || ' ' || child_type || ' ' || child_name FROM Rec_polymorphic"),
              "42 1 Kid kid");
    // SQLite is in autocommit mode only outside a transaction, so save has left none open.
    EXPECT_TRUE(sqlite3_get_autocommit(m_connection->getDatabaseHandle()));
}

// A transferred row tells when it was written: each stamp is a reading of its
// own, created_at before update_at and a parent's before its child's.
TEST_F(MigrationTables, EachSavedStampIsAReadingOfItsOwn)
{
    recordWithKidMember();
    // Kid gets no Kid_polymorphic table here; the save succeeds without it because this child has
    // no children of its own.
    exec("CREATE TABLE Kid (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, attachable_id_h_LONGLONG INTEGER, "
         "attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT)");
    HSharedPtr record(new CHIntent("Rec"));
    record->amm("kid", HSharedPtr(new CHIntent("Kid")));
    HSharedPtr copy = m_sequence.copyToNewStructure(record, m_connection);
    ASSERT_TRUE(copy);
    copy->resetActiveRecord();

    // Two rows with two stamps each make 4 readings. The stored values 1 to 4 reveal the order:
    // the parent takes both of its stamps before the child takes its first.
    CountingClock clock;
    ASSERT_EQ(m_sequence.save(copy, m_connection, -1, QString()), 1);
    EXPECT_EQ(CountingClock::readings, 4);
    EXPECT_EQ(text("SELECT created_at_h_STRING || ' ' || update_at_h_STRING FROM Rec"), "1 2");
    EXPECT_EQ(text("SELECT created_at_h_STRING || ' ' || update_at_h_STRING FROM Kid"), "3 4");
}

TEST_F(MigrationTables, AFailedSaveRollsItsRecordBack)
{
    recordWithKidMember();
    HSharedPtr record(new CHIntent("Rec"));
    record->amm("kid", HSharedPtr(new CHIntent("Missing")));
    // The child's class has no table here: the copy fails as a whole.
    EXPECT_FALSE(m_sequence.copyToNewStructure(record, m_connection));

    // Built by hand because copyToNewStructure already refuses the missing class; only this way
    // does save itself meet a child it cannot store.
    HSharedPtr copy(new CHIntent("Rec"));
    copy->enableActiveRecord();
    HSharedPtr orphan(new CHIntent("Missing"));
    orphan->enableActiveRecord();
    copy->amm("kid", orphan);
    // A failed save returns 0, which is distinct from the ids of 1 and above that the successful
    // saves return.
    EXPECT_EQ(m_sequence.save(copy, m_connection, -1, QString()), 0);
    // The parent row must vanish along with the child that could not be stored. A failing query
    // would give an empty string, not "0", and so could not pass here.
    EXPECT_EQ(text("SELECT count(*) FROM Rec"), "0");
    EXPECT_TRUE(sqlite3_get_autocommit(m_connection->getDatabaseHandle()));
}

} // namespace

// Class and member names holding a double quote and a blank, through every storage step.
#include "CRegisterHelper.h"
#include "StoreFixture.h"

namespace {

// Each name holds a blank and a double quote, so a statement works only if it puts the name in
// quotes and doubles the quote inside.
const char kDoc[] = "Odd \"Doc";
const char kKid[] = "Odd \"Kid";
const char kName[] = "my \"name";
const char kCount[] = "n \"count";
const char kKids[] = "my \"kids";
const char kLabel[] = "my \"label";

class OddKid : public StoreDoc<OddKid>
{
public:
    OddKid() : StoreDoc(kKid)
    {
        amm(kLabel, QString(""));
        // Adds the five bookkeeping members h_id, attachable_id, attachable_type, created_at and
        // update_at, which become columns beside the class's own.
        enableActiveRecord();
    }
};

class OddDoc : public StoreDoc<OddDoc>
{
public:
    OddDoc() : StoreDoc(kDoc)
    {
        amm(kName, QString(""));
        amm(kCount, qlonglong(0));
        amm(kKids, HIntentList());
        enableActiveRecord();
    }
};

// Registered during static initialisation, before a test runs, because the set-up looks the
// prototypes up by name.
CRegisterHelper<OddKid> registerOddKid(kKid);
CRegisterHelper<OddDoc> registerOddDoc(kDoc);

// The name as the test's own statements quote it.
QString q(const QString& name)
{
    // SQL doubles a quote inside a quoted identifier: my "name becomes "my ""name".
    return '"' + QString(name).replace('"', "\"\"") + '"';
}

HSharedPtr kid(const QString& label)
{
    HSharedPtr k(new OddKid());
    k->amm(kLabel, label);
    return k;
}

// Creates the tables of the two odd classes next to ordinary ones and records the ordinary ones,
// so that a statement hitting the wrong table shows up.
class QuotedNames : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        for (const char* name : {kDoc, kKid})
            ASSERT_TRUE(CHIntent::getRegisteredClass(name)->createTable()) << name;
        // Rows of other classes that must come through untouched.
        HSharedPtr other(new TParent());
        other->amm("name", QString("bystander"));
        other->amm("items", HIntentList{makeItem("i", {"l"})}, true);
        ASSERT_GT(other->save(-1, ""), 0);
        // Taken last, after the bystander is stored, since the test compares against this state at
        // its end.
        before = otherTables();
    }

    // Works for the link tables too, as their names begin with the class name.
    static bool ours(const QString& name) { return name.startsWith("Odd \""); }

    // Every table, index and row that does not belong to the two odd classes.
    QStringList otherTables() const
    {
        QStringList out;
        for (const QStringList& object : rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name")) {
            // Compares the owning table rather than the object's own name, which leaves out the
            // odd tables' indexes along with the tables.
            if (ours(object.at(2)))
                continue;
            out << object.join('|');
            if (object.at(0) != "table")
                continue;
            // sqlite_sequence is shared: it keeps one row per AUTOINCREMENT table. Rows of the odd
            // tables change during the test and are skipped, the others must stay.
            for (const QStringList& row : rows("SELECT * FROM " + q(object.at(1))))
                if (object.at(1) != "sqlite_sequence" || !ours(row.at(0)))
                    out << object.at(1) + ": " + row.join('|');
        }
        return out;
    }

    QStringList columns(const QString& table) const
    {
        QStringList out;
        for (const QStringList& row : rows("SELECT name, type FROM pragma_table_info(" +
                                           QString("'%1'").arg(QString(table).replace('\'', "''")) + ")"))
            out << row.join(' ');
        out.sort();
        return out;
    }

    // Result of otherTables() at the end of the set-up.
    QStringList before;
};

TEST_F(QuotedNames, SaveReloadWriteBackQueryAndRemoveKeepTheStatementsShape)
{
    // The tables carry the names exactly, and nothing else was made of them.
    EXPECT_EQ(columns(kDoc),
              QStringList({"attachable_id_h_LONGLONG INTEGER", "attachable_type_h_STRING TEXT",
                           "created_at_h_STRING TEXT", "h_id_h_LONGLONG INTEGER", "my \"kids_h_HINTENTLIST TEXT",
                           "my \"name_h_STRING TEXT", "n \"count_h_LONGLONG INTEGER", "update_at_h_STRING TEXT"}));
    EXPECT_EQ(columns(kKid).filter("label"), QStringList({"my \"label_h_STRING TEXT"}));
    // Ten objects: for each class its table, its link table and three indexes. The indexes match
    // through tbl_name, which is that of the link table.
    EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                     "tbl_name LIKE 'Odd \"%' ORDER BY name)"),
              QString("Odd \"Doc,Odd \"Doc_index_ONE,Odd \"Doc_index_THREE,Odd \"Doc_index_TWO,"
                      "Odd \"Doc_polymorphic,Odd \"Kid,Odd \"Kid_index_ONE,Odd \"Kid_index_THREE,"
                      "Odd \"Kid_index_TWO,Odd \"Kid_polymorphic"));

    // Save: the row, the children and their links.
    const QString value = "say \"hi\" 'there'";
    HSharedPtr doc(new OddDoc());
    doc->amm(kName, value);
    doc->amm(kCount, qlonglong(7));
    doc->amm(kKids, HIntentList{kid("k1"), kid("k2")}, true);
    const int id = doc->save(-1, "");
    ASSERT_GT(id, 0);
    EXPECT_EQ(rows("SELECT " + q("my \"name_h_STRING") + ", " + q("n \"count_h_LONGLONG") + " FROM " + q(kDoc)),
              QList<QStringList>({{value, "7"}}));
    // Type and member names are data in the link table and must be stored as they are, without
    // added quotes.
    EXPECT_EQ(rows("SELECT child_type, child_name, count(*) FROM " + q("Odd \"Doc_polymorphic") +
                   " GROUP BY child_type, child_name"),
              QList<QStringList>({{kKid, kKids, "2"}}));
    EXPECT_EQ(rows("SELECT DISTINCT attachable_type_h_STRING FROM " + q(kKid)), QList<QStringList>({{kDoc}}));

    // Reload into a fresh object.
    bool ok = false;
    // Only the id is set; update(false) reads the row and its children into the object.
    HSharedPtr loaded(new OddDoc());
    loaded->amm("h_id", qlonglong(id));
    EXPECT_EQ(id, loaded->update(false));
    EXPECT_EQ(value, loaded->gs(kName, ok));
    EXPECT_EQ(7, loaded->gll(kCount, ok));
    QStringList labels;
    for (const HSharedPtr& k : loaded->ghl(kKids, ok))
        labels << k->gs(kLabel, ok);
    // The test does not depend on the order in which children are loaded.
    labels.sort();
    EXPECT_EQ(labels, QStringList({"k1", "k2"}));

    // Write back a new value and one child fewer.
    loaded->amm(kName, QString("x\" OR \"1\"=\"1"));
    loaded->lremove(kKids, 0);
    // With true the object is written to its row. The child missing from the list loses its row
    // and its link, leaving one of each.
    EXPECT_EQ(id, loaded->update(true));
    EXPECT_EQ(scalar("SELECT " + q("my \"name_h_STRING") + " FROM " + q(kDoc)), "x\" OR \"1\"=\"1");
    EXPECT_EQ(count(q(kKid)), 1);
    EXPECT_EQ(count(q("Odd \"Doc_polymorphic")), 1);

    // Queries by member.
    HSharedPtr second(new OddDoc());
    second->amm(kName, QString("second"));
    second->amm(kCount, qlonglong(9));
    ASSERT_GT(second->save(-1, ""), id);
    EXPECT_EQ(CHIntent::recordCount(kDoc), 2);
    const HIntentList found = CHIntent::find(kDoc, ok, kCount, "9");
    ASSERT_TRUE(ok);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()->gs(kName, ok), "second");
    EXPECT_TRUE(CHIntent::isPresent(kDoc, ok, kName, "x\" OR \"1\"=\"1"));
    // If the quote in this value ended a literal, 1=1 would match every row. As plain text it
    // matches none.
    EXPECT_FALSE(CHIntent::isPresent(kDoc, ok, kName, "second\" OR 1=1 --"));
    EXPECT_EQ(CHIntent::all(kDoc, ok).size(), 2);

    // Remove one by object and one by member value.
    EXPECT_TRUE(loaded->remove());
    // Removal also resets the object, which then looks unsaved.
    EXPECT_EQ(idOf(loaded), -1);
    EXPECT_EQ(count(q(kKid)), 0);
    EXPECT_EQ(count(q("Odd \"Doc_polymorphic")), 0);
    // The second document goes by its count of 9, which proves the quoted column name in a DELETE
    // as well.
    EXPECT_TRUE(CHIntent::remove(kDoc, kCount, "9"));
    EXPECT_EQ(count(q(kDoc)), 0);

    // SQLite's own check of the file, followed by the comparison with the snapshot from the
    // set-up.
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(otherTables(), before) << "no other table changed";
}

} // namespace

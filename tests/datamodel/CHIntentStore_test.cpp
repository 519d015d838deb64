/*
 * Follows objects through their whole stored life against a real SQLite file: table creation and
 * migration, saving, reloading, writing back and removal, together with the children they own. A
 * class has one table for its members and a second, ending in _polymorphic, whose rows link a
 * parent to its children. The tests work through the objects and then look at the tables with
 * statements of their own, because both sides must agree. Failures are provoked with triggers,
 * constraints and a damaged link table, and must leave neither partial rows nor objects that claim
 * to be stored. Connections come from a shared pool; a test that borrows one has to return it
 * before saving if the save is meant to run on it.
 */
#include "CDBConnection.h"
#include "CDBStatement.h"
#include "CountingStampClock.h"
#include "StoreFixture.h"

#include <QDateTime>
#include <QSet>
#include <atomic>
#include <cmath>
#include <thread>
#include <QLocale>

namespace {

// Builds a tree of eight objects: the parent, its child, three items and three leaves. Saved, it
// takes four links in the parent's table, one child and three items, and three in the item's
// table, two for i1 and one for i3.
HSharedPtr makeParent(const QString& name)
{
    HSharedPtr parent(new TParent());
    parent->amm("name", name);
    bool ok = false;
    parent->gh("child", ok)->amm("label", QString("first child"));
    parent->amm("items", HIntentList{makeItem("i1", {"l1a", "l1b"}), makeItem("i2"), makeItem("i3", {"l3"})}, true);
    return parent;
}

QStringList labels(const HIntentList& list)
{
    QStringList out;
    bool ok = false;
    for (const HSharedPtr& element : list)
        out << element->gs("label", ok);
    // Sorted, so callers compare content and not the order of loading.
    out.sort();
    return out;
}

TEST_F(StoreTest, SchemeOfAClassTable)
{
    QStringList columns;
    for (const QStringList& row : rows("pragma table_info(TParent)"))
        columns << row.at(1) + " " + row.at(2);
    columns.sort();
    // A column is named after its member followed by _h_ and the member's type, so count of type
    // LONGLONG becomes count_h_LONGLONG. The lists are stored as TEXT.
    EXPECT_EQ(QStringList({"attachable_id_h_LONGLONG INTEGER", "attachable_type_h_STRING TEXT",
                           "bits_h_BOOLLIST TEXT", "child_h_HINTENT TEXT", "count_h_LONGLONG INTEGER",
                           "created_at_h_STRING TEXT", "flag_h_BOOL VARCHAR(6)", "h_id_h_LONGLONG INTEGER",
                           "items_h_HINTENTLIST TEXT", "name_h_STRING TEXT", "nums_h_INTLIST TEXT",
                           "ratio_h_DOUBLE DOUBLE", "reals_h_DOUBLELIST TEXT", "tags_h_STRINGLIST TEXT",
                           "update_at_h_STRING TEXT"}),
              columns);
    EXPECT_EQ("1", scalar("SELECT pk FROM pragma_table_info('TParent') WHERE name='h_id_h_LONGLONG'"));
    QStringList links;
    for (const QStringList& row : rows("pragma table_info(TParent_polymorphic)"))
        links << row.at(1) + " " + row.at(2) + " " + row.at(3);
    // The trailing digit is the NOT NULL flag: a link must name its parent, its child, the child's
    // type and the member holding it.
    EXPECT_EQ(QStringList({"h_id INTEGER 0", "parent_id INTEGER 1", "child_id INTEGER 1", "child_type TEXT 1",
                           "child_name TEXT 1"}),
              links);
    // The inner query fixes the order, as group_concat by itself promises none.
    EXPECT_EQ("TParent_index_ONE,TParent_index_THREE,TParent_index_TWO",
              scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='index' AND "
                     "tbl_name='TParent_polymorphic' ORDER BY name)"));

    // A second creation finds every column and changes nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CHIntent::getRegisteredClass("TParent")->createTable());
    EXPECT_EQ("", captured());
    EXPECT_EQ(15, rows("pragma table_info(TParent)").size());
}

TEST_F(StoreTest, ValueFormsInTheColumnsAndBack)
{
    HSharedPtr parent(new TParent());
    // The last two bytes are one accented letter in UTF-8, which checks the encoding next to both
    // kinds of quotes.
    parent->amm("name", QString::fromUtf8("it's \"q\" \xc3\xa9"));
    // 2 to the power of 40 does not fit 32 bits, so a narrower conversion on the way would show.
    parent->amm("count", qlonglong(1) << 40);
    parent->amm("ratio", 0.1);
    parent->amm("flag", true);
    // One element is empty and one contains the separator. The first survives the round trip; the
    // second comes back as two elements.
    parent->amm("tags", QStringList{"a", "", "b|$|c"});
    parent->amm("nums", IntList{-1, 0, qlonglong(1) << 35});
    parent->amm("reals", DoubleList{1.5, 0.1234567891, 1e-7});
    parent->amm("bits", BoolList{true, false, true});
    // A second of margin before the save, against which created_at is compared.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_EQ(1, parent->save(-1, ""));
    EXPECT_EQ(1, idOf(parent));

    const QStringList row = rows("SELECT name_h_STRING, count_h_LONGLONG, ratio_h_DOUBLE, flag_h_BOOL, tags_h_STRINGLIST,"
                                 " nums_h_INTLIST, reals_h_DOUBLELIST, bits_h_BOOLLIST, child_h_HINTENT,"
                                 " items_h_HINTENTLIST, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                                 " created_at_h_STRING, typeof(count_h_LONGLONG) FROM TParent")
                                .value(0);
    ASSERT_EQ(14, row.size());
    EXPECT_EQ(QString::fromUtf8("it's \"q\" \xc3\xa9"), row.at(0));
    EXPECT_EQ("1099511627776", row.at(1));
    EXPECT_EQ("0.1", row.at(2));
    EXPECT_EQ("TRUE", row.at(3));
    EXPECT_EQ("a|$||$|b|$|c", row.at(4));
    EXPECT_EQ("-1|$|0|$|34359738368", row.at(5));
    // List elements keep six significant digits: 0.1234567891 becomes 0.123457. The single value
    // in ratio is stored as 0.1 and not shortened this way.
    EXPECT_EQ("1.5|$|0.123457|$|1e-07", row.at(6));
    EXPECT_EQ("1|$|0|$|1", row.at(7));
    // The columns of child members hold a class name only. Which rows belong to the parent stands
    // in the link table.
    EXPECT_EQ("TChild", row.at(8));
    EXPECT_EQ("", row.at(9)) << "an empty child list names no class";
    // A parent saved on its own belongs to nobody: id -1 and an empty type.
    EXPECT_EQ("-1", row.at(10));
    EXPECT_EQ("", row.at(11));
    const QDateTime created =
        QLocale::c().toDateTime(row.at(12), "MMM-dd-yyyy hh:mm:ss:zzz ap");
    EXPECT_TRUE(created.isValid()) << row.at(12).toStdString();
    EXPECT_GE(created, before);
    // The value must be stored as a number, not as text that merely looks the same.
    EXPECT_EQ("integer", row.at(13));

    bool ok = false;
    HSharedPtr back = CHIntent::findOne("TParent", ok, "h_id", "1");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(back);
    EXPECT_EQ(QString::fromUtf8("it's \"q\" \xc3\xa9"), back->gs("name", ok));
    EXPECT_EQ(qlonglong(1) << 40, back->gll("count", ok));
    EXPECT_DOUBLE_EQ(0.1, back->gd("ratio", ok));
    EXPECT_TRUE(back->gb("flag", ok));
    EXPECT_EQ(QStringList({"a", "", "b", "c"}), back->gsl("tags", ok)) << "the separator splits an element";
    EXPECT_EQ(IntList({-1, 0, qlonglong(1) << 35}), back->gil("nums", ok));
    EXPECT_EQ(DoubleList({1.5, 0.123457, 1e-7}), back->gdl("reals", ok));
    EXPECT_EQ(BoolList({true, false, true}), back->gbl("bits", ok));

    // A bool written by hand in another case reads false; empty lists stay empty.
    exec("UPDATE TParent SET flag_h_BOOL='true', tags_h_STRINGLIST=''");
    // update(false) reads the row again, so the object picks up what the statement above changed
    // behind its back.
    EXPECT_EQ(1, back->update(false));
    EXPECT_FALSE(back->gb("flag", ok));
    EXPECT_EQ(QStringList(), back->gsl("tags", ok));
}

TEST_F(StoreTest, SaveWriteBackAndRemoveOfChildren)
{
    HSharedPtr parent = makeParent("p");
    const int id = parent->save(-1, "");
    ASSERT_GT(id, 0);
    EXPECT_EQ(1, count("TParent"));
    EXPECT_EQ(1, count("TChild"));
    EXPECT_EQ(3, count("TItem"));
    EXPECT_EQ(3, count("TLeaf"));
    // One link for the child and three for the items.
    EXPECT_EQ(4, count("TParent_polymorphic"));
    EXPECT_EQ(3, count("TItem_polymorphic"));
    EXPECT_EQ(QList<QStringList>({{"child", "TChild", "1"}, {"items", "TItem", "3"}}),
              rows("SELECT child_name, child_type, count(*) FROM TParent_polymorphic WHERE parent_id=" +
                   QString::number(id) + " GROUP BY child_name ORDER BY child_name"));
    // Each item points back to its parent with id and class name, the reverse of the link row.
    EXPECT_EQ(QList<QStringList>({{"1", "TParent"}}),
              rows("SELECT DISTINCT attachable_id_h_LONGLONG, attachable_type_h_STRING FROM TItem"));
    EXPECT_EQ("TItem", scalar("SELECT DISTINCT attachable_type_h_STRING FROM TLeaf"));

    // A second save writes back instead of inserting.
    parent->amm("name", QString("renamed"));
    // The object kept its id from the first save, so save updates that row and returns the same
    // id.
    EXPECT_EQ(id, parent->save(-1, ""));
    EXPECT_EQ(1, count("TParent"));
    EXPECT_EQ("renamed", scalar("SELECT name_h_STRING FROM TParent"));

    // Reload: children come back from the link table.
    bool ok = false;
    HSharedPtr loaded = CHIntent::findOne("TParent", ok, "name", "renamed");
    ASSERT_TRUE(loaded);
    EXPECT_EQ("first child", loaded->gh("child", ok)->gs("label", ok));
    EXPECT_EQ(QStringList({"i1", "i2", "i3"}), labels(loaded->ghl("items", ok)));

    // Drop the element with two leaves, replace the child.
    HIntentList items = loaded->ghl("items", ok);
    // The loop walks its own copy of the list while lremove changes the one in the object. The
    // index is right because one label matches; after a removal the later positions would no
    // longer agree.
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i)->gs("label", ok) == "i1")
            loaded->lremove("items", i);
    }
    TChild replacement;
    replacement.amm("label", QString("second child"));
    loaded->amm("child", &replacement, true);
    EXPECT_EQ(id, loaded->update(true));
    // The row of the replaced child must be gone, not merely unlinked.
    EXPECT_EQ(QList<QStringList>({{"second child"}}), rows("SELECT label_h_STRING FROM TChild"));
    EXPECT_EQ("i2,i3", scalar("SELECT group_concat(label_h_STRING) FROM (SELECT label_h_STRING FROM TItem ORDER BY 1)"));
    EXPECT_EQ("l3", scalar("SELECT group_concat(label_h_STRING) FROM TLeaf")) << "the dropped item's subtree goes";
    // i1 had two of the three leaf links, so the one for i3 remains.
    EXPECT_EQ(1, count("TItem_polymorphic"));
    // The new child and the items i2 and i3.
    EXPECT_EQ(3, count("TParent_polymorphic"));
    EXPECT_EQ(0, count("TParent_polymorphic WHERE child_id NOT IN (SELECT h_id_h_LONGLONG FROM TItem) AND "
                       "child_name='items'"));

    // Remove: every row and link of the tree goes; the objects look unsaved.
    HSharedPtr child = loaded->gh("child", ok);
    EXPECT_TRUE(loaded->remove());
    for (const char* table : {"TParent", "TChild", "TItem", "TLeaf", "TParent_polymorphic", "TItem_polymorphic"})
        EXPECT_EQ(0, count(table)) << table;
    EXPECT_EQ(-1, idOf(loaded));
    EXPECT_EQ(-1, idOf(child));
    EXPECT_EQ("", loaded->gs("created_at", ok));

    HSharedPtr never(new TParent());
    // An object without a row has nothing to remove, which counts as success. Reading it from the
    // database returns 0.
    EXPECT_TRUE(never->remove());
    EXPECT_EQ(0, never->update(false));
}

// Runs of the statements on a connection's handle whose text begins so, summed
// over every prepared statement of that text.
int runsOf(CDBConnection& c, const QString& prefix)
{
    int runs = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(c.getDatabaseHandle(), nullptr); st;
         st = sqlite3_next_stmt(c.getDatabaseHandle(), st)) {
        // sqlite3_stmt_status returns how often the statement has run. Its last argument 0 leaves
        // the counter standing, so a later call can be compared with an earlier one.
        if (QString::fromUtf8(sqlite3_sql(st)).startsWith(prefix))
            runs += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0);
    }
    return runs;
}

TEST_F(StoreTest, ASaveKeepsItsStatementsPrepared)
{
    HSharedPtr parent = makeParent("p");
    ASSERT_GT(parent->save(-1, ""), 0);
    bool ok = false;
    const QString stamp = parent->gs("created_at", ok);
    EXPECT_TRUE(QLocale::c().toDateTime(stamp, "MMM-dd-yyyy hh:mm:ss:zzz ap").isValid()) << stamp.toStdString();

    // Further saves on the pooled connection run the statements prepared for the first.
    QSharedPointer<CDBConnection> c = CDBConnectionPool::getInstance()->popDBConnection();
    // Table creation may have opened transactions too, so this figure serves only as a starting
    // point for the difference taken later.
    const int begins = runsOf(*c, "BEGIN IMMEDIATE");
    const int inserts = runsOf(*c, "INSERT INTO \"TParent\"");
    const int links = runsOf(*c, "INSERT INTO \"TParent_polymorphic\"");
    EXPECT_EQ(1, inserts);
    // One run for the child and one for each of the three items.
    EXPECT_EQ(4, links);
    // Returned first, so that the next saves run on this connection and not on a new one.
    CDBConnectionPool::getInstance()->pushDBConnection(c, false);
    for (const char* name : {"q", "r"})
        ASSERT_GT(makeParent(name)->save(-1, ""), 0);
    c = CDBConnectionPool::getInstance()->popDBConnection();
    // A statement that had been finalised and prepared anew would have lost its count. Growth by
    // exactly two shows that the old ones were used again.
    EXPECT_EQ(begins + 2, runsOf(*c, "BEGIN IMMEDIATE"));
    EXPECT_EQ(inserts + 2, runsOf(*c, "INSERT INTO \"TParent\""));
    // Two saves with four links each.
    EXPECT_EQ(links + 8, runsOf(*c, "INSERT INTO \"TParent_polymorphic\""));
    CDBConnectionPool::getInstance()->pushDBConnection(c, false);
    EXPECT_EQ(3, count("TParent"));
    EXPECT_EQ(12, count("TParent_polymorphic"));
}

// The objects of a test tree, each before its children.
HIntentList treeOf(const HSharedPtr& parent)
{
    // For a tree from makeParent the result has eight entries: the parent, the child, then each
    // item followed by its leaves.
    bool ok = false;
    HIntentList out{parent, parent->gh("child", ok)};
    for (const HSharedPtr& item : parent->ghl("items", ok)) {
        out << item;
        out << item->ghl("leaves", ok);
    }
    return out;
}

// Makes sense only under CountingClock, where a stamp is a running number; text that is not a
// number gives 0.
int stampOf(const HSharedPtr& object, const char* member)
{
    bool ok = false;
    return object->gs(member, ok).toInt();
}

// Every stamp is a reading of the clock of its own, taken when its row is
// written: created_at, then update_at, and a parent's before its children's.
TEST_F(StoreTest, EachStampIsAReadingOfItsOwn)
{
    // Replaces the time by a counter, which turns the order of the readings into something the
    // test can compare.
    CountingClock clock;
    HSharedPtr parent = makeParent("p");
    ASSERT_GT(parent->save(-1, ""), 0);
    const HIntentList tree = treeOf(parent);
    ASSERT_EQ(8, tree.size());
    // Eight objects with two stamps each.
    EXPECT_EQ(16, CountingClock::readings);
    QSet<QString> seen;
    for (const HSharedPtr& object : tree) {
        const int created = stampOf(object, "created_at");
        // Both stamps of a row are taken one right after the other, with no other row's reading
        // between them.
        EXPECT_EQ(created + 1, stampOf(object, "update_at")) << object->getName().toStdString();
        bool ok = false;
        seen << object->gs("created_at", ok) << object->gs("update_at", ok);
    }
    // A set drops duplicates, so sixteen entries mean that no reading was used twice.
    EXPECT_EQ(16, seen.size());
    EXPECT_EQ(1, stampOf(parent, "created_at"));
    bool ok = false;
    // An item's row is written, with both its stamps, before the rows of its leaves.
    for (const HSharedPtr& item : parent->ghl("items", ok)) {
        for (const HSharedPtr& leaf : item->ghl("leaves", ok))
            EXPECT_GT(stampOf(leaf, "created_at"), stampOf(item, "update_at"));
    }
    QSet<QString> stored;
    for (const char* table : {"TParent", "TChild", "TItem", "TLeaf"}) {
        for (const QStringList& row : rows(QString("SELECT created_at_h_STRING, update_at_h_STRING FROM %1").arg(table)))
            stored << row.value(0) << row.value(1);
    }
    // The objects in memory must carry the very stamps that went into their rows.
    EXPECT_EQ(seen, stored);

    // A write-back reads the clock once for each row it writes; created_at stays.
    QList<int> created;
    for (const HSharedPtr& object : tree)
        created << stampOf(object, "created_at");
    ASSERT_GT(parent->update(true), 0);
    // The 16 readings of the save plus one for each of the eight rows.
    EXPECT_EQ(24, CountingClock::readings);
    // The parent is written first and gets the first reading after 16.
    EXPECT_EQ(17, stampOf(parent, "update_at"));
    QSet<int> updated;
    for (int i = 0; i < tree.size(); ++i) {
        EXPECT_EQ(created.at(i), stampOf(tree.at(i), "created_at"));
        updated << stampOf(tree.at(i), "update_at");
    }
    // Compared as a set: which child gets which number is left open, but each number from 17 to 24
    // is used once.
    EXPECT_EQ(QSet<int>({17, 18, 19, 20, 21, 22, 23, 24}), updated);
}

TEST_F(StoreTest, FailureInTheMiddleRollsBackAndTheObjectsLookUnsaved)
{
    // Lets through every leaf but the one labelled boom. Rows for the parent and the item above
    // that leaf have been written by then, so there is something to roll back.
    exec("CREATE TRIGGER boom BEFORE INSERT ON TLeaf WHEN NEW.label_h_STRING = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    HSharedPtr parent = makeParent("p");
    parent->amm("items", HIntentList{makeItem("ok", {"fine"}), makeItem("bad", {"boom"})}, true);
    testing::internal::CaptureStdout();
    // 0 is the failure value of save; a successful one returns the row id.
    EXPECT_EQ(0, parent->save(-1, ""));
    EXPECT_TRUE(captured().contains("injected"));
    for (const char* table : {"TParent", "TChild", "TItem", "TLeaf", "TParent_polymorphic", "TItem_polymorphic"})
        EXPECT_EQ(0, count(table)) << table;
    bool ok = false;
    // The ids given out on the way must be taken back. An object that kept one would later try to
    // update a row that was rolled back.
    EXPECT_EQ(-1, idOf(parent));
    EXPECT_EQ(-1, idOf(parent->gh("child", ok)));
    for (const HSharedPtr& item : parent->ghl("items", ok)) {
        EXPECT_EQ(-1, idOf(item));
        EXPECT_EQ(-1, item->gll("attachable_id", ok));
        EXPECT_EQ("", item->gs("created_at", ok));
    }

    // The same object saves as new rows once the fault is gone.
    exec("DROP TRIGGER boom");
    const int id = parent->save(-1, "");
    EXPECT_GT(id, 0);
    EXPECT_EQ(1, count("TParent"));
    EXPECT_EQ(2, count("TItem"));
    // The leaves "fine" and "boom"; the label is acceptable once the trigger is gone.
    EXPECT_EQ(2, count("TLeaf"));

    // A failed write-back leaves the rows as they were and gives back the
    // ids of children it had stored on the way.
    exec("CREATE TRIGGER stop BEFORE DELETE ON TLeaf BEGIN SELECT RAISE(ABORT, 'no delete'); END");
    // Gives the write-back something to insert, while dropping "ok" below makes it delete a leaf,
    // which the trigger refuses.
    parent->append("items", makeItem("new"), true);
    HIntentList items = parent->ghl("items", ok);
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i)->gs("label", ok) == "ok")
            parent->lremove("items", i);
    }
    parent->amm("name", QString("changed"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, parent->update(true));
    captured();
    EXPECT_EQ("p", scalar("SELECT name_h_STRING FROM TParent"));
    EXPECT_EQ(2, count("TItem"));
    // Still the child and the two original items; the link of the new item was rolled back with
    // its row.
    EXPECT_EQ(3, count("TParent_polymorphic"));
    for (const HSharedPtr& item : parent->ghl("items", ok)) {
        if (item->gs("label", ok) == "new") {
            EXPECT_EQ(-1, idOf(item));
        }
    }

    // A failed removal keeps every row and the objects' ids.
    HSharedPtr stored = CHIntent::findOne("TParent", ok, "name", "p");
    ASSERT_TRUE(stored);
    testing::internal::CaptureStdout();
    // The trigger on TLeaf is still in place, so the removal fails on the leaves.
    EXPECT_FALSE(stored->remove());
    captured();
    EXPECT_EQ(1, count("TParent"));
    EXPECT_EQ(2, count("TLeaf"));
    // The reverse of a failed insert: these rows still exist, so the objects must keep the ids
    // that lead to them.
    EXPECT_EQ(id, idOf(stored));
    for (const HSharedPtr& item : stored->ghl("items", ok))
        EXPECT_GT(idOf(item), 0);
}

// A COMMIT that fails is rolled back: the save fails, nothing of it stays, and
// its connection goes back to the pool with no transaction open.
TEST_F(StoreTest, FailedCommitIsRolledBackBeforeTheConnectionIsPooled)
{
    // A deferred foreign key is checked at COMMIT only, and its failure there
    // leaves the transaction open.
    exec("CREATE TABLE anchor (id INTEGER PRIMARY KEY)");
    // The deferred check lets the insert of an unknown reference pass and raises the error at the
    // end of the transaction.
    exec("CREATE TABLE guard (ref INTEGER REFERENCES anchor(id) DEFERRABLE INITIALLY DEFERRED)");
    // Saving a parent now plants a reference to -1, which anchor does not contain.
    exec("CREATE TRIGGER orphan AFTER INSERT ON TParent BEGIN INSERT INTO guard VALUES (-1); END");
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> c = pool->popDBConnection();
    // SQLite switches foreign keys on per connection, so this must be done on the pooled
    // connection that the save will use.
    CDBStatement* keys = c->createStatement("PRAGMA foreign_keys = ON");
    ASSERT_TRUE(keys->execute());
    // The statement belongs to this connection and is released before the connection goes back.
    c->deleteStatement(&keys);
    pool->pushDBConnection(c, false);

    HSharedPtr parent = makeParent("p");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, parent->save(-1, ""));
    EXPECT_TRUE(captured().contains("FOREIGN KEY constraint failed"));
    EXPECT_EQ(-1, idOf(parent));

    QSharedPointer<CDBConnection> back = pool->popDBConnection();
    // Makes sure that the connection examined is the one on which the COMMIT failed.
    ASSERT_EQ(c, back);
    // SQLite reports a nonzero value here when no transaction is open.
    EXPECT_NE(0, sqlite3_get_autocommit(back->getDatabaseHandle())) << "a transaction is still open";
    pool->pushDBConnection(back, false);
    for (const char* table : {"TParent", "TChild", "TItem", "TLeaf", "TParent_polymorphic", "guard"})
        EXPECT_EQ(0, count(table)) << table;

    // Without the fault the same connection stores the object.
    exec("DROP TRIGGER orphan");
    // Works only if the failed COMMIT was rolled back: a BEGIN inside an open transaction would be
    // an error.
    EXPECT_GT(parent->save(-1, ""), 0);
    EXPECT_EQ(1, count("TParent"));
}

TEST_F(StoreTest, WriteBackOfARowThatIsGoneFails)
{
    HSharedPtr parent(new TParent());
    ASSERT_EQ(1, parent->save(-1, ""));
    // The object still holds id 1, but its row no longer exists.
    exec("DELETE FROM TParent");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, parent->update(true));
    // With an id set, save takes the path of the write-back and does not insert a replacement, so
    // it fails as well.
    EXPECT_EQ(0, parent->save(-1, ""));
    captured();
    EXPECT_EQ(0, count("TParent"));
}

TEST_F(StoreTest, ComplianceCheckRefusesObjectsUnlikeTheirClass)
{
    // A change that makes a fresh TParent differ from its registered prototype, with the start of
    // the text the refusal must print.
    struct Case
    {
        const char* what;
        std::function<void(CHIntent&)> change;
        // Compared with the beginning of the output. An empty string demands that nothing is
        // printed.
        const char* message;
    };
    // The renamed member is the quiet case: the number of members is unchanged, yet the object is
    // refused, without a message. In the last case the parent itself is in order and the fault
    // lies in its child, so the check has to go down into the children.
    const Case cases[] = {
        {"extra member", [](CHIntent& o) { o.amm("extra", QString("x")); },
         "Save failed : Original registered members list:\n"},
        {"other type", [](CHIntent& o) { o.removeMember("count"); o.amm("count", QString("x")); },
         "Save failed : TParent registered member count type is different from the saving member type\n"},
        {"renamed member", [](CHIntent& o) { o.removeMember("count"); o.amm("count2", qlonglong(1)); }, ""},
        {"unregistered class", [](CHIntent& o) { o.setName("Nowhere"); },
         "Save failed : class Nowhere is not registered with CHIntent\n"},
        {"bad child", [](CHIntent& o) {
             bool ok = false;
             o.gh("child", ok)->amm("stray", true);
         },
         "Save failed : Original registered members list:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HSharedPtr parent(new TParent());
        c.change(*parent);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(parent->checkActiveRecordCompliant());
        // save makes the same decision by itself; callers need not run the check first.
        EXPECT_EQ(0, parent->save(-1, ""));
        const QString out = captured();
        if (*c.message)
            EXPECT_TRUE(out.startsWith(c.message)) << out.toStdString();
        else
            EXPECT_EQ("", out);
        // Refused before a row was written, so no id was assigned.
        EXPECT_EQ(-1, idOf(parent));
    }
    EXPECT_EQ(0, count("TParent"));
}

TEST_F(StoreTest, MigrationAddsMissingColumnsAndReportsTypeChanges)
{
    exec("DROP TABLE TChild");
    exec("DROP TABLE TChild_polymorphic");
    // A table with label under another type and without the bookkeeping columns. The type is part
    // of the column name, so label_h_LONGLONG does not match the member of type STRING.
    exec("CREATE TABLE TChild (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, label_h_LONGLONG INTEGER)");
    // An existing row is needed to see what value the added columns receive.
    exec("INSERT INTO TChild (label_h_LONGLONG) VALUES (7)");
    testing::internal::CaptureStdout();
    // A mismatch in type is reported but does not make the migration fail.
    EXPECT_TRUE(CHIntent::getRegisteredClass("TChild")->createTable());
    EXPECT_EQ("Error TChild data mismatch for variable label got LONGLONG type from table\n", captured());
    EXPECT_EQ("0", scalar("SELECT created_at_h_STRING FROM TChild")) << "added with DEFAULT 0";
    EXPECT_EQ(0, count("sqlite_master WHERE name='TChild_polymorphic'")) << "only made with a new class table";
}

TEST_F(StoreTest, ColumnNamesTypesAndReferences)
{
    const HSharedPtr prototype = CHIntent::getRegisteredClass("TParent");
    const QVariant id(qlonglong(3));
    // h_id is treated specially: its column type includes the primary key, while count with the
    // same member type is a plain INTEGER.
    EXPECT_EQ("h_id_h_LONGLONG", prototype->makeColumnName("h_id", &id));
    EXPECT_EQ("INTEGER PRIMARY KEY AUTOINCREMENT", prototype->makeColumnType("h_id", &id));
    EXPECT_EQ("INTEGER", prototype->makeColumnType("count"));
    // A member the class lacks has no column name.
    EXPECT_EQ("", prototype->makeColumnName("missing"));
    // Blanks around the name and its case do not matter. An unknown type name, such as SQL's own
    // TEXT, gives 0.
    EXPECT_EQ(CHIntent::m_boollist_id, CHIntent::stringToType(" boollist "));
    EXPECT_EQ(0, CHIntent::stringToType("TEXT"));
    EXPECT_EQ("TParent.name_h_STRING", CHIntent::createTabledotVariable("TParent.name"));
    EXPECT_EQ("TParent.*", CHIntent::createTabledotVariable("TParent.*"));
    testing::internal::CaptureStdout();
    // A word with two dots is rejected without a message, which is why the output below has two
    // lines for three failures.
    EXPECT_EQ("", CHIntent::createTabledotVariable("TParent.a.b"));
    EXPECT_EQ("", CHIntent::createTabledotVariable("TParent.nope"));
    EXPECT_EQ("", CHIntent::createTabledotVariable("Nope.x"));
    EXPECT_EQ("Variable nope not found in class TParent\nClass Nope not registered or doesn't exist\n", captured());
    EXPECT_TRUE(CHIntent::getTableList().contains("TParent_polymorphic"));
}

TEST_F(StoreTest, ResetActiveRecordMakesTheTreeLookUnsaved)
{
    HSharedPtr parent = makeParent("p");
    ASSERT_GT(parent->save(-1, ""), 0);
    parent->resetActiveRecord();
    bool ok = false;
    EXPECT_EQ(-1, idOf(parent));
    // The last of three levels, to show that the reset reaches the grandchildren.
    EXPECT_EQ(-1, idOf(parent->ghl("items", ok).first()->ghl("leaves", ok).first()));
    // Only the objects were changed; the stored row is still there.
    EXPECT_EQ(1, count("TParent"));
    EXPECT_GT(parent->save(-1, ""), 1) << "saved again as a new row";
    EXPECT_EQ(2, count("TParent"));
}

} // namespace

namespace {

TEST_F(StoreTest, OperationsBeforeTheDatabaseIsSetFailAndPoolNothing)
{
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    // Takes the database file away from the pool, so no connection can be opened.
    pool->reset();
    HSharedPtr parent(new TParent());
    // Starts as true so that the failed search has to clear it.
    bool ok = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, parent->save(-1, ""));
    EXPECT_FALSE(CHIntent::findOne("TParent", ok, "name", "x"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(-1, CHIntent::recordCount("TParent"));
    captured();
    // A connection that could not be opened must not be kept for later use.
    EXPECT_EQ(0, pool->idleCount());
    EXPECT_EQ(-1, idOf(parent));

    pool->setFileName(file());
    // The object was left unsaved by the failure, so after the file is set it gets the first row
    // id.
    EXPECT_EQ(1, parent->save(-1, ""));
}

} // namespace

namespace {

TEST_F(StoreTest, LinksThatLoopInTheFileLoadAndRemoveOnce)
{
    HSharedPtr parent(new TParent());
    parent->amm("items", HIntentList{makeItem("i1", {"l1"})}, true);
    ASSERT_EQ(1, parent->save(-1, ""));
    // A damaged file: the item lists itself and its parent among its leaves.
    exec("INSERT INTO TItem_polymorphic (parent_id, child_id, child_type, child_name) VALUES (1, 1, 'TItem', 'leaves')");
    // The same link a second time, so loading and removal also meet a duplicate.
    exec("INSERT INTO TItem_polymorphic (parent_id, child_id, child_type, child_name) VALUES (1, 1, 'TItem', 'leaves')");
    // Closes a longer loop: item 1 leads to leaf 1, and leaf 1 leads back to item 1.
    exec("INSERT INTO TLeaf_polymorphic (parent_id, child_id, child_type, child_name) VALUES (1, 1, 'TItem', 'x')");
    bool ok = false;
    testing::internal::CaptureStdout();
    HSharedPtr loaded = CHIntent::findOne("TParent", ok, "h_id", "1");
    ASSERT_TRUE(loaded);
    const HIntentList items = loaded->ghl("items", ok);
    ASSERT_EQ(1, items.size());
    // Of the item's links, the one to the real leaf l1 is followed. Following the others would
    // load the item inside itself without end.
    EXPECT_EQ(1, items.first()->lcount("leaves")) << "the item is not loaded again as its own leaf";
    // Removal has to come to an end on the same loops and still clear the rows and the links
    // listed below.
    EXPECT_TRUE(loaded->remove());
    captured();
    for (const char* table : {"TParent", "TItem", "TLeaf", "TParent_polymorphic", "TItem_polymorphic"})
        EXPECT_EQ(0, count(table)) << table;
}

} // namespace

namespace {

TEST_F(StoreTest, PrimaryKeysGetAUniqueIndexRebuiltByTheMigration)
{
    HSharedPtr prototype = CHIntent::getRegisteredClass("TKeyed");
    ASSERT_TRUE(prototype->createTable());
    // The column name is quoted because UNIQUE is an SQL keyword; the same goes for notnull below.
    EXPECT_EQ("1", scalar("SELECT \"unique\" FROM pragma_index_list('TKeyed') WHERE name='TKeyed_index'"));
    EXPECT_EQ("1", scalar("SELECT \"notnull\" FROM pragma_table_info('TKeyed') WHERE name='code_h_STRING'"));

    HSharedPtr first(new TKeyed());
    first->amm("code", QString("A"));
    EXPECT_EQ(1, first->save(-1, ""));
    HSharedPtr twin(new TKeyed());
    // Repeats the key of the first object, which the unique index refuses.
    twin->amm("code", QString("A"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, twin->save(-1, ""));
    EXPECT_TRUE(captured().contains("UNIQUE constraint failed"));
    EXPECT_EQ(-1, idOf(twin));
    EXPECT_EQ(1, count("TKeyed"));

    // An older table without the key column and index: the column is added
    // and the index made over it.
    exec("DROP TABLE TKeyed");
    // Has the table's other columns but lacks the key column code.
    exec("CREATE TABLE TKeyed (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, note_h_STRING TEXT,"
         " attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT,"
         " update_at_h_STRING TEXT)");
    EXPECT_TRUE(prototype->createTable());
    EXPECT_EQ("code_h_STRING",
              scalar("SELECT group_concat(name) FROM pragma_index_info('TKeyed_index')"));

    // Two existing rows would share the new key's default: the index cannot
    // be built and the whole migration is rolled back.
    exec("DROP TABLE TKeyed");
    exec("CREATE TABLE TKeyed (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, note_h_STRING TEXT,"
         " attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT,"
         " update_at_h_STRING TEXT)");
    // Adding the key column would give both rows the same default, a duplicate that the unique
    // index does not allow.
    exec("INSERT INTO TKeyed (note_h_STRING) VALUES ('x'), ('y')");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(prototype->createTable());
    captured();
    // The column was added before the index failed, so its absence shows that both steps share one
    // transaction.
    EXPECT_EQ(0, count("pragma_table_info('TKeyed') WHERE name='code_h_STRING'"));
}

} // namespace

namespace {

// A double list is stored as C's "%g" writes each element: ties go to the
// even digit and negative zero keeps its sign, on the way in and back.
TEST_F(StoreTest, DoubleListElementsAsCWritesThem)
{
    HSharedPtr parent(new TParent());
    // With six significant digits, 123456.5 and 100000.5 lie halfway and go to the even neighbours
    // 123456 and 100000. 999999.5 rounds up to a million, which "%g" writes as 1e+06.
    parent->amm("reals", DoubleList{123456.5, 100000.5, -0.0, 999999.5});
    EXPECT_EQ(1, parent->save(-1, ""));
    EXPECT_EQ(QList<QStringList>{{"123456|$|100000|$|-0|$|1e+06"}}, rows("SELECT reals_h_DOUBLELIST FROM TParent"));
    bool ok = false;
    HSharedPtr back = CHIntent::findOne("TParent", ok, "h_id", "1");
    ASSERT_TRUE(back);
    const DoubleList reals = back->gdl("reals", ok);
    EXPECT_EQ(DoubleList({123456.0, 100000.0, 0.0, 1e6}), reals);
    ASSERT_EQ(4, reals.size());
    // The comparison above cannot see the sign, because -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(reals.at(2)));
}

TEST_F(StoreTest, WritersOnTwoThreadsFollowOneAnother)
{
    const int perThread = 40;
    // Written by both threads; everything else the writer uses is its own.
    std::atomic<int> failures{0};
    // Each save is a transaction that writes several rows, so the two threads compete for the
    // database's single write lock and one has to wait for the other.
    auto writer = [&](const QString& prefix) {
        for (int i = 0; i < perThread; ++i) {
            HSharedPtr parent(new TParent());
            parent->amm("name", prefix + QString::number(i));
            parent->amm("items", HIntentList{makeItem(prefix)}, true);
            if (parent->save(-1, "") <= 0)
                ++failures;
        }
    };
    std::thread a(writer, QString("a"));
    std::thread b(writer, QString("b"));
    // Both threads must end before the counts are read and before the locals they refer to go out
    // of scope.
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(2 * perThread, count("TParent"));
    EXPECT_EQ(2 * perThread, count("TItem"));
    // An item that got its parent's id from the other thread's insert, or from a save that did not
    // last, could show up here.
    EXPECT_EQ(0, count("TItem WHERE attachable_id_h_LONGLONG NOT IN (SELECT h_id_h_LONGLONG FROM TParent)"));
    // Checks the reverse direction: each item link must lead to an item that names the same
    // parent.
    EXPECT_EQ(0, count("TParent_polymorphic l WHERE child_type='TItem' AND NOT EXISTS (SELECT 1 FROM TItem i WHERE "
                       "i.h_id_h_LONGLONG=l.child_id AND i.attachable_id_h_LONGLONG=l.parent_id)"));
}

} // namespace

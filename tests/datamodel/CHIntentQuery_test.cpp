/*
 * Exercises the class-level searches, counts, joins, raw statements, removals and table resets of
 * CHIntent against a small seeded database. The fixture saves six parents whose row id equals
 * their count member, so an expected list of ids can be read straight off the seeded names. A
 * search answers twice, through its returned list and through a bool reference, and the tests
 * check both: an empty list with true means no match, with false a refused query. Within one test
 * the later counts build on the removals made before them, so the order of the statements matters.
 */
#include "StoreFixture.h"

namespace {

class QueryTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Names with quotes, apostrophes and words of the condition language.
        const QStringList names{"plain", "it's", "say \"hi\"", "a and b", "plain", "x' OR '1'='1"};
        // Row i + 1 gets the name at i, the count i + 1, a flag that is true for odd rows and one
        // item labelled with i. Row 2, for example, is "it's", count 2, flag false, with the child
        // item1.
        for (int i = 0; i < names.size(); ++i) {
            HSharedPtr parent(new TParent());
            parent->amm("name", names.at(i));
            parent->amm("count", qlonglong(i + 1));
            parent->amm("flag", i % 2 == 0);
            parent->amm("items", HIntentList{makeItem(QString("item%1").arg(i))}, true);
            // Holds only if the table starts out empty. The ids expected by the tests rest on it,
            // so a mismatch ends the set-up.
            ASSERT_EQ(i + 1, parent->save(-1, ""));
        }
    }

    // Taken from the registered prototype, so the join test need not change when TParent gains a
    // member.
    static int prototypeMembers() { return CHIntent::getRegisteredClass("TParent")->getMemberList().size(); }

    // Keeps the order of the list, which lets a comparison with the expected ids test sorting as
    // well as content.
    static QList<qlonglong> ids(const HIntentList& list)
    {
        QList<qlonglong> out;
        for (const HSharedPtr& object : list)
            out << idOf(object);
        return out;
    }
};

TEST_F(QueryTest, FindByMemberValueListsAndConditions)
{
    // One search with its expected outcome. The search is a callable because the rows use
    // different overloads of find, all and findValuesInList.
    struct Case
    {
        // Shown in the failure trace to tell which row of the table went wrong.
        const char* what;
        // Hands the success flag out through its reference parameter.
        std::function<HIntentList(bool&)> search;
        bool ok;
        // Expected row ids in the order in which the search must return them.
        QList<qlonglong> ids;
    };
    // An empty value is refused in the single-member form but drops its test in the list form, so
    // {"plain", ""} matches rows 1 and 5. Braces mark values in a condition, which keeps the "and"
    // inside {a and b} from being read as a connective; "or count >= {6}" then adds row 6. For
    // (count < {3}) AND (flag = {TRUE}), rows 1 and 2 pass the first half and only row 1 the
    // second. Offset 2 with limit 3 skips rows 1 and 2 and yields 3, 4, 5.
    const QList<Case> cases = {
        {"apostrophe", [](bool& ok) { return CHIntent::find("TParent", ok, "name", "it's"); }, true, {2}},
        {"quotes", [](bool& ok) { return CHIntent::find("TParent", ok, "name", "say \"hi\""); }, true, {3}},
        {"value like an injection",
         [](bool& ok) { return CHIntent::find("TParent", ok, "name", "x' OR '1'='1"); }, true, {6}},
        {"two matches, sorted down",
         [](bool& ok) { return CHIntent::find("TParent", ok, "name", "plain", 0, -1, "count", false); }, true, {5, 1}},
        {"no match", [](bool& ok) { return CHIntent::find("TParent", ok, "name", "none"); }, true, {}},
        {"member the class lacks", [](bool& ok) { return CHIntent::find("TParent", ok, "nope", "1"); }, false, {}},
        {"empty value", [](bool& ok) { return CHIntent::find("TParent", ok, "name", ""); }, false, {}},
        {"unregistered class", [](bool& ok) { return CHIntent::find("Nope", ok, "name", "x"); }, false, {}},
        {"lists, empty value left out",
         [](bool& ok) { return CHIntent::find("TParent", ok, QStringList{"name", "count"}, QStringList{"plain", ""}); },
         true, {1, 5}},
        {"lists, both tested",
         [](bool& ok) { return CHIntent::find("TParent", ok, QStringList{"name", "count"}, QStringList{"plain", "5"}); },
         true, {5}},
        {"lists of unequal length",
         [](bool& ok) { return CHIntent::find("TParent", ok, QStringList{"name"}, QStringList{"a", "b"}); }, false, {}},
        {"values in a list",
         [](bool& ok) { return CHIntent::findValuesInList("TParent", ok, "count", {"2", "4", "9"}); }, true, {2, 4}},
        {"condition with a value holding the connectives",
         [](bool& ok) { return CHIntent::find("TParent", ok, QString("name = {a and b} or count >= {6}")); }, true,
         {4, 6}},
        {"condition with quotes in the value",
         [](bool& ok) { return CHIntent::find("TParent", ok, QString("name={say \"hi\"}")); }, true, {3}},
        {"condition comparing two members",
         [](bool& ok) { return CHIntent::find("TParent", ok, QString("(count < {3}) AND (flag = {TRUE})")); }, true,
         {1}},
        {"condition LIKE",
         [](bool& ok) { return CHIntent::find("TParent", ok, QString("name like {pl%}"), 0, -1, "", false); }, true,
         {5, 1}},
        {"bare word is a member", [](bool& ok) { return CHIntent::find("TParent", ok, QString("count=1")); }, false,
         {}},
        {"condition that does not parse", [](bool& ok) { return CHIntent::find("TParent", ok, QString("count=")); },
         false, {}},
        {"all, offset and limit", [](bool& ok) { return CHIntent::all("TParent", ok, 2, 3); }, true, {3, 4, 5}},
        {"all, sorted by a member the class lacks",
         [](bool& ok) { return CHIntent::all("TParent", ok, 0, -1, "nope", false); }, true, {6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected flag, so a search that never writes it fails the
        // check.
        bool ok = !c.ok;
        // Refused queries may print. GoogleTest allows one capture of stdout at a time, so it has
        // to end before the next round begins.
        testing::internal::CaptureStdout();
        const HIntentList found = c.search(ok);
        captured();
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.ids, ids(found));
    }
}

TEST_F(QueryTest, FoundObjectsComeWithTheirChildren)
{
    bool ok = false;
    const HIntentList found = CHIntent::find("TParent", ok, "name", "it's");
    ASSERT_EQ(1, found.size());
    const HIntentList items = found.first()->ghl("items", ok);
    ASSERT_EQ(1, items.size());
    EXPECT_EQ("item1", items.first()->gs("label", ok));
    // The child's attachable_id is the row id of its parent, here row 2.
    EXPECT_EQ(2, items.first()->gll("attachable_id", ok));
}

TEST_F(QueryTest, FindOneIsPresentCountAndRemove)
{
    bool ok = false;
    HSharedPtr first = CHIntent::findOne("TParent", ok, "name", "plain");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(first);
    EXPECT_EQ(1, idOf(first)) << "the lowest row id wins";
    // Rows 1 and 5 are both "plain"; count>{1} rules out the first.
    EXPECT_EQ(5, idOf(CHIntent::findOne("TParent", ok, QString("name={plain} and count>{1}"))));
    EXPECT_EQ(5, idOf(CHIntent::findOne("TParent", ok, QStringList{"name", "count"}, QStringList{"plain", "5"})));
    // A null result alone does not tell a miss from an error: no match leaves ok true, the empty
    // value below sets it to false.
    EXPECT_FALSE(CHIntent::findOne("TParent", ok, "name", "none"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::findOne("TParent", ok, "name", ""));
    EXPECT_FALSE(ok);

    EXPECT_TRUE(CHIntent::isPresent("TParent", ok, "name", "it's"));
    EXPECT_TRUE(ok);
    // Each value occurs in the table, but in different rows: "it's" has count 2. The tests are
    // joined by AND.
    EXPECT_FALSE(CHIntent::isPresent("TParent", ok, QStringList{"name", "count"}, QStringList{"it's", "3"}));
    EXPECT_TRUE(ok);

    EXPECT_EQ(6, CHIntent::recordCount("TParent"));
    EXPECT_EQ(-1, CHIntent::recordCount("Nope"));
    EXPECT_EQ(-1, CHIntent::recordCount(""));

    // False covers both a value that matches nothing and a member the class lacks.
    EXPECT_FALSE(CHIntent::remove("TParent", "name", "none"));
    EXPECT_FALSE(CHIntent::remove("TParent", "nope", "x"));
    // Takes rows 1 and 5 with their items, which leaves four parents and four items.
    EXPECT_TRUE(CHIntent::remove("TParent", "name", "plain"));
    EXPECT_EQ(4, CHIntent::recordCount("TParent"));
    EXPECT_EQ(4, count("TItem"));
    EXPECT_EQ(8, count("TParent_polymorphic")) << "an item and a child link per parent left";
    // Removes rows 2 and 3, then the next call row 4, so that row 6 alone remains.
    EXPECT_TRUE(CHIntent::removeValuesInList("TParent", "count", {"2", "3"}));
    EXPECT_TRUE(CHIntent::remove("TParent", QStringList{"name"}, QStringList{"a and b"}));
    EXPECT_EQ("6", scalar("SELECT group_concat(count_h_LONGLONG) FROM TParent"));
    EXPECT_TRUE(CHIntent::removeAll("TParent"));
    EXPECT_EQ(0, CHIntent::recordCount("TParent"));
    EXPECT_FALSE(CHIntent::removeAll("TParent")) << "nothing to remove";
}

TEST_F(QueryTest, RemovingChildrenByValueDropsTheirLinksUnderTheParent)
{
    EXPECT_TRUE(CHIntent::remove("TItem", "label", "item1"));
    EXPECT_EQ(5, count("TItem"));
    // The item was removed through its own class, yet the link row kept in the parent's table has
    // to go too, or the parent would still refer to a missing child.
    EXPECT_EQ(0, count("TParent_polymorphic WHERE parent_id=2 AND child_type='TItem'"));
    bool ok = false;
    EXPECT_TRUE(CHIntent::findOne("TParent", ok, "count", "2")->ghl("items", ok).isEmpty());
}

TEST_F(QueryTest, JoinSelectsMembersOfSeveralClasses)
{
    bool ok = false;
    // The name in parentheses becomes the member's name in the result; without one the member
    // keeps its own, as label does.
    HIntentList rows = CHIntent::join({"TParent.name(n)", "TItem.label"}, ok,
                                      "TItem.attachable_id = TParent.h_id and TParent.name = {it's}");
    ASSERT_TRUE(ok);
    ASSERT_EQ(1, rows.size());
    EXPECT_EQ("CHIntent", rows.first()->getName());
    // Sorted, so the check does not depend on the order of the members in a result row.
    EXPECT_EQ(QStringList({"label", "n"}), [&] {
        QStringList m = rows.first()->getMemberList();
        m.sort();
        return m;
    }());
    EXPECT_EQ("it's", rows.first()->gs("n", ok));
    EXPECT_EQ("item1", rows.first()->gs("label", ok));

    // Class.* brings every member, children loaded from the link table.
    rows = CHIntent::join({"TParent.*"}, ok, "TParent.count = {2}");
    ASSERT_TRUE(ok);
    ASSERT_EQ(1, rows.size());
    EXPECT_EQ(2, rows.first()->gll("h_id", ok));
    EXPECT_EQ(1, rows.first()->lcount("items"));
    EXPECT_EQ("item1", rows.first()->ghlAt("items", 0, ok)->gs("label", ok));

    // Without a condition the classes form a cross product; the child member
    // comes back from the link table, the id column the join adds does not.
    rows = CHIntent::join({"TParent.*", "TItem.label"}, ok);
    ASSERT_TRUE(ok);
    // Six parents times six items.
    EXPECT_EQ(36, rows.size());
    // The members of TParent plus the one selected label.
    EXPECT_EQ(prototypeMembers() + 1, rows.first()->getMemberList().size());
    EXPECT_TRUE(rows.first()->hasMember("h_id"));
    EXPECT_EQ("TChild", rows.first()->gh("child", ok)->getName());
    EXPECT_EQ(idOf(rows.first()), rows.first()->gh("child", ok)->gll("attachable_id", ok));

    // The last two arguments are offset and limit: skip one of the six rows, return two.
    rows = CHIntent::join({"TParent.count"}, ok, "", "", false, 1, 2);
    EXPECT_TRUE(ok);
    EXPECT_EQ(2, rows.size());
    EXPECT_FALSE(rows.first()->hasMember("h_id")) << "the id column the join adds is not a member";

    testing::internal::CaptureStdout();
    // Three refusals: a word without a dot, a class that is not registered, and a value containing
    // the list separator |$|.
    EXPECT_TRUE(CHIntent::join({"TParentname"}, ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CHIntent::join({"Nope.x"}, ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CHIntent::join({"TParent.name"}, ok, "TParent.name = {a|$|b}").isEmpty());
    EXPECT_FALSE(ok);
    captured();
}

TEST_F(QueryTest, RawStatementWithClassAndMemberWords)
{
    HSharedPtr prototype = CHIntent::getRegisteredClass("TParent");
    // Member words are replaced by column names, as the check on name_h_STRING shows. SQLite
    // accepts no table prefix on the left side of SET, so that word must end up as the bare
    // column.
    EXPECT_TRUE(CHIntent::executeSqlQuery(
        "UPDATE TParent SET TParent.name|$| = 'x' WHERE TParent.count = 3", HIntentList{prototype}));
    EXPECT_EQ("x", scalar("SELECT name_h_STRING FROM TParent WHERE count_h_LONGLONG = 3"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CHIntent::executeSqlQuery("UPDATE Nowhere SET a = 1", HIntentList{prototype}));
    captured();
}

TEST_F(QueryTest, DropAndResetTablesByName)
{
    testing::internal::CaptureStdout();
    // Empty lists count as success and a malformed entry as failure. The three calls together
    // print a single line and leave the rows alone.
    EXPECT_TRUE(CHIntent::dropTables({}));
    EXPECT_TRUE(CHIntent::resetTables({}));
    EXPECT_FALSE(CHIntent::resetTables({"TParent:a:b"}));
    EXPECT_EQ("Table name is not provided in the commandline\n", captured());
    EXPECT_EQ(6, count("TParent"));

    // A colon followed by no usable column names resets the whole table. The class table
    // disappears while its link table stays.
    EXPECT_TRUE(CHIntent::resetTables({"TItem:", "TLeaf:,,"}));
    EXPECT_EQ(0, count("sqlite_master WHERE name IN ('TItem', 'TLeaf')"));
    EXPECT_EQ(2, count("sqlite_master WHERE name IN ('TItem_polymorphic', 'TLeaf_polymorphic')"));

    // Takes column names, not member names. The listed columns are emptied in all six rows and the
    // unknown one is passed over.
    EXPECT_TRUE(CHIntent::resetColumns("TParent", {"name_h_STRING", "flag_h_BOOL", "missing"}));
    EXPECT_EQ("6", scalar("SELECT count(*) FROM TParent WHERE name_h_STRING = '' AND flag_h_BOOL = ''"));
    testing::internal::CaptureStdout();
    // The same column name in upper case is not passed over like an unknown one: the statement
    // fails and its error is printed.
    EXPECT_FALSE(CHIntent::resetColumns("TParent", {"NAME_H_STRING"}));
    EXPECT_TRUE(captured().startsWith("Error while executing the statement  1 :: "));
}

} // namespace

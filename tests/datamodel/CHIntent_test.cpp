/*
 * Exercises documents made of named, typed members: values go in through amm, come back through
 * typed getters that report success in an ok flag, and are then reshaped by the append, remove,
 * convert and clear calls. Two rules run through the checks: a refused call leaves the member as
 * it was, and a child is cloned on its way in but shared on its way out. Each test builds its own
 * documents, so the tests can run in any order. The helpers at the top supply a one-member
 * document and a table of storable values, which GetterMatrix crosses with the getters.
 */
#include "CHIntent.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace {

// The result of amm is dropped, so an empty member name would give a document without members, not
// an error.
HSharedPtr makeDoc(const QString& name, const QString& member, const QString& value)
{
    HSharedPtr doc(new CHIntent(name));
    doc->amm(member, value);
    return doc;
}

// One document holding every value type under the member "v".
struct StoredKind {
    // Doubles as the key into the expected table of GetterMatrix.
    const char* label;
    std::function<void(CHIntent&)> store;
    // The id that type("v") must report once store has run.
    int type;
};

// Built on each call instead of as a global constant, so that the CHIntent type ids are read while
// a test runs, after static initialisation has finished.
std::vector<StoredKind> storedKinds()
{
    return {
        {"text", [](CHIntent& d) { d.amm("v", QString("42")); }, QMetaType::QString},
        {"bool", [](CHIntent& d) { d.amm("v", true); }, QMetaType::Bool},
        {"int64", [](CHIntent& d) { d.amm("v", qlonglong(42)); }, QMetaType::LongLong},
        {"double", [](CHIntent& d) { d.amm("v", 2.5); }, QMetaType::Double},
        {"textlist", [](CHIntent& d) { d.amm("v", QStringList{"a"}); }, QMetaType::QStringList},
        {"intlist", [](CHIntent& d) { d.amm("v", IntList{1}); }, CHIntent::m_intlist_id},
        {"doublelist", [](CHIntent& d) { d.amm("v", DoubleList{1.5}); }, CHIntent::m_doublelist_id},
        {"boollist", [](CHIntent& d) { d.amm("v", BoolList{true}); }, CHIntent::m_boollist_id},
        {"child", [](CHIntent& d) { d.amm("v", makeDoc("C", "x", "1")); }, CHIntent::m_hsharedptr_id},
        {"childlist", [](CHIntent& d) { d.amm("v", HIntentList{makeDoc("C", "x", "1")}); }, CHIntent::m_hintentlist_id},
    };
}

} // namespace

TEST(CHIntentMembers, DefaultsOfANewDocument)
{
    CHIntent plain;
    EXPECT_EQ(plain.getName(), "CHIntent");
    EXPECT_EQ(plain.getParent(), nullptr);
    EXPECT_FALSE(plain.isActiveRecord());
    EXPECT_TRUE(plain.getPrimaryKey().isEmpty());
    EXPECT_TRUE(plain.getMemberList().isEmpty());
    EXPECT_EQ(CHIntent("Named").getName(), "Named");
}

TEST(CHIntentMembers, RegisteredTypeNames)
{
    // QMetaType::type gives UnknownType for a name that is not registered, so these equalities
    // alone would also hold if both sides were unknown. The comparison with QMetaType::User below
    // rules that out.
    EXPECT_EQ(QMetaType::type("IntList"), CHIntent::m_intlist_id);
    EXPECT_EQ(QMetaType::type("DoubleList"), CHIntent::m_doublelist_id);
    EXPECT_EQ(QMetaType::type("BoolList"), CHIntent::m_boollist_id);
    EXPECT_EQ(QMetaType::type("HSharedPtr"), CHIntent::m_hsharedptr_id);
    EXPECT_EQ(QMetaType::type("HIntentList"), CHIntent::m_hintentlist_id);
    for (int id : {CHIntent::m_intlist_id, CHIntent::m_doublelist_id, CHIntent::m_boollist_id,
                   CHIntent::m_hsharedptr_id, CHIntent::m_hintentlist_id})
        EXPECT_GE(id, int(QMetaType::User));
}

// Which typed getter succeeds on which stored type, and the failure values.
TEST(CHIntentMembers, GetterMatrix)
{
    // columns: gs gll gi gb gd gsl gil gdl gbl gh ghl
    const std::map<std::string, std::string> expected = {
        {"text", "11111000000"},     {"bool", "11111000000"},       {"int64", "11111000000"},
        {"double", "11111000000"},   {"textlist", "10000100000"},   {"intlist", "00000010000"},
        {"doublelist", "00000001000"}, {"boollist", "00000000100"}, {"child", "00000000010"},
        {"childlist", "00000000001"},
    };
    for (const StoredKind& kind : storedKinds()) {
        SCOPED_TRACE(kind.label);
        CHIntent d;
        kind.store(d);
        EXPECT_EQ(d.type("v"), kind.type);
        // at() throws for a label without a row, so a kind added to storedKinds needs a row in the
        // table too.
        const std::string want = expected.at(kind.label);
        // Each getter gives its ok flag and whether the result is its failure value.
        const std::vector<std::function<std::pair<bool, bool>()>> getters = {
            [&] { bool ok; QString r = d.gs("v", ok); return std::make_pair(ok, r == ""); },
            [&] { bool ok; qlonglong r = d.gll("v", ok); return std::make_pair(ok, r == -3276890); },
            [&] { bool ok; int r = d.gi("v", ok); return std::make_pair(ok, r == -3276890); },
            [&] { bool ok; bool r = d.gb("v", ok); return std::make_pair(ok, !r); },
            [&] { bool ok; double r = d.gd("v", ok); return std::make_pair(ok, r == -65335.0); },
            [&] { bool ok; auto r = d.gsl("v", ok); return std::make_pair(ok, r.isEmpty()); },
            [&] { bool ok; auto r = d.gil("v", ok); return std::make_pair(ok, r.isEmpty()); },
            [&] { bool ok; auto r = d.gdl("v", ok); return std::make_pair(ok, r.isEmpty()); },
            [&] { bool ok; auto r = d.gbl("v", ok); return std::make_pair(ok, r.isEmpty()); },
            [&] { bool ok; auto r = d.gh("v", ok); return std::make_pair(ok, r.isNull()); },
            [&] { bool ok; auto r = d.ghl("v", ok); return std::make_pair(ok, r.isEmpty()); },
        };
        std::string got;
        // Position in the string is position in the getters vector, so both must keep the column
        // order given above. The row 10000100000 for a text list, for example, says that only gs
        // (column 0) and gsl (column 5) succeed.
        for (size_t g = 0; g < getters.size(); ++g) {
            const auto [ok, failureValue] = getters[g]();
            got += ok ? '1' : '0';
            // Checked only on failure, because a successful read may return the same value as a
            // failed one, such as false or an empty list.
            if (!ok) {
                EXPECT_TRUE(failureValue) << "getter " << g;
            }
        }
        EXPECT_EQ(got, want);
    }
}

TEST(CHIntentMembers, ValuesThroughConversions)
{
    CHIntent d;
    bool ok = false;
    // A plain int is widened on storing, so there is no separate 32-bit member type.
    ASSERT_TRUE(d.amm("i", 5));
    EXPECT_EQ(d.type("i"), QMetaType::LongLong);
    EXPECT_EQ(d.gi("i", ok), 5);
    EXPECT_TRUE(ok);

    // 2^40 does not fit in an int and its low 32 bits are all zero, so gi yields 0 and still sets
    // ok. Callers cannot use ok to detect the narrowing.
    const qlonglong big = qlonglong(1) << 40;
    d.amm("big", big);
    EXPECT_EQ(d.gll("big", ok), big);
    EXPECT_EQ(d.gi("big", ok), static_cast<int>(big));
    EXPECT_TRUE(ok);

    d.amm("n", qlonglong(42));
    EXPECT_EQ(d.gs("n", ok), "42");
    EXPECT_TRUE(ok);
    // Text without a number reads as 0 with ok set: the flag does not tell whether the text could
    // be parsed.
    d.amm("letters", "abc");
    EXPECT_EQ(d.gll("letters", ok), 0);
    EXPECT_TRUE(ok);
    // Text is false when it is empty, "0" or "false" in any letter case; other text, such as "abc"
    // below, is true. The text is also appended to the member name, so each case gets a member of
    // its own.
    for (const char* f : {"", "0", "false", "FaLsE"}) {
        d.amm(QString("f%1").arg(f), f);
        EXPECT_FALSE(d.gb(QString("f%1").arg(f), ok)) << f;
        EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(d.gb("letters", ok));

    // An out-of-range double has no 64-bit value.
    d.amm("huge", 1e300);
    d.gll("huge", ok);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(d.gd("huge", ok), 1e300);
}

TEST(CHIntentMembers, SetterRules)
{
    CHIntent d;
    bool ok = false;
    // The first store fixes the type of a member. A later number is converted to that type, so 7.0
    // arrives as the integer 7, while NaN has no integer value and is refused with the 7 kept.
    d.amm("n", qlonglong(1));
    EXPECT_TRUE(d.amm("n", 7.0));
    EXPECT_EQ(d.type("n"), QMetaType::LongLong);
    EXPECT_EQ(d.gll("n", ok), 7);
    EXPECT_FALSE(d.amm("n", std::nan("")));
    EXPECT_EQ(d.gll("n", ok), 7);

    // The same rule in the other direction: the integer 3 becomes 3.0 and the member stays a
    // double.
    d.amm("x", 0.5);
    EXPECT_TRUE(d.amm("x", qlonglong(3)));
    EXPECT_EQ(d.type("x"), QMetaType::Double);
    EXPECT_EQ(d.gd("x", ok), 3.0);

    // Text does not take a boolean, but std::string and const char* count as text. The bytes of a
    // std::string are decoded as UTF-8, and a null pointer stores empty text over the old value.
    d.amm("t", "text");
    EXPECT_FALSE(d.amm("t", true));
    EXPECT_EQ(d.gs("t", ok), "text");
    EXPECT_TRUE(d.amm("t", std::string("caf\xc3\xa9")));
    EXPECT_EQ(d.gs("t", ok), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_TRUE(d.amm("t", static_cast<const char*>(nullptr)));
    EXPECT_EQ(d.gs("t", ok), "");

    // A null child is refused before a member comes into being. The cast on the next line picks
    // the raw pointer overload.
    EXPECT_FALSE(d.amm("nochild", HSharedPtr()));
    EXPECT_FALSE(d.amm("nochild", static_cast<const CHIntent*>(nullptr)));
    EXPECT_FALSE(d.hasMember("nochild"));

    // Null elements are left out; an empty list still makes a member.
    EXPECT_TRUE(d.amm("kids", HIntentList{HSharedPtr(), makeDoc("K", "a", "1")}));
    EXPECT_EQ(d.lcount("kids"), 1);
    EXPECT_TRUE(d.amm("none", HIntentList{}));
    EXPECT_EQ(d.lcount("none"), 0);
    EXPECT_FALSE(d.amm("t", HIntentList{makeDoc("K", "a", "1")}));
}

TEST(CHIntentMembers, EmptyNameIsRefusedEverywhere)
{
    CHIntent d;
    // Starts as true so that the false expected after gs must have been written by the getter.
    bool ok = true;
    HSharedPtr child = makeDoc("C", "a", "1");
    // One entry per overload of amm, since each has to reject the empty name itself or pass it to
    // one that does.
    const std::vector<std::function<bool()>> setters = {
        [&] { return d.amm("", QString("x")); },   [&] { return d.amm("", "x"); },
        [&] { return d.amm("", std::string("x")); }, [&] { return d.amm("", true); },
        [&] { return d.amm("", 1); },                [&] { return d.amm("", qlonglong(1)); },
        [&] { return d.amm("", 1.0); },              [&] { return d.amm("", QStringList{}); },
        [&] { return d.amm("", IntList{}); },        [&] { return d.amm("", DoubleList{}); },
        [&] { return d.amm("", BoolList{}); },       [&] { return d.amm("", child); },
        [&] { return d.amm("", child.data()); },     [&] { return d.amm("", HIntentList{child}); },
    };
    for (size_t i = 0; i < setters.size(); ++i)
        EXPECT_FALSE(setters[i]()) << "setter " << i;
    EXPECT_TRUE(d.getMemberList().isEmpty());
    EXPECT_EQ(d.gs("", ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(d.hasMember(""));
    EXPECT_FALSE(d.removeMember(""));
}

TEST(CHIntentMembers, ElementGettersAndListOperations)
{
    CHIntent d;
    bool ok = true;
    d.amm("s", QStringList{"a", "b"});
    d.amm("i", IntList{10, 20});
    d.amm("d", DoubleList{1.5});
    d.amm("b", BoolList{false, true});
    d.amm("h", HIntentList{makeDoc("K", "a", "1")});
    d.amm("text", "x");
    d.amm("child", makeDoc("K", "a", "1"));
    // Needed to tell an empty list, which counts 0, from a member that is no list, which counts
    // -1.
    d.amm("empty", QStringList{});

    EXPECT_EQ(d.gslAt("s", 1, ok), "b");
    EXPECT_TRUE(ok);
    EXPECT_EQ(d.gilAt("i", 1, ok), 20);
    EXPECT_EQ(d.gblAt("b", 1, ok), true);
    EXPECT_EQ(d.ghlAt("h", 0, ok)->getName(), "K");

    // Index 2 is one past the end of a two-element list. The failure value here is -32768, not the
    // -3276890 that gi returns, and the double and text getters have their own.
    EXPECT_EQ(d.gilAt("i", 2, ok), -32768);
    EXPECT_FALSE(ok);
    EXPECT_EQ(d.gdlAt("d", -1, ok), -65335.0);
    EXPECT_FALSE(ok);
    // A valid index does not help when the list has another element type: nothing is converted
    // between list types.
    EXPECT_EQ(d.gslAt("i", 0, ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(d.ghlAt("h", 1, ok).isNull());
    EXPECT_FALSE(ok);

    EXPECT_EQ(d.lcount("s"), 2);
    EXPECT_EQ(d.lcount("empty"), 0);
    for (const char* name : {"text", "child", "missing"})
        EXPECT_EQ(d.lcount(name), -1) << name;

    // append extends an existing list and does not create one, so a missing name is refused and
    // stays missing. A value of the wrong type or a null child is refused as well, and the two
    // reads that follow show that the refusals added nothing.
    EXPECT_TRUE(d.append("s", "c"));
    EXPECT_TRUE(d.append("i", 30));
    EXPECT_TRUE(d.append("d", 2.5));
    EXPECT_TRUE(d.append("b", true));
    EXPECT_FALSE(d.append("missing", "x"));
    EXPECT_FALSE(d.hasMember("missing"));
    EXPECT_FALSE(d.append("i", "x"));
    EXPECT_FALSE(d.append("s", 1.5));
    EXPECT_FALSE(d.append("h", HSharedPtr()));
    EXPECT_EQ(d.gsl("s", ok), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(d.gil("i", ok), (IntList{10, 20, 30}));

    // Removing index 0 turns {10, 20, 30} into {20, 30}, which makes index 2 invalid for the next
    // removal.
    EXPECT_TRUE(d.lremove("i", 0));
    EXPECT_EQ(d.gil("i", ok), (IntList{20, 30}));
    EXPECT_FALSE(d.lremove("i", 2));
    EXPECT_FALSE(d.lremove("i", -1));
    EXPECT_FALSE(d.lremove("text", 0));
    // Taking out the last element leaves an empty list behind; the member itself remains, so the
    // count is 0 and not -1.
    EXPECT_TRUE(d.lremove("h", 0));
    EXPECT_EQ(d.lcount("h"), 0);
}

TEST(CHIntentMembers, ChildrenAreClonesParentedToTheHolder)
{
    HSharedPtr holder(new CHIntent("Holder"));
    HSharedPtr given = makeDoc("Kid", "a", "old");
    // Gives the source document a parent of its own, to show that storing it elsewhere does not
    // reparent it.
    CHIntent* outside = new CHIntent("Elsewhere");
    given->setParent(outside);
    ASSERT_TRUE(holder->amm("kid", given));
    // Changed after storing: the holder must still read "old", which proves that the copy was
    // taken inside amm.
    given->amm("a", "new");

    bool ok = false;
    HSharedPtr stored = holder->gh("kid", ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(stored.data(), given.data());
    EXPECT_EQ(stored->gs("a", ok), "old");
    EXPECT_EQ(stored->getParent(), holder.data());
    EXPECT_EQ(given->getParent(), outside);

    // The getter hands out the stored child itself.
    stored->amm("a", "through getter");
    EXPECT_EQ(holder->gh("kid", ok)->gs("a", ok), "through getter");

    // Lists and append have to clone as well, whether they are handed a shared or a raw pointer.
    ASSERT_TRUE(holder->amm("kids", HIntentList{given}));
    ASSERT_TRUE(holder->append("kids", given.data()));
    for (const HSharedPtr& k : holder->ghl("kids", ok)) {
        EXPECT_NE(k.data(), given.data());
        EXPECT_EQ(k->getParent(), holder.data());
    }
    // The test owns this raw pointer, and given refers to it as its parent, so it is freed only
    // after the last check.
    delete outside;
}

TEST(CHIntentMembers, ChildDefaultsOnlyForActiveRecordsWhenAsked)
{
    HSharedPtr record(new CHIntent("Rec"));
    record->enableActiveRecord();
    // Overwrites the -1 that enableActiveRecord put there, so that a reset copy (-1) can be told
    // from a kept one (12).
    record->amm("h_id", qlonglong(12));
    HSharedPtr plain = makeDoc("Plain", "a", "1");

    CHIntent d;
    bool ok = false;
    d.amm("kept", record, false);
    d.amm("reset", record, true);
    // Asking for defaults has no effect on a child that is not an active record: it gains no h_id.
    d.amm("plain", plain, true);
    EXPECT_EQ(d.gh("kept", ok)->gll("h_id", ok), 12);
    EXPECT_EQ(d.gh("reset", ok)->gll("h_id", ok), -1);
    EXPECT_FALSE(d.gh("plain", ok)->hasMember("h_id"));
}

TEST(CHIntentMembers, ChangeBasicToList)
{
    CHIntent d;
    bool ok = false;
    d.amm("s", "x");
    d.amm("n", qlonglong(4));
    d.amm("d", 1.5);
    d.amm("b", true);
    d.amm("c", makeDoc("C", "a", "1"));
    d.amm("l", QStringList{"x"});

    // Each single value becomes a one-element list of the matching type under the same name.
    // Members that are already lists, and missing ones, are refused.
    for (const char* name : {"s", "n", "d", "b", "c"})
        EXPECT_TRUE(d.changeBasicToList(name)) << name;
    EXPECT_FALSE(d.changeBasicToList("l"));
    EXPECT_FALSE(d.changeBasicToList("missing"));

    EXPECT_EQ(d.gsl("s", ok), QStringList{"x"});
    EXPECT_EQ(d.gil("n", ok), IntList{4});
    EXPECT_EQ(d.gdl("d", ok), DoubleList{1.5});
    EXPECT_EQ(d.gbl("b", ok), BoolList{true});
    ASSERT_EQ(d.lcount("c"), 1);
    // The child moved into the list must still have the document as its parent.
    EXPECT_EQ(d.ghlAt("c", 0, ok)->getParent(), &d);
    EXPECT_EQ(d.ghlAt("c", 0, ok)->gs("a", ok), "1");
}

TEST(CHIntentMembers, ChangeMemberToType)
{
    struct Case {
        std::function<void(CHIntent&)> store;
        int to;
        bool result;
        // What gs reads afterwards, in the new type on success or the old one on refusal. A true
        // turned into an integer reads "1", while a refused change leaves "true"; 2.6 is rounded
        // to 3, not cut to 2.
        QString textAfter;
    };
    const std::vector<Case> cases = {
        {[](CHIntent& d) { d.amm("m", "17"); }, QMetaType::LongLong, true, "17"},
        {[](CHIntent& d) { d.amm("m", "2.5"); }, QMetaType::Double, true, "2.5"},
        {[](CHIntent& d) { d.amm("m", "false"); }, QMetaType::Bool, true, "false"},
        {[](CHIntent& d) { d.amm("m", "x"); }, QMetaType::QString, true, "x"},
        {[](CHIntent& d) { d.amm("m", "x"); }, QMetaType::QStringList, false, "x"},
        {[](CHIntent& d) { d.amm("m", true); }, QMetaType::QStringList, false, "true"},
        {[](CHIntent& d) { d.amm("m", true); }, QMetaType::LongLong, true, "1"},
        {[](CHIntent& d) { d.amm("m", 2.6); }, QMetaType::LongLong, true, "3"},
        {[](CHIntent& d) { d.amm("m", 1e300); }, QMetaType::LongLong, false, "1e+300"},
        {[](CHIntent& d) { d.amm("m", qlonglong(9)); }, QMetaType::QString, true, "9"},
        {[](CHIntent& d) { d.amm("m", QStringList{"1"}); }, QMetaType::QString, false, "1"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        CHIntent d;
        cases[i].store(d);
        const int before = d.type("m");
        EXPECT_EQ(d.changeMemberToType("m", cases[i].to), cases[i].result);
        // The text alone cannot prove a conversion, since "17" reads the same as text and as an
        // integer, so the type is checked too.
        EXPECT_EQ(d.type("m"), cases[i].result ? cases[i].to : before);
        bool ok = false;
        EXPECT_EQ(d.gs("m", ok), cases[i].textAfter);
    }
    CHIntent d;
    EXPECT_FALSE(d.changeMemberToType("missing", QMetaType::QString));
}

TEST(CHIntentMembers, TreePathAndPrimaryKeys)
{
    // Built from the inside out: amm stores a clone, so a leaf added to mid after mid went into
    // root would not show up under root.
    HSharedPtr leaf = makeDoc("Leaf", "v", "deep");
    HSharedPtr mid(new CHIntent("Mid"));
    mid->amm("leaf", leaf);
    mid->amm("text", "t");
    CHIntent root;
    root.amm("mid", mid);

    bool ok = false;
    EXPECT_EQ(root.getTreePathHIntent({"mid", "leaf"})->gs("v", ok), "deep");
    // The path leads to the stored child itself, the same one gh hands out, and not to a copy.
    EXPECT_EQ(root.getTreePathHIntent({"mid"}), root.gh("mid", ok));
    // An empty path gives null, not the root. So does a path that ends on a member that is no
    // child or breaks off halfway.
    EXPECT_TRUE(root.getTreePathHIntent({}).isNull());
    EXPECT_TRUE(root.getTreePathHIntent({"mid", "text"}).isNull());
    EXPECT_TRUE(root.getTreePathHIntent({"mid", "nope", "leaf"}).isNull());

    CHIntent k;
    k.amm("name", "a");
    k.amm("list", QStringList{});
    // A key must name an existing member that is not a list, and can be added only once.
    EXPECT_TRUE(k.addPrimaryKey("name"));
    EXPECT_FALSE(k.addPrimaryKey("name"));
    EXPECT_FALSE(k.addPrimaryKey("list"));
    EXPECT_FALSE(k.addPrimaryKey("missing"));
    EXPECT_EQ(k.getPrimaryKey(), QStringList{"name"});
}

TEST(CHIntentMembers, ClearKeepsSharedListChildrenIntact)
{
    HSharedPtr holder(new CHIntent("Holder"));
    holder->enableActiveRecord();
    holder->addModifyMember("text", "x");
    holder->amm("kids", HIntentList{makeDoc("K", "a", "1")});
    // Has to follow the creation of the member, because addPrimaryKey refuses unknown names.
    holder->addPrimaryKey("text");
    bool ok = false;
    // Keeps a second reference to the stored child, so the test can see whether clearing the
    // holder also empties the child.
    HSharedPtr shared = holder->ghlAt("kids", 0, ok);

    // Clearing drops the name and the members but keeps the active record flag and the key list,
    // which then names a member that no longer exists.
    holder->clearHIntent();
    EXPECT_EQ(holder->getName(), "");
    EXPECT_TRUE(holder->getMemberList().isEmpty());
    EXPECT_TRUE(holder->isActiveRecord());
    EXPECT_EQ(holder->getPrimaryKey(), QStringList{"text"});
    EXPECT_EQ(shared->getName(), "K");
    EXPECT_EQ(shared->gs("a", ok), "1");
}

TEST(CHIntentMembers, ActiveRecordDefaults)
{
    CHIntent d;
    d.enableActiveRecord();
    EXPECT_TRUE(d.isActiveRecord());
    bool ok = false;
    EXPECT_EQ(d.gll("h_id", ok), -1);
    EXPECT_EQ(d.gll("attachable_id", ok), -1);
    for (const char* text : {"attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(d.type(text), QMetaType::QString);
        EXPECT_EQ(d.gs(text, ok), "");
    }
    d.amm("h_id", qlonglong(5));
    // Adding the defaults again overwrites values set since, so 5 falls back to -1.
    d.addDefaultMembers();
    EXPECT_EQ(d.gll("h_id", ok), -1);
    d.amm("own", 1);
    // Only the default members go; one added by the caller stays.
    d.removeDefaultMembers();
    EXPECT_EQ(d.getMemberList(), QStringList{"own"});
}

/*
 * Checks the JSON writer and reader of CHIntent against expected texts, against each other and
 * against Python's json module. A document is filled through amm, written with toJsonFromHIntent
 * and read with toHIntentFromJson, and then its member types, values, names and parents are
 * examined. JsonChild is registered so that the reader can build a known class from a key. Not
 * every value survives writing and reading, so RoundTrip treats what stays equal and what changes
 * separately.
 */
#include "CHIntent.h"
#include "CRegisterHelper.h"
#include "DocCompare.h"
#include "QtPrinters.h"
#include "RunPython.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

// The constructor presets a text and an integer. ReaderBuildsRegisteredClasses relies on both: the
// values show that the presets were there before reading, and their types decide what the reader
// may store.
class JsonChild : public CHIntent
{
public:
    JsonChild()
        : CHIntent("JsonChild")
    {
        amm("preset", "yes");
        amm("level", qlonglong(0));
    }
    CHIntent* clone() const override { return new JsonChild(*this); }
    // Starts again from the presets, whereas clone copy-constructs from this object.
    CHIntent* instance() const override { return new JsonChild(); }
};

// The reader finds the class by this name when a key in the JSON text is equal to it.
CRegisterHelper<JsonChild> jsonChildHelper("JsonChild");

// Lets a table row be a single lambda: the row fills the document, and the caller gets it back to
// write or compare.
HSharedPtr single(const std::function<void(CHIntent&)>& store)
{
    HSharedPtr doc(new CHIntent());
    store(*doc);
    return doc;
}

} // namespace

TEST(CHIntentJson, WriterForms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Nothing is stored in this record, so it is written as {}. As a child it still keeps its key,
    // giving {"c":{}}.
    HSharedPtr onlyDefaults(new CHIntent("Rec"));
    onlyDefaults->enableActiveRecord();
    struct Case {
        std::function<void(CHIntent&)> store;
        const char* json;
    };
    // Doubles get at most six significant digits: 1234567.0 has seven and becomes 1.23457e+06,
    // while 3.0 loses its point. JSON has no form for NaN or infinity, so both become null. A text
    // such as NuLL is written as null without quotation marks, but the text null inside a
    // QStringList stays a quoted text.
    const std::vector<Case> cases = {
        {[](CHIntent&) {}, "{}"},
        {[](CHIntent& d) { d.enableActiveRecord(); }, "{}"},
        {[&](CHIntent& d) { d.amm("c", onlyDefaults); }, "{\"c\":{}}"},
        {[](CHIntent& d) { d.amm("b", false); }, "{\"b\":false}"},
        {[](CHIntent& d) { d.amm("n", qlonglong(-5000000000LL)); }, "{\"n\":-5000000000}"},
        {[](CHIntent& d) { d.amm("d", 0.5); }, "{\"d\":0.5}"},
        {[](CHIntent& d) { d.amm("d", 3.0); }, "{\"d\":3}"},
        {[](CHIntent& d) { d.amm("d", 100000.0); }, "{\"d\":100000}"},
        {[](CHIntent& d) { d.amm("d", 1234567.0); }, "{\"d\":1.23457e+06}"},
        {[](CHIntent& d) { d.amm("d", 0.00001); }, "{\"d\":1e-05}"},
        {[](CHIntent& d) { d.amm("d", 0.0001); }, "{\"d\":0.0001}"},
        {[](CHIntent& d) { d.amm("d", -2.5e-300); }, "{\"d\":-2.5e-300}"},
        // Exact ties at the sixth digit go to the even digit, as C rounds them.
        {[](CHIntent& d) { d.amm("d", 123456.5); }, "{\"d\":123456}"},
        {[](CHIntent& d) { d.amm("d", 123457.5); }, "{\"d\":123458}"},
        {[](CHIntent& d) { d.amm("d", 100000.5); }, "{\"d\":100000}"},
        {[](CHIntent& d) { d.amm("d", 999999.5); }, "{\"d\":1e+06}"},
        {[](CHIntent& d) { d.amm("d", -0.0); }, "{\"d\":-0}"},
        {[](CHIntent& d) { d.amm("d", DoubleList{-0.0, 100000.5, 0.5}); }, "{\"d\":[-0,100000,0.5]}"},
        {[&](CHIntent& d) { d.amm("d", nan); }, "{\"d\":null}"},
        {[&](CHIntent& d) { d.amm("d", DoubleList{-inf, 1.5}); }, "{\"d\":[null,1.5]}"},
        {[](CHIntent& d) { d.amm("s", "say \"hi\"\\\n\r\t\b\f/"); },
         "{\"s\":\"say \\\"hi\\\"\\\\\\n\\r\\t\\b\\f/\"}"},
        {[](CHIntent& d) { d.amm("s", QString::fromUtf8("\xc3\xa9\x01")); },
         "{\"s\":\"\xc3\xa9\\u0001\"}"},
        {[](CHIntent& d) { d.amm("q\"k", "v"); }, "{\"q\\\"k\":\"v\"}"},
        // Escapes at both ends of a text, and back to back.
        {[](CHIntent& d) { d.amm("s", "\"\t\\edge\n"); }, "{\"s\":\"\\\"\\t\\\\edge\\n\"}"},
        {[](CHIntent& d) { d.amm("s", "NuLL"); }, "{\"s\":null}"},
        {[](CHIntent& d) { d.amm("l", QStringList{"null", "a\"b"}); }, "{\"l\":[\"null\",\"a\\\"b\"]}"},
        {[](CHIntent& d) { d.amm("l", QStringList{}); }, "{\"l\":[]}"},
        {[](CHIntent& d) { d.amm("l", IntList{}); }, "{\"l\":[]}"},
        {[](CHIntent& d) { d.amm("l", IntList{1, -2}); }, "{\"l\":[1,-2]}"},
        {[](CHIntent& d) { d.amm("l", BoolList{true, false}); }, "{\"l\":[true,false]}"},
        {[](CHIntent& d) { d.amm("l", HIntentList{}); }, "{\"l\":[]}"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        HSharedPtr doc = single(cases[i].store);
        EXPECT_EQ(doc->toJsonFromHIntent(), QString::fromUtf8(cases[i].json)) << "case " << i;
        // Both calls have to give the same text, so a change to one form must reach the other.
        EXPECT_EQ(doc->generateJson(), doc->toJsonFromHIntent());
    }

    // Children and lists of children nest; no class name is written.
    HSharedPtr kid(new CHIntent("Kid"));
    kid->amm("x", 1);
    HSharedPtr doc = single([&](CHIntent& d) {
        d.amm("kids", HIntentList{kid, kid});
    });
    // The same object may stand in a list twice; it is written out at each position.
    EXPECT_EQ(doc->toJsonFromHIntent(), "{\"kids\":[{\"x\":1},{\"x\":1}]}");

    // The escaping on its own gives the text between the quotation marks.
    EXPECT_EQ(CHIntent::removeJSONSpecialCharacters(""), "");
    EXPECT_EQ(CHIntent::removeJSONSpecialCharacters(QString::fromUtf8("\"a\\\x01\xc3\xa9/\f")),
              QString::fromUtf8("\\\"a\\\\\\u0001\xc3\xa9/\\f"));
}

// Every text form writes a double as C's "%g" does, whatever the C library's
// numeric locale says.
TEST(CHIntentJson, DoublesAsCWritesThem)
{
    // These values sit where "%g" changes its behaviour. 123456.5 and 123455.5 are exact ties that
    // both print as 123456, one rounded down and one up. 999999.5 rounds up to a seventh digit and
    // so switches to 1e+06. The last three are the most negative finite double, the smallest
    // positive one and the smallest normal one.
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, 123456.5, 123455.5, 999999.5, 9999995.0,
                                  0.000123456789, 0.00009999995, 1e-5, 1e21, -1.7976931348623157e308,
                                  4.9406564584124654e-324, 2.2250738585072014e-308};
    // The fixed seed gives the same numbers in each run, so a failure can be repeated.
    std::mt19937_64 bits(20260101);
    for (int i = 0; i < 20000; ++i) {
        // Each random number is used twice. Its bits, taken as a double, reach exponents over the
        // whole range. Its remainder, halved, gives a multiple of 0.5 below 10000000: 246913
        // becomes 123456.5, a tie at the sixth digit.
        const uint64_t b = bits();
        double d;
        std::memcpy(&d, &b, sizeof d);
        // Bit patterns that mean infinity or NaN are left out.
        if (std::isfinite(d))
            values.push_back(d);
        // Ties and near-ties at six digits, where rounding modes differ.
        values.push_back(static_cast<double>(b % 20000000) / 2.0);
    }
    char c[64];
    for (double d : values) {
        snprintf(c, sizeof c, "%g", d);
        ASSERT_EQ(CHIntent::formatDouble(d), QString::fromLatin1(c)) << c;
    }

    const char* const saved = setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later call of setlocale may overwrite the text that the pointer
    // refers to.
    const std::string before = saved ? saved : "C";
    // A failed setlocale changes nothing, so there is no locale to put back before skipping.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (tools/setup makes it)";
    snprintf(c, sizeof c, "%g", 0.5);
    // Shows that the locale is really in force. Without the comma in 0,5 the two results after it
    // would prove nothing.
    const std::string german = c;
    const QString written = CHIntent::formatDouble(0.5);
    HSharedPtr doc(new CHIntent());
    doc->amm("d", 1.25);
    const QString json = doc->toJsonFromHIntent();
    // The locale is put back before the results are compared, so that later tests do not run with
    // a decimal comma.
    setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ("0,5", german) << "the locale took no effect";
    EXPECT_EQ("0.5", written);
    EXPECT_EQ("{\"d\":1.25}", json);
}

TEST(CHIntentJson, ReaderNumberClassification)
{
    struct Case {
        const char* token;
        int type;
        double value;
    };
    // Whole numbers become LongLong from -2147483639 up to 4294967289, and the next rows outwards,
    // -2147483640 and 4294967290, are already Double. A point or an exponent gives Double even for
    // a whole value, as 1e2 does. -0 is read as an integer and loses its sign.
    const std::vector<Case> cases = {
        {"0", QMetaType::LongLong, 0},
        {"-0", QMetaType::LongLong, 0},
        {"2147483647", QMetaType::LongLong, 2147483647.0},
        {"3000000000", QMetaType::LongLong, 3000000000.0},
        {"4294967289", QMetaType::LongLong, 4294967289.0},
        {"4294967290", QMetaType::Double, 4294967290.0},
        {"4294967295", QMetaType::Double, 4294967295.0},
        {"5000000000", QMetaType::Double, 5e9},
        {"-2147483639", QMetaType::LongLong, -2147483639.0},
        {"-2147483640", QMetaType::Double, -2147483640.0},
        {"-2147483648", QMetaType::Double, -2147483648.0},
        {"123456789012345678901234567890", QMetaType::Double, 1.2345678901234568e29},
        {"1.0", QMetaType::Double, 1.0},
        {"1e2", QMetaType::Double, 100.0},
        {"1E+2", QMetaType::Double, 100.0},
        {"-2.5e-3", QMetaType::Double, -0.0025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        HSharedPtr doc = CHIntent::toHIntentFromJson(QString("{\"n\":%1}").arg(c.token));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->type("n"), c.type);
        bool ok = false;
        // gd also reads a LongLong member, so one check serves both types; a double holds the
        // integers in this table exactly.
        EXPECT_DOUBLE_EQ(doc->gd("n", ok), c.value);
    }
}

TEST(CHIntentJson, ReaderValueKinds)
{
    // The text goes beyond strict JSON: it has comments, a repeated key and words after the
    // closing brace. The \n after note is needed, since it ends the line comment; without it the
    // rest of the line would belong to the comment.
    HSharedPtr doc = CHIntent::toHIntentFromJson(QString::fromUtf8(
        "/* header */ {\"s\":\"caf\\u00e9 \xe2\x82\xac \\ud83d\\ude00\", \"t\":true, \"z\":null, // note\n"
        " \"twice\":1, \"twice\":\"later\","
        " \"empty\":[], \"mixed\":[\"a\", true, null, 5, [1], {\"x\":1}],"
        " \"objs\":[{\"a\":1}, \"s\", {\"a\":2}], \"tie\":[{\"a\":1}, \"only\"],"
        " \"o\":{\"inner\":{\"deep\":\"d\"}}, \"eo\":{}} trailing garbage"));
    ASSERT_TRUE(doc);
    bool ok = false;
    EXPECT_EQ(doc->getName(), "anonymous");
    EXPECT_EQ(doc->gs("s", ok), QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_EQ(doc->type("t"), QMetaType::Bool);
    // A null member becomes the text null, whereas a null inside an array becomes an empty text,
    // as mixed shows below.
    EXPECT_EQ(doc->gs("z", ok), "null");
    EXPECT_EQ(doc->gs("twice", ok), "later");
    // An empty array does not tell what it would hold, so it is read as a list of texts.
    EXPECT_EQ(doc->type("empty"), QMetaType::QStringList);
    EXPECT_EQ(doc->lcount("empty"), 0);
    // Numbers and nested arrays inside an array have no text; they are skipped.
    EXPECT_EQ(doc->gsl("mixed", ok), (QStringList{"a", "true", ""}));
    // An array of objects and texts keeps only one kind. objs has two objects and one text and
    // becomes a list of the two objects; tie has one of each and keeps the text.
    ASSERT_EQ(doc->type("objs"), CHIntent::m_hintentlist_id);
    const HIntentList objs = doc->ghl("objs", ok);
    // An ASSERT, because the lines below index the second element.
    ASSERT_EQ(objs.size(), 2);
    // Elements of a list take the key of the list as their name, and the document that holds the
    // list is their parent.
    EXPECT_EQ(objs[1]->getName(), "objs");
    EXPECT_EQ(objs[1]->gll("a", ok), 2);
    EXPECT_EQ(objs[1]->getParent(), doc.data());
    EXPECT_EQ(doc->gsl("tie", ok), QStringList{"only"});
    HSharedPtr inner = doc->getTreePathHIntent({"o", "inner"});
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getName(), "inner");
    EXPECT_EQ(inner->gs("deep", ok), "d");
    EXPECT_EQ(inner->getParent(), doc->gh("o", ok).data());
    // An empty object inside a document gives a child without members. At the top level the same
    // {} gives no document, as ReaderRefusals shows.
    EXPECT_TRUE(doc->gh("eo", ok));
    EXPECT_TRUE(doc->gh("eo", ok)->getMemberList().isEmpty());
}

TEST(CHIntentJson, ReaderBuildsRegisteredClasses)
{
    HSharedPtr doc = CHIntent::toHIntentFromJson(
        "{\"JsonChild\":{\"level\":3.6,\"preset\":5,\"extra\":\"e\"},\"JsonChild2\":{}}");
    ASSERT_TRUE(doc);
    bool ok = false;
    HSharedPtr child = doc->gh("JsonChild", ok);
    ASSERT_TRUE(child);
    // Only the cast proves that the class was built, since a plain child would take its name from
    // the key as well.
    EXPECT_NE(dynamic_cast<JsonChild*>(child.data()), nullptr);
    EXPECT_EQ(child->getName(), "JsonChild");
    // The prototype's member types hold: a double becomes the integer, a
    // number for a text member is left out.
    EXPECT_EQ(child->gll("level", ok), 4);
    // The 5 in the JSON text is dropped, so the preset of the constructor remains.
    EXPECT_EQ(child->gs("preset", ok), "yes");
    EXPECT_EQ(child->gs("extra", ok), "e");
    // The whole key has to match: JsonChild2 merely begins with a registered name and gives a
    // plain object.
    EXPECT_EQ(dynamic_cast<JsonChild*>(doc->gh("JsonChild2", ok).data()), nullptr);
}

TEST(CHIntentJson, ReaderRefusals)
{
    // Both texts are well formed. An array at the top is refused at any depth, as [1,2] shows, so
    // it is deepObject, with an object at the top, that shows the refusal of deep nesting. Neither
    // may run the stack out.
    const QString deep = QString(5000, '[') + QString(5000, ']');
    const QString deepObject = QString("{\"a\":").repeated(3000) + "1" + QString(3000, '}');
    // An empty object is refused in the same way as broken text, so a caller cannot tell the two
    // apart by the null result.
    for (const QString& text : {QString(), QString(""), QString("{}"), QString(" {} "), QString("[1,2]"),
                                QString("[{\"a\":1}]"), QString("5"), QString("\"s\""), QString("null"),
                                QString("{\"a\":"), QString("{\"a\" 1}"), QString("garbage"), deep,
                                deepObject})
        EXPECT_TRUE(CHIntent::toHIntentFromJson(text).isNull()) << text.left(40).toStdString();

    // An object value of another kind handed in directly gives no document.
    EXPECT_TRUE(CHIntent::toHIntentFromJsonObject(Json::Value(5), "X").isNull());
    // A Json::Value built without an argument is JSON null.
    EXPECT_TRUE(CHIntent::toHIntentFromJsonObject(Json::Value(), "X").isNull());
}

TEST(CHIntentJson, RoundTrip)
{
    HSharedPtr kid(new CHIntent("kid"));
    kid->amm("name", "k\"1\"");
    kid->amm("list", QStringList{"x", "y"});
    // The names are those the reader gives: anonymous for the top level, and the key for a child.
    HSharedPtr doc(new CHIntent("anonymous"));
    // The values here are chosen to survive. The integers lie in the range that is read as
    // LongLong, and 0.125 needs fewer than six digits.
    doc->amm("small", qlonglong(-17));
    doc->amm("int32max", qlonglong(2147483647));
    doc->amm("unsigned", qlonglong(3000000000LL));
    doc->amm("ratio", 0.125);
    doc->amm("text", QString::fromUtf8("line\nnext \xc3\xa9"));
    doc->amm("flag", true);
    doc->amm("tags", QStringList{"a", "", "c"});
    doc->amm("kid", kid);
    // The copy gets a new name because the reader names the elements of a list after its key,
    // kids, while the single child keeps the name kid.
    HSharedPtr listed(kid->clone());
    listed->setName("kids");
    doc->amm("kids", HIntentList{listed, listed, listed});
    HSharedPtr back = CHIntent::toHIntentFromJson(doc->toJsonFromHIntent());
    ASSERT_TRUE(back);
    EXPECT_EQ(documentDifference(*doc, *back, true), "");

    // What changes on the way: large integers, precision, lists of scalars, letter case of null.
    struct Change {
        std::function<void(CHIntent&)> store;
        std::function<void(const CHIntent&)> check;
    };
    // 5000000000 lies outside the integer range, comes back as Double and is then written as
    // 5e+09. 1234567.0 goes out as 1.23457e+06 and returns as 1234570. 0.1 stands among them as a
    // value that stays equal. An empty list of objects is written as [], which reads as a list of
    // texts.
    const std::vector<Change> changes = {
        {[](CHIntent& d) { d.amm("m", qlonglong(5000000000LL)); },
         [](const CHIntent& d) {
             bool ok;
             EXPECT_EQ(d.type("m"), QMetaType::Double);
             EXPECT_EQ(d.toJsonFromHIntent(), "{\"m\":5e+09}");
             EXPECT_EQ(d.gd("m", ok), 5e9);
         }},
        {[](CHIntent& d) { d.amm("m", 1234567.0); },
         [](const CHIntent& d) { bool ok; EXPECT_EQ(d.gd("m", ok), 1234570.0); }},
        {[](CHIntent& d) { d.amm("m", 0.1); }, [](const CHIntent& d) { bool ok; EXPECT_EQ(d.gd("m", ok), 0.1); }},
        {[](CHIntent& d) { d.amm("m", BoolList{true, false}); },
         [](const CHIntent& d) { bool ok; EXPECT_EQ(d.gsl("m", ok), (QStringList{"true", "false"})); }},
        {[](CHIntent& d) { d.amm("m", HIntentList{}); },
         [](const CHIntent& d) { EXPECT_EQ(d.type("m"), QMetaType::QStringList); }},
        {[](CHIntent& d) { d.amm("m", "Null"); }, [](const CHIntent& d) { bool ok; EXPECT_EQ(d.gs("m", ok), "null"); }},
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        HSharedPtr read = CHIntent::toHIntentFromJson(single(changes[i].store)->toJsonFromHIntent());
        // Has to hold before check runs, because the next line dereferences the document.
        ASSERT_TRUE(read);
        changes[i].check(*read);
    }
}

// Python's json module reads what we write, and we read what it writes.
TEST(CHIntentJson, PythonInterop)
{
    // Named after the key it is stored under, as the reader will name the elements of the list.
    HSharedPtr kid(new CHIntent("kids"));
    kid->amm("id", 7);
    HSharedPtr doc(new CHIntent("anonymous"));
    doc->amm("text", QString::fromUtf8("q\"\\/\n\t\x01 \xc3\xa9 \xf0\x9f\x98\x80"));
    doc->amm("big", qlonglong(3000000000LL));
    doc->amm("neg", qlonglong(-42));
    doc->amm("ratio", 0.1);
    doc->amm("tiny", 1e-300);
    doc->amm("flag", false);
    doc->amm("nothing", "null");
    doc->amm("tags", QStringList{"a", "b"});
    doc->amm("nan", std::numeric_limits<double>::quiet_NaN());
    doc->amm("kids", HIntentList{kid, kid});

    // sys.exit with a text ends Python with exit code 1 and puts the text on standard error, so a
    // difference shows up in exitCode and err. If all is equal, the script prints the document
    // again for the way back.
    const char* script =
        "import json, sys\n"
        "d = json.loads(sys.stdin.read())\n"
        "want = {'text': 'q\"\\\\/\\n\\t\\x01 \\u00e9 \\U0001F600', 'big': 3000000000, 'neg': -42,\n"
        "        'ratio': 0.1, 'tiny': 1e-300, 'flag': False, 'nothing': None, 'tags': ['a', 'b'],\n"
        "        'nan': None, 'kids': [{'id': 7}, {'id': 7}]}\n"
        "if d != want:\n"
        "    sys.exit('python read %r' % (d,))\n"
        "del d['nan']\n"
        "print(json.dumps(d))\n";
    const PythonRun python = runPython(script, doc->toJsonFromHIntent().toUtf8());
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();

    const QByteArray fromPython = python.out;
    // json.dumps writes characters outside ASCII as escapes by default. The check makes sure that
    // the reader below really has to join the two halves.
    ASSERT_TRUE(fromPython.contains("\\ud83d\\ude00")) << fromPython.toStdString();
    HSharedPtr back = CHIntent::toHIntentFromJson(QString::fromUtf8(fromPython));
    ASSERT_TRUE(back);
    // NaN is written as null and would come back as a text, so the member is taken out on both
    // sides: here, and by del in the script.
    doc->removeMember("nan");
    doc->amm("tiny", 1e-300);
    EXPECT_EQ(documentDifference(*doc, *back, true), "");
}

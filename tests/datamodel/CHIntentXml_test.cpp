/*
 * Checks how documents are written to and read from XML in two forms: a normal form, where member
 * names become elements and attributes, and a typed form, where CHIntent and Member elements carry
 * the name and type of the data. The writer tests build small documents through a callback and
 * compare the exact text, whitespace included. The reader tests parse strings and temporary files,
 * then look at names, member types, values and parent links. A document class registered at
 * start-up lets the readers be checked for creating the right subclass, and one test sends a
 * nested document through the typed form and back.
 */
#include "CHIntent.h"
#include "CRegisterHelper.h"
#include "DocCompare.h"
#include "QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// A document type with a fixed set of typed members. The readers find it by its registered name,
// and the types set here steer how element text is converted, so changing a default's type changes
// what PrototypeTypedReader sees.
class XmlProto : public CHIntent
{
public:
    XmlProto()
        : CHIntent("XmlProto")
    {
        // The explicit qlonglong, 0.0 and empty typed lists matter: they select the member type,
        // not just the start value. The lists begin empty, so whatever a test finds in them came
        // from the XML.
        amm("flag", false);
        amm("count", qlonglong(0));
        amm("ratio", 0.0);
        amm("ints", IntList{});
        amm("bools", BoolList{});
        amm("name", "");
    }
    CHIntent* clone() const override { return new XmlProto(*this); }
    CHIntent* instance() const override { return new XmlProto(); }
};

// Registration happens while this namespace-scope object is constructed, before the tests run.
// Without it, the dynamic_cast checks further down would have no subclass to find.
CRegisterHelper<XmlProto> xmlProtoHelper("XmlProto");

// Builds a new document, lets the callback fill it and hands over shared ownership. It serves both
// for whole documents and for children nested inside another callback, where the name shows
// whether the writer uses the child's own name or the member's.
HSharedPtr single(const std::function<void(CHIntent&)>& store, const QString& name = "Doc")
{
    HSharedPtr doc(new CHIntent(name));
    store(*doc);
    return doc;
}

// WriteOnly truncates, so repeated calls with one name replace the earlier content. The local
// QFile closes when the function returns, which flushes the data before the caller opens the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

} // namespace

TEST(CHIntentXml, NormalWriterForms)
{
    struct Case {
        std::function<void(CHIntent&)> store;
        const char* xml;
    };
    // Doubles come out with six significant digits: 1234567.0 becomes 1.23457e+06, and 123456.5,
    // an exact tie, becomes 123456. A lone string is escaped while string list items are wrapped
    // in CDATA. A member ending in __attr turns into an attribute, and Doc__value supplies the
    // text of the element named Doc. An empty list writes nothing, leaving the bare element. A
    // child document takes the member's name, so the one named Other is written as c.
    const std::vector<Case> cases = {
        {[](CHIntent&) {}, "\n<Doc/>"},
        {[](CHIntent& d) { d.enableActiveRecord(); }, "\n<Doc/>"},
        {[](CHIntent& d) { d.amm("n", qlonglong(-3)); }, "\n<Doc>\n  <n>-3</n>\n</Doc>"},
        {[](CHIntent& d) { d.amm("b", true); }, "\n<Doc>\n  <b>true</b>\n</Doc>"},
        {[](CHIntent& d) { d.amm("d", 0.1); }, "\n<Doc>\n  <d>0.1</d>\n</Doc>"},
        {[](CHIntent& d) { d.amm("d", 1234567.0); }, "\n<Doc>\n  <d>1.23457e+06</d>\n</Doc>"},
        {[](CHIntent& d) { d.amm("s", "a<b&c"); }, "\n<Doc>\n  <s>a&lt;b&amp;c</s>\n</Doc>"},
        {[](CHIntent& d) { d.amm("id__attr", "7"); d.amm("Doc__value", "x<y"); }, "\n<Doc id=\"7\">x&lt;y</Doc>"},
        {[](CHIntent& d) { d.amm("l", QStringList{"a", "b"}); },
         "\n<Doc>\n  <l><![CDATA[a]]></l>\n  <l><![CDATA[b]]></l>\n</Doc>"},
        {[](CHIntent& d) { d.amm("l", DoubleList{0.5, 1e-5}); }, "\n<Doc>\n  <l>0.5</l>\n  <l>1e-05</l>\n</Doc>"},
        {[](CHIntent& d) { d.amm("l", DoubleList{-0.0, 123456.5}); }, "\n<Doc>\n  <l>-0</l>\n  <l>123456</l>\n</Doc>"},
        {[](CHIntent& d) { d.amm("d", 100000.5); }, "\n<Doc>\n  <d>100000</d>\n</Doc>"},
        {[](CHIntent& d) { d.amm("l", BoolList{false}); }, "\n<Doc>\n  <l>false</l>\n</Doc>"},
        {[](CHIntent& d) { d.amm("l", IntList{}); }, "\n<Doc/>"},
        {[](CHIntent& d) { d.amm("c", single([](CHIntent& c) { c.amm("x", 1); }, "Other")); },
         "\n<Doc>\n  <c>\n    <x>1</x>\n  </c>\n</Doc>"},
        {[](CHIntent& d) {
             // The children are named Doc but appear as k elements, one per list entry. Their
             // k__attr member becomes an attribute k, which shows that an attribute may share its
             // element's name.
             d.amm("k", HIntentList{single([](CHIntent& c) { c.amm("k__attr", "1"); }),
                                    single([](CHIntent& c) { c.amm("k__attr", "2"); })});
         },
         "\n<Doc>\n  <k k=\"1\"/>\n  <k k=\"2\"/>\n</Doc>"},
    };
    // The index in the failure message is the position in the table, the only thing that tells the
    // cases apart.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(single(cases[i].store)->toXml(true), QString(cases[i].xml)) << "case " << i;
}

TEST(CHIntentXml, HIntentWriterForms)
{
    struct Case {
        std::function<void(CHIntent&)> store;
        const char* member;
    };
    // Each entry gives only the Member element, with inner lines already indented for their depth
    // in the final document. A single bool is written True, but a bool inside a list is written
    // true. An empty HIntentList keeps its Member element here, unlike an empty list in the normal
    // form, so the member survives reading back. A child document keeps its own name in CType.
    const std::vector<Case> cases = {
        {[](CHIntent& d) { d.amm("m", qlonglong(5000000000LL)); }, "<Member Name=\"m\" Type=\"LongLong\">5000000000</Member>"},
        {[](CHIntent& d) { d.amm("m", true); }, "<Member Name=\"m\" Type=\"Bool\">True</Member>"},
        {[](CHIntent& d) { d.amm("m", 0.1); }, "<Member Name=\"m\" Type=\"Double\">0.1</Member>"},
        {[](CHIntent& d) { d.amm("m", "a<&"); }, "<Member Name=\"m\" Type=\"String\"><![CDATA[a<&]]></Member>"},
        {[](CHIntent& d) { d.amm("m", QStringList{"x"}); },
         "<Member Name=\"m\" Type=\"StringList\">\n    <string><![CDATA[x]]></string>\n  </Member>"},
        {[](CHIntent& d) { d.amm("m", IntList{1}); },
         "<Member Name=\"m\" Type=\"IntList\">\n    <qlonglong>1</qlonglong>\n  </Member>"},
        {[](CHIntent& d) { d.amm("m", DoubleList{2.5}); },
         "<Member Name=\"m\" Type=\"DoubleList\">\n    <double>2.5</double>\n  </Member>"},
        {[](CHIntent& d) { d.amm("m", -0.0); }, "<Member Name=\"m\" Type=\"Double\">-0</Member>"},
        {[](CHIntent& d) { d.amm("m", DoubleList{123456.5}); },
         "<Member Name=\"m\" Type=\"DoubleList\">\n    <double>123456</double>\n  </Member>"},
        {[](CHIntent& d) { d.amm("m", BoolList{true}); },
         "<Member Name=\"m\" Type=\"BoolList\">\n    <bool>true</bool>\n  </Member>"},
        {[](CHIntent& d) { d.amm("m", HIntentList{}); }, "<Member Name=\"m\" Type=\"HIntentList\"/>"},
        {[](CHIntent& d) { d.amm("m", single([](CHIntent&) {}, "Kid")); },
         "<Member Name=\"m\" Type=\"CHIntent\">\n    <CHIntent CType=\"Kid\"/>\n  </Member>"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case stores exactly one member, so one fixed wrapper around it gives the full
        // expected text.
        const QString expected = QString("\n<CHIntent CType=\"Doc\">\n  %1\n</CHIntent>").arg(cases[i].member);
        EXPECT_EQ(single(cases[i].store)->toXml(false), expected) << "case " << i;
    }

    // Default members are left out of the normal form only.
    HSharedPtr record = single([](CHIntent& d) { d.enableActiveRecord(); });
    // The match covers name, type and the start of the value, so -1 is the value h_id has before
    // anything is stored in it.
    EXPECT_TRUE(record->toXml(false).contains("Name=\"h_id\" Type=\"LongLong\">-1<"));
    EXPECT_FALSE(record->toXml(true).contains("h_id"));
}

TEST(CHIntentXml, NormalReaderShapes)
{
    bool ok = false;
    // The root holds only text and has no attributes, so it becomes a string member of a document
    // named anonymous instead of a document itself. The comment and processing instruction before
    // it are skipped.
    HSharedPtr leaf = CHIntent::toHIntentFromNormalXML("<!-- c --><?pi x?><Version>1.2.3</Version>");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->getName(), "anonymous");
    EXPECT_EQ(leaf->getMemberList(), QStringList{"Version"});
    EXPECT_EQ(leaf->gs("Version", ok), "1.2.3");

    // One attribute is enough to make the root a document of its own. Its text then goes into
    // Item__value, and the entity is decoded on reading and escaped again on writing.
    HSharedPtr attr = CHIntent::toHIntentFromNormalXML("<Item id=\"7\">text &amp; more</Item>");
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->getName(), "Item");
    EXPECT_EQ(attr->gs("id__attr", ok), "7");
    EXPECT_EQ(attr->gs("Item__value", ok), "text & more");
    EXPECT_EQ(attr->toXml(true), "\n<Item id=\"7\">text &amp; more</Item>");

    // Repeated siblings grow into a list: the second two turns a string into a string list, and
    // the third three is appended to it. Elements with children become a document list in the same
    // way. The inner Report has the root's name, so After proves that its end tag does not end the
    // outer document. Single has an attribute but no text, and still becomes a child document.
    HSharedPtr doc = CHIntent::toHIntentFromNormalXML(
        "<Report>"
        "<two>a</two><two>b</two>"
        "<three>1</three><three>2</three><three><![CDATA[3<]]></three>"
        "<Device><Name>n1</Name></Device><Device><Name>n2</Name></Device><Device><Name>n3</Name></Device>"
        "<Report><Inner>i</Inner></Report><After>x</After>"
        "<Single kind=\"k\"/>"
        "</Report>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->getName(), "Report");
    EXPECT_EQ(doc->gsl("two", ok), (QStringList{"a", "b"}));
    EXPECT_EQ(doc->gsl("three", ok), (QStringList{"1", "2", "3<"}));
    const HIntentList devices = doc->ghl("Device", ok);
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[2]->gs("Name", ok), "n3");
    EXPECT_EQ(devices[2]->getName(), "Device");
    // Children point back to the document that holds them, as a plain pointer, so doc has to stay
    // alive while the parent is used.
    EXPECT_EQ(devices[0]->getParent(), doc.data());
    HSharedPtr nested = doc->gh("Report", ok);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->gs("Inner", ok), "i");
    EXPECT_EQ(doc->gs("After", ok), "x");
    EXPECT_EQ(doc->gh("Single", ok)->gs("kind__attr", ok), "k");
    // A null string and an empty one are distinct in Qt, so both are tried.
    for (const QString& text : {QString(), QString("")})
        EXPECT_TRUE(CHIntent::toHIntentFromNormalXML(text).isNull());
}

// A broken text gives null from every reader and prints nothing: the agent
// reads reports that are still being written.
TEST(CHIntentXml, ReaderErrorsGiveNullAndPrintNothing)
{
    QTemporaryDir dir;
    using Reader = std::function<HSharedPtr(const QString&)>;
    // One set of texts goes through each of these entry points. The file variants rewrite the same
    // normal.xml on each call, and the names label the failures.
    const QList<QPair<const char*, Reader>> normalReaders{
        {"text", [](const QString& xml) { return CHIntent::toHIntentFromNormalXML(xml); }},
        {"file",
         [&](const QString& xml) {
             return CHIntent::toHIntentFromNormalXMLFile(writeFile(dir, "normal.xml", xml.toUtf8()), false);
         }},
        {"file with prefixes",
         [&](const QString& xml) {
             return CHIntent::toHIntentFromNormalXMLFile(writeFile(dir, "normal.xml", xml.toUtf8()), true);
         }},
        {"typed", [](const QString& xml) { return CHIntent::iToHIntentFromNormalXML(xml); }},
    };
    const QList<QPair<const char*, Reader>> hintentReaders{
        {"text", [](const QString& xml) { return CHIntent::toHIntent(xml); }},
        {"file",
         [&](const QString& xml) {
             // This reader takes a QFile that is already open, so opening it is the caller's job.
             QFile file(writeFile(dir, "hintent.xml", xml.toUtf8()));
             EXPECT_TRUE(file.open(QIODevice::ReadOnly));
             return CHIntent::toHIntent(file);
         }},
    };
    // Nesting past the limit is refused, not recursed into.
    const QString deep = QString("<a>").repeated(5000) + QString("</a>").repeated(5000);
    // These cover unclosed and mismatched tags, a duplicate attribute, text without a root, an
    // undeclared entity, a prolog with no root element and excessive depth.
    const QStringList normalTexts{"<a><b><c>", "<a><b></a>", "<a x='1' x='2'/>", "just text", "<a>&undefined;</a>",
                                  "<?xml version='1.0'?><!-- only a comment -->", deep};
    // The first text is well-formed XML, yet it is refused because a String member may not contain
    // an element. The others break off inside a list, a child, a document list, a NULL root or a
    // tag, and the last one nests 5000 documents.
    const QStringList hintentTexts{
        "<CHIntent CType=\"T\"><Member Name=\"a\" Type=\"String\"><x/></Member></CHIntent>",
        "<CHIntent CType=\"T\"><Member Name=\"a\" Type=\"StringList\"><string>",
        "<CHIntent CType=\"T\"><Member Name=\"c\" Type=\"CHIntent\"><CHIntent CType=\"NULL\"><x>",
        "<CHIntent CType=\"T\"><Member Name=\"l\" Type=\"HIntentList\"><CHIntent CType=\"T\"><y>",
        "<CHIntent CType=\"NULL\"><x>", "<CHIntent CType=\"T\"><Member",
        QString("<CHIntent CType=\"T\"><Member Name=\"c\" Type=\"CHIntent\">").repeated(5000)
            + QString("</Member></CHIntent>").repeated(5000)};

    // Capturing starts after the inputs are built and covers standard output only. A failing check
    // in the loops prints there too, so it also shows up in the final check.
    testing::internal::CaptureStdout();
    for (const auto& reader : normalReaders)
        for (const QString& text : normalTexts)
            EXPECT_TRUE(reader.second(text).isNull()) << reader.first << ": " << qPrintable(text.left(60));
    for (const auto& reader : hintentReaders)
        for (const QString& text : hintentTexts)
            EXPECT_TRUE(reader.second(text).isNull()) << reader.first << ": " << qPrintable(text.left(60));
    // Text still held in the C buffer has to reach the capture before it is collected.
    fflush(stdout);
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(printed.isEmpty()) << printed.count(QLatin1Char('\n')) << " lines, beginning "
                                   << qPrintable(printed.left(200));
}

TEST(CHIntentXml, NormalFileReaderAndPrefixes)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "report.xml",
                                   "<?xml version=\"1.0\"?>\n<r xmlns:p=\"urn:x\">\n  <p:a>1</p:a>\n  <b>2</b>\n</r>\n");
    bool ok = false;
    // By default the prefix is dropped, so p:a is stored as a. Passing true keeps the qualified
    // name, and the member a then does not exist.
    HSharedPtr plain = CHIntent::toHIntentFromNormalXMLFile(path);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->gs("a", ok), "1");
    HSharedPtr prefixed = CHIntent::toHIntentFromNormalXMLFile(path, true);
    ASSERT_TRUE(prefixed);
    EXPECT_EQ(prefixed->gs("p:a", ok), "1");
    EXPECT_EQ(prefixed->gs("b", ok), "2");
    EXPECT_FALSE(prefixed->hasMember("a"));

    // An empty path, a missing file and a directory all give null, so callers need only one check.
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile("").isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(dir.filePath("missing.xml")).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(dir.path()).isNull());
}

TEST(CHIntentXml, PrototypeTypedReader)
{
    // Values are converted to the prototype's types: 2 reads as true, TRUE is accepted in
    // capitals, and the unreadable x among ints is skipped, leaving 3 and 4. The second count does
    // not read as a number, so 12 stays. An element the prototype lacks, such as extra, is stored
    // as a string.
    HSharedPtr doc = CHIntent::iToHIntentFromNormalXML(
        "<root><XmlProto>"
        "<flag>2</flag><count>12</count><count>bad</count><ratio>2.5</ratio>"
        "<ints>3</ints><ints>x</ints><ints>4</ints><bools>TRUE</bools><bools>0</bools>"
        "<name>first<!-- split -->last</name><extra>e</extra>"
        "</XmlProto><XmlProto><flag>no</flag></XmlProto></root>");
    ASSERT_TRUE(doc);
    bool ok = false;
    EXPECT_EQ(doc->getName(), "root");
    const HIntentList protos = doc->ghl("XmlProto", ok);
    ASSERT_EQ(protos.size(), 2);
    HSharedPtr p = protos[0];
    EXPECT_NE(dynamic_cast<XmlProto*>(p.data()), nullptr);
    EXPECT_EQ(p->type("flag"), QMetaType::Bool);
    EXPECT_TRUE(p->gb("flag", ok));
    EXPECT_EQ(p->gll("count", ok), 12);
    EXPECT_EQ(p->gd("ratio", ok), 2.5);
    EXPECT_EQ(p->gil("ints", ok), (IntList{3, 4}));
    EXPECT_EQ(p->gbl("bools", ok), (BoolList{true, false}));
    // Only the last piece of text counts, and a text member of the prototype
    // is taken as an earlier sibling of the same name.
    EXPECT_EQ(p->gsl("name", ok), (QStringList{"", "last"}));
    EXPECT_EQ(p->gs("extra", ok), "e");
    // Each XmlProto element gets its own instance, so the true read into the first does not show
    // here.
    EXPECT_FALSE(protos[1]->gb("flag", ok));

    // Attributes are not read by this reader.
    HSharedPtr attr = CHIntent::iToHIntentFromNormalXML("<r a=\"1\"><x>2</x></r>");
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->getMemberList(), QStringList{"x"});
}

TEST(CHIntentXml, HIntentRoundTrip)
{
    // The registered type is placed at two depths, in kid's list and directly in kids, so the
    // reader has to create the subclass in both places.
    HSharedPtr proto(new XmlProto());
    proto->amm("count", qlonglong(-9));
    HSharedPtr kid(new CHIntent("Kid"));
    // The sequence ]]> would end a CDATA section early, so the writer must split or otherwise
    // protect it for this text to return unchanged.
    kid->amm("text", "]]> and <tags> & \"quotes\"");
    kid->amm("kidlist", HIntentList{proto});
    HSharedPtr doc(new CHIntent("Top"));
    doc->enableActiveRecord();
    // Storing h_id after enableActiveRecord replaces its default, so the comparison can tell a
    // value that was read from one that was merely created.
    doc->amm("h_id", qlonglong(44));
    doc->amm("big", qlonglong(-5000000000LL));
    doc->amm("flag", true);
    // The doubles here fit in six significant digits. A value such as 123456.5 would return as
    // 123456 and fail the comparison.
    doc->amm("ratio", 0.000123);
    doc->amm("empty", "");
    doc->amm("texts", QStringList{"a", "", "c"});
    doc->amm("ints", IntList{1, -2});
    doc->amm("doubles", DoubleList{0.5, 1e+20});
    doc->amm("bools", BoolList{false, true});
    doc->amm("kid", kid);
    doc->amm("kids", HIntentList{kid, proto});
    doc->amm("none", HIntentList{});

    const QString xml = doc->toXml(false);
    HSharedPtr back = CHIntent::toHIntent(xml);
    ASSERT_TRUE(back) << xml.toStdString();
    // An empty result means no difference was found; otherwise the message shows the XML that was
    // read.
    EXPECT_EQ(documentDifference(*doc, *back, true), "") << xml.toStdString();
    bool ok = false;
    EXPECT_NE(dynamic_cast<XmlProto*>(back->ghlAt("kids", 1, ok).data()), nullptr);
    EXPECT_EQ(back->gh("kid", ok)->getParent(), back.data());

    QTemporaryDir dir;
    QFile file(writeFile(dir, "doc.xml", xml.toUtf8()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    HSharedPtr fromFile = CHIntent::toHIntent(file);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(documentDifference(*doc, *fromFile, true), "");
    QFile empty(writeFile(dir, "empty.xml", ""));
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    EXPECT_TRUE(CHIntent::toHIntent(empty).isNull());
}

TEST(CHIntentXml, HIntentReaderEdges)
{
    bool ok = false;
    EXPECT_TRUE(CHIntent::toHIntent("  \n ").isNull());
    // A root whose CType is NULL stands for a null pointer, even when it has members.
    EXPECT_TRUE(CHIntent::toHIntent("<CHIntent CType=\"NULL\"><Member Name=\"a\" Type=\"String\">x</Member></CHIntent>").isNull());

    // Leaving CType out is different: the document is created and takes the name NULL.
    HSharedPtr unnamed = CHIntent::toHIntent("<CHIntent><Member Name=\"a\" Type=\"String\">x</Member></CHIntent>");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->getName(), "NULL");

    // A NULL child's members stay out of its holder; values that do not read are left out.
    HSharedPtr doc = CHIntent::toHIntent(
        "<CHIntent CType=\"T\">"
        "<Member Name=\"c\" Type=\"CHIntent\"><CHIntent CType=\"NULL\">"
        "<Member Name=\"leak\" Type=\"String\">x</Member></CHIntent></Member>"
        "<Member Name=\"nochild\" Type=\"CHIntent\"/>"
        "<Member Name=\"n\" Type=\"LongLong\">12abc</Member>"
        "<Member Name=\"d\" Type=\"Double\">nope</Member>"
        "<Member Name=\"b\" Type=\"Bool\">3</Member>"
        "<Member Name=\"u\" Type=\"Unknown\"><Member Name=\"inner\" Type=\"String\">i</Member></Member>"
        "<Other><Member Name=\"hidden\" Type=\"String\">h</Member></Other>"
        "<Member Name=\"l\" Type=\"IntList\"><qlonglong>1</qlonglong><qlonglong>x</qlonglong><QLONGLONG>3</QLONGLONG></Member>"
        "<Member Name=\"after\" Type=\"String\">a</Member>"
        "</CHIntent>");
    ASSERT_TRUE(doc);
    // Sorting keeps the check independent of the order in which the member list is returned.
    QStringList members = doc->getMemberList();
    members.sort();
    // The members c, nochild, n, d and u are absent, and so are leak, inner and hidden from the
    // skipped subtrees. Finding after shows that reading carries on past them. For b, the text 3
    // counts as true, and in l the x is dropped while the capitalised item name is accepted,
    // giving 1 and 3.
    EXPECT_EQ(members, (QStringList{"after", "b", "l"}));
    EXPECT_TRUE(doc->gb("b", ok));
    EXPECT_EQ(doc->gil("l", ok), (IntList{1, 3}));
}

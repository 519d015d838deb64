/*
 * Checks how document prototypes are registered by name, how new objects are made from them, and
 * how documents are copied. Prototypes enter the registry during static initialisation through the
 * helper objects, or later through registerClass, and the first one under a name stays, so the
 * tests add theirs under separate names. The copying tests follow a nested document through copy
 * constructor, clone, assignment and membersCopy, looking at derived types, parent pointers and
 * independence from the source. The last tests read the registry back through a debug dump and a
 * list of qualified member names.
 */
#include "CHIntent.h"
#include "CRegisterHelper.h"
#include "QtPrinters.h"

#include <QTextCodec>

#include <gtest/gtest.h>

namespace {

// A document class as other subsystems write them.
class RegistryDoc : public CHIntent
{
public:
    RegistryDoc()
        : CHIntent("RegistryDoc")
    {
        amm("kind", "default");
        amm("count", 0);
    }
    // Keeps the derived type when a document is copied through a base pointer; the copy tests
    // check this with dynamic_cast.
    CHIntent* clone() const override { return new RegistryDoc(*this); }
    // Unlike clone, starts from the defaults of the constructor and takes nothing from this
    // object.
    CHIntent* instance() const override { return new RegistryDoc(); }
};

// The active record counterpart of RegistryDoc: one member of its own plus the five that
// enableActiveRecord adds.
class RegistryRecord : public CHIntent
{
public:
    RegistryRecord()
        : CHIntent("RegistryRecord")
    {
        amm("m1", "a");
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new RegistryRecord(*this); }
    CHIntent* instance() const override { return new RegistryRecord(); }
};

// The constructors of these globals register the classes, so the names are known before the first
// test starts.
CRegisterHelper<RegistryDoc> registryDocHelper("RegistryDoc");
CRegisterHelper<RegistryRecord> registryRecordHelper("RegistryRecord");

HSharedPtr makeDoc(const QString& name, const QString& member, const QString& value)
{
    HSharedPtr doc(new CHIntent(name));
    doc->amm(member, value);
    return doc;
}

} // namespace

TEST(CHIntentRegistry, StaticRegistrationAndLocaleCodec)
{
    EXPECT_TRUE(CHIntent::isClassRegistered("RegistryDoc"));
    // Class names are matched with case.
    EXPECT_FALSE(CHIntent::isClassRegistered("registrydoc"));
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

TEST(CHIntentRegistry, FirstRegistrationWins)
{
    HSharedPtr first = makeDoc("First", "a", "1");
    CHIntent::registerClass("DoubleRegistered", first);
    CHIntent::registerClass("DoubleRegistered", makeDoc("Second", "a", "2"));
    // Compares pointers: the registry hands out the registered object itself, neither a copy nor
    // the second prototype.
    EXPECT_EQ(CHIntent::getRegisteredClass("DoubleRegistered").data(), first.data());

    // A null prototype leaves the name unregistered.
    CHIntent::registerClass("NullPrototype", HSharedPtr());
    EXPECT_FALSE(CHIntent::isClassRegistered("NullPrototype"));
    EXPECT_TRUE(CHIntent::getRegisteredClass("Unknown").isNull());
}

TEST(CHIntentRegistry, Factory)
{
    // With true an unknown name yields an empty document carrying that name; with false it yields
    // null. The caller owns the result, hence the scoped pointers.
    QScopedPointer<CHIntent> anonymous(CHIntent::factory("Unknown", true));
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->getName(), "Unknown");
    EXPECT_TRUE(anonymous->getMemberList().isEmpty());
    EXPECT_EQ(CHIntent::factory("Unknown", false), nullptr);

    QScopedPointer<CHIntent> made(CHIntent::factory("RegistryDoc", false));
    ASSERT_TRUE(made);
    // The factory must build the registered class, not a bare CHIntent with the same members.
    EXPECT_NE(dynamic_cast<RegistryDoc*>(made.data()), nullptr);
    bool ok = false;
    EXPECT_EQ(made->gs("kind", ok), "default");
    EXPECT_EQ(made->getName(), "RegistryDoc");

    // The registered name wins over the prototype's own.
    CHIntent::registerClass("RenamedDoc", HSharedPtr(new RegistryDoc()));
    QScopedPointer<CHIntent> renamed(CHIntent::factory("RenamedDoc", false));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->getName(), "RenamedDoc");
}

TEST(CHIntentRegistry, DeepCopyIsIndependent)
{
    // Declared before the source, so it outlives the documents that keep a plain pointer to it as
    // their parent.
    CHIntent grand("Grand");
    HSharedPtr source(new CHIntent("Source"));
    source->setParent(&grand);
    source->enableActiveRecord();
    source->amm("text", "t");
    source->addPrimaryKey("text");
    source->amm("child", HSharedPtr(new RegistryDoc()));
    // Mixes a plain document with a derived one, to see that each list element keeps its own type.
    source->amm("kids", HIntentList{makeDoc("K", "a", "1"), HSharedPtr(new RegistryDoc())});

    // The three forms are copy constructor, clone and assignment, and they must give the same
    // result.
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        QScopedPointer<CHIntent> copy(form == 0 ? new CHIntent(*source) : nullptr);
        if (form == 1)
            copy.reset(source->clone());
        if (form == 2) {
            copy.reset(new CHIntent("Before"));
            // Assignment replaces the old content instead of merging into it, so this member must
            // be gone afterwards.
            copy->amm("stale", 1);
            *copy = *source;
        }
        bool ok = false;
        EXPECT_EQ(copy->getName(), "Source");
        // The copy takes over the source's parent, while its own children below point to the copy.
        EXPECT_EQ(copy->getParent(), &grand);
        EXPECT_TRUE(copy->isActiveRecord());
        EXPECT_EQ(copy->getPrimaryKey(), QStringList{"text"});
        EXPECT_FALSE(copy->hasMember("stale"));
        EXPECT_EQ(copy->gll("h_id", ok), -1);

        HSharedPtr child = copy->gh("child", ok);
        ASSERT_TRUE(child);
        // The child must be a new object. A shared one would let changes made through the copy
        // reach the source.
        EXPECT_NE(child.data(), source->gh("child", ok).data());
        EXPECT_EQ(child->getParent(), copy.data());
        EXPECT_NE(dynamic_cast<RegistryDoc*>(child.data()), nullptr);

        const HIntentList kids = copy->ghl("kids", ok);
        ASSERT_EQ(kids.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(kids[i].data(), source->ghlAt("kids", i, ok).data());
            EXPECT_EQ(kids[i]->getParent(), copy.data());
        }
        EXPECT_NE(dynamic_cast<RegistryDoc*>(kids[1].data()), nullptr);

        // Changes the copy at three levels, child, list element and plain member, then reads the
        // source at the same places.
        child->amm("kind", "changed");
        kids[0]->amm("a", "changed");
        copy->amm("text", "changed");
        EXPECT_EQ(source->gh("child", ok)->gs("kind", ok), "default");
        EXPECT_EQ(source->ghlAt("kids", 0, ok)->gs("a", ok), "1");
        EXPECT_EQ(source->gs("text", ok), "t");
    }
}

TEST(CHIntentRegistry, AssignmentFromItselfOrItsOwnChild)
{
    HSharedPtr doc(new CHIntent("Doc"));
    doc->amm("a", "1");
    doc->amm("child", makeDoc("Kid", "k", "v"));
    *doc = *doc;
    bool ok = false;
    // Self-assignment must not clear the document before reading from it.
    EXPECT_EQ(doc->getName(), "Doc");
    EXPECT_EQ(doc->gs("a", ok), "1");
    EXPECT_EQ(doc->gh("child", ok)->gs("k", ok), "v");

    // The child is released by the assignment; the copy must still be read from it.
    CHIntent* child = doc->gh("child", ok).data();
    *doc = *child;
    // From here on the checks go through doc alone, as the child pointer no longer refers to a
    // living object.
    EXPECT_EQ(doc->getName(), "Kid");
    EXPECT_EQ(doc->gs("k", ok), "v");
    EXPECT_FALSE(doc->hasMember("child"));
}

TEST(CHIntentRegistry, MembersCopy)
{
    HSharedPtr target(new CHIntent("Target"));
    target->amm("keep", "target");

    // Holds nothing that membersCopy would take: the active record members and id__attr are left
    // out, so the call returns false and the target is unchanged.
    HSharedPtr onlySkipped(new CHIntent());
    onlySkipped->enableActiveRecord();
    onlySkipped->amm("id__attr", "x");
    EXPECT_FALSE(CHIntent::membersCopy(onlySkipped, target, {}));
    EXPECT_EQ(target->getMemberList(), QStringList{"keep"});
    EXPECT_FALSE(CHIntent::membersCopy(HSharedPtr(new CHIntent()), target, {}));
    EXPECT_FALSE(CHIntent::membersCopy(HSharedPtr(), target, {}));

    HSharedPtr source(new CHIntent());
    source->amm("one", "1");
    source->amm("two", "2");
    // An integer here, a string in the target.
    source->amm("keep", 5);
    // The list names members to leave out, so "two" does not arrive.
    EXPECT_TRUE(source->membersCopy(target, {"two"}));
    bool ok = false;
    EXPECT_EQ(target->gs("one", ok), "1");
    EXPECT_FALSE(target->hasMember("two"));
    // A member of another type in the target stays as it is.
    EXPECT_EQ(target->gs("keep", ok), "target");

    HSharedPtr record(new RegistryRecord());
    record->amm("h_id", qlonglong(9));
    HSharedPtr withChild(new CHIntent());
    withChild->amm("rec", record, false);
    // Makes sure the source holds the id 9; the -1 found in the target below is then the work of
    // the copying.
    EXPECT_EQ(withChild->gh("rec", ok)->gll("h_id", ok), 9);
    EXPECT_TRUE(CHIntent::membersCopy(withChild, target, {}));
    HSharedPtr copied = target->gh("rec", ok);
    // A copied record must look unsaved, or saving it would write to the row of the original.
    EXPECT_EQ(copied->gll("h_id", ok), -1);
    EXPECT_EQ(copied->getParent(), target.data());
}

namespace {
// Global because a Qt message handler is a plain function pointer and cannot carry state.
QStringList capturedMessages;
void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    capturedMessages.append(QString(context.category) + "|" + message);
}
} // namespace

TEST(CHIntentRegistry, DumpWritesOneDebugLinePerClass)
{
    CHIntent::registerClass("DumpedName", HSharedPtr(new RegistryDoc()));
    capturedMessages.clear();
    // The handler is process-wide. The previous one is put back before the checks, so that their
    // own messages are not collected.
    QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    CHIntent::dumpRegisteredClasses();
    qInstallMessageHandler(previous);
    // On the left the registered name, on the right the prototype's own, which registration under
    // another name does not change. The quotes come from Qt's debug output of strings.
    EXPECT_TRUE(capturedMessages.contains("default|\"DumpedName\" = \"RegistryDoc\"")) << capturedMessages.join("\n").toStdString();
    EXPECT_TRUE(capturedMessages.contains("default|\"RegistryDoc\" = \"RegistryDoc\""));
}

TEST(CHIntentRegistry, AddAllElements)
{
    // An entry already in the list has to survive, since names are appended.
    QStringList names{"Earlier.x"};
    EXPECT_TRUE(CHIntent::addAllElements("RegistryRecord", names));
    QStringList expected{"Earlier.x"};
    QScopedPointer<CHIntent> prototype(new RegistryRecord());
    for (const QString& m : prototype->getMemberList())
        expected.append("RegistryRecord." + m);
    EXPECT_EQ(names, expected);
    // The earlier entry plus six members: m1 and the five of the active record.
    EXPECT_EQ(names.size(), 7);

    testing::internal::CaptureStdout();
    // Fails for a class that is unknown and for one that is registered but no active record. Both
    // print a reason and add nothing.
    EXPECT_FALSE(CHIntent::addAllElements("Missing", names));
    EXPECT_FALSE(CHIntent::addAllElements("RegistryDoc", names));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Class Missing not registered or doesn't exist\n"
              "Class RegistryDoc is not an active record enabled class\n");
    EXPECT_EQ(names.size(), 7);
}

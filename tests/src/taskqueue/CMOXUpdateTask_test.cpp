/*
 * Puts JSON resources into the fixture's tree, has CMOXUpdateTask read a task queue item from them
 * and checks the CHIntent record that comes out. A test fills the tree first and then calls
 * read(), which builds a new task object, checks the return code and hands back the record. A
 * component URI in the item leads to a second read, and its record is nested under "component".
 * The later tests cover the repeated component read, PATCH bodies, refused download arguments and
 * the static conversions between texts and enumerators.
 */
#include "CMOXUpdateTask.h"
#include "LogCapture.h"
#include "NamespaceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class UpdateTaskTest : public NamespaceFixture
{
protected:
    const std::string kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/7";
    const std::string kComponent = "/redfish/v1/UpdateService/ComponentRepository/3";

    // Returns the item record and checks that the call gave the expected code. The record must be
    // non-null even when the read fails, because callers dereference it unchecked. The checks are
    // EXPECT since gtest's ASSERT macros return without a value and do not compile in a function
    // with a result.
    QSharedPointer<CHIntent> read(RetCode expected = 0)
    {
        CMOXUpdateTask task(adapter.get());
        QSharedPointer<CHIntent> item;
        EXPECT_EQ(task.getUpdateTaskQueueItem(QString::fromStdString(kItem), item), expected);
        EXPECT_FALSE(item.isNull());
        return item;
    }
    static QString json(const QSharedPointer<CHIntent>& record) { return record ? record->toJsonFromHIntent() : QString(); }
    static QSharedPointer<CHIntent> expected(const char* text) { return CHIntent::toHIntentFromJson(QString::fromUtf8(text)); }
};

// Every member of the item table, with its rule: "T" before the URI, the
// capital F kept, states by text in any case, no renaming of performers.
TEST_F(UpdateTaskTest, ItemRecordByTheTable)
{
    tree.put(kItem, R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/7","Name":"fw","Filename":"fw.zip",)"
                    R"("State":"inprogress","UpdatableBy":"RuntimeAgent","Command":"ApplyUpdate","Created":"2026-01-01T00:00:00Z",)"
                    R"("StartAfter":"2026-01-02T00:00:00Z","ResultLog":"!VOB!","Result":{"MessageId":"Success"},)"
                    R"("CurrentTime":"2026-01-03T00:00:00Z","Expire":"2026-01-04T00:00:00Z","WaitTimeSeconds":30,)"
                    R"("Extra":"ignored"})");
    const QSharedPointer<CHIntent> item = read();
    bool ok = false;
    EXPECT_EQ(item->gs("id", ok), QStringLiteral("T/redfish/v1/UpdateService/UpdateTaskQueue/7"));
    EXPECT_EQ(item->gs("uri", ok), QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/7"));
    EXPECT_EQ(item->gs("name", ok), QStringLiteral("fw"));
    EXPECT_EQ(item->gs("Filename", ok), QStringLiteral("fw.zip"));
    EXPECT_EQ(item->gi("state", ok), 2);
    // A single string becomes a list of one. "RuntimeAgent" stays as it is here, while the
    // component record below turns the same text into "RYX/VOB".
    EXPECT_EQ(item->gsl("updatableby", ok), QStringList("RuntimeAgent"));
    EXPECT_EQ(item->gs("command", ok), QStringLiteral("ApplyUpdate"));
    EXPECT_EQ(item->gs("date", ok), QStringLiteral("2026-01-01T00:00:00Z"));
    // "StartAfter" is stored twice, as "scheduledatetime" and under its own name, so both lookups
    // must give the same text.
    EXPECT_EQ(item->gs("scheduledatetime", ok), QStringLiteral("2026-01-02T00:00:00Z"));
    EXPECT_EQ(item->gs("StartAfter", ok), QStringLiteral("2026-01-02T00:00:00Z"));
    EXPECT_EQ(item->gs("resultlog", ok), QStringLiteral("!VOB!"));
    EXPECT_EQ(item->gh("result", ok)->gs("MessageId", ok), QStringLiteral("Success"));
    EXPECT_EQ(item->gs("CurrentTime", ok), QStringLiteral("2026-01-03T00:00:00Z"));
    EXPECT_EQ(item->gs("Expire", ok), QStringLiteral("2026-01-04T00:00:00Z"));
    // The JSON holds the number 30, but the record keeps it as text.
    EXPECT_EQ(item->gs("waittimeseconds", ok), QStringLiteral("30"));
    EXPECT_FALSE(item->hasMember("component"));
    EXPECT_FALSE(item->hasMember("Extra"));
    // The JSON has thirteen known members. "@odata.id" gives both "id" and "uri", and "StartAfter"
    // gives two members as well, which makes 15. A newly copied member fails here even if no line
    // above names it.
    EXPECT_EQ(item->getMemberList().size(), 15);
}

TEST_F(UpdateTaskTest, StatesAndPresence)
{
    // Text that matches no state gives 0 and still creates the member: "Canceled" is unknown, and
    // " Pending" fails because the leading space is not trimmed. An empty string or an array
    // creates no member. The number 3 gives 0 and not 3, so a numeric state is not taken over as a
    // value.
    const struct Row {
        const char* state;  // JSON text of the member, or null for none
        int value;          // -1: no "state" member
    } rows[] = {{"\"Pending\"", 1}, {"\"INPROGRESS\"", 2}, {"\"Complete\"", 3}, {"\"expired\"", 4},
                {"\"Exception\"", 5}, {"\"Canceled\"", 0}, {"\" Pending\"", 0}, {"\"\"", -1}, {nullptr, -1},
                {"3", 0}, {"[\"Pending\"]", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state ? row.state : "(none)");
        // Each row overwrites the item. The row without a state stores a name instead, so the read
        // still gets an object with a member in it.
        tree.put(kItem, row.state ? std::string(R"({"State":)") + row.state + "}" : R"({"Name":"x"})");
        const QSharedPointer<CHIntent> item = read();
        bool ok = false;
        // Presence is checked apart from the value, because 0 means a state that was there but not
        // recognised, and -1 means no member at all.
        EXPECT_EQ(item->hasMember("state"), row.value >= 0);
        if (row.value >= 0) {
            EXPECT_EQ(item->gi("state", ok), row.value);
        }
    }
}

// The component table: "C" before the URI, performers renamed, the size as
// 64 bits, and "executionparameters" always there.
TEST_F(UpdateTaskTest, ComponentRecordByTheTable)
{
    // The link in "Component" is what starts the second read, so the URI here must equal the one
    // the component is stored under.
    tree.put(kItem, R"({"State":"Pending","Component":"/redfish/v1/UpdateService/ComponentRepository/3"})");
    // 6442450944 is 6 * 2^30 and so does not fit in 32 bits; a narrower conversion on the way
    // would change it.
    tree.put(kComponent, R"({"@odata.id":"/redfish/v1/UpdateService/ComponentRepository/3","Name":"Vob Tools",)"
                         R"("Filename":"vob.zip","Version":"2019.04.00","Locked":false,"ComponentType":"Software",)"
                         R"("ComponentUri":"/x","Activates":"afterreboot","UpdatableBy":["bmc","RuntimeAgent","Uefi"],)"
                         R"("Criticality":"Critical","SizeBytes":6442450944,"DeviceClass":"d-1","Targets":"t-1",)"
                         R"("Configuration":"e30=","Sha256":"ab"})");
    const QSharedPointer<CHIntent> item = read();
    bool ok = false;
    const QSharedPointer<CHIntent> c = item->gh("component", ok);
    ASSERT_TRUE(ok && c);
    EXPECT_EQ(c->gs("id", ok), QStringLiteral("C/redfish/v1/UpdateService/ComponentRepository/3"));
    EXPECT_EQ(c->gs("name", ok), QStringLiteral("Vob Tools"));
    EXPECT_EQ(c->gs("filename", ok), QStringLiteral("vob.zip"));
    EXPECT_EQ(c->gs("version", ok), QStringLiteral("2019.04.00"));
    // The expected value is false, so presence is checked first to tell a copied false from a
    // member that was left out.
    EXPECT_TRUE(c->hasMember("locked"));
    EXPECT_FALSE(c->gb("locked", ok));
    EXPECT_EQ(c->gs("componenttype", ok), QStringLiteral("Software"));
    EXPECT_EQ(c->gs("componenturi", ok), QStringLiteral("/x"));
    EXPECT_EQ(c->gi("activates", ok), 2);
    // "bmc" becomes "MOX" and "RuntimeAgent" becomes "RYX/VOB", while "Uefi" has no other name and
    // passes through. The order of the list is kept.
    EXPECT_EQ(c->gsl("updatableby", ok), QStringList({"MOX", "RYX/VOB", "Uefi"}));
    EXPECT_EQ(c->gi("citicality", ok), 3);
    EXPECT_EQ(c->gll("sizebytes", ok), 6442450944LL);
    EXPECT_EQ(c->gs("deviceguid", ok), QStringLiteral("d-1"));
    // "Targets" is one string in the JSON, and it too becomes a list of one.
    EXPECT_EQ(c->gsl("targetguids", ok), QStringList("t-1"));
    EXPECT_EQ(c->gs("executionparameters", ok), QStringLiteral(""));
    // ok still holds the outcome of the lookup just above. It shows that the member exists with an
    // empty value, which the text alone would not tell.
    EXPECT_TRUE(ok);
    EXPECT_EQ(c->gs("configuration", ok), QStringLiteral("e30="));
    EXPECT_EQ(c->gs("sha256", ok), QStringLiteral("ab"));
}

TEST_F(UpdateTaskTest, ComponentMembersThatMayBeAbsent)
{
    tree.put(kItem, R"({"Component":"/redfish/v1/UpdateService/ComponentRepository/3"})");
    // Each member tests one rule: a text in "Locked" is dropped, a size given as text is converted
    // to 12, an empty performer list leaves no member, and the two spaces inside the parameters
    // survive.
    tree.put(kComponent, R"({"Locked":"no","SizeBytes":"12","UpdatableBy":[],"ExecutionParameters":"-s  -f"})");
    const QSharedPointer<CHIntent> item = read();
    bool ok = false;
    const QSharedPointer<CHIntent> c = item->gh("component", ok);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->hasMember("locked")) << "only a boolean is copied";
    EXPECT_EQ(c->gll("sizebytes", ok), 12);
    EXPECT_FALSE(c->hasMember("updatableby"));
    EXPECT_EQ(c->gs("executionparameters", ok), QStringLiteral("-s  -f"));
    // The members copied, whatever order the record's reading gives them.
    QStringList members = c->getMemberList();
    members.sort();
    // The full list is compared, so it also shows that a component without "@odata.id" or "Name"
    // gets no empty "id" or "name".
    EXPECT_EQ(members, QStringList({"executionparameters", "sizebytes"}));
}

// A component record that stays unavailable: five reads 5 s apart, then the
// read's code with the item complete but without "component".
TEST_F(UpdateTaskTest, UnavailableComponentIsReadFiveTimes)
{
    // The component is deliberately not stored in the tree, so its reads fail while the item's
    // read succeeds.
    tree.put(kItem, R"({"Name":"fw","Component":"/redfish/v1/UpdateService/ComponentRepository/3"})");
    LogCapture log;
    const QSharedPointer<CHIntent> item = read(71);
    // Each of the five goes through the request path's own three attempts.
    EXPECT_EQ(tree.count("GET", kComponent), 15u);
    // Five waits for five reads mean that a wait follows the last failure too. Counting just the
    // 5000 ms entries keeps other recorded pauses out of the number.
    EXPECT_EQ(std::count(s_sleeps.begin(), s_sleeps.end(), 5000), 5);
    QStringList retries;
    // The message is taken by value because replace() edits it in place.
    for (QString m : log.messages())
        if (m.startsWith("Component URI"))
            retries << m.replace('\n', ' ').trimmed();
    ASSERT_EQ(retries.size(), 5);
    // The logged total grows by 5 s with each failed read: the first message says 5 and the fifth
    // says 25.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(retries[i], QStringLiteral("Component URI [/redfish/v1/UpdateService/ComponentRepository/3] is "
                                             "unavailable, retry count %1, total waited time=%2")
                                  .arg(i + 1)
                                  .arg((i + 1) * 5));
    bool ok = false;
    EXPECT_EQ(item->gs("name", ok), QStringLiteral("fw"));
    EXPECT_FALSE(item->hasMember("component"));

    // The fourth read answers: no further attempt.
    tree.fail("GET", kComponent, 404, 9);
    // Nine failures are queued before this record, and three reads of three attempts use them up,
    // so the fourth read finds it.
    tree.put(kComponent, R"({"Filename":"fw.zip"})");
    // The waits of the first read are still recorded and would add five to the count below.
    s_sleeps.clear();
    EXPECT_TRUE(read()->hasMember("component"));
    EXPECT_EQ(std::count(s_sleeps.begin(), s_sleeps.end(), 5000), 3);
}

TEST_F(UpdateTaskTest, FailedItemReadLeavesAnEmptyRecord)
{
    // Nothing is stored for the item, so its GET fails. The caller still gets a record object,
    // just one without members.
    const QSharedPointer<CHIntent> item = read(71);
    EXPECT_TRUE(item->getMemberList().isEmpty());
}

TEST_F(UpdateTaskTest, PatchAndDownloadArguments)
{
    tree.put(kItem, "{}");
    CMOXUpdateTask task(adapter.get());
    QSharedPointer<CHIntent> body(new CHIntent());
    body->amm("State", "InProgress");
    EXPECT_EQ(task.updateUpdateTaskQUeueItem(QString::fromStdString(kItem), body), 0);
    ASSERT_EQ(tree.of("PATCH").size(), 1u);
    EXPECT_EQ(tree.of("PATCH")[0].json()["State"].asString(), "InProgress");
    // An empty body is sent as an empty object.
    EXPECT_EQ(task.updateUpdateTaskQUeueItem(QString::fromStdString(kItem), QSharedPointer<CHIntent>(new CHIntent())), 0);
    EXPECT_EQ(tree.of("PATCH")[1].body, "{}");

    // Remembers how many requests went out, to show that an empty URI or an empty target path is
    // refused before anything is sent.
    const size_t sent = tree.sent.size();
    EXPECT_EQ(task.downloadComponent(QString(), QStringLiteral("/var/tmp/vob/x.zip")), 1);
    EXPECT_EQ(task.downloadComponent(QStringLiteral("x.zip"), QString()), 1);
    // Compared before the two delete calls, so the count covers the downloads alone.
    EXPECT_EQ(tree.sent.size(), sent);
    EXPECT_EQ(task.deleteUpdateTaskQueue(), 1);
    EXPECT_EQ(task.deleteUpdateTaskQueueItem(), 1);
}

TEST_F(UpdateTaskTest, EnumerationTexts)
{
    // The states run from 1 to 5, so 6 and 0 lie just outside both ends. They must give a fallback
    // text, which is "Unknown" for states but lower-case "unknown" for the other two enumerations.
    EXPECT_EQ(CMOXUpdateTask::getStringFromTaskState(static_cast<CMOXUpdateTask::eTaskState>(6)), "Unknown");
    EXPECT_EQ(CMOXUpdateTask::getStringFromTaskState(static_cast<CMOXUpdateTask::eTaskState>(0)), "Unknown");
    EXPECT_EQ(CMOXUpdateTask::getStringFromTaskState(CMOXUpdateTask::Exception), "Exception");
    EXPECT_EQ(CMOXUpdateTask::getStringFromeActivates(static_cast<CMOXUpdateTask::eActivates>(0)), "unknown");
    EXPECT_EQ(CMOXUpdateTask::getStringFromeActivates(CMOXUpdateTask::AfterHardPowerCycle), "AfterHardPowerCycle");
    EXPECT_EQ(CMOXUpdateTask::getStringFromeCriticality(static_cast<CMOXUpdateTask::eCriticality>(4)), "unknown");
    EXPECT_EQ(CMOXUpdateTask::getCriticalityFromString("recommended"), CMOXUpdateTask::Recommended);
    // The trailing space is not trimmed, so the text matches nothing and gives 0. The criticality
    // lookup above does accept another case.
    EXPECT_EQ(CMOXUpdateTask::geteActivateFromString("Immediately "), 0);
}

} // namespace

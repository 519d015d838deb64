// The update mode, the schedule and the synchronisation with the appliance's
// namespaces, through the namespace cache, the request path and the simulated
// processor's appliance scenarios.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "LogCapture.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <stdexcept>
#include <vector>

namespace {

// Waits asked for since the last clear, in milliseconds and in call order. It lives outside the
// fixture because the sleep hook is a plain function without access to a fixture object.
std::vector<int> g_sleeps;

// Stands in for a real wait: it notes the length and returns at once, so retry paths with 10 s
// waits cost no time.
void countSleep(int ms)
{
    g_sleeps.push_back(ms);
}

const QString kWorking = QStringLiteral("/var/tmp/vob");
const char kAgent[] = "/redfish/v1/systems/1/yxvob/";
const char kSettings[] = "/redfish/v1/systems/1/yxvob/settings/";
const char kBaseline[] = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/";
const char kTaskSettings[] = "/redfish/v1/systems/1/yxvob/tasksettings/";
const char kQueue[] = "/redfish/v1/updateService/updatetaskqueue/";
const char kClock[] = "/redfish/v1/Managers/1/DateTime/";

// Throws when the file cannot be opened, so a wrong schema path ends the test in SetUp instead of
// letting it run on an empty document.
Json::Value readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    Json::Value value;
    Json::Reader().parse(file.readAll().toStdString(), value);
    return value;
}

// Gives each test a freshly set up simulator and the agent's three documents as editable
// templates. A test changes the templates, calls place() to send them with an appliance scenario,
// then builds a CHOXAdapter and a CHOXInterface, loads the cache with syncFromHOX and makes the
// call under test. Results are read from the simulator with get(), the traffic with sent(). The
// request log is cleared between steps so that a count covers just the step in question.
class ApplianceSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Json::Value p(Json::objectValue);
        p["name"] = "gen5-rsa";
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", false);
        // The fixed clock makes schedule limits and written timestamps exact; the tests below
        // compare with this very time.
        mox.setKnob("mox_clock_fixed", "2026-01-06T02:00:00Z");
        ASSERT_TRUE(QDir().mkpath(kWorking));
        // The mode is set separately because mkpath takes no permissions and leaves them to the
        // umask.
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath(kWorking);
        g_sleeps.clear();
        CGlobal::setSleepHook(countSleep);
        agent = readJsonFile(QStringLiteral(VOB_SOURCE_SCHEMAS "/VOB.json"));
        settings = readJsonFile(QStringLiteral(VOB_SOURCE_SCHEMAS "/VOBSettings_Bry10.json"));
        taskSettings = readJsonFile(QStringLiteral(VOB_SOURCE_SCHEMAS "/VOBTasksettings.json"));
    }
    // The hook is static and would outlive the fixture, so it is taken out again; otherwise later
    // tests in this program would have their waits swallowed too.
    void TearDown() override { CGlobal::setSleepHook(nullptr); }

    // The agent's namespaces as the tests shape them, then the appliance's scenario.
    void place(const std::string& scenario)
    {
        // The templates reach the simulator here, so edits to agent, settings or taskSettings have
        // no effect until place() or put() is called. Calling it again in a loop puts these
        // documents back to the templates.
        put(kAgent, agent);
        put(kSettings, settings);
        put(kTaskSettings, taskSettings);
        Json::Value a(Json::objectValue);
        a["name"] = scenario;
        mox.require("appliance_scenario", a);
        // Drops whatever the setup itself sent, so that tests count the agent's requests alone.
        requests(true);
    }

    void put(const std::string& path, const Json::Value& resource) { mox.redfishPut(path, resource); }

    // Reads the simulator's own copy of a resource through the control connection, not through the
    // agent's adapter or its cache, so it shows what a write really left behind.
    Json::Value get(const std::string& path)
    {
        Json::Value a(Json::objectValue);
        a["path"] = path;
        Json::Value r = mox.require("redfish_get", a)["resource"];
        return r;
    }

    // The appliance changes its document between agent calls.
    void appliancePatch(const Json::Value& patch)
    {
        // The change goes through an adapter of its own. A CHOXInterface that already synchronised
        // is not told of it and keeps the older document in its cache, which is the situation the
        // write-back tests need.
        CHOXAdapter writer("/opt/vob/bin", false, true);
        QSharedPointer<CHIntent> body = CHIntent::toHIntentFromJson(QString::fromStdString(
            Json::FastWriter().write(patch)));
        ASSERT_EQ(writer.executeRawPatchCommand(body, QString::fromLatin1(kBaseline), false), 0);
        // The appliance's own PATCH must not be counted as one of the agent's when a test looks at
        // sent("PATCH", kBaseline).
        requests(true);
    }

    // Builds the update task queue with one entry per state, in the given order. An empty list
    // gives an empty queue.
    void queue(const std::vector<std::string>& states)
    {
        Json::Value entries(Json::arrayValue);
        for (const std::string& s : states) {
            Json::Value e(Json::objectValue);
            e["State"] = s;
            e["Name"] = "Update task";
            entries.append(e);
        }
        Json::Value a(Json::objectValue);
        a["entries"] = entries;
        mox.require("taskqueue", a);
    }

    // Sets prepared replies for one method and path. They are used up in order, one per request,
    // so a list has to allow for the adapter's retries: one failed read takes three replies.
    void script(const std::string& method, const std::string& path, const Json::Value& list)
    {
        mox.redfishScript(method, path, list);
    }
    static Json::Value replies(int n, int status, const std::string& text = "{}")
    {
        return MoxsimControl::replies(n, status, text);
    }
    Json::Value requests(bool clear = false) { return mox.redfishRequests(clear); }
    // Adds up the replies not yet used over all scripts. Zero proves that the code made at least
    // as many requests as were scripted.
    int scriptedLeft()
    {
        int left = 0;
        // Held in a local: a loop over a member of the temporary reply would read freed memory.
        const Json::Value script = mox.require("redfish_script", Json::Value(Json::objectValue));
        for (const Json::Value& s : script["scripts"])
            left += s["left"].asInt();
        return left;
    }

    // Requests of one method whose path (without its query, any case) is path.
    std::vector<Json::Value> sent(const std::string& method, const std::string& path)
    {
        std::vector<Json::Value> out;
        // Both sides are lowered and lose their trailing slashes, because the code may spell a
        // path differently from the constants above. The method is compared as it is, so it must
        // be given in capitals.
        const QString want = QString::fromStdString(path).toLower().remove(QRegExp("/+$"));
        for (const Json::Value& e : requests()) {
            QString p = QString::fromStdString(e["path"].asString()).toLower();
            // Without a question mark indexOf gives -1 and the whole path is kept. With one, the
            // query goes first and the slashes after it: "/a/B/?x=1" becomes "/a/b". In the other
            // order the slash before the query would stay and the match would fail.
            p = p.left(p.indexOf('?') < 0 ? p.size() : p.indexOf('?')).remove(QRegExp("/+$"));
            if (e["method"].asString() == method && p == want)
                out.push_back(e);
        }
        return out;
    }

    // The log keeps a request body as hex digits, so it is turned back into bytes before it is
    // parsed as JSON.
    static Json::Value body(const Json::Value& entry)
    {
        const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(entry["body_hex"].asString()));
        Json::Value v;
        Json::Reader().parse(bytes.toStdString(), v);
        return v;
    }

    MoxsimControl mox;
    // The three templates are read anew from the schema files in SetUp, so an edit made by one
    // test does not reach the next.
    Json::Value agent;
    Json::Value settings;
    Json::Value taskSettings;
};

// ==== Update mode ====

TEST_F(ApplianceSync, UpdateModeTable)
{
    const struct
    {
        // The rows give the order of the decision. An empty queue with the flag on is 81. With
        // entries waiting, the flag off gives 82; with it on, a running entry gives 85 even beside
        // a pending one, a pending one alone 83. If neither is there, a completed-update message
        // or an appliance request still in "Pending" gives 86, and anything else here 84. Queue
        // states and message ids are matched in any case.
        const char* scenario; // the appliance's document
        bool settingsQueued;  // "Settings"."EnableMoxQueuedUpdates"
        const char* messageId;
        std::vector<std::string> queue;
        const char* osState; // patched into the appliance's "InstallState", or null
        RetCode mode;
        bool expandedRead;
    } cases[] = {
        {"absent", false, "", {"Pending"}, nullptr, 82, true},
        {"absent", true, "", {}, nullptr, 81, false},
        {"absent", true, "", {"InProgress", "Pending"}, nullptr, 85, true},
        {"absent", true, "", {"Complete", "pending"}, nullptr, 83, true},
        {"absent", true, "", {"Complete"}, nullptr, 84, true},
        {"absent", true, "moxqueuedupdatecompleted", {"Complete"}, nullptr, 86, true},
        // an uninitialised request: the agent's settings decide
        {"uninitialized", true, "", {"Pending"}, nullptr, 83, true},
        // the appliance's settings decide (queued true there, false in the agent's)
        {"queued-pending", false, "", {"Complete"}, nullptr, 86, true},
        {"queued-pending", false, "", {"Complete"}, "InstalledPendingReboot", 84, true},
        {"queued-pending", false, "", {}, "Staged", 81, false},
        // "Staged" with queued updates off in the appliance's document
        {"staged-scheduled", true, "", {"Pending"}, nullptr, 82, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " queue " + std::to_string(c.queue.size()) + " -> " +
                     std::to_string(c.mode));
        settings["EnableMoxQueuedUpdates"] = c.settingsQueued;
        settings["MessageID"] = c.messageId;
        place(c.scenario);
        // This has to follow place(), which sets the scenario's document and would otherwise
        // replace the patched state.
        if (c.osState) {
            Json::Value patch;
            patch["InstallState"]["State"] = c.osState;
            appliancePatch(patch);
        }
        queue(c.queue);
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        CHOXInterface hox(adapter, false);
        // The first flag loads the agent's settings and the second the appliance's document; the
        // mode depends on both. The log is then cleared, so the queue reads counted below belong
        // to the calls after it.
        hox.syncFromHOX(true, true, false, false);
        requests(true);
        EXPECT_EQ(hox.checkUpdateMode(), c.mode);
        EXPECT_EQ(hox.getUpdateMode(), c.mode);
        // Of the modes in the table 83 to 86 count as Tindra mode; 81 and 82 do not.
        EXPECT_EQ(hox.isTindraMode(), c.mode >= 83 && c.mode <= 86);
        EXPECT_EQ(hox.isMoxTaskQueueNonEmpty(), !c.queue.empty());
        // One GET fetches the count. The expanded read follows when the count is not zero, even
        // with queued updates off, as the first row shows. The total also covers the three
        // questions asked above, which answer from what is already known.
        EXPECT_EQ(sent("GET", kQueue).size(), c.expandedRead ? 2u : 1u);
    }
}

// A queue that cannot be read counts as empty; only an expanded read that
// gives no document leaves the mode undetermined (1), any other failure of it
// reads as nothing waiting or running.
TEST_F(ApplianceSync, FailedQueueReads)
{
    queue({"Pending"});
    // The simulator's own document is kept as text so that the scripted count reply has the real
    // form and a count of 1.
    const std::string queueDoc = get(kQueue).toStyledString();
    // The count's GET answered with the queue, then the expanded read's replies.
    const auto counted = [&](const Json::Value& expanded) {
        // The first reply serves the count and the rest serve the expanded read.
        // counted(replies(3, 500)) is thus four replies: one good count, then one failed read with
        // its three tries.
        Json::Value l = replies(1, 200, queueDoc);
        for (const Json::Value& r : expanded)
            l.append(r);
        return l;
    };
    const struct
    {
        // A reply with status 500 or 404 is tried three times, giving 3 GETs when the count fails
        // and 1 + 3 = 4 when the expanded read does. A 200 with an unusable body is not tried
        // again, so those rows stop at 2. nonEmpty follows the count alone and stays true when the
        // expanded read fails.
        const char* what;
        bool queued;
        const char* messageId;
        Json::Value script; // the replies to the queue's GETs, plain and expanded in turn
        RetCode mode;
        bool nonEmpty;
        size_t gets;
    } cases[] = {
        {"count fails, queued off", false, "", replies(3, 500), 82, false, 3},
        {"count fails, queued on", true, "", replies(3, 500), 81, false, 3},
        {"expanded {}", true, "", counted(replies(1, 200, "{}")), 1, true, 2},
        // undetermined before the flag is looked at
        {"expanded {}, queued off", false, "", counted(replies(1, 200, "{}")), 1, true, 2},
        {"expanded cut short", true, "", counted(replies(1, 200, "{\"Members\": [")), 1, true, 2},
        {"expanded 500", true, "", counted(replies(3, 500)), 84, true, 4},
        {"expanded 500, update completed", true, "MoxQueuedUpdateCompleted", counted(replies(3, 500)), 86, true, 4},
        {"expanded 404", true, "", counted(replies(3, 404)), 84, true, 4},
        {"expanded 500, queued off", false, "", counted(replies(3, 500)), 82, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings["EnableMoxQueuedUpdates"] = c.queued;
        settings["MessageID"] = c.messageId;
        place("absent");
        queue({"Pending"});
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        CHOXInterface hox(adapter, false);
        // There is no syncFromHOX in this test, yet the rows differ by flag and message id:
        // checkUpdateMode gets at the settings by itself. The replies are set just before it, so
        // that its GETs meet them in order.
        script("GET", kQueue, c.script);
        EXPECT_EQ(hox.checkUpdateMode(), c.mode);
        EXPECT_EQ(hox.getUpdateMode(), c.mode);
        EXPECT_EQ(hox.isMoxTaskQueueNonEmpty(), c.nonEmpty);
        EXPECT_EQ(sent("GET", kQueue).size(), c.gets);
        EXPECT_EQ(scriptedLeft(), 0) << "every scripted reply was used";
        // A failed queue read must not set off any POST to the providers either.
        EXPECT_TRUE(sent("POST", "/redfish/v1/Providers/").empty());
    }
}

// A count that is missing or not an integer throws; the mode stays.
TEST_F(ApplianceSync, BadQueueCountThrowsAndKeepsTheMode)
{
    settings["EnableMoxQueuedUpdates"] = true;
    place("absent");
    queue({"Complete"});
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // A known mode is needed first. 84 is neither the undetermined value 1 nor the 81 of an empty
    // queue, so finding it again below shows that the throw came before the mode was changed.
    ASSERT_EQ(hox.checkUpdateMode(), 84);
    // The first text has no count at all, the second has it as a string. "1" is not converted: a
    // count of the wrong type is an error, unlike a failed read, which counts as empty.
    for (const char* text : {"{\"Members\":[]}", "{\"Members\":[],\"Members@odata.count\":\"1\"}"}) {
        SCOPED_TRACE(text);
        script("GET", kQueue, replies(1, 200, text));
        EXPECT_THROW(hox.checkUpdateMode(), std::runtime_error);
        EXPECT_EQ(hox.getUpdateMode(), 84);
    }
}

// ==== Processor clock ====

TEST_F(ApplianceSync, ClockTriesThreeTimesWithTwoWaits)
{
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // Six failures are two whole reads of three tries each, so the third read is the first to get
    // the good reply. A wait of 10 s lies between one read and the next, which makes two.
    script("GET", kClock, [] {
        Json::Value list = replies(6, 500);
        Json::Value ok(Json::objectValue);
        ok["status"] = 200;
        ok["text"] = "{\"DateTime\":\"2026-01-06T02:00:00Z\"}";
        list.append(ok);
        return list;
    }());
    g_sleeps.clear();
    EXPECT_EQ(hox.getMoxCurrentTime(), QStringLiteral("2026-01-06T02:00:00Z"));
    // each failed read is itself tried three times, 2 s apart
    int tenSeconds = 0;
    // The comparison counts as 0 or 1, so this adds up the 10 s waits between reads and leaves out
    // the 2 s ones inside a read.
    for (int ms : g_sleeps)
        tenSeconds += ms == 10000;
    EXPECT_EQ(tenSeconds, 2);

    // Nine failures use up all three reads. The result is an empty string, and the number of long
    // waits is still two because none follows the last read.
    script("GET", kClock, replies(9, 500));
    g_sleeps.clear();
    EXPECT_EQ(hox.getMoxCurrentTime(), QString());
    tenSeconds = 0;
    for (int ms : g_sleeps)
        tenSeconds += ms == 10000;
    EXPECT_EQ(tenSeconds, 2);
}

// ==== Schedule ====

TEST_F(ApplianceSync, ScheduleStatesNamesAndDefaults)
{
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // A new interface starts in state 1. The name lookup falls back to "Idle" for a number it does
    // not know, such as 9, so it is usable on any value.
    EXPECT_EQ(hox.getScheduleState(), 1);
    EXPECT_EQ(hox.getScheduleStateString(0), QStringLiteral("Idle"));
    EXPECT_EQ(hox.getScheduleStateString(7), QStringLiteral("ScheduleDeployInProgress"));
    EXPECT_EQ(hox.getScheduleStateString(9), QStringLiteral("Idle"));
    // the cache is not loaded: no "Schedule" yet
    EXPECT_EQ(hox.getScheduleOption(), QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));
    EXPECT_TRUE(hox.getScheduleTime().isNull());
    // The defaults are given without asking the processor: the getters read the cache and do not
    // load it themselves.
    EXPECT_TRUE(requests().empty());

    settings["Schedule"]["ScheduleOptions"] = "StageImmediately";
    settings["Schedule"]["DateTime"] = "2026-01-07T00:00:00Z";
    place("absent");
    hox.syncFromHOX(true, false, false, false);
    EXPECT_EQ(hox.getScheduleOption(), QStringLiteral("StageImmediately"));
    EXPECT_EQ(hox.getScheduleTime(), QStringLiteral("2026-01-07T00:00:00Z"));
    requests(true);

    const struct
    {
        // getScheduleStatus gives a coarser word than getScheduleStateString: 7 is "In Progress"
        // here and "ScheduleDeployInProgress" there, while 2 and 5 are both "Waiting". A state
        // counts as a request while it waits or is in progress, not when it is idle, missed or
        // completed.
        int state;
        const char* text;
        bool request;
    } states[] = {{1, "Idle", false},       {2, "Waiting", true},    {3, "Missed", false},
                  {5, "Waiting", true},     {7, "In Progress", true}, {8, "Completed", false}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.state);
        hox.setScheduleState(s.state);
        EXPECT_EQ(hox.getScheduleStatus(), QString::fromLatin1(s.text));
        EXPECT_EQ(hox.isScheduleRequest(), s.request);
    }
    const auto patches = sent("PATCH", kSettings);
    // Each of the six calls publishes its state with a PATCH of its own.
    ASSERT_EQ(patches.size(), 6u);
    const Json::Value last = body(patches.back());
    // The PATCH holds the whole "Schedule" and nothing else. The options set earlier are still in
    // it, so publishing a status does not lose what was scheduled.
    EXPECT_EQ(last.getMemberNames(), std::vector<std::string>{"Schedule"});
    EXPECT_EQ(last["Schedule"]["ScheduleStatus"].asString(), "Completed");
    EXPECT_EQ(last["Schedule"]["ScheduleOptions"].asString(), "StageImmediately");
}

TEST_F(ApplianceSync, ScheduleDecisionTable)
{
    // The two message ids are asked for by number rather than written out, so the table follows
    // the program's own registry.
    const QString registryPrefix = [] {
        QString id;
        CGlobal::getRedfishMessageID(63, id);
        return id;
    }();
    QString retryId;
    CGlobal::getRedfishMessageID(70, retryId);
    // moxsim's clock reads 2026-01-06T02:00:00Z
    const struct
    {
        // The state is matched in any case: "pending" is taken as waiting for the deploy time (4),
        // not as an unknown state (1).
        const char* state;
        // Tells whether the step was done in automatic mode, and changes the result for the same
        // state. "Staged" with "StageAlongWithDeploy" goes on to 7 with it and waits in 4 without;
        // "StageFailed" with that option ends in 8 with it and in 1 without.
        const char* viaMode;
        const char* option;
        // With the retry option a staged request moves to 7 once its time is a full minute past.
        // The clock reads 02:00:00, so 01:59:00 is 60 s ago and gives 7, while 01:59:01 is 59 s
        // ago and still gives 6. For "StageAlongWithDeploy" in automatic mode the time does not
        // hold it back: 03:00:00 is ahead and the result is 7.
        const char* time;
        // Separates the outcomes that the state alone leaves open. "Scheduled" becomes 3 with the
        // id of message 63, 5 with that of message 70 and 6 with none. "ScheduleFailed" needs no
        // id to become 3.
        QString id;
        int expected;
    } cases[] = {
        {"Pending", "", "StageImmediately", "2026-01-07T00:00:00Z", QString(), 2},
        {"pending", "", "StageAlongWithDeploy", "2026-01-07T00:00:00Z", QString(), 4},
        {"Staged", "StagedInAutoMode", "StageImmediatelyAndRetryAtDeployTime", "2026-01-06T01:59:00Z", QString(), 7},
        {"Staged", "StagedInAutoMode", "StageImmediatelyAndRetryAtDeployTime", "2026-01-06T01:59:01Z", QString(), 6},
        {"Staging", "StagedInAutoMode", "StageImmediatelyAndRetryAtDeployTime", "2026-01-06T03:00:00Z", QString(), 6},
        {"Staged", "StagedInAutoMode", "StageAlongWithDeploy", "2026-01-06T03:00:00Z", QString(), 7},
        {"Staged", "", "StageAlongWithDeploy", "2026-01-06T03:00:00Z", QString(), 4},
        {"Staged", "", "StageImmediately", "2026-01-06T03:00:00Z", QString(), 6},
        {"StageFailed", "StagedInAutoMode", "StageImmediately", "2026-01-06T03:00:00Z", QString(), 3},
        {"StageFailed", "StagedInAutoMode", "StageAlongWithDeploy", "2026-01-06T03:00:00Z", QString(), 8},
        {"StageFailed", "", "StageAlongWithDeploy", "2026-01-06T03:00:00Z", QString(), 1},
        {"Scheduled", "", "StageImmediately", "2026-01-06T03:00:00Z", registryPrefix, 3},
        {"Scheduled", "", "StageImmediately", "2026-01-06T03:00:00Z", retryId, 5},
        {"Scheduled", "", "StageImmediately", "2026-01-06T03:00:00Z", QString(), 6},
        {"Installing", "DeployedInAutoMode", "StageImmediately", "2026-01-06T03:00:00Z", QString(), 7},
        {"Installing", "", "StageImmediately", "2026-01-06T03:00:00Z", QString(), 1},
        {"Activated", "DeployedInAutoMode", "", "2026-01-06T03:00:00Z", QString(), 8},
        {"ActivationFailed", "", "StageAlongWithDeploy", "2026-01-06T03:00:00Z", QString(), 4},
        {"InstallFailed", "", "", "2026-01-06T03:00:00Z", retryId, 5},
        {"InstalledPendingReboot", "", "StageAlongWithDeploy", "2026-01-06T03:00:00Z", QString(), 4},
        {"ScheduleFailed", "", "", "2026-01-06T03:00:00Z", QString(), 3},
        {"Uninitialized", "", "", "2026-01-06T03:00:00Z", QString(), 1},
    };
    place("absent");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.viaMode + " " + c.option + " " + c.time);
        // Each row gets a new interface because the schedule state is kept in it; a state left by
        // the row before would hide a row that sets none.
        CHOXInterface hox(adapter, false);
        hox.syncFromHOX(true, false, false, false);
        COperatingSystemSettingsNS os;
        HSharedPtr installState(new CHIntent());
        installState->amm(QStringLiteral("State"), QString::fromLatin1(c.state));
        installState->amm(QStringLiteral("InstallOrStageOccurredViaMode"), QString::fromLatin1(c.viaMode));
        HIntentList ids;
        HSharedPtr id(new CHIntent());
        id->amm(QStringLiteral("MessageID"), c.id);
        ids.append(id);
        installState->amm(QStringLiteral("AdditionalMessageIDs"), ids, true);
        os.amm(QStringLiteral("InstallState"), installState, true);
        HSharedPtr when(new CHIntent());
        when->amm(QStringLiteral("DateTime"), QString::fromLatin1(c.time));
        when->amm(QStringLiteral("ScheduleOptions"), QString::fromLatin1(c.option));
        os.amm(QStringLiteral("InstallSchedule"), when, true);
        // What loading the cache sent is dropped, so the PATCHes counted below come from
        // setScheduleInfo.
        requests(true);
        HSharedPtr schedule(new CHIntent());
        // The call works in two directions: it moves the interface's own state and fills the
        // schedule object passed in, which the checks below read.
        hox.setScheduleInfo(QString::fromLatin1(c.state), os, schedule);
        EXPECT_EQ(hox.getScheduleState(), c.expected);
        bool ok = false;
        EXPECT_EQ(schedule->gs(QStringLiteral("DateTime"), ok), QString::fromLatin1(c.time));
        EXPECT_EQ(schedule->gs(QStringLiteral("ScheduleStatus"), ok), hox.getScheduleStatus());
        EXPECT_EQ(schedule->gi(QStringLiteral("Recurrence"), ok), 1);
        // a state that moved is published in the settings' "Schedule"
        const auto patches = sent("PATCH", kSettings);
        // "Uninitialized" ends in 1, where the interface started, and yet its "Idle" must be
        // published. The other rows that end in 1 make no demand on the number of PATCHes.
        if (c.expected != 1 || std::string(c.state) == "Uninitialized") {
            ASSERT_EQ(patches.size(), 1u);
            EXPECT_EQ(body(patches[0])["Schedule"]["ScheduleStatus"].asString(),
                      hox.getScheduleStatus().toStdString());
        }
    }

    // no schedule time: back to Idle without a request
    CHOXInterface hox(adapter, false);
    // State 4 is set first so that the return to 1 can be seen. That call publishes too, which is
    // why the log is cleared before setScheduleInfo.
    hox.setScheduleState(4);
    COperatingSystemSettingsNS os;
    HSharedPtr when(new CHIntent());
    when->amm(QStringLiteral("ScheduleOptions"), QStringLiteral("StageImmediately"));
    os.amm(QStringLiteral("InstallSchedule"), when, true);
    requests(true);
    HSharedPtr schedule(new CHIntent());
    hox.setScheduleInfo(QStringLiteral("Pending"), os, schedule);
    EXPECT_EQ(hox.getScheduleState(), 1);
    EXPECT_TRUE(requests().empty());
    bool ok = false;
    // Without a time the option is not taken over either, although the document has one.
    EXPECT_EQ(schedule->gs(QStringLiteral("ScheduleOptions"), ok), QString());
    EXPECT_EQ(schedule->gs(QStringLiteral("ScheduleStatus"), ok), QStringLiteral("Idle"));
}

// ==== The appliance's request into the agent ====

TEST_F(ApplianceSync, AbsentApplianceReturnsEarlyAndGivesTheRequestorBack)
{
    // The agent's requestor is set to the appliance here, since giving it back can only be seen
    // when it starts as something else.
    agent["OperationRequestor"] = "YXLumet";
    place("absent");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // With the appliance's document missing the sync stops with 71. All four flags are on, but
    // neither the queue is read nor the requestor changed, so a caller must not count on those
    // steps after a 71.
    EXPECT_EQ(hox.syncFromHOX(true, true, true, true), 71);
    EXPECT_TRUE(sent("GET", kQueue).empty());
    EXPECT_TRUE(sent("PATCH", kAgent).empty());
    // There is no request to copy, so the copy returns 1 and leaves the agent's settings alone.
    EXPECT_EQ(hox.syncOStoYXTools(false), 1);
    EXPECT_TRUE(sent("PATCH", kSettings).empty());

    // The last flag is the one that settles the requestor. Used by itself it does not look for the
    // appliance's document first, so it succeeds where the call above stopped.
    EXPECT_EQ(hox.syncFromHOX(false, false, false, true), 0);
    EXPECT_EQ(get(kAgent)["OperationRequestor"].asString(), "OS Administrator");
    const std::string stamp = get(kAgent)["LastOperationTime"].asString();
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(stamp), Qt::ISODate).isValid()) << stamp;
    EXPECT_EQ(stamp.back(), 'Z');
    // Twenty characters is the form "2026-01-06T02:00:00Z": whole seconds, no fraction, and Z
    // instead of an offset.
    EXPECT_EQ(stamp.size(), 20u);
}

TEST_F(ApplianceSync, UninitializedRequestGivesTheRequestorBackAndClearsTheLeftovers)
{
    agent["OperationRequestor"] = "YXLumet";
    // These are the remains of an earlier request. Left in place they would look like a staged
    // update although the appliance has no request open.
    settings["RequestStatus"] = "Staged";
    settings["MessageID"] = "VOB.2.4.0.StagedInAutoMode";
    settings["UriBaseline"] = "https://appliance.example.test/bundles/old.iso";
    place("uninitialized");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, true, true, true), 0);
    EXPECT_EQ(get(kAgent)["OperationRequestor"].asString(), "OS Administrator");
    Json::Value s = get(kSettings);
    EXPECT_EQ(s["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(s["MessageID"].asString(), "");
    // The empty value of this member is the word "None", not an empty string; code that tests for
    // a missing baseline has to compare with it.
    EXPECT_EQ(s["UriBaseline"].asString(), "None");
    EXPECT_EQ(s["AdditionalMessageIDs"].size(), 0u);

    // nothing is copied from an uninitialised request but the schedule
    requests(true);
    EXPECT_EQ(hox.syncOStoYXTools(false), 0);
    const auto patches = sent("PATCH", kSettings);
    // The schedule is written on each copy, even when nothing else is, so one PATCH is the least
    // to expect here.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(body(patches[0]).getMemberNames(), std::vector<std::string>{"Schedule"});
}

TEST_F(ApplianceSync, PendingBaselineRequestIsCopiedInOrder)
{
    settings["InstallOrStageOccurredViaMode"] = "StagedInAutoMode";
    place("baseline-pending");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, true, true, true), 0);
    // An open request makes the appliance the requestor, the reverse of the uninitialised case.
    // The log is cleared afterwards so that the order below is that of the copy alone.
    EXPECT_EQ(get(kAgent)["OperationRequestor"].asString(), "YXLumet");
    requests(true);
    EXPECT_EQ(hox.syncOStoYXTools(false), 0);

    std::vector<std::string> order;
    // The copy sends one member per PATCH, so the first name in a body names the step. The names
    // in a Json::Value come out sorted; a body with several members would not show its order this
    // way.
    for (const Json::Value& p : sent("PATCH", kSettings))
        order.push_back(body(p).getMemberNames().at(0));
    // "EnableMoxQueuedUpdates" goes first and "Schedule" last. Each PATCH is visible to a reader
    // as soon as it is made, so moving a step changes the states in between.
    const std::vector<std::string> expected{"EnableMoxQueuedUpdates", "RequestStatus", "IgnoreWarnings",
                                            "UriBaseline", "UriBaselineVersion", "AdditionalMessageIDs",
                                            "InstallOrStageOccurredViaMode", "InstallationOptions", "Schedule"};
    EXPECT_EQ(order, expected);
    const Json::Value s = get(kSettings);
    EXPECT_EQ(s["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(s["UriBaseline"].asString(), "https://appliance.example.test/bundles/zeta-z9-bundle.iso");
    EXPECT_EQ(s["InstallationOptions"]["FirmwareOnly"].asBool(), false);
    EXPECT_EQ(s["OperationMode"].asString(), "Online");
}

TEST_F(ApplianceSync, QueuedCopyTakesTheTopLevelMessageIds)
{
    place("queued-pending");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, true, true, true), 0);
    // The argument selects the queued kind of request. Such a request brings no baseline, which
    // leaves "UriBaseline" at "None", and its message ids come from the top level of the
    // appliance's document.
    EXPECT_EQ(hox.syncOStoYXTools(true), 0);
    const Json::Value s = get(kSettings);
    EXPECT_EQ(s["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(s["UriBaseline"].asString(), "None");
    ASSERT_EQ(s["AdditionalMessageIDs"].size(), 1u);
    EXPECT_EQ(s["AdditionalMessageIDs"][0]["MessageID"].asString(), "VOB.2.4.0.MoxQueuedUpdatePending");
    EXPECT_TRUE(s["InstallationOptions"]["Rewrite"].asBool());
    EXPECT_TRUE(s["InstallationOptions"]["Downgrade"].asBool());
    EXPECT_FALSE(s["InstallationOptions"]["SoftwareOnly"].asBool());

    // a second pass with the same state only rewrites the schedule
    requests(true);
    // The same interface is used again on purpose: after the first pass nothing is new, and the
    // members already copied are not sent a second time.
    EXPECT_EQ(hox.syncOStoYXTools(true), 0);
    const auto patches = sent("PATCH", kSettings);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(body(patches[0]).getMemberNames(), std::vector<std::string>{"Schedule"});
}

TEST_F(ApplianceSync, UnknownAndRespelledStatesAreNotCopiedAsTheyCome)
{
    place("queued-pending");
    const struct
    {
        // "ActivationFailed" is the appliance's spelling and becomes the agent's "ActivateFailed".
        // A state that the agent does not know, or an empty one, leaves "RequestStatus" at its
        // template value "Idle".
        const char* state;
        const char* requestStatus; // what "Settings" holds afterwards
    } cases[] = {{"ActivationFailed", "ActivateFailed"}, {"NotFound", "Idle"}, {"", "Idle"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The round before wrote its copy into the settings. Putting the template back keeps an
        // earlier "RequestStatus" from passing for this round's result.
        put(kSettings, settings);
        Json::Value patch;
        patch["InstallState"]["State"] = c.state;
        appliancePatch(patch);
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        CHOXInterface hox(adapter, false);
        hox.syncFromHOX(true, true, false, false);
        EXPECT_EQ(hox.syncOStoYXTools(true), 0);
        const Json::Value s = get(kSettings);
        EXPECT_EQ(s["RequestStatus"].asString(), c.requestStatus);
        // the rest of the copy goes on
        EXPECT_EQ(s["UriBaseline"].asString(), "None");
        EXPECT_TRUE(s["InstallationOptions"]["Rewrite"].asBool());
    }
}

TEST_F(ApplianceSync, OfflineRequestNeedsTheApplianceFlag)
{
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        place("offline-request");
        // The flag goes to the adapter and to the interface alike; the tests keep the two in step.
        CHOXAdapter adapter("/opt/vob/bin", flag, true);
        CHOXInterface hox(adapter, flag);
        ASSERT_EQ(hox.syncFromHOX(true, true, false, false), 0);
        requests(true);
        EXPECT_EQ(hox.syncOStoYXTools(false), 0);
        const Json::Value s = get(kSettings);
        // Without the flag an offline request is passed over: only the schedule is written and the
        // status stays "Idle". The copy still returns 0, so the result does not tell a caller
        // whether the request was taken.
        if (!flag) {
            const auto patches = sent("PATCH", kSettings);
            ASSERT_EQ(patches.size(), 1u);
            EXPECT_EQ(body(patches[0]).getMemberNames(), std::vector<std::string>{"Schedule"});
            EXPECT_EQ(s["RequestStatus"].asString(), "Idle");
        } else {
            EXPECT_EQ(s["RequestStatus"].asString(), "Pending");
            EXPECT_EQ(s["OperationMode"].asString(), "Offline");
        }
    }
}

TEST_F(ApplianceSync, InstallForceTypeTable)
{
    const struct
    {
        // Rewrite and Downgrade follow the force flag, but only for a known type: "Other" sets
        // nothing even when forced. A firmware-only type sets FirmwareOnly with or without force.
        // "FirmwareAndOSDrivers" sets both FirmwareOnly and SoftwareOnly when forced and neither
        // when not. The type is matched in any case.
        bool force;
        const char* type;
        bool rewrite, downgrade, firmware, software;
    } cases[] = {
        {true, "FirmwareOnly", true, true, true, false},   {true, "firmwareonlyoffline", true, true, true, false},
        {true, "FirmwareAndOSDrivers", true, true, true, true}, {false, "FirmwareOnly", false, false, true, false},
        {false, "FirmwareAndOSDrivers", false, false, false, false}, {true, "Other", false, false, false, false},
    };
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.force ? " forced" : ""));
        COperatingSystemSettingsNS os;
        os.amm(QStringLiteral("ForceInstall"), c.force);
        os.amm(QStringLiteral("InstallType"), QString::fromLatin1(c.type));
        HSharedPtr options(new CHIntent());
        // Rewrite starts as true, so the rows that expect false prove that an old value is
        // overwritten and not merely left unset.
        options->amm(QStringLiteral("Rewrite"), true);
        // An unknown type is no error: the result is 0 for "Other" as well, with all four options
        // false.
        EXPECT_EQ(hox.setInstallForceType(os, options), 0);
        bool ok = false;
        EXPECT_EQ(options->gb(QStringLiteral("Rewrite"), ok), c.rewrite);
        EXPECT_EQ(options->gb(QStringLiteral("Downgrade"), ok), c.downgrade);
        EXPECT_EQ(options->gb(QStringLiteral("FirmwareOnly"), ok), c.firmware);
        EXPECT_EQ(options->gb(QStringLiteral("SoftwareOnly"), ok), c.software);
    }
}

TEST_F(ApplianceSync, ValidateApplianceDocumentTable)
{
    const struct
    {
        // 0 means accepted and 1 refused. An empty document passes, since no member is required.
        // Known words are matched in any case, but types are strict: the string "true" is no flag
        // and 3 is no state. A member that is not known is refused, at the top and inside
        // "InstallState", while the two "@odata" members are let through.
        const char* json;
        int result;
    } cases[] = {
        {"{}", 0},
        {"{\"ForceInstall\":true,\"InstallType\":\"firmwareonly\",\"WaitTimeInSeconds\":30,"
         "\"AdditionalMessageIDs\":[],\"@odata.id\":\"/x\",\"@odata.type\":\"#T\"}",
         0},
        {"{\"ForceInstall\":\"true\"}", 1},
        {"{\"InstallType\":\"Firmware\"}", 1},
        {"{\"InstallState\":{\"State\":\"pending\",\"MessageID\":\"\",\"InstallOrStageOccurredViaMode\":\"\"}}", 0},
        {"{\"InstallState\":{\"State\":\"ActivationFailed\"}}", 0},
        {"{\"InstallState\":{\"State\":\"Idle\"}}", 1},
        {"{\"InstallState\":{\"State\":3}}", 1},
        {"{\"InstallState\":{\"Extra\":\"x\"}}", 1},
        {"{\"InstallState\":\"Pending\"}", 1},
        {"{\"Unknown\":1}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const HSharedPtr doc = CHIntent::toHIntentFromJson(QString::fromLatin1(c.json));
        // The parser's result may be a null pointer, so an empty intent takes its place before it
        // is dereferenced.
        EXPECT_EQ(CHOXInterface::validateOSSettings(doc.isNull() ? CHIntent() : *doc), c.result);
    }
    // the cached document is what the check reads
    place("staged-scheduled");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // Only the second flag is on: the appliance's document is all that this check needs in the
    // cache.
    hox.syncFromHOX(false, true, false, false);
    EXPECT_EQ(hox.validateXJNameSpace(), 0);
}

// ==== Write-back ====

TEST_F(ApplianceSync, StateTestsTable)
{
    // null: no "InstallState"; "-": an "InstallState" without "State"
    const struct
    {
        // Two separate questions are asked. equal compares the states in any case. overwrite asks
        // whether the agent may write over the fresh state: "Pending" only if the cache already
        // had it, because otherwise it is a new request; "Uninitialized" and a missing state not
        // at all; "Staged" and "Installing" whatever the cache holds.
        const char* fresh;
        const char* cached;
        bool equal;
        bool overwrite;
    } cases[] = {
        {"Pending", "pending", true, true},   {"Pending", "Idle", false, false}, {"Pending", nullptr, false, false},
        {"Staged", nullptr, false, true},     {"Uninitialized", "Uninitialized", true, false},
        {"Installing", "Staged", false, true}, {"-", "Staged", false, false},    {nullptr, "Staged", false, false},
    };
    // Builds the three forms of document the table needs: no "InstallState" for null, an empty one
    // for "-", and one with the given state for any other text.
    auto document = [](const char* state) {
        COperatingSystemSettingsNS d;
        if (state == nullptr)
            return d;
        HSharedPtr installState(new CHIntent());
        if (std::string(state) != "-")
            installState->amm(QStringLiteral("State"), QString::fromLatin1(state));
        d.amm(QStringLiteral("InstallState"), installState, true);
        return d;
    };
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fresh ? c.fresh : "none") + " / " + (c.cached ? c.cached : "none"));
        COperatingSystemSettingsNS fresh = document(c.fresh);
        COperatingSystemSettingsNS cached = document(c.cached);
        // Zero means equal. A state missing on either side gives -1, even if it might be called
        // unchanged, so the caller treats it as a difference.
        const int compared = hox.compareOSSettingsNSState(fresh, cached);
        EXPECT_EQ(compared == 0, c.equal);
        if (!c.fresh || !c.cached || std::string(c.fresh) == "-") {
            EXPECT_EQ(compared, -1);
        }
        EXPECT_EQ(hox.isOverWriteOSSettingsNSState(fresh, cached), c.overwrite);
    }
    // Both tests work on the documents handed to them and fetch nothing, so the caller has to
    // supply a fresh copy.
    EXPECT_TRUE(requests().empty());
}

TEST_F(ApplianceSync, WriteBackOnlyWhileTheApplianceAsked)
{
    place("baseline-pending");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // The last flag is off, so the sync does not make the appliance the requestor although its
    // request is pending. The write-back then returns 0 without a single request, not even a read.
    hox.syncFromHOX(true, true, false, false);
    requests(true);
    EXPECT_EQ(hox.syncYXToolstoOS(false, false), 0);
    EXPECT_TRUE(requests().empty());
}

TEST_F(ApplianceSync, ChangedRequestMarksTheWorkFailedWithoutOverwritingIt)
{
    // The agent is in the middle of staging on the appliance's behalf. Both settings matter: the
    // requestor lets the write-back run at all, and "Staging" decides which failure word is
    // written.
    settings["RequestStatus"] = "Staging";
    agent["OperationRequestor"] = "YXLumet";
    place("staged-scheduled");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    hox.syncFromHOX(true, true, false, false);
    // the appliance makes a new request while the agent stages
    Json::Value patch;
    patch["InstallState"]["State"] = "Pending";
    appliancePatch(patch);
    // The cache still has "Staged" while the fresh document has "Pending". The states differ, so
    // the result is 16 and "Staging" becomes "StageFailed". A new "Pending" may not be
    // overwritten, so nothing is sent to the appliance and its request survives.
    EXPECT_EQ(hox.syncYXToolstoOS(false, false), 16);
    EXPECT_EQ(get(kSettings)["RequestStatus"].asString(), "StageFailed");
    EXPECT_TRUE(sent("PATCH", kBaseline).empty());
    EXPECT_EQ(get(kBaseline)["InstallState"]["State"].asString(), "Pending");

    // "Idle" has no failure word; the result is still 16
    put(kSettings, settings);
    settings["RequestStatus"] = "Idle";
    put(kSettings, settings);
    // A second interface starts with its own cache, which now holds "Pending" from the step above.
    // The change to "Staged" that follows is therefore a difference again.
    CHOXInterface again(adapter, false);
    again.syncFromHOX(true, true, false, false);
    patch["InstallState"]["State"] = "Staged";
    appliancePatch(patch);
    EXPECT_EQ(again.syncYXToolstoOS(false, false), 16);
    EXPECT_EQ(get(kSettings)["RequestStatus"].asString(), "Idle");
    // "Staged" may be overwritten: the agent's state went back
    EXPECT_EQ(get(kBaseline)["InstallState"]["State"].asString(), "Idle");
}

TEST_F(ApplianceSync, MessageIdWriteKeepsTheStateAndGivesNoFalseChange)
{
    settings["RequestStatus"] = "Staged";
    settings["MessageID"] = "VOB.2.4.0.StagedInAutoMode";
    agent["OperationRequestor"] = "YXLumet";
    place("staged-scheduled");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    hox.syncFromHOX(true, true, false, false);
    // The first flag limits the write to the message id. The body then has no "State" member, so
    // the state that the appliance holds is left as it is.
    EXPECT_EQ(hox.syncYXToolstoOS(true, false), 0);
    const auto patches = sent("PATCH", kBaseline);
    ASSERT_EQ(patches.size(), 1u);
    const Json::Value written = body(patches[0])["InstallState"];
    EXPECT_EQ(written.getMemberNames(), (std::vector<std::string>{"InstalledStateTimestamp", "MessageID"}));
    // The timestamp is the processor's time, not that of the machine running the agent; here it is
    // the fixed clock.
    EXPECT_EQ(written["InstalledStateTimestamp"].asString(), "2026-01-06T02:00:00Z");
    EXPECT_EQ(get(kBaseline)["InstallState"]["State"].asString(), "Staged");
    // the next write-back compares against a cache that still has "State"
    requests(true);
    // This is the real point of the test. Had the first write replaced the cached "InstallState"
    // by its own two members, the comparison would have found no state, given -1 and marked the
    // staged work as failed with 16.
    EXPECT_EQ(hox.syncYXToolstoOS(false, false), 0);
    EXPECT_EQ(get(kSettings)["RequestStatus"].asString(), "Staged");
}

// Without a changed request the write-back succeeds whatever its own write
// gave: the agent's work is not undone by a mirror the appliance refused.
TEST_F(ApplianceSync, WriteBackWithoutAChangeSucceedsWhenItsWriteIsRefused)
{
    settings["RequestStatus"] = "Staged";
    agent["OperationRequestor"] = "YXLumet";
    for (const bool messageOnly : {false, true}) {
        SCOPED_TRACE(messageOnly ? "message id" : "state");
        place("staged-scheduled");
        CHOXAdapter adapter("/opt/vob/bin", false, true);
        CHOXInterface hox(adapter, false);
        hox.syncFromHOX(true, true, false, false);
        requests(true);
        // Three refusals are scripted so that a repeated attempt would be refused as well and
        // could not turn the case into a success.
        script("PATCH", kBaseline, replies(3, 400));
        // The capture has to exist before the call, since the log is the one place where the
        // refusal can be seen: the result is 0 either way.
        LogCapture log;
        EXPECT_EQ(hox.syncYXToolstoOS(messageOnly, false), 0);
        // the write was made and refused, and the refusal is in the log
        const auto patches = sent("PATCH", kBaseline);
        ASSERT_FALSE(patches.empty());
        EXPECT_EQ(patches.back()["status"].asInt(), 400);
        EXPECT_TRUE(log.mentions(QStringLiteral("No state mismatch in XJ")));
        EXPECT_TRUE(log.mentions(QStringLiteral("HTTP status: 400"))) << log.records().toStdString();
        EXPECT_EQ(get(kBaseline)["InstallState"]["State"].asString(), "Staged");
    }

    // an uninitialised request is not the agent's to overwrite: nothing is sent
    place("uninitialized");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface skipped(adapter, false);
    skipped.syncFromHOX(true, true, false, false);
    requests(true);
    // Both kinds of write are tried, because the limit to the message id does not lift the rule
    // about whose request it is.
    EXPECT_EQ(skipped.syncYXToolstoOS(false, false), 0);
    EXPECT_EQ(skipped.syncYXToolstoOS(true, false), 0);
    EXPECT_TRUE(sent("PATCH", kBaseline).empty());
}

TEST_F(ApplianceSync, AdditionalMessageIdsTenEntriesThroughTheBaselinePut)
{
    settings["RequestStatus"] = "Installing";
    settings["MessageID"] = "VOB.2.4.0.InstallInProgress";
    agent["OperationRequestor"] = "YXLumet";
    place("staged-scheduled");
    Json::Value patch;
    // The scenario starts as "Staged". The state is moved to the agent's own before the sync, so
    // that cache, appliance and agent agree.
    patch["InstallState"]["State"] = "Installing";
    appliancePatch(patch);
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    hox.syncFromHOX(true, true, false, false);
    requests(true);
    // The last argument asks for a split at the commas. "a,,b" gives three arguments, "a", an
    // empty one and "b"; the empty one is kept because arguments are matched to a message by
    // position.
    EXPECT_EQ(hox.SetAdditionalMessageID(QStringLiteral("VOB.2.4.0.Progress"), QStringLiteral("a,,b"), true), 0);

    const Json::Value s = get(kSettings);
    // The list is filled up to ten entries. The given message comes first, and the entries after
    // it are fillers, the last of which carries no "MessageArgs".
    ASSERT_EQ(s["AdditionalMessageIDs"].size(), 10u);
    const Json::Value args = s["AdditionalMessageIDs"][0]["MessageArgs"];
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1].asString(), "");
    EXPECT_FALSE(s["AdditionalMessageIDs"][9].isMember("MessageArgs"));
    // the baseline resource is put whole: the appliance's other members stay
    const auto puts = sent("PUT", kBaseline);
    // A PUT replaces the whole resource, so the body must be built on the document as read. The
    // schedule and the address checked below would be gone if only the new list were sent.
    ASSERT_EQ(puts.size(), 1u);
    const Json::Value baseline = get(kBaseline);
    EXPECT_EQ(baseline["InstallState"]["State"].asString(), "Installing");
    EXPECT_EQ(baseline["InstallState"]["AdditionalMessageIDs"].size(), 10u);
    EXPECT_EQ(baseline["InstallSchedule"]["ScheduleOptions"].asString(), "StageAlongWithDeploy");
    EXPECT_EQ(baseline["ApplianceUri"].asString(), "https://appliance.example.test");

    // no split: one argument as given; none: no "MessageArgs"
    EXPECT_EQ(hox.SetAdditionalMessageID(QStringLiteral("VOB.2.4.0.Progress"), QStringLiteral("a,b"), false), 0);
    // Entry 0 again: a new call replaces the message and does not add to the list. Unsplit, "a,b"
    // stays one argument.
    EXPECT_EQ(get(kSettings)["AdditionalMessageIDs"][0]["MessageArgs"].size(), 1u);
    EXPECT_EQ(hox.SetAdditionalMessageID(QStringLiteral("VOB.2.4.0.Progress"), QString(), true), 0);
    EXPECT_FALSE(get(kSettings)["AdditionalMessageIDs"][0].isMember("MessageArgs"));
}

TEST_F(ApplianceSync, NoPutAfterAFailedRead)
{
    settings["RequestStatus"] = "Installing";
    place("staged-scheduled");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    hox.syncFromHOX(true, true, false, false);
    // The requestor is written in small letters on purpose; the appliance's list is cleared for it
    // all the same.
    ASSERT_EQ(hox.setString(QStringLiteral("YXVOB"), QStringLiteral("OperationRequestor"), QStringLiteral("zam lumet")),
              0);
    requests(true);

    // the baseline resource's GET fails: its failure, no PUT
    script("GET", kBaseline, replies(3, 500));
    // The agent's settings are handled separately from the appliance's document: their PUT goes
    // out although the baseline read fails. The result 17 is that of the failed read, so a caller
    // sees that one half is missing.
    EXPECT_EQ(hox.clearAdditionalMessageIDNS(true), 17);
    EXPECT_TRUE(sent("PUT", kBaseline).empty());
    EXPECT_EQ(sent("PUT", kSettings).size(), 1u);
    // "ZAM Lumet" clears the appliance's list too
    requests(true);
    // The scripted failures are used up, so the same call now succeeds. It removes the list from
    // "InstallState" and keeps the state beside it.
    EXPECT_EQ(hox.clearAdditionalMessageIDNS(true), 0);
    EXPECT_EQ(sent("PUT", kBaseline).size(), 1u);
    EXPECT_FALSE(get(kBaseline)["InstallState"].isMember("AdditionalMessageIDs"));
    EXPECT_EQ(get(kBaseline)["InstallState"]["State"].asString(), "Staged");

    // the fresh read of "Settings" fails: no PUT of an old document
    requests(true);
    // Three failures cover all tries of one read. The interface still has the settings in its
    // cache, but putting that copy back could undo a change made since, so the call fails instead.
    script("GET", kSettings, replies(3, 500));
    EXPECT_NE(hox.clearAdditionalMessageIDNS(false), 0);
    EXPECT_TRUE(sent("PUT", kSettings).empty());

    // a baseline document without "InstallState" is not put back
    Json::Value bare(Json::objectValue);
    bare["Name"] = "Firmware and driver baseline settings";
    script("GET", kBaseline, replies(1, 200, bare.toStyledString()));
    requests(true);
    // The read succeeds here, yet the document lacks the part to be changed. The result is 1, not
    // the 17 of a failed read, and the resource is left untouched.
    EXPECT_EQ(hox.clearAdditionalMessageIDNS(true), 1);
    EXPECT_TRUE(sent("PUT", kBaseline).empty());
}

TEST_F(ApplianceSync, TaskListsBothWays)
{
    place("task-lists");
    CHOXAdapter adapter("/opt/vob/bin", true, true);
    CHOXInterface hox(adapter, true);
    ASSERT_EQ(hox.syncFromHOX(true, true, false, false), 0);
    // The first direction copies the appliance's task list into the agent's own namespace; the
    // second, below, works on the two entries this leaves behind.
    EXPECT_EQ(hox.syncTaskSettingsFromXJ(), 0);
    const Json::Value mine = get("/redfish/v1/systems/1/yxvob/tasksettings/");
    ASSERT_EQ(mine["TaskSettings"].size(), 2u);

    const struct
    {
        // With two entries the valid indexes are 0 and 1. One step outside on either side, -1 and
        // 2, gives 1 and sends nothing.
        int index;
        RetCode result;
    } cases[] = {{-1, 1}, {0, 0}, {1, 0}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        requests(true);
        EXPECT_EQ(hox.syncTaskSettingsToXJ(c.index), c.result);
        const auto patches = sent("PATCH", "/redfish/v1/systems/1/yxserversettings/tasksettings/");
        ASSERT_EQ(patches.size(), c.result == 0 ? 1u : 0u);
        if (c.result == 0) {
            // The index names one task, but the PATCH carries the whole list. An array sent with a
            // single entry could replace the list and lose the other task.
            EXPECT_EQ(body(patches[0])["TaskSettings"].size(), 2u);
        }
    }
}

} // namespace

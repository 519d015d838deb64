/*
 * Checks what an executor leaves behind when it reports an outcome: console text, log records, and
 * the writes of state, message and additional records to the fake namespaces. A test sets the
 * answers and documents in m_ns, calls an executor built on m_hox, then compares m_ns.calls, which
 * holds the operations in the order they were made. Table tests share one fixture between their
 * rows, so leftovers of one row must be cleared or overwritten before the next. The base's
 * behaviour comes first; the error executor, which derives the failed state from the request state
 * it finds, comes last.
 */
#include "CCommandExecutor.h"
#include "CErrorCommandExecutor.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "CommandFixture.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

// The base's own behaviour, seen through an executor that only reports.
class ReportingExecutor : public CCommandExecutor
{
public:
    ReportingExecutor(bool serviceMode, bool quiet, CHOXInterface& hox) : CCommandExecutor(serviceMode, quiet, hox) {}
    // The tests call the inherited methods directly, so there is nothing to run here and the 0 is
    // not checked.
    int execute() override { return 0; }
};

// Holds two static values that the executors read in a known state for the length of a test.
// startConsole() and console() belong together as a pair.
class ExecutorTest : public CommandTestBase
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the changes made here stay within its
        // lifetime.
        CommandTestBase::SetUp();
        // The flag is static and outlives the test, so the value found is kept for TearDown() to
        // put back.
        m_savedBry10 = CGlobal::g_isBry10orHigher;
        CGlobal::g_isBry10orHigher = true;
        // Moxmsgid is static too. An ID left over from another test would appear as an extra first
        // record in the additional list.
        CHOXAdapter::Moxmsgid.clear();
    }
    void TearDown() override
    {
        CGlobal::g_isBry10orHigher = m_savedBry10;
        CHOXAdapter::Moxmsgid.clear();
        CommandTestBase::TearDown();
    }

    // gtest allows one stdout capture at a time, so console() has to follow before this is called
    // again.
    static void startConsole() { testing::internal::CaptureStdout(); }
    static std::string console()
    {
        // Text still in the stdio buffer is pushed into the capture before it ends; otherwise it
        // could be missing here and turn up later.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    FakeNamespaces m_ns;
    bool m_savedBry10 = false;
};

// This is a null QString, which Qt compares equal to an empty one, so both forms of an unnamed
// record match.
const QString kEmpty;
// Pads the expected records to ten, the fixed length of the additional list: two given entries get
// eight empty ones after them. A list that already has ten or more comes back unchanged.
QStringList tenEmptyAfter(QStringList first)
{
    while (first.size() < 10)
        first << kEmpty;
    return first;
}

// Console and log are decided separately. Quiet and service mode silence the console but not the
// log, consoleOnly leaves out the log, and an empty message reaches neither.
TEST_F(ExecutorTest, UserMessagesReachConsoleAndLogByTypeAndMode)
{
    using M = CCommandExecutor;
    const struct
    {
        const char* message;
        // simplify trims the ends and turns inner runs of blanks into one space, so the second row
        // shrinks to "two words". newline adds the line end on the console.
        bool simplify, newline;
        M::MsgType type;
        bool serviceMode, quiet;
        std::string shown;
        // The expected record has no outer blanks even in the third row, where simplify is off and
        // the console keeps them. The inner blanks stay in both.
        QStringList logged;
    } cases[] = {
        {"", true, true, M::error, false, false, "", {}},
        {"  two \t words\n", true, true, M::information, false, false, "two words\n", {"[INFO] two words"}},
        {"  kept  as is ", false, false, M::warning, false, false, "  kept  as is ", {"[WARN] kept  as is"}},
        // Blanks are not empty: the line is printed (empty once simplified).
        {"   ", true, true, M::consoleOnly, false, false, "\n", {}},
        {"in service", true, true, M::error, true, false, "", {"[ERROR] in service"}},
        {"quiet warning", true, true, M::warning, false, true, "", {"[WARN] quiet warning"}},
        {"quiet information", true, true, M::information, false, true, "", {"[INFO] quiet information"}},
        {"console only", true, true, M::consoleOnly, false, false, "console only\n", {}},
        {"console only, quiet", true, true, M::consoleOnly, false, true, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ReportingExecutor executor(c.serviceMode, c.quiet, *m_hox);
        // A new capture per row keeps the records of earlier rows out of the exact comparison
        // below.
        LogCapture log;
        startConsole();
        executor.printUserMessage(QString::fromUtf8(c.message), c.simplify, c.newline, c.type, 6);
        EXPECT_EQ(console(), c.shown);
        EXPECT_EQ(typedMessages(log), c.logged);
    }
}

// The base has no permission rule of its own: an executor that does not override
// isCommandAllowed() gets an exception at run time, not a silent yes.
TEST_F(ExecutorTest, BaseGateThrows)
{
    ReportingExecutor executor(false, false, *m_hox);
    try {
        executor.isCommandAllowed();
        // Without this line a call that returns normally would let the test pass.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
}

// Follows one successful report from start to end. Code 33 has the name Success and its return
// value is 0, not 33.
TEST_F(ExecutorTest, StatusWritesInOrderAndMirrors)
{
    ReportingExecutor executor(false, false, *m_hox);
    LogCapture log;
    // Arguments are matched to codes by position: 49 comes first and gets "a;b", while 66 has no
    // entry and its record has no arguments. The plain list "ignored" leaves no trace in the
    // records.
    EXPECT_EQ(executor.setStatusAndMessageID("Staged", 33, {49, 66}, false, {"ignored"}, {{"a", "b"}}, QString()), 0);
    // The old records are cleared before the new message and state go out, so the new state does
    // not stand beside records of an earlier one. The mirror step comes after the writes. The [10]
    // counts the empty records as well.
    EXPECT_EQ(m_ns.calls, QStringList({"clear AdditionalMessageIDs both", "set Settings.MessageID=Success",
                                       "set Settings.RequestStatus=Staged", "set Settings.AdditionalMessageIDs[10]",
                                       "mirror"}));
    EXPECT_EQ(m_ns.additionalRecords(),
              tenEmptyAfter({"VOB.2.4.0.RyxRunningInstanceFound|a;b", "VOB.2.4.0.StagedInOnDemandMode"}));
    const QStringList messages = joinedMessages(log);
    EXPECT_TRUE(messages.contains("retCode=33"));
    EXPECT_TRUE(messages.contains("messageID=Success"));
    EXPECT_TRUE(messages.contains("AdditionalMessageID count=2"));
    EXPECT_TRUE(messages.contains("State successfully set to Staged"));
}

// A step that cannot be done ends the sequence, so the later writes and the mirror step are absent
// from the expected calls.
TEST_F(ExecutorTest, StatusStopsEarlyForANamelessCodeOrAFailedWrite)
{
    ReportingExecutor executor(false, false, *m_hox);
    // 1 has no message name: only the clearing happens.
    EXPECT_EQ(executor.setStatusAndMessageID("StageFailed", 1, {33}, false, {}, {}, "RYX.1"), 1);
    EXPECT_EQ(m_ns.calls, QStringList({"clear AdditionalMessageIDs both"}));

    // A refused write never reads as success: a success code gives way to the
    // write's own failure; a failure code stays.
    const QStringList messageOnly{"clear AdditionalMessageIDs both", "set Settings.MessageID=Success"};
    const QStringList both = messageOnly + QStringList{"set Settings.RequestStatus=Staged"};
    // Code 7 has a different message name, so its second entry differs from the one for 33.
    const QStringList failedOnly{"clear AdditionalMessageIDs both", "set Settings.MessageID=ComponentFailedToDeploy",
                                 "set Settings.RequestStatus=Staged"};
    const struct
    {
        const char* failing;
        RetCode code;
        // The code the fake returns for the refused write.
        RetCode writeFailure;
        QStringList writes;
        // Code 33 with a write failure of 20 gives 20, and with a write failure of 33 gives 1.
        // Code 7 with a write failure of 20 stays 7, so the first failure is the one reported.
        int result;
    } cases[] = {
        {"MessageID", 33, 20, messageOnly, 20},
        {"RequestStatus", 33, 20, both, 20},
        {"RequestStatus", 33, 1, both, 1},
        // a write that failed with a code the exit status takes for success still fails
        {"RequestStatus", 33, 33, both, 1},
        {"RequestStatus", 7, 20, failedOnly, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.code) + " " + std::to_string(c.writeFailure));
        // The fake keeps adding to one list, and the call above has already left its clearing
        // entry there.
        m_ns.calls.clear();
        // Names the property whose write is refused. The attempt is still recorded, so it is the
        // last entry in the expected list.
        m_ns.failing = QStringList(c.failing);
        m_ns.stringFailure = c.writeFailure;
        LogCapture log;
        EXPECT_EQ(executor.setStatusAndMessageID("Staged", c.code, {49}, false, {}, {}, QString()), c.result);
        EXPECT_EQ(m_ns.calls, c.writes);
        // recordIndex() gives -1 when nothing matches. The failure is logged at [INFO], so a
        // search for [ERROR] would miss it.
        EXPECT_NE(recordIndex(log, "[INFO]", "Failed to set state & message"), -1);
    }
}

// For some final states a FailedDependencyComponent record follows the additional codes if the
// inventory reports failed dependencies. The file names form a single argument, joined by commas.
TEST_F(ExecutorTest, FailedDependenciesJoinTheirFileNamesByState)
{
    const auto inventory = m_ns.doc("SystemInventory");
    QList<QSharedPointer<CHIntent>> failed;
    for (const char* name : std::initializer_list<const char*>{"a.zip", nullptr, "c.zip"}) {
        QSharedPointer<CHIntent> entry(new CHIntent());
        // The middle entry gets no file name. It is skipped without leaving a gap, so the text is
        // "a.zip,c.zip" and not "a.zip,,c.zip".
        if (name)
            entry->amm("ComponentFileName", name);
        else
            entry->amm("Other", "x");
        failed << entry;
    }
    const struct
    {
        // The lower-case installedpendingreboot still gets the record, whereas lower-case staging
        // is not recognised by the mode write tested further down.
        const char* state;
        // keepClean suppresses the record for Activated but not for installedpendingreboot.
        // hasFailed is the inventory's flag. With an empty component list the record is still
        // added, just without arguments.
        bool keepClean, hasFailed, withNames;
        QStringList records;
    } cases[] = {
        {"InstallFailed", false, true, true, {"VOB.2.4.0.Success", "VOB.2.4.0.FailedDependencyComponent|a.zip,c.zip"}},
        {"installedpendingreboot", true, true, true,
         {"VOB.2.4.0.Success", "VOB.2.4.0.FailedDependencyComponent|a.zip,c.zip"}},
        {"ActivateFailed", false, true, false, {"VOB.2.4.0.Success", "VOB.2.4.0.FailedDependencyComponent"}},
        {"Activated", false, true, true, {"VOB.2.4.0.Success", "VOB.2.4.0.FailedDependencyComponent|a.zip,c.zip"}},
        {"Activated", true, true, true, {"VOB.2.4.0.Success"}},
        {"InstallFailed", false, false, true, {"VOB.2.4.0.Success"}},
        {"Staged", false, true, true, {"VOB.2.4.0.Success"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.keepClean ? " kept clean" : ""));
        // Both members are set for each row because the inventory document is shared and would
        // keep the previous row's values.
        inventory->amm("HasFailedDependencies", c.hasFailed);
        inventory->amm("FailedDependencyComponents", c.withNames ? failed : QList<QSharedPointer<CHIntent>>());
        ReportingExecutor executor(false, false, *m_hox);
        // Code 57 gives 0 as 33 does, so it also counts as a success.
        EXPECT_EQ(executor.setStatusAndMessageID(c.state, 57, {33}, c.keepClean, {}, {}, QString()), 0);
        EXPECT_EQ(m_ns.additionalRecords(), tenEmptyAfter(c.records));
    }

    // A missing flag throws once the state and message are written.
    inventory->removeMember("HasFailedDependencies");
    // The rows above have already mirrored, so without this the check for an absent mirror entry
    // would fail.
    m_ns.calls.clear();
    ReportingExecutor executor(false, false, *m_hox);
    // The exception reaches the caller and undoes nothing: the new state stays written while the
    // mirror step is not reached.
    EXPECT_THROW(executor.setStatusAndMessageID("InstallFailed", 57, {}, false, {}, {}, QString()), std::runtime_error);
    EXPECT_TRUE(m_ns.calls.contains("set Settings.RequestStatus=InstallFailed"));
    EXPECT_FALSE(m_ns.calls.contains("mirror"));
}

// The mode is written for Staging, Installing and Activated. Staging gives a Staged value, the
// other two a Deployed one, and service mode chooses Auto over OnDemand. The match is exact, so
// "staging" writes nothing.
TEST_F(ExecutorTest, InstallOrStageModeOnlyForTheExactStates)
{
    const struct
    {
        const char* state;
        bool serviceMode;
        const char* written; // nullptr: not touched
    } cases[] = {
        {"Staging", false, "StagedInOnDemandMode"}, {"Staging", true, "StagedInAutoMode"},
        {"Installing", false, "DeployedInOnDemandMode"}, {"Installing", true, "DeployedInAutoMode"},
        {"Activated", false, "DeployedInOnDemandMode"}, {"Activated", true, "DeployedInAutoMode"},
        {"staging", false, nullptr}, {"Staged", false, nullptr}, {"StageFailed", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.serviceMode ? " service" : " on demand"));
        m_ns.calls.clear();
        // States that look at failed dependencies throw when this flag is missing; false also
        // keeps their record out of the list.
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        ReportingExecutor executor(c.serviceMode, false, *m_hox);
        EXPECT_EQ(executor.setStatusAndMessageID(c.state, 33, {}, true, {}, {}, QString()), 0);
        // filter() keeps each entry that contains the text, so a second write of the mode would
        // show up as an extra element.
        QStringList modeWrites = m_ns.calls.filter("InstallOrStageOccurredViaMode");
        EXPECT_EQ(modeWrites, c.written ? QStringList(QStringLiteral("set Settings.InstallOrStageOccurredViaMode=") +
                                                      c.written)
                                        : QStringList());
        // Being last, the mirror step runs after the mode has been written.
        EXPECT_EQ(m_ns.calls.last(), "mirror");
        // No additional code, no deployment-manager id: the list stays cleared.
        EXPECT_TRUE(m_ns.calls.filter("AdditionalMessageIDs[").isEmpty());
    }
}

// Once the writes have succeeded, the mirror step decides the return value: its 16 or 1 replaces
// the 0 that code 33 would give.
TEST_F(ExecutorTest, MirrorResultIsTheResult)
{
    const struct
    {
        RetCode mirror;
        bool quiet;
        // A 16 is also shown to the user unless quiet is set; a 1 goes to the log alone.
        std::string shown;
        const char* error;
    } cases[] = {
        {16, false, "Operation request was changed unexpectedly while processing previous request\n",
         "Operation request was changed unexpectedly while processing previous request"},
        {16, true, "", "Operation request was changed unexpectedly while processing previous request"},
        {1, false, "", "Failed to sync data from VOB namespace to XJ namespace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mirror);
        m_ns.mirrorResult = c.mirror;
        ReportingExecutor executor(false, c.quiet, *m_hox);
        LogCapture log;
        startConsole();
        EXPECT_EQ(executor.setStatusAndMessageID("Staged", 33, {}, false, {}, {}, QString()), c.mirror);
        EXPECT_EQ(console(), c.shown);
        EXPECT_NE(recordIndex(log, "[ERROR]", c.error), -1);
        bool ok = false;
        // Read from the document, not from the call list: the state stays stored although the
        // method returned a failure.
        EXPECT_EQ(m_ns.doc("Settings")->gs("RequestStatus", ok), "Staged");
    }
}

// The list is filled in order: the Mox ID if set, the RYX ID if given, the codes, then empty
// records up to ten. With both IDs and nine codes there are eleven candidates, so one code is left
// out.
TEST_F(ExecutorTest, AdditionalRecordsAlwaysTenWithForeignIdsFirst)
{
    ReportingExecutor executor(false, false, *m_hox);
    const QList<RetCode> nine = {33, 49, 66, 67, 68, 69, 84, 85, 86};
    const struct
    {
        const char* moxId;
        const char* ryxId;
        // How many of the nine codes are passed, taken from the front.
        int codes;
        QStringList first;
        // One foreign ID and nine codes just fill the list, 1 + 9 = 10, while nine codes alone
        // leave one empty record.
        int named; // records with a MessageID
    } cases[] = {
        {"", "", 0, {}, 0},
        {"Mox.2.1.Busy", "", 1, {"Mox.2.1.Busy", "VOB.2.4.0.Success"}, 2},
        {"Mox.2.1.Busy", "RYX.7", 9, {"Mox.2.1.Busy", "RYX.7", "VOB.2.4.0.Success"}, 10},
        {"", "RYX.7", 9, {"RYX.7", "VOB.2.4.0.Success"}, 10},
        {"", "", 9, {"VOB.2.4.0.Success"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        // The Mox ID is not a parameter but is read from this static, so it has to be set before
        // the call, also when it is empty.
        CHOXAdapter::Moxmsgid = c.moxId;
        const auto records = executor.getAdditionalMessageIdsPtr(nine.mid(0, c.codes), {}, c.ryxId);
        ASSERT_EQ(records.size(), 10);
        int named = 0;
        bool ok = false;
        for (int i = 0; i < records.size(); ++i) {
            const QString id = records[i]->gs("MessageID", ok);
            EXPECT_TRUE(ok);
            if (i < c.first.size()) {
                EXPECT_EQ(id, c.first[i]);
            }
            named += id.isEmpty() ? 0 : 1;
            if (id.isEmpty()) {
                // A filler record has an empty MessageID but no MessageArgs member at all, not an
                // empty one.
                EXPECT_FALSE(records[i]->hasMember("MessageArgs"));
            }
        }
        EXPECT_EQ(named, c.named);
    }
    // A code without a name gives an id ending at the version's point.
    CHOXAdapter::Moxmsgid.clear();
    bool ok = false;
    EXPECT_EQ(executor.getAdditionalMessageIdsPtr({1}, {{}}, QString()).first()->gs("MessageID", ok), "VOB.2.4.0.");
}

// Covers publishing messages without touching the state: a new additional list, and a granular
// message.
TEST_F(ExecutorTest, AdditionalIdsAloneAndGranularMessage)
{
    ReportingExecutor executor(false, false, *m_hox);
    // An empty code list is refused with 1 before a call reaches the namespaces.
    EXPECT_EQ(executor.setAdditionalMessageID({}), 1);
    EXPECT_TRUE(m_ns.calls.isEmpty());

    CHOXAdapter::Moxmsgid = "Mox.2.1.Busy";
    m_ns.mirrorResult = 16;
    // The mirror's code is the result here too, although the list has been written by then.
    EXPECT_EQ(executor.setAdditionalMessageID({49}), 16);
    EXPECT_EQ(m_ns.additionalRecords(), tenEmptyAfter({"Mox.2.1.Busy", "VOB.2.4.0.RyxRunningInstanceFound"}));

    // Now the list write itself is refused. mirrorResult is still 16, so the expected 1 comes from
    // the failed write.
    m_ns.failing = QStringList("AdditionalMessageIDs");
    m_ns.calls.clear();
    {
        // The block ends this capture before the next LogCapture begins.
        LogCapture log;
        EXPECT_EQ(executor.setAdditionalMessageID({49}), 1);
        EXPECT_FALSE(m_ns.calls.contains("mirror"));
        EXPECT_NE(recordIndex(log, "[INFO]", "Failed to set additional message"), -1);
    }

    m_ns.calls.clear();
    // The refused granular update is checked through its log record; the call's return value is
    // not used.
    m_ns.granularResult = 1;
    LogCapture log;
    executor.setGranularMessage(33, "x,y", true);
    // This path clears the agent's list alone, where a status report clears both.
    EXPECT_EQ(m_ns.calls, QStringList({"clear AdditionalMessageIDs agent", "granular VOB.2.4.0.Success (x,y) split"}));
    const QStringList messages = joinedMessages(log);
    EXPECT_TRUE(messages.contains("Granular status update  is : VOB.2.4.0.Success"));
    EXPECT_TRUE(messages.contains("Granular status Args are : x,y"));
    EXPECT_TRUE(messages.contains("Unable to set granular message"));
}

// The error executor's outcome by requestor, request state and code.
TEST_F(ExecutorTest, ErrorExecutorTable)
{
    // For codes 87 and 88 these explanations come before the failed state's name. Idle prints the
    // explanation alone, and code 33 prints the state alone.
    const std::string both = "Both legacy mode of update and Mox task update are requested at the same time\n";
    const std::string disabled =
        "There are components in the Mox task queue but enable Mox queue update flag is disabled\n";
    // A request under way turns into its failure: installing gives InstallFailed, pending
    // StageFailed, Activating ActivateFailed. Idle writes nothing, Staged gets the message alone,
    // and so does the first row, although its state is Staging.
    const struct
    {
        const char* requestor;
        const char* status;
        RetCode code;
        std::string shown;
        QStringList writes;
    } cases[] = {
        // "OS Administrator" is the namespace's claim, guarded by the processor's access control.
        {"OS Administrator", "Staging", 88, "", {"set Settings.MessageID=MoxQueuedUpdateDisabled"}},
        {"OS Administrator", "installing", 87, both + "InstallFailed\n",
         {"set Settings.MessageID=LegacyAndMoxQueuedUpdatesRequested", "set Settings.RequestStatus=InstallFailed",
          "set Settings.AdditionalMessageIDs[10]"}},
        {"YXLumet", "Idle", 87, both, {}},
        {"mox corbex pack", "pending", 88, disabled + "StageFailed\n",
         {"set Settings.MessageID=MoxQueuedUpdateDisabled", "set Settings.RequestStatus=StageFailed",
          "set Settings.AdditionalMessageIDs[10]"}},
        {"YXLumet", "Activating", 33, "ActivateFailed\n",
         {"set Settings.MessageID=Success", "set Settings.RequestStatus=ActivateFailed",
          "set Settings.AdditionalMessageIDs[10]"}},
        {"Someone", "Staged", 87, "", {"set Settings.MessageID=LegacyAndMoxQueuedUpdatesRequested"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requestor) + " " + c.status);
        m_ns.doc("YXVOB")->amm("OperationRequestor", c.requestor);
        m_ns.doc("Settings")->amm("RequestStatus", c.status);
        // InstallFailed reads this flag and would throw without it.
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        m_ns.calls.clear();
        CErrorCommandExecutor executor(false, false, *m_hox, *m_adapter, c.code);
        EXPECT_TRUE(executor.isCommandAllowed());
        startConsole();
        // The code given to the constructor is what gets reported, not what execute() returns: the
        // result is 0 in these rows and the mirror's 16 in the run after the loop.
        EXPECT_EQ(executor.execute(), 0);
        EXPECT_EQ(console(), c.shown);
        // The filter drops the clearing and mirror entries, so the rows list property writes
        // alone.
        EXPECT_EQ(m_ns.calls.filter("set "), c.writes);
    }

    m_ns.doc("YXVOB")->amm("OperationRequestor", "YXLumet");
    m_ns.doc("Settings")->amm("RequestStatus", "Staged");
    m_ns.mirrorResult = 16;
    // quiet is on, so this run needs no console capture.
    CErrorCommandExecutor executor(false, true, *m_hox, *m_adapter, 87);
    EXPECT_EQ(executor.execute(), 16);
    EXPECT_EQ(m_ns.additionalRecords(), tenEmptyAfter({"VOB.2.4.0.LegacyAndMoxQueuedUpdatesRequested"}));
}

} // namespace

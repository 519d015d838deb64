/*
 * Runs the status command for task queue mode against canned queue and repository collections and
 * compares its console text with text built here. task(), component() and collection() make the
 * JSON input, while line(), summary() and block() make the expected output through the same
 * formatLine() the report class offers. Input and output meet at the file name: a queued task's
 * "Filename" finds the repository record that supplies version, criticality and the reboot answer.
 * The last tests run the whole command and check when the factory chooses this executor.
 */
#include "CCommandExecutorFactory.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CStatusCommandExecutor.h"
#include "CTindraStatusCommandExecutor.h"
#include "CYXToolsReport.h"
#include "CommandFixture.h"
#include "LogCapture.h"
#include "ReportNamespaces.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

// An expanded collection as the processor serves it: members inline, with their count.
QString collection(const QJsonArray& members)
{
    // The count is taken from the array so that the two agree. The one test that needs them to
    // disagree writes its JSON by hand.
    QJsonObject o;
    o["Members@odata.count"] = members.size();
    o["Members"] = members;
    return QString::fromUtf8(QJsonDocument(o).toJson());
}

QJsonObject task(const char* command, const char* file, const QJsonValue& updatableBy, const char* name,
                 const char* state = "Pending")
{
    QJsonObject o{{"Command", command}, {"Filename", file}, {"Name", name}, {"State", state}};
    // An undefined value leaves the key out, whereas a JSON null would be stored as a member.
    if (!updatableBy.isUndefined())
        o["UpdatableBy"] = updatableBy;
    return o;
}

QJsonObject component(const char* file, const char* version, const char* criticality, const char* activates)
{
    QJsonObject o{{"Filename", file}, {"Version", version}, {"Criticality", criticality}};
    // A null pointer leaves "Activates" out, which the report treats as needing a reboot (see
    // tool.zip in "activates forms").
    if (activates)
        o["Activates"] = activates;
    return o;
}

QString line(const char* label, const QString& value)
{
    return CYXToolsReport::formatLine(QString::fromUtf8(label), value) + "\n";
}

// The three performer counts need not add up to the queued count, since a task that lists several
// performers is counted under more than one. The reboot answer is "yes" as soon as one block says
// "yes".
QString summary(int queued, int agent, int uefi, int bmc, const char* reboot)
{
    return "\n" + QString(20, '-') + "\n[ INVENTORY REPORT ]\n" + QString(20, '-') + "\n\n" +
           line("ComponentCountInMoxTaskQueue", QString::number(queued)) +
           line("VOBUpdateableComponents", QString::number(agent)) +
           line("UEFIUpdateableComponents", QString::number(uefi)) +
           line("MoxUpdateableComponents", QString::number(bmc)) + line("RebootRequiredAfterDeploy", reboot);
}

// Reboot, version and criticality come from the repository, so a test passes empty strings for
// them when no record is found. The other values come from the queue entry.
QString block(int n, const char* file, const char* name, const char* reboot, const char* version, const char* state,
              const char* criticality, const char* updatableBy)
{
    return QStringLiteral("\nComponent %1)\n\n").arg(n) + line("ComponentFileName", file) +
           line("ComponentName", name) + line("RebootRequired", reboot) + line("VersionInMoxTaskQueue", version) +
           line("State", state) + line("Criticality", criticality) + line("UpdatableBy", updatableBy);
}

class TindraStatusTest : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        // With mode 83 the factory test below gets this executor, while 81, 82, 87 and 1 give the
        // other one.
        m_ns.updateMode = 83;
    }
    // The inventory section alone (the report before it is tested on its own).
    QString section()
    {
        testing::internal::CaptureStdout();
        // A new executor for each call keeps counts and blocks of an earlier case out of the next.
        CTindraStatusCommandExecutor executor(false, true, *m_hox, false, false, *m_adapter);
        // Both reads come before the print, which shows what they stored; printing first would
        // miss the queue and repository values.
        executor.getExpandedUpdateTask();
        executor.getExpandedComponentInfo();
        executor.printResultOnConsole();
        // Pushes buffered output into the capture before it is fetched.
        std::fflush(stdout);
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }
    // Replaces the answer to the task queue query. The other collection stays as it is, so a test
    // must set or clear it as well.
    void queue(const QJsonArray& entries) { m_ns.collections[EXPANDED_MOX_TASK_QUEUE_QUERY] = collection(entries); }
    void repository(const QJsonArray& records)
    {
        m_ns.collections[EXPANDED_MOX_COMPONENT_QUEUE_QUERY] = collection(records);
    }

    ReportNamespaces m_ns;
};

TEST_F(TindraStatusTest, QueuePresets)
{
    // Covers the three forms of "Activates" that matter for the reboot answer: another value,
    // "immediately" and none. Of these, just "immediately" gives "no".
    const QJsonArray fullRepo{component("nic.zip", "2.1", "Recommended", "AfterReboot"),
                              component("bmc.fwpkg", "1.5", "Critical", "immediately"),
                              component("tool.zip", "3.0", "Optional", nullptr)};
    // "ApplyUpdate" entries count in any case of the text, while reset and wait entries leave all
    // counts at 0. In "updatable-by forms", nic.zip adds one to each performer. The lower-case
    // "runtimeagent" of tool.zip is printed but not counted, so three tasks give 2, 1 and 1. In
    // "duplicates" both entries are counted by their own performers, but both blocks show the
    // later entry.
    struct Case
    {
        const char* what;
        QJsonArray entries;
        QJsonArray records;
        QString expected;
    } cases[] = {
        {"empty", {}, fullRepo, summary(0, 0, 0, 0, "no")},
        {"reset and wait only",
         {task("ResetServer", "", "Bmc", "reset"), task("Wait", "", QJsonArray{"RuntimeAgent"}, "wait")},
         fullRepo,
         summary(0, 0, 0, 0, "no")},
        {"updatable-by forms",
         {task("ApplyUpdate", "bmc.fwpkg", "RuntimeAgent", "BMC fw"),
          task("applyupdate", "nic.zip", QJsonArray{"Bmc", "RuntimeAgent", "Uefi"}, "NIC"),
          task("ApplyUpdate", "tool.zip", QJsonArray{"runtimeagent"}, "Tool")},
         {component("bmc.fwpkg", "1.5", "Critical", "IMMEDIATELY"),
          component("nic.zip", "2.1", "Recommended", "Immediately"),
          component("tool.zip", "3.0", "Optional", "immediately")},
         summary(3, 2, 1, 1, "no") + block(1, "bmc.fwpkg", "BMC fw", "no", "1.5", "Pending", "Critical", "RuntimeAgent") +
             block(2, "nic.zip", "NIC", "no", "2.1", "Pending", "Recommended", "Bmc,RuntimeAgent,Uefi") +
             block(3, "tool.zip", "Tool", "no", "3.0", "Pending", "Optional", "runtimeagent")},
        {"missing from the repository",
         {task("ApplyUpdate", "gone.zip", "RuntimeAgent", "Gone", "Complete")},
         fullRepo,
         summary(1, 1, 0, 0, "no") + block(1, "gone.zip", "Gone", "", "", "Complete", "", "RuntimeAgent")},
        {"activates forms",
         {task("ApplyUpdate", "bmc.fwpkg", "Bmc", "BMC fw"), task("ApplyUpdate", "nic.zip", "Bmc", "NIC"),
          task("ApplyUpdate", "tool.zip", "Bmc", "Tool")},
         fullRepo,
         summary(3, 0, 0, 3, "yes") + block(1, "bmc.fwpkg", "BMC fw", "no", "1.5", "Pending", "Critical", "Bmc") +
             block(2, "nic.zip", "NIC", "yes", "2.1", "Pending", "Recommended", "Bmc") +
             block(3, "tool.zip", "Tool", "yes", "3.0", "Pending", "Optional", "Bmc")},
        {"duplicates",
         {task("ApplyUpdate", "nic.zip", "RuntimeAgent", "NIC first", "Complete"),
          task("ApplyUpdate", "nic.zip", QJsonArray{"Uefi"}, "NIC again", "Pending")},
         fullRepo,
         summary(2, 1, 1, 0, "yes") + block(1, "nic.zip", "NIC again", "yes", "2.1", "Pending", "Recommended", "Uefi") +
             block(2, "nic.zip", "NIC again", "yes", "2.1", "Pending", "Recommended", "Uefi")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both collections are overwritten for each case, so nothing carries over from the one
        // before.
        queue(c.entries);
        repository(c.records);
        EXPECT_EQ(section(), c.expected);
    }
}

TEST_F(TindraStatusTest, FailedOrEmptyReadsEndSilentlyAndTheSectionStillPrints)
{
    const QJsonArray entries{task("ApplyUpdate", "nic.zip", "RuntimeAgent", "NIC")};
    const QJsonArray records{component("nic.zip", "2.1", "Recommended", "AfterReboot")};
    // The queue read fails: zeros and "no", the repository is still read.
    m_ns.collections.clear();
    repository(records);
    // Without queue entries there are no blocks, even though the repository has a record.
    EXPECT_EQ(section(), summary(0, 0, 0, 0, "no"));
    // The repository read fails: the blocks keep empty repository values.
    m_ns.collections.clear();
    queue(entries);
    EXPECT_EQ(section(), summary(1, 1, 0, 0, "no") + block(1, "nic.zip", "NIC", "", "", "Pending", "", "RuntimeAgent"));
    // A count of 0 ends the read even when members are listed.
    m_ns.collections[EXPANDED_MOX_COMPONENT_QUEUE_QUERY] =
        R"({"Members@odata.count": 0, "Members": [{"Filename": "nic.zip", "Version": "9"}]})";
    // The listed record has version "9", which would show up in the block if the members were read
    // despite the count.
    EXPECT_EQ(section(), summary(1, 1, 0, 0, "no") + block(1, "nic.zip", "NIC", "", "", "Pending", "", "RuntimeAgent"));
    // The last two requests show the order, queue first and then repository, with one request for
    // each.
    EXPECT_EQ(m_ns.gets.mid(m_ns.gets.size() - 2),
              (QStringList{EXPANDED_MOX_TASK_QUEUE_QUERY, EXPANDED_MOX_COMPONENT_QUEUE_QUERY}));
}

TEST_F(TindraStatusTest, ExecutePrintsTheReportThenTheSectionAndReturnsZero)
{
    // The two documents feed the report that is printed before the inventory section.
    auto agent = m_ns.doc("YXVOB");
    agent->amm("Mode", "autodeploy");
    agent->amm("OperationRequestor", "OS Administrator");
    agent->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
    agent->amm("PollingIntervalInMinutes", 5);
    auto settings = m_ns.doc("Settings");
    settings->amm("RequestStatus", "Installing");
    settings->amm("UriBaseline", "");
    settings->amm("UriBaselineVersion", "");
    settings->amm("EnableMoxQueuedUpdates", true);
    settings->amm("OperationMode", "Online");
    // An empty queue reduces the section to its summary, so the end of the output is known
    // exactly.
    queue({});
    // The value goes to both leading flags of the executor, and the output must be the same for
    // both: quiet does not silence this command.
    for (bool quiet : {false, true}) {
        testing::internal::CaptureStdout();
        CTindraStatusCommandExecutor executor(quiet, quiet, *m_hox, false, false, *m_adapter);
        EXPECT_EQ(executor.execute(), 0);
        std::fflush(stdout);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        // This check on the start and the one on the end below fix the order of report and section
        // without comparing the lines between them.
        EXPECT_TRUE(out.startsWith(CYXToolsReport::formatLine("System Update Manager", "OS Administrator") + "\n"));
        EXPECT_TRUE(out.contains(line("Task Status",
                                      "To get the Mox Queued Update Deploy status, refer the Inventory Report")));
        EXPECT_TRUE(out.endsWith(summary(0, 0, 0, 0, "no")));
    }
    // Asking for the status must not change anything, so no call that starts with "set " may be
    // recorded.
    EXPECT_TRUE(m_ns.calls.filter("set ").isEmpty());
}

TEST_F(TindraStatusTest, FactoryBuildsItForStatusInTaskQueueModeOnly)
{
    QSharedPointer<CHIntent> serverSettings(new CHIntent());
    serverSettings->amm("parameter_name", "ServerSettings");
    // Under mode 83 the factory's last flag makes no difference: both values give this executor.
    for (bool taskQueueMode : {false, true}) {
        CCommandExecutorFactory factory(*m_adapter, *m_hox, true, true, false, taskQueueMode);
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(2, {serverSettings}, out));
        // create() hands out the base type, so the cast is what shows which class was built. A
        // failed cast gives null.
        ASSERT_NE(dynamic_cast<CTindraStatusCommandExecutor*>(out.data()), nullptr);
        EXPECT_TRUE(out->serviceModeFlag());
        EXPECT_FALSE(out->quietFlag());
        EXPECT_TRUE(out->isCommandAllowed());
    }
    // Outside that mode the other STATUS executor answers.
    for (int mode : {81, 82, 87, 1}) {
        // The last flag is true here and still the other executor comes back, so the update mode
        // decides and not the flag.
        m_ns.updateMode = mode;
        CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, true);
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(2, {}, out)) << mode;
        EXPECT_NE(dynamic_cast<CStatusCommandExecutor*>(out.data()), nullptr) << mode;
    }
    // Where the mode cannot be told, id 2 stays the unsupported command.
    struct NoMode : ReportNamespaces
    {
        // noMode is not passed to the factory. The test relies on its declaration alone to bring
        // this override in, so it must stay in scope during create().
        bool isTindraMode(CHOXInterface&) override { throw std::runtime_error("not available"); }
    } noMode;
    CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, true);
    QSharedPointer<CCommandExecutor> out;
    // Caught by hand because the message matters as well as the type; without the failure line, a
    // call that does not throw would pass.
    try {
        factory.create(2, {}, out);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // Both exceptions are runtime_error, so the text is what proves that "not available" was
        // replaced by the factory's own message.
        EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command");
    }
}

} // namespace

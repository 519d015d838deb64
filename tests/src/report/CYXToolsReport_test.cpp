#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXToolsReport.h"
#include "LogCapture.h"
#include "ReportNamespaces.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

const char* const kOwnRegistry = R"({"Messages": {
  "MoxQueuedUpdatePending": {"Message": "Queued updates are pending.", "Resolution": "Wait for the service."},
  "InstallFailure": {"Message": "Install of %1 failed with %2. ", "Resolution": "Retry the deploy."},
  "Quiet": {"Message": "Quiet message.", "Resolution": "none"},
  "StagingInProgress": {"Message": "Staging %1 of %2.", "Resolution": "None"},
  "LastResult": {"Message": "Last.", "Resolution": "Check the last result."}
}})";

const char* const kRyxRegistry = R"({"Messages": {
  "ComponentDeploymentInProgress": {"Message": "Deploying %1 (%2 of %3).", "Resolution": "None"},
  "RyxFailure": {"Message": "RYX failed on %1. ", "Resolution": "See the RYX log."}
}})";

QString stdoutOf(const std::function<void()>& run)
{
    testing::internal::CaptureStdout();
    run();
    std::fflush(stdout);
    return QString::fromStdString(testing::internal::GetCapturedStdout());
}

QSharedPointer<CHIntent> message(const QString& id, const QStringList& args = {}, bool withArgs = false)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("MessageID", id);
    if (withArgs || !args.isEmpty())
        r->amm("MessageArgs", args);
    return r;
}

// The additional message list as the agent writes it: padded to ten records
// with empty message ids.
QList<QSharedPointer<CHIntent>> padded(QList<QSharedPointer<CHIntent>> records)
{
    while (records.size() < 10)
        records.append(message(QString()));
    return records;
}

QSharedPointer<CHIntent> json(const char* text)
{
    return CHIntent::toHIntentFromJson(QString::fromUtf8(text));
}

void writeFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CGlobal::g_isBry10orHigher = true;
        writeFile(m_dir.filePath("schemas/VOBRegistryEN_Redfish.json"), QString::fromUtf8(kOwnRegistry));
        writeFile(m_dir.filePath("staging/RYXRegistryEN.json"), QString::fromUtf8(kRyxRegistry));
        m_ns.docs.clear();
        m_ns.moxTime.clear();
        m_ns.securityResult = 0;
        LogCapture quiet;
        m_adapter = std::make_unique<CHOXAdapter>(m_dir.filePath("bin"), false, true);
        m_hox = std::make_unique<CHOXInterface>(*m_adapter, false);
        auto agent = m_ns.doc("YXVOB");
        agent->amm("Mode", "ondemand");
        agent->amm("OperationRequestor", "OS Administrator");
        agent->amm("StagingDirectory", m_dir.filePath("staging"));
        agent->amm("PollingIntervalInMinutes", 60);
        agent->amm("Verify", "autoVerify");
        auto settings = m_ns.doc("Settings");
        settings->amm("RequestStatus", "Idle");
        settings->amm("UriBaseline", "https://user:secret@depot.example/wyn.iso");
        settings->amm("UriBaselineVersion", "");
        settings->amm("OperationMode", "Online");
        settings->amm("EnableMoxQueuedUpdates", false);
        settings->amm("MessageID", "LastResult");
        settings->amm("DirectDeploy", false);
        auto os = m_ns.doc("YxServerSettings");
        os->amm("ApplianceUri", "https://lumet.example");
        os->amm("InstallType", "FirmwareOnly");
        m_ns.updateMode = 81;
    }
    void TearDown() override
    {
        m_hox.reset();
        m_adapter.reset();
    }
    QSharedPointer<CHIntent> settings() { return m_ns.doc("Settings"); }
    QSharedPointer<CHIntent> agent() { return m_ns.doc("YXVOB"); }
    QString report(bool appliance = false)
    {
        return stdoutOf([&] {
            CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
            r.printResults(appliance);
        });
    }
    // The content member label after readStatusFields.
    QString field(const char* label, bool appliance = false)
    {
        CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
        r.readStatusFields(appliance);
        bool ok = false;
        return r.content()->gs(QString::fromUtf8(label), ok);
    }
    QString userAction(bool appliance, bool* result = nullptr)
    {
        CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
        r.readStatusFields(appliance); // sets the request state and the schedule status
        QString text = QStringLiteral("<unset>");
        const bool res = r.getUserActionNeededFromModeAndState(appliance, text);
        if (result)
            *result = res;
        return text;
    }

    QTemporaryDir m_dir;
    ReportNamespaces m_ns;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_hox;
};

// ==== Frame ====

TEST(ReportLine, LabelAndValueFillToFortyAndAreNeverCut)
{
    const QString l39(39, 'L'), l40(40, 'L'), l41(41, 'L');
    const QString v39(39, 'v'), v40(40, 'v'), v41(41, 'v');
    struct Case
    {
        QString label, value, line;
    } cases[] = {
        {l39, v39, l39 + ".: " + v39 + " "},
        {l40, v40, l40 + ": " + v40},
        {l41, v41, l41 + ": " + v41},
        {"Task Status", "", "Task Status" + QString(29, '.') + ": " + QString(40, ' ')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CYXToolsReport::formatLine(c.label, c.value), c.line) << c.label.size();
}

TEST_F(ReportTest, FileTargetWritesLinesAndASeparatorAndNothingToTheConsole)
{
    const QString path = m_dir.filePath("out.txt");
    writeFile(path, "old content that must go\n");
    const QString console = stdoutOf([&] {
        CYXToolsReport r(*m_hox, *m_adapter, path, true);
        r.displayOneLine("A", "b", true);
        r.printReportMessage("plain");
    });
    EXPECT_EQ(console, "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QString(20, '-') + "\n" + CYXToolsReport::formatLine("A", "b") + "\nplain\n");
}

TEST_F(ReportTest, UnopenableFileLogsOnceAndPrintsNowhere)
{
    const QString path = m_dir.filePath("missing/dir/out.txt");
    LogCapture log;
    const QString console = stdoutOf([&] {
        CYXToolsReport r(*m_hox, *m_adapter, path, true);
        r.displayOneLine("A", "b", true);
        r.printReportMessage("plain");
    });
    EXPECT_EQ(console, "");
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Failed to open %1 for writing").arg(path)});
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ReportTest, ResolutionLookupTexts)
{
    struct Case
    {
        const char* name;
        bool withMessage, fromStaging;
        const char* expected;
    } cases[] = {
        {"InstallFailure", false, false, "Retry the deploy."},
        {"InstallFailure", true, false, "Install of %1 failed with %2. Retry the deploy."},
        {"Quiet", true, false, "Quiet message."},
        {"Quiet", false, false, "none"},
        {"RyxFailure", true, true, "RYX failed on %1. See the RYX log."},
        {"ComponentDeploymentInProgress", true, true, "Deploying %1 (%2 of %3)."},
    };
    CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(r.getResolutionForMessageID(c.name, c.withMessage, c.fromStaging), QString::fromUtf8(c.expected))
            << c.name;
        EXPECT_EQ(log.messages().value(0), QStringLiteral("Resolution message is") + c.expected);
    }
}

TEST_F(ReportTest, RegistryMissesGiveAnEmptyTextAndOneErrorEach)
{
    const QString own = QDir::cleanPath(m_dir.filePath("schemas/VOBRegistryEN_Redfish.json"));
    struct Case
    {
        const char* content; // null: no file
        const char* name;
        QString record;
    } cases[] = {
        {nullptr, "Quiet", QStringLiteral("Reading Contents from file %1 failed").arg(own)},
        {"{not json", "Quiet", QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(own)},
        {R"({"Other": {}})", "Quiet", QStringLiteral("File %1 does not contain 'Messages' section").arg(own)},
        {kOwnRegistry, "Unknown", QStringLiteral("File %1 does not contain Unknown code").arg(own)},
    };
    for (const auto& c : cases) {
        QFile::remove(own);
        if (c.content)
            writeFile(own, QString::fromUtf8(c.content));
        CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
        LogCapture log;
        EXPECT_EQ(r.getResolutionForMessageID(c.name, true, false), QString()) << c.record.toStdString();
        EXPECT_EQ(log.messages().join(QString()).remove('\n'), c.record);
    }
}

// ==== User action ====

TEST_F(ReportTest, UserActionRules)
{
    const QString ryxRunning = "VOB.2.4.0." + convertRetCodeToMessageID(49);
    struct Case
    {
        const char* operationMode;
        bool appliance;
        const char* state;
        const char* mode;
        const char* requestor;
        const char* scheduleStatus; // null: no schedule
        QList<QSharedPointer<CHIntent>> additional;
        const char* expected;
        bool result;
    } cases[] = {
        {"offline", false, "Staged", "ondemand", "OS Administrator", nullptr, {},
         "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and \"deployreboot\" "
         "commands are not allowed.", false},
        {"offline", true, "Staging", "ondemand", "OS Administrator", nullptr, {},
         "Staging is in progress and will take several minutes to complete", false},
        {"Online", false, "idle", "ondemand", "OS Administrator", nullptr, {}, "<unset>", false},
        {"Online", false, "Idle", "ondemand", "OS Administrator", nullptr, {},
         "To perform the firmware updates import the server to Lumet or use Mox Corbex Pack. If imported into Lumet "
         "create a server profile with a firmware baseline and apply the profile to the server.", false},
        {"Online", false, "Idle", "ondemand", "yxlumet", nullptr, {},
         "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is onDemand, "
         "execute any command to update the status", false},
        {"Online", false, "Scheduled", "autostage", "YXLumet", "Waiting", {},
         "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot "
         "before schedule time.", false},
        {"Online", false, "Scheduled", "autostage", "OS Administrator", "Waiting", {},
         "Current mode is not supported for schedule, please make sure that mode is changed to "
         "AutoDeploy/AutoDeployReboot before schedule time.", false},
        {"Online", false, "Scheduled", "AutoDeploy", "OS Administrator", "Waiting", {}, "None", false},
        {"Online", false, "Pending", "AutoDeploy", "OS Administrator", "Waiting", {message(ryxRunning.toLower())},
         "An instance of RYX is found to be running. Stage/Deploy operation cannot be performed when RYX is running.",
         false},
        {"Online", false, "Scheduled", "ondemand", "OS Administrator", nullptr, {},
         "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components", false},
        {"Online", false, "Staged", "autostage", "OS Administrator", nullptr, {},
         "Execute \"deploy\" or \"deployreboot\" command to deploy the components", false},
        {"Online", false, "Staged", "autodeploy", "OS Administrator", nullptr, {}, "None", false},
        {"Online", false, "Installing", "autodeploy", "OS Administrator", nullptr, {},
         "Deploy is in progress, user needs to wait for the operation to complete", false},
        {"Online", false, "InstalledPendingReboot", "autodeploy", "OS Administrator", nullptr, {},
         "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components", false},
        {"Online", false, "InstalledPendingReboot", "autodeployreboot", "OS Administrator", nullptr, {}, "None", false},
        {"Online", false, "Activating", "ondemand", "OS Administrator", nullptr, {},
         "Verification is automatic, user needs to wait until the state moves to Activated", false},
        {"Online", false, "Activating", "autodeploy", "OS Administrator", nullptr, {}, "None", false},
        {"Online", false, "Activated", "autodeploy", "OS Administrator", nullptr, {},
         "None. Activation is complete and node is updated with the current baseline", false},
        {"Online", false, "InstallFailed", "ondemand", "OS Administrator", nullptr,
         {message("RYX.1.0.RyxFailure", {"nic"}), message("VOB.2.4.0.Success")}, "RYX failed on nic. See the RYX log.",
         false},
        {"Online", false, "StageFailed", "ondemand", "OS Administrator", nullptr,
         {message("VOB.2.4.0.InstallFailure", {"a", "b"}), message("YXVOB.2.4.0.Quiet"),
          message("VOB.2.4.0.FailedDependencyComponent")},
         "Quiet message.", false},
        {"Online", false, "ActivateFailed", "ondemand", "OS Administrator", nullptr, {message("VOB.2.4.0.Success")},
         "Check the last result.", false},
        {"Online", false, "InstallFailed", "ondemand", "OS Administrator", nullptr,
         padded({message("RYX.1.0.RyxFailure", {"nic"}), message("VOB.2.4.0.Success")}),
         "RYX failed on nic. See the RYX log.", false},
        {"Online", false, "StageFailed", "ondemand", "OS Administrator", nullptr,
         padded({message("VOB.2.4.0.InstallFailure", {"fw.bin", "5"})}), "Install of fw.bin failed with 5. Retry the deploy.",
         false},
        {"Online", false, "InstallFailed", "ondemand", "OS Administrator", nullptr, padded({message("VOB.2.4.0.Success")}),
         "Check the last result.", false},
        {"Online", false, "ScheduleFailed", "ondemand", "OS Administrator", nullptr, {message("VOB.2.4.0.Unknown")},
         "<unset>", true},
    };
    CYXToolsReport::setServiceCheck([] { return true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.mode + " " + c.requestor);
        settings()->amm("OperationMode", c.operationMode);
        settings()->amm("RequestStatus", c.state);
        agent()->amm("Mode", c.mode);
        agent()->amm("OperationRequestor", c.requestor);
        settings()->amm("AdditionalMessageIDs", c.additional);
        settings()->removeMember("Schedule");
        if (c.scheduleStatus) {
            auto schedule = json(R"({"DateTime": "2027-01-01T10:00:00Z"})");
            schedule->amm("ScheduleStatus", c.scheduleStatus);
            settings()->amm("Schedule", schedule);
            m_ns.moxTime = "2027-01-01T09:00:00Z";
        }
        bool result = false;
        EXPECT_EQ(userAction(c.appliance, &result), QString::fromUtf8(c.expected));
        EXPECT_EQ(result, c.result);
    }
    // A waiting schedule without the service, whatever the mode.
    CYXToolsReport::setServiceCheck([] { return false; });
    agent()->amm("Mode", "autodeploy");
    settings()->amm("RequestStatus", "Pending");
    settings()->amm("Schedule", json(R"({"DateTime": "2027-01-01T10:00:00Z", "ScheduleStatus": "Waiting"})"));
    EXPECT_EQ(userAction(false), "Currently VOB Service is not running, VOB service must be running at the scheduled "
                                 "time for deployment to happen.");
    CYXToolsReport::setServiceCheck(nullptr);
}

// ==== Status fields ====

TEST_F(ReportTest, ScheduleStatusAgainstTheProcessorClock)
{
    const QDateTime at = QDateTime::fromString("2027-01-01T10:00:00Z", Qt::ISODate);
    const QString late = " minutes have passed since the scheduled time, schedule will be executed in next polling "
                         "interval)";
    struct Case
    {
        int secondsAhead;
        const char* status;
        QString expected;
    } cases[] = {
        {90, "Waiting", "Waiting (1 minutes remaining until deployment)"},
        {30, "Waiting", "Waiting (0" + late},
        {-15 * 60, "waiting", "waiting (15" + late},
        {-16 * 60, "Waiting",
         "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)"},
        {-16 * 60, "Completed", "Completed"},
    };
    for (const auto& c : cases) {
        auto schedule = json(R"({"DateTime": "2027-01-01T10:00:00Z"})");
        schedule->amm("ScheduleStatus", c.status);
        settings()->amm("Schedule", schedule);
        m_ns.moxTime = at.addSecs(-c.secondsAhead).toString(Qt::ISODate);
        EXPECT_EQ(field("Scheduled Status"), c.expected) << c.secondsAhead;
        EXPECT_EQ(field("Scheduled Time in UTC"), "2027-01-01T10:00:00Z(+15 minutes window to execute the schedule)");
    }
    // A clock or a schedule time that cannot be read gives the status without
    // minutes; an unreadable clock shows no clock line.
    m_ns.moxTime.clear();
    settings()->amm("Schedule", json(R"({"DateTime": "2027-01-01T10:00:00Z", "ScheduleStatus": "Waiting"})"));
    EXPECT_EQ(field("Scheduled Status"), "Waiting");
    EXPECT_FALSE(report().contains("Current Mox Time in UTC"));
    m_ns.moxTime = "2027-01-01T10:00:00Z";
    settings()->amm("Schedule", json(R"({"DateTime": "next tuesday", "ScheduleStatus": "Waiting"})"));
    EXPECT_EQ(field("Scheduled Status"), "Waiting");
}

TEST_F(ReportTest, StatusFieldsOverNamespaceStates)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        const char* label;
        bool appliance;
        QString expected;
    } cases[] = {
        {"lumet", [&] { agent()->amm("OperationRequestor", "yxlumet"); }, "System Update Manager", false, "Zam Lumet"},
        {"lumet url", [&] { agent()->amm("OperationRequestor", "YXLumet"); }, "Update Manager URL", false,
         "https://lumet.example"},
        {"lumet type", [&] { agent()->amm("OperationRequestor", "YXLumet"); }, "Deploy Type", false, "FirmwareOnly"},
        {"pack", [&] { agent()->amm("OperationRequestor", "Mox Corbex Pack"); }, "System Update Manager", false,
         "Mox Corbex Pack"},
        {"masked uri", [] {}, "Baseline URI", false, "https://<********>depot.example/wyn.iso"},
        {"no version", [] {}, "Baseline Version", false, "Waiting for staging"},
        {"version", [&] { settings()->amm("UriBaselineVersion", "2027.01.0"); }, "Baseline Version", false,
         "2027.01.0"},
        {"task status", [&] { settings()->amm("RequestStatus", "Staged"); }, "Task Status", false,
         "Bios:N/A; LocalStorage:N/A; Deploy:Staged"},
        {"appliance task status",
         [&] {
             m_ns.doc("tasksettings")
                 ->amm("TaskSettings",
                       QList<QSharedPointer<CHIntent>>{
                           json(R"({"Properties": {"BaselineSettings": {"Type": "bios"},
                                     "TaskResults": {"TaskState": "Complete"}}})"),
                           json(R"({"Properties": {"BaselineSettings": {"Type": "Storage"}}})"),
                           json(R"({"Properties": {"BaselineSettings": {"Type": "BIOS"},
                                     "TaskResults": {"TaskState": "Running"}}})")});
         },
         "Task Status", true, "Bios:Running; LocalStorage:N/A; Deploy:Idle"},
        {"tindra task status", [&] { m_ns.updateMode = 83; }, "Task Status", false,
         "To get the Mox Queued Update Deploy status, refer the Inventory Report"},
        {"force", [&] { settings()->amm("InstallationOptions", json(R"({"Rewrite": false, "Downgrade": true})")); },
         "Force Deploy", false, "Yes"},
        {"no force", [&] { settings()->amm("InstallationOptions", json(R"({"Rewrite": false, "Downgrade": false})")); },
         "Force Deploy", false, "No"},
        {"optional", [&] { settings()->amm("OptionalComponents", json(R"({"VIZ": true, "SNMP": false, "WBEM": true})")); },
         "Optional Components", false, "VIZ,WBEM"},
        {"optional none",
         [&] { settings()->amm("OptionalComponents", json(R"({"VIZ": false, "SNMP": false, "WBEM": false})")); },
         "Optional Components", false, "None"},
        {"optional absent", [] {}, "Optional Components", false, ""},
        {"polling", [] {}, "Polling Interval In Minutes", false, "60"},
        {"queued mode action", [&] { m_ns.updateMode = 83; }, "User Action Needed", false, "Wait for the service."},
        {"security", [] {}, "Mox Security Mode", false, "Production"},
        {"security unreadable", [&] { m_ns.securityResult = 1; }, "Mox Security Mode", false, ""},
        {"operation status",
         [&] {
             settings()->amm("RequestStatus", "Installing");
             settings()->amm("AdditionalMessageIDs",
                             QList<QSharedPointer<CHIntent>>{
                                 message("RYX.1.0.ComponentDeploymentInProgress", {"x", "y", "nic", "2", "5"}),
                                 message("VOB.2.4.0.Success")});
         },
         "Current Operation Status", false, "Deploying nic (2 of 5)."},
        {"operation status own",
         [&] {
             settings()->amm("RequestStatus", "Staging");
             settings()->amm("AdditionalMessageIDs",
                             QList<QSharedPointer<CHIntent>>{message("YXVOB.2.4.0.StagingInProgress", {"3", "9"})});
         },
         "Current Operation Status", false, "Staging 3 of 9."},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange();
        EXPECT_EQ(field(c.label, c.appliance), c.expected) << c.what;
    }
}

TEST_F(ReportTest, CurrentOperationStatusOnlyInItsThreeExactStates)
{
    struct Case
    {
        const char* state;
        bool queuedUpdates;
        const char* id;
        bool present;
    } cases[] = {
        {"Staging", false, "VOB.2.4.0.Quiet", true},   {"staging", false, "VOB.2.4.0.Quiet", false},
        {"Staged", false, "VOB.2.4.0.Quiet", false},   {"Activating", true, "VOB.2.4.0.Quiet", false},
        {"Activating", false, "VOB.2.4.0.Success", false}, {"Activating", false, "", false},
    };
    for (const auto& c : cases) {
        settings()->amm("RequestStatus", c.state);
        settings()->amm("EnableMoxQueuedUpdates", c.queuedUpdates);
        settings()->amm("AdditionalMessageIDs", QList<QSharedPointer<CHIntent>>{message(c.id)});
        CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
        r.readStatusFields(false);
        EXPECT_EQ(r.content()->hasMember("Current Operation Status"), c.present) << c.state << c.id;
    }
}

TEST_F(ReportTest, DisplayOrderOfTheWholeReport)
{
    agent()->amm("OperationRequestor", "YXLumet");
    settings()->amm("Schedule", json(R"({"DateTime": "2027-01-01T10:00:00Z", "ScheduleStatus": "Pending"})"));
    m_ns.moxTime = "2027-01-01T09:00:00Z";
    const QString out = report();
    QStringList labels;
    for (const QString& line : out.split('\n'))
        if (!line.isEmpty())
            labels << line.left(40).remove(QRegExp("\\.+$"));
    EXPECT_EQ(labels, (QStringList{"System Update Manager", "Update Manager URL", "Deploy Type", "Task Status",
                                   "Staging Directory", "Baseline URI", "Baseline Version", "Mode of Operation",
                                   "Polling Interval In Minutes", "Force Deploy", "Optional Components",
                                   "Scheduled Status", "Scheduled Time in UTC", "Current Mox Time in UTC",
                                   "EnableMoxQueuedUpdates", "User Action Needed", "Mox Security Mode"}));
    EXPECT_TRUE(out.contains(CYXToolsReport::formatLine("EnableMoxQueuedUpdates", "false") + "\n"));
}

TEST_F(ReportTest, TindraModeStopsAfterTheFieldsWithoutBaselineLines)
{
    m_ns.updateMode = 85;
    settings()->amm("RequestStatus", "Activated");
    m_ns.doc("SystemInventory")->amm("ComponentCount", 0);
    LogCapture log;
    const QString out = report();
    EXPECT_FALSE(out.contains("Baseline URI"));
    EXPECT_FALSE(out.contains("INVENTORY"));
    EXPECT_TRUE(log.messages().contains("Tindra Mode : Fetch Mox task queue directly"));
}

// ==== Inventory ====

class InventoryTest : public ReportTest
{
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        auto inv = m_ns.doc("SystemInventory");
        inv->amm("HasFailedDependencies", true);
        inv->amm("HasOmittedComponents", false);
        inv->amm("RebootRequiredAfterDeploy", true);
        inv->amm("ComponentCount", 1);
        inv->amm("SoftwareAndDriverComponentCount", 1);
        inv->amm("FirmwareComponentCount", 2);
        inv->amm("ComponentInventory",
                 QList<QSharedPointer<CHIntent>>{
                     json(R"({"ComponentFileName": "nic.zip", "ComponentName": "NIC driver", "ComponentType": "DRIVER",
                              "InstalledVersion": "1.0", "VersionInBaseline": "", "RebootRequired": "No",
                              "DeploymentResult": "Success", "PreviousInstalledVersion": "0.9"})"),
                     json(R"({"ComponentFileName": "bios.vmexe", "ComponentType": "BIOS", "InstalledVersion": "A"})"),
                     json(R"({"ComponentFileName": "tool.zip", "ComponentType": "software", "VersionInBaseline": "2"})")});
        inv->amm("FailedDependencyComponents",
                 QList<QSharedPointer<CHIntent>>{
                     json(R"({"ComponentFileName": "dep.zip", "VersionInBaseline": "",
                              "ReasonForFailedDependency": "libA,,libB"})")});
    }
    QString inventory(CYXToolsReport::FormatType format, bool* read = nullptr)
    {
        return stdoutOf([&] {
            CYXToolsReport r(*m_hox, *m_adapter, QString(), false);
            const bool found = r.readInventoryReport(format);
            if (read)
                *read = found;
            if (found)
                r.displayInventoryReport(format);
        });
    }
    static QString line(const QString& label, const QString& value) { return CYXToolsReport::formatLine(label, value) + "\n"; }
};

TEST_F(InventoryTest, StagingFormGroupsByTypeAndListsFailedDependencies)
{
    const QString longTitle = "[ INVENTORY REPORT ] <The report is based on the staging results alone>";
    const QString expected =
        "\n" + QString(71, '-') + "\n" + longTitle + "\n" + QString(71, '-') + "\n\n" + line("ComponentCount", "1") +
        line("HasFailedDependencies", "Yes") + line("HasOmittedComponents", "No") +
        line("RebootRequiredAfterDeploy", "Yes") + line("SoftwareAndDriverComponentCount", "1") +
        line("FirmwareComponentCount", "2") + "\nSOFTWARE AND DRIVER COMPONENTS\n" + "\nComponent 1)\n\n" +
        line("ComponentFileName", "nic.zip") + line("ComponentName", "NIC driver") + line("InstalledVersion", "1.0") +
        line("RebootRequired", "No") + "\nComponent 2)\n\n" + line("ComponentFileName", "tool.zip") +
        line("ComponentName", "") + line("InstalledVersion", "") + line("VersionInBaseline", "2") +
        line("RebootRequired", "") + "\nFIRMWARE COMPONENTS\n" + "\nFAILED DEPENDENCY COMPONENTS\n\n" +
        "Component 1)\n\n" + line("ComponentFileName", "dep.zip") + line("VersionInBaseline", "") +
        line("ReasonForFailedDependency", "Following components or libraries are not installed on the system") +
        line(QString(30, ' '), "libA") + line(QString(30, ' '), "") + line(QString(30, ' '), "libB");
    LogCapture log;
    EXPECT_EQ(inventory(CYXToolsReport::StagingFormat), expected);
    EXPECT_TRUE(log.messages().contains("Component bios.vmexe is not Software or Driver or Firmware"));
}

TEST_F(InventoryTest, DeploymentFormAddsResultsAndDirectDeployListsAllInOrder)
{
    auto inv = m_ns.doc("SystemInventory");
    inv->amm("IsInstallerSuccess", false);
    inv->amm("NodeStatus", "Ready");
    inv->amm("HasFailedDependencies", false);
    settings()->amm("DirectDeploy", true);
    const QString expected =
        "\n" + QString(20, '-') + "\n[ INVENTORY REPORT ]\n" + QString(20, '-') + "\n\n" + line("ComponentCount", "1") +
        line("HasFailedDependencies", "No") + line("HasOmittedComponents", "No") + line("IsInstallerSuccess", "No") +
        line("NodeStatus", "Ready") + line("RebootRequiredAfterDeploy", "Yes") + "\nComponents\n" +
        "\nComponent 1)\n\n" + line("ComponentFileName", "nic.zip") + line("ComponentName", "NIC driver") +
        line("DeploymentResult", "Success") + line("InstalledVersion", "1.0") +
        line("PreviousInstalledVersion", "0.9") + line("RebootRequired", "No") + "\nComponent 2)\n\n" +
        line("ComponentFileName", "bios.vmexe") + line("InstalledVersion", "A") + "\nComponent 3)\n\n" +
        line("ComponentFileName", "tool.zip") + line("VersionInBaseline", "2");
    EXPECT_EQ(inventory(CYXToolsReport::DeploymentFormat), expected);
}

TEST_F(InventoryTest, CountsDecideWhatIsReadAndShown)
{
    auto inv = m_ns.doc("SystemInventory");
    // No components: the summary alone, failed dependencies not shown either.
    inv->amm("ComponentCount", 0);
    QString out = inventory(CYXToolsReport::StagingFormat);
    EXPECT_TRUE(out.contains(line("RebootRequiredAfterDeploy", "Yes")));
    EXPECT_FALSE(out.contains("COMPONENTS"));
    // A zero software count hides its section whatever the list holds.
    inv->amm("ComponentCount", 3);
    inv->amm("SoftwareAndDriverComponentCount", 0);
    inv->amm("HasFailedDependencies", false);
    out = inventory(CYXToolsReport::StagingFormat);
    EXPECT_FALSE(out.contains("SOFTWARE AND DRIVER COMPONENTS"));
    EXPECT_TRUE(out.endsWith("\nFIRMWARE COMPONENTS\n"));
    EXPECT_FALSE(out.contains("FAILED DEPENDENCY"));
    // An empty namespace: nothing read, nothing printed.
    m_ns.docs.remove("SystemInventory");
    bool read = true;
    EXPECT_EQ(inventory(CYXToolsReport::DeploymentFormat, &read), "");
    EXPECT_FALSE(read);
}

TEST_F(InventoryTest, RequestStateChoosesTheForm)
{
    const QString retry = "VOB.2.4.0." + convertRetCodeToMessageID(70);
    m_ns.doc("SystemInventory")->amm("IsInstallerSuccess", true);
    struct Case
    {
        const char* state;
        bool retryId;
        int form; // -1 none, 0 staging, 1 deployment
    } cases[] = {
        {"staged", false, 0},       {"Installing", false, 0},      {"Scheduled", false, 0},
        {"Scheduled", true, -1},    {"Idle", false, -1},           {"Pending", false, -1},
        {"Staging", false, -1},     {"StageFailed", false, -1},    {"ScheduleFailed", false, -1},
        {"Activated", false, 1},    {"InstallFailed", false, 1},   {"", false, 1},
    };
    for (const auto& c : cases) {
        settings()->amm("RequestStatus", c.state);
        settings()->amm("AdditionalMessageIDs",
                        c.retryId ? QList<QSharedPointer<CHIntent>>{message(retry.toLower())}
                                  : QList<QSharedPointer<CHIntent>>{});
        const QString out = report();
        EXPECT_EQ(out.contains("[ INVENTORY REPORT ]"), c.form >= 0) << c.state;
        EXPECT_EQ(out.contains(line("IsInstallerSuccess", "Yes")), c.form == 1) << c.state;
    }
}

} // namespace

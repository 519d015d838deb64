// The status report read through the namespace cache from the simulated
// processor: the line format, the status fields over namespace states, the
// user-action rules, both inventory forms and the registries' misses.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXToolsReport.h"
#include "LogCapture.h"
#include "MoxsimControl.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kStaging[] = "/var/tmp/vob/stagingdirectory";
const char kClock[] = "2026-12-26T12:00:00Z";

// The report's line, written out here from its rule: label filled with '.' to 40, ": ", value filled with
// blanks to 40, nothing cut.
QString line(const QString& label, const QString& value)
{
    return label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ") + value.leftJustified(40, QLatin1Char(' '))
        + QLatin1Char('\n');
}

QString clockPlus(int seconds)
{
    return QDateTime::fromString(QString::fromLatin1(kClock), Qt::ISODate)
        .addSecs(seconds)
        .toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
}

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class StatusReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(kStaging)));
        CGlobal::g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
        m_bry10 = CGlobal::g_isBry10orHigher;
        CGlobal::g_isBry10orHigher = true;
        // The shipped registry where the installed program finds it.
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/opt/vob/schemas")));
        QFile::remove(QStringLiteral("/opt/vob/schemas/VOBRegistryEN_Redfish.json"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOB_SOURCE_SCHEMAS "/VOBRegistryEN_Redfish.json"),
                                QStringLiteral("/opt/vob/schemas/VOBRegistryEN_Redfish.json")));
        preset("OS Administrator");
    }
    void TearDown() override { CGlobal::g_isBry10orHigher = m_bry10; }

    void preset(const std::string& requestor, const std::string& name = "ondemand-mode-82", int securityState = 3)
    {
        Json::Value p(Json::objectValue);
        p["name"] = name;
        p["requestor"] = requestor;
        if (name.rfind("status-report-", 0) == 0)
            p["security_state"] = securityState;
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", false);
        mox.setKnob("mox_clock_fixed", kClock);
    }
    void members(const std::string& ns, const Json::Value& values)
    {
        Json::Value a(Json::objectValue);
        a["namespace"] = ns;
        a["members"] = values;
        mox.require("agent_members", a);
    }
    void appliance(const std::string& scenario)
    {
        Json::Value a(Json::objectValue);
        a["name"] = scenario;
        mox.require("appliance_scenario", a);
    }
    // The whole report on the console, read afresh from the processor.
    QString report(bool applianceMode = false)
    {
        CHOXAdapter adapter(QStringLiteral("/opt/vob/bin"), applianceMode, true);
        CHOXInterface hox(adapter, applianceMode);
        testing::internal::CaptureStdout();
        try {
            CYXToolsReport r(hox, adapter, QString(), false);
            r.printResults(applianceMode);
        } catch (...) {
            std::fflush(stdout);
            testing::internal::GetCapturedStdout();
            throw;
        }
        std::fflush(stdout);
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }
    QString field(const QString& out, const QString& label)
    {
        const QString start = label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ");
        for (const QString& l : out.split(QLatin1Char('\n')))
            if (l.startsWith(start))
                return l.mid(start.size()).trimmed();
        return QStringLiteral("<absent>");
    }

    MoxsimControl mox;
    bool m_bry10 = false;
};

// ==== Line format ====

TEST_F(StatusReport, ValuesOf39To41CharactersFillTo40AndAreNotCut)
{
    for (int length : {39, 40, 41}) {
        const QString folder = QStringLiteral("/var/tmp/vob/") + QString(length - 13, QLatin1Char('s'));
        ASSERT_EQ(folder.size(), length);
        members("YXVOB", parse(("{\"StagingDirectory\": \"" + folder.toStdString() + "\"}").c_str()));
        const QString out = report();
        const QString expected = QStringLiteral("Staging Directory.......................: ") + folder
            + QString(length < 40 ? 40 - length : 0, QLatin1Char(' ')) + QLatin1Char('\n');
        EXPECT_TRUE(out.contains(expected)) << length << out.toStdString();
    }
}

// ==== Status fields ====

struct FieldCase {
    const char* name;
    const char* requestor;
    const char* preset;
    int securityState;
    const char* settings; // members merged into the agent's settings
    std::vector<std::pair<QString, QString>> fields; // label -> value; "<absent>" for no line
};

TEST_F(StatusReport, StatusFieldsOverNamespaceStates)
{
    const QString passed = QStringLiteral(
        " minutes have passed since the scheduled time, schedule will be executed in next polling interval)");
    const FieldCase cases[] = {
        {"administrator", "OS Administrator", "ondemand-mode-82", 3, "{}",
         {{"System Update Manager", "OS Administrator"},
          {"Update Manager URL", "<absent>"},
          {"Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Idle"},
          {"Baseline URI", "http://repo.example.test/b.iso"},
          {"Baseline Version", "Unknown"},
          {"Mode of Operation", "OnDemand"},
          {"Polling Interval In Minutes", "30"},
          {"Force Deploy", "No"},
          {"Optional Components", "None"},
          {"Scheduled Status", "<absent>"},
          {"EnableMoxQueuedUpdates", "false"},
          {"Mox Security Mode", "Production"}}},
        {"appliance", "YXLumet", "status-report-appliance", 3, "{}",
         {{"System Update Manager", "Zam Lumet"},
          {"Update Manager URL", "https://appliance.example.test"},
          {"Deploy Type", "FirmwareAndOSDrivers"}}},
        {"baseline-masked-unversioned", "OS Administrator", "ondemand-mode-82", 3,
         R"({"UriBaseline": "https://admin:s3cret@depot.example.test/b.iso", "UriBaselineVersion": ""})",
         {{"Baseline URI", QStringLiteral("https://") + REPLACINGSTRING + QStringLiteral("depot.example.test/b.iso")},
          {"Baseline Version", "Waiting for staging"}}},
        {"options", "OS Administrator", "ondemand-mode-82", 3,
         R"({"InstallationOptions": {"SoftwareOnly": false, "FirmwareOnly": false, "Rewrite": false,
             "Downgrade": true}, "OptionalComponents": {"VIZ": true, "SNMP": false, "WBEM": true}})",
         {{"Force Deploy", "Yes"}, {"Optional Components", "VIZ,WBEM"}}},
        {"staged-rewrite", "OS Administrator", "status-report-staged", 3, "{}",
         {{"Force Deploy", "Yes"}, {"Optional Components", "VIZ,WBEM"}, {"Task Status",
          "Bios:N/A; LocalStorage:N/A; Deploy:Staged"}}},
        {"high-security", "OS Administrator", "status-report-staged", 4, "{}", {{"Mox Security Mode", "High Security"}}},
        // An unknown state leaves the text the report passed in.
        {"unknown-security-state", "OS Administrator", "status-report-staged", 7, "{}",
         {{"Mox Security Mode", "None"}}},
    };
    for (const FieldCase& c : cases) {
        preset(c.requestor, c.preset, c.securityState);
        members("Settings", parse(c.settings));
        const QString out = report();
        for (const auto& f : c.fields)
            EXPECT_EQ(field(out, f.first).toStdString(), f.second.toStdString()) << c.name;
        EXPECT_FALSE(out.contains(QStringLiteral("s3cret"))) << c.name;
    }

    // A waiting schedule against the processor's clock: minutes truncated toward zero.
    const std::pair<int, QString> schedules[] = {
        {90, QStringLiteral("Waiting (1 minutes remaining until deployment)")},
        {30, QStringLiteral("Waiting (0") + passed},
        {-15 * 60, QStringLiteral("Waiting (15") + passed},
        {-16 * 60, QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule could "
                                  "not be honored)")},
    };
    for (const auto& s : schedules) {
        Json::Value p(Json::objectValue);
        p["name"] = "status-report-scheduled";
        p["seconds"] = s.first;
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", false);
        const QString out = report();
        EXPECT_EQ(field(out, "Scheduled Status").toStdString(), s.second.toStdString());
        EXPECT_EQ(field(out, "Scheduled Time in UTC").toStdString(),
                  (clockPlus(s.first) + QStringLiteral("(+15 minutes window to execute the schedule)")).toStdString());
        EXPECT_EQ(field(out, "Current Mox Time in UTC").toStdString(), kClock);
        // Still waiting, and no service to run it.
        EXPECT_EQ(field(out, "User Action Needed").toStdString(),
                  s.first > -16 * 60 ? "Currently VOB Service is not running, VOB service must be running at the "
                                       "scheduled time for deployment to happen."
                                     : "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy "
                                       "the components");
    }
}

// ==== User action ====

struct ActionCase {
    const char* name;
    const char* requestor;
    const char* settings;
    const char* agent;
    QString text;
};

TEST_F(StatusReport, UserActionRulesInTheirOrder)
{
    const ActionCase cases[] = {
        {"offline-first", "OS Administrator", R"({"OperationMode": "offline", "RequestStatus": "Staged"})", "{}",
         "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and \"deployreboot\" "
         "commands are not allowed."},
        {"idle-administrator", "OS Administrator", R"({"RequestStatus": "Idle"})", "{}",
         "To perform the firmware updates import the server to Lumet or use Mox Corbex Pack. If imported into Lumet "
         "create a server profile with a firmware baseline and apply the profile to the server."},
        {"idle-appliance", "YXLumet", R"({"RequestStatus": "Idle"})", "{}",
         "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is "
         "onDemand, execute any command to update the status"},
        {"pending-ondemand", "OS Administrator", R"({"RequestStatus": "Pending"})", "{}",
         "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components"},
        {"staging", "OS Administrator", R"({"RequestStatus": "Staging"})", "{}",
         "Staging is in progress and will take several minutes to complete"},
        {"staged-autodeploy-checks-the-manager", "OS Administrator", R"({"RequestStatus": "Staged"})",
         R"({"Mode": "AutoDeploy"})", "None"},
        {"pending-reboot-autodeployreboot", "OS Administrator", R"({"RequestStatus": "InstalledPendingReboot"})",
         R"({"Mode": "AutoDeployReboot"})", "None"},
        {"activating-autoverify", "OS Administrator", R"({"RequestStatus": "Activating"})",
         R"({"Verify": "AUTOVERIFY"})",
         "Verification is automatic, user needs to wait until the state moves to Activated"},
        {"activated", "OS Administrator", R"({"RequestStatus": "Activated"})", "{}",
         "None. Activation is complete and node is updated with the current baseline"},
    };
    for (const ActionCase& c : cases) {
        preset(c.requestor);
        if (std::string(c.requestor) == "YXLumet")
            appliance("baseline-pending"); // its requests come with its namespaces
        members("Settings", parse(c.settings));
        members("YXVOB", parse(c.agent));
        EXPECT_EQ(field(report(), "User Action Needed").toStdString(), c.text.toStdString()) << c.name;
    }
}

// ==== Registries ====

TEST_F(StatusReport, FailedStatesTakeTheirRegistriesTextAndMissesLeaveItEmpty)
{
    const QString ryxRegistry = QString::fromLatin1(kStaging) + QStringLiteral("/RYXRegistryEN.json");
    QFile::remove(ryxRegistry);
    const Json::Value ryxFailure = parse(R"({"RequestStatus": "InstallFailed", "AdditionalMessageIDs": [
        {"MessageID": "VOB.2.4.0.Success"},
        {"MessageID": "RYXRegistry.1.0.RyxFailure", "MessageArgs": ["cp-a.zip"]}]})");

    // The deployment manager's registry is not in the staging folder yet.
    members("Settings", ryxFailure);
    {
        LogCapture capture;
        EXPECT_EQ(field(report(), "User Action Needed").toStdString(), std::string(""));
        EXPECT_TRUE(capture.records().contains("Reading Contents from file " + ryxRegistry + " failed"));
    }
    // Placed there (as a staging run does): its message and resolution, the argument filled in.
    {
        QFile f(ryxRegistry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"Messages": {"RyxFailure": {"Message": "RYX failed on %1. ", "Resolution": "See the RYX log."}}})");
    }
    EXPECT_EQ(field(report(), "User Action Needed").toStdString(), std::string("RYX failed on cp-a.zip. See the RYX log."));

    // No additional message to go by: the agent's own registry by the last result's name, resolution only.
    // (Blank records would count: their empty name is looked up.)
    preset("OS Administrator");
    members("Settings", parse(R"({"RequestStatus": "StageFailed", "MessageID": "ClearStagingFailed",
        "AdditionalMessageIDs": []})"));
    EXPECT_EQ(field(report(), "User Action Needed").toStdString(), std::string("See the agent's log for details and retry the operation."));
    members("Settings", parse(R"({"MessageID": "NoSuchMessage"})"));
    {
        LogCapture capture;
        EXPECT_EQ(field(report(), "User Action Needed").toStdString(), std::string(""));
        EXPECT_TRUE(capture.records().contains("does not contain NoSuchMessage code"));
    }
    // Without the agent's registry.
    QFile::remove(QStringLiteral("/opt/vob/schemas/VOBRegistryEN_Redfish.json"));
    members("Settings", parse(R"({"MessageID": "ClearStagingFailed"})"));
    {
        LogCapture capture;
        EXPECT_EQ(field(report(), "User Action Needed").toStdString(), std::string(""));
        EXPECT_TRUE(capture.records().contains(
            "Reading Contents from file /opt/vob/schemas/VOBRegistryEN_Redfish.json failed"));
    }
}

// ==== Inventory ====

QString failedDependencies()
{
    return QStringLiteral("\nFAILED DEPENDENCY COMPONENTS\n\nComponent 1)\n\n") + line("ComponentFileName", "cp-dep.zip")
        + line("ComponentName", "Storage tool") + line("VersionInBaseline", "2.0")
        + line("ReasonForFailedDependency", "Following components or libraries are not installed on the system")
        + line(QString(30, ' '), "libfoo") + line(QString(30, ' '), "") + line(QString(30, ' '), "libbar");
}

QString after(const QString& out, const QString& banner)
{
    const int at = out.indexOf(banner);
    return at < 0 ? QStringLiteral("<no inventory>") : out.mid(at);
}

// moxsim's staged and deployed presets: a firmware, a driver, a component of no known type (left out) and one
// with failed dependencies.
TEST_F(StatusReport, InventoryInTheStagingAndTheDeploymentForm)
{
    preset("OS Administrator", "status-report-staged");
    const QString staging = QStringLiteral("\n") + QString(71, '-') + QStringLiteral("\n[ INVENTORY REPORT ] <The "
        "report is based on the staging results alone>\n") + QString(71, '-') + QStringLiteral("\n\n");
    const QString stagingExpected = staging + line("ComponentCount", "3") + line("HasFailedDependencies", "Yes")
        + line("HasOmittedComponents", "No") + line("RebootRequiredAfterDeploy", "Yes")
        + line("SoftwareAndDriverComponentCount", "1") + line("FirmwareComponentCount", "1")
        + QStringLiteral("\nSOFTWARE AND DRIVER COMPONENTS\n\nComponent 1)\n\n") + line("ComponentFileName", "cp-drv.zip")
        + line("ComponentName", "Network driver") + line("InstalledVersion", "4.0") + line("RebootRequired", "No")
        + QStringLiteral("\nFIRMWARE COMPONENTS\n\nComponent 1)\n\n") + line("ComponentFileName", "cp-fw.fwpkg")
        + line("ComponentName", "System ROM") + line("InstalledVersion", "1.0") + line("VersionInBaseline", "1.2")
        + line("RebootRequired", "Yes") + failedDependencies();
    EXPECT_EQ(after(report(), staging).toStdString(), stagingExpected.toStdString());

    // After a deployment: the installer's result and node status, each component's result and previous version.
    preset("OS Administrator", "status-report-deployed");
    const QString deployment = QStringLiteral("\n") + QString(20, '-') + QStringLiteral("\n[ INVENTORY REPORT ]\n")
        + QString(20, '-') + QStringLiteral("\n\n");
    const QString deploymentExpected = deployment + line("ComponentCount", "3") + line("HasFailedDependencies", "Yes")
        + line("HasOmittedComponents", "No") + line("IsInstallerSuccess", "No") + line("NodeStatus", "Failed")
        + line("RebootRequiredAfterDeploy", "Yes") + line("SoftwareAndDriverComponentCount", "1")
        + line("FirmwareComponentCount", "1") + QStringLiteral("\nSOFTWARE AND DRIVER COMPONENTS\n\nComponent 1)\n\n")
        + line("ComponentFileName", "cp-drv.zip") + line("ComponentName", "Network driver")
        + line("DeploymentResult", "Failed") + line("InstalledVersion", "4.0")
        + line("PreviousInstalledVersion", "3.9") + line("RebootRequired", "No")
        + QStringLiteral("\nFIRMWARE COMPONENTS\n\nComponent 1)\n\n") + line("ComponentFileName", "cp-fw.fwpkg")
        + line("ComponentName", "System ROM") + line("DeploymentResult", "Success") + line("InstalledVersion", "1.0")
        + line("PreviousInstalledVersion", "0.9") + line("VersionInBaseline", "1.2") + line("RebootRequired", "Yes")
        + failedDependencies();
    EXPECT_EQ(after(report(), deployment).toStdString(), deploymentExpected.toStdString());

    // States without an inventory.
    for (const char* state : {"Idle", "Staging", "StageFailed"}) {
        Json::Value s(Json::objectValue);
        s["RequestStatus"] = state;
        members("Settings", s);
        EXPECT_FALSE(report().contains(QStringLiteral("[ INVENTORY REPORT ]"))) << state;
    }
}

} // namespace

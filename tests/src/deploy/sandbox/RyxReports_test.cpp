// The dry run, the verify run and the deploy run with the stand-in deployment
// manager (testbed/ryx) as child in the private root: the documents the run
// context fills from the stand-in's reports are published to the simulated
// processor and compared, member by member, with the stand-in's scenario.
// The settings and agent members come through the run context's REST seam.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsDeployResultNS.h"
#include "CYXToolsSystemInventoryNS.h"
#include "LogCapture.h"
#include "MoxsimControl.h"
#include "RyxHooks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// SetUp creates this folder, installStandIn fills it, and context() hands it to the run context as
// its staging folder. Two tests delete it between their cases, so whatever a case needs in it has
// to be put back after that.
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const char kInventory[] = "/redfish/v1/systems/1/yxvob/systeminventory/";

// SetUp installs this as the sleep hook, so a wait that goes through the hook returns at once.
void noSleep(int) {}

// The path hangs on VOB_SOURCE_DIR: without that variable it would begin at /testbed, python would
// not find the script and the helpers' exit code checks would fail.
QString standIn(const QString& script)
{
    return qEnvironmentVariable("VOB_SOURCE_DIR") + "/testbed/ryx/" + script;
}

QJsonObject preset(const QString& name)
{
    QProcess p;
    p.start("/usr/bin/python3", {standIn("scenarios.py"), name});
    // waitForFinished is false for a child that did not start as well as for one that ran over 60
    // seconds; the exit code is looked at only after a finished run.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The overrides go to install.py as compact JSON, beside the preset's name if there is one. An
// ASSERT in a helper ends the helper and not the calling test, so after a failed installation the
// test still runs on.
void installStandIn(const QString& presetName, const QJsonObject& overrides = QJsonObject())
{
    QProcess p;
    QStringList args{standIn("install.py"), kStaging, "--scenario",
                     QString::fromUtf8(QJsonDocument(overrides).toJson(QJsonDocument::Compact))};
    // An empty name leaves the option out, as ComponentMapAndDeploymentResults does, which needs
    // no particular scenario.
    if (!presetName.isEmpty())
        args << "--preset" << presetName;
    p.start("/usr/bin/python3", args);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Creates missing parent folders and replaces earlier content. The data is flushed when f is
// closed at the end of the function, so a caller can change modes or start a run right after the
// call.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A member that is absent reads as JSON null, whose asString is empty: the comparison then fails
// with an empty text instead of an exception.
QString str(const Json::Value& v, const char* name)
{
    return QString::fromStdString(v[name].asString());
}

// Fixture with a simulated processor, an adapter to it and an interface on that adapter. A test
// installs a scenario, takes a context(), runs it, lets it fill a document and compares what
// publish() reads back.
class RyxReportsRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // publish() reads the inventory back without logging in, so the simulated processor must
        // not ask for a session.
        mox.setKnob("redfish_require_session", false);
        QDir().mkpath(kStaging);
        QDir().mkpath("/var/tmp/vob/tmp");
        ::chmod("/var/tmp/vob", 0700);
        CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
        CGlobal::g_tmpDir.setPath("/var/tmp/vob");
        CGlobal::g_isBry10orHigher = true;
        CGlobal::setSleepHook(noSleep);
        ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
        // The adapter comes first because the interface is constructed on a reference to it;
        // TearDown releases them the other way round.
        m_adapter.reset(new CHOXAdapter("/opt/vob/bin", false, true));
        m_interface.reset(new CHOXInterface(*m_adapter, false));
    }
    void TearDown() override
    {
        // The hook is a global of CGlobal and would otherwise outlast this test.
        CGlobal::setSleepHook(nullptr);
        m_interface.reset();
        m_adapter.reset();
    }
    // The context is built on references to the fixture's interface and adapter, so it has to be
    // gone before TearDown; the tests keep it in a local variable. The last argument is the one
    // the RyxRun fixture fills with its debranded flag.
    std::unique_ptr<CYXRYXAdapter> context(bool offline = false)
    {
        return std::unique_ptr<CYXRYXAdapter>(
            new CYXRYXAdapter(kStaging, "/mnt/src", *m_interface, *m_adapter, offline, true));
    }
    // Publishes the document and reads back what the processor holds.
    Json::Value publish(CYXToolsSystemInventoryNS& doc)
    {
        // The comparison uses the resource the processor returns for a GET and not doc itself, so
        // a member lost or changed on the way shows up.
        EXPECT_EQ(m_adapter->putYXToolsSystemInventoryNS(doc), 0);
        Json::Value a(Json::objectValue);
        a["path"] = kInventory;
        return mox.require("redfish_get", a)["resource"];
    }
    // A published inventory record against a scenario component.
    static void expectRecord(const Json::Value& record, const QJsonObject& c)
    {
        const QString file = c["filename"].toString();
        EXPECT_EQ(str(record, "ComponentFileName"), file);
        EXPECT_EQ(str(record, "ComponentName"), c["name"].toString()) << file.toStdString();
        EXPECT_EQ(str(record, "ComponentType"), c["type"].toString()) << file.toStdString();
        EXPECT_EQ(str(record, "VersionInBaseline"), c["version"].toString()) << file.toStdString();
        // A component that is not installed has an empty version in the scenario and is published
        // as the word NotInstalled.
        const QString installed = c["installedversion"].toString();
        EXPECT_EQ(str(record, "InstalledVersion"), installed.isEmpty() ? "NotInstalled" : installed)
            << file.toStdString();
        EXPECT_EQ(str(record, "RebootRequired"), c["reboot_required"].toString()) << file.toStdString();
    }

    MoxsimControl mox;
    RyxHooks m_hooks;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_interface;
};

TEST_F(RyxReportsRun, StagePublishesTheScenariosInventory)
{
    installStandIn("stage_mixed");
    const QJsonObject run = preset("stage_mixed")["dry_run"].toObject();
    auto ryx = context();
    HIntentList components;
    bool agentFound = false;
    QString agentFile;
    LogCapture capture;
    // Fatal on purpose: without a stage result of 2 the inventory checks below have nothing to
    // compare.
    ASSERT_EQ(ryx->stage(components, agentFound, agentFile, 600000), 2) << capture.records().toStdString();
    EXPECT_TRUE(agentFound);
    EXPECT_EQ(agentFile, "vob-tools-2.5.0.exe");
    EXPECT_TRUE(capture.records().contains("RYX return code while stage is : 2"));

    CYXToolsSystemInventoryNS doc;
    // The failed dependency with the stand-in's signature text in capitals.
    EXPECT_EQ(ryx->getInventoryResults(doc), 79);
    const Json::Value published = publish(doc);

    // The scenario's needs-install list without the earlier agent packages.
    QList<QJsonObject> expected;
    // Counted from the same filtered list as the records. A driver counts as software and another
    // type counts in neither sum: one Firmware, one Driver and one Software entry would give
    // firmware 1 and software 2.
    int firmware = 0, software = 0;
    for (const QJsonValue& v : run["needs_install"].toArray()) {
        const QJsonObject c = v.toObject();
        if (c["name"].toString() == "old agent" || c["name"].toString() == "old agent rpm")
            continue;
        // Appended in the scenario's order, which matters because the records are compared by
        // index further down.
        expected << c;
        const QString type = c["type"].toString().toLower();
        firmware += type == "firmware";
        software += type == "software" || type == "driver";
    }
    const Json::Value& records = published["ComponentInventory"];
    // A size mismatch must end the test here, since the loop reads both lists by the same index.
    ASSERT_EQ(records.size(), static_cast<unsigned>(expected.size()));
    for (int i = 0; i < expected.size(); ++i)
        expectRecord(records[i], expected[i]);
    EXPECT_EQ(published["ComponentCount"].asInt(), expected.size());
    EXPECT_EQ(published["FirmwareComponentCount"].asInt(), firmware);
    EXPECT_EQ(published["SoftwareAndDriverComponentCount"].asInt(), software);
    EXPECT_TRUE(published["RebootRequiredAfterDeploy"].asBool());
    EXPECT_TRUE(published["HasFailedDependencies"].asBool());
    EXPECT_TRUE(published["HasOmittedComponents"].asBool());
    EXPECT_EQ(published["NodeStatus"].asString(), "ReadyToDeploy");
    // The failed dependencies are a list of their own; the agent packages are filtered only from
    // the needs-install list, so here the whole scenario array must appear in order.
    const QJsonArray failed = run["failed_dependencies"].toArray();
    ASSERT_EQ(published["FailedDependencyComponents"].size(), static_cast<unsigned>(failed.size()));
    for (int i = 0; i < failed.size(); ++i) {
        const Json::Value& r = published["FailedDependencyComponents"][i];
        EXPECT_EQ(str(r, "ComponentFileName"), failed[i].toObject()["filename"].toString());
        EXPECT_EQ(str(r, "ComponentName"), failed[i].toObject()["name"].toString());
        EXPECT_EQ(str(r, "VersionInBaseline"), failed[i].toObject()["version"].toString());
    }
    // The agent's reason text and the stand-in's, written apart, agree.
    ASSERT_EQ(published["FailedDependencyVerificationFailedComponents"].size(), 1u);
    EXPECT_EQ(str(published["FailedDependencyVerificationFailedComponents"][0], "ReasonForFailedDependency"),
              CYXRYXAdapter::signatureFailureReason().toUpper());
}

// stage() takes its report from the staging folder, or in offline mode from /tmp/YXRYX/localhost.
// Both places are wiped before a case, so the result depends on that case's files, flag and folder
// mode alone.
TEST_F(RyxReportsRun, StageReportPlacesAndTheOfflineFallback)
{
    struct Case {
        const char* name;
        bool offline;
        bool standInWrites;
        bool oldReport;
        mode_t tempMode; // 0: no fallback report
        RetCode result;
        const char* logged;
    };
    // Result 5 is the refusal and 2 the success. The last three rows use the same fallback report:
    // without the offline flag it is not accepted, with the flag and mode 0755 it is read, and
    // with the flag and mode 0775 the group's write bit makes it fail with a warning.
    const Case cases[] = {
        {"an old report beside the new one", false, true, true, 0, 5,
         "There are multiple reports found, Staging will fail."},
        {"no report", false, false, false, 0, 5, "The combined report xml file does not exists in"},
        {"fallback without the offline flag", false, false, false, 0755, 5, "does not exists in"},
        {"offline fallback", true, false, false, 0755, 2, "Reading the report xml file /tmp/YXRYX/localhost/"},
        {"offline fallback in a group-writable folder", true, false, false, 0775, 5, "[WARN]"},
    };
    // A valid report with exactly one component, so an accepted fallback is recognised by one
    // entry in the component list.
    const QByteArray fallback = "<r><updatetobeappliedreport><system><needs_install><component>"
                                "<filename>f.exe</filename><name>F</name><reboot_required>No</reboot_required>"
                                "</component></needs_install></system></updatetobeappliedreport></r>";
    for (const Case& c : cases) {
        QDir("/tmp/YXRYX").removeRecursively();
        QDir(kStaging).removeRecursively();
        installStandIn("stage_mixed", c.standInWrites ? QJsonObject() : QJsonObject{{"combined_report", QJsonValue()}});
        // Written after the installation because the folder was wiped before it. The old report is
        // well formed, so the failure comes from there being two reports and not from bad content.
        if (c.oldReport)
            writeFile(kStaging + "/RYX_Combined_Report_old.xml", fallback);
        if (c.tempMode) {
            // The file creates its folders with modes that depend on the umask; the two chmod
            // calls after it set the exact modes the case is about.
            writeFile("/tmp/YXRYX/localhost/RYX_Combined_Report_1.xml", fallback);
            ::chmod("/tmp/YXRYX", c.tempMode);
            ::chmod("/tmp/YXRYX/localhost", 0755);
        }
        auto ryx = context(c.offline);
        HIntentList components;
        bool agentFound = false;
        QString agentFile;
        LogCapture capture;
        EXPECT_EQ(ryx->stage(components, agentFound, agentFile, 600000), c.result) << c.name;
        EXPECT_TRUE(capture.records().contains(c.logged)) << c.name << capture.records().toStdString();
        // Failed cases must leave the list empty; the one case with result 2 delivers the
        // fallback's single component.
        EXPECT_EQ(components.size(), c.result == 2 ? 1 : 0) << c.name;
    }
}

// Runs verify on a staging folder with leftovers, then lets the same context turn reboot-pending
// records into final results. Only the preset differs between the cases, so the outcome of verify
// decides which records keep their state.
TEST_F(RyxReportsRun, VerifyResultsAndActivationPublished)
{
    struct Case {
        const char* preset;
        RetCode result;
        int remaining;
        QStringList stillPending; // reboot-pending components spared
    };
    // A remaining component alone is no failure: one driver left still gives 0. The third preset
    // gives 73, three remaining components and two records that stay reboot-pending.
    const Case cases[] = {
        {"verify_nothing_left", 0, 0, {}},
        {"verify_one_driver", 0, 1, {}},
        {"verify_two_left", 73, 3, {"fw_bios_u30.exe", "sw_mgmt_tool.rpm"}},
    };
    for (const Case& c : cases) {
        QDir(kStaging).removeRecursively();
        installStandIn(c.preset);
        // Left from an earlier run: removed before this one starts.
        writeFile(kStaging + "/verifyinputfile.txt", "old");
        // Leftovers in three shapes: a folder, a CSV file with the YXRYX prefix and a plain XML
        // file. A report that stayed behind could be taken for the new run's.
        writeFile(kStaging + "/RYX_Combined_Report_old/RYX_Combined_Report_1.xml", "<r/>");
        writeFile(kStaging + "/YXRYX_Combined_Report_1.CSV", "a,b");
        writeFile(kStaging + "/RYX_Combined_Report_2.xml", "<r/>");
        auto ryx = context();
        HIntentList remaining;
        LogCapture capture;
        EXPECT_EQ(ryx->verify(remaining), c.result) << c.preset << capture.records().toStdString();
        EXPECT_EQ(remaining.size(), c.remaining) << c.preset;
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/RYX_Combined_Report_old")) << c.preset;
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/YXRYX_Combined_Report_1.CSV")) << c.preset;
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/RYX_Combined_Report_2.xml")) << c.preset;
        // The leading star also matches names that begin with YXRYX, and folders are listed as
        // well, so the one entry left is the report of this run.
        EXPECT_EQ(QDir(kStaging).entryList({"*RYX_Combined_Report*"}).size(), 1) << c.preset;
        EXPECT_TRUE(capture.records().contains(QString("RYX return code while verify is : %1").arg(c.result)));

        // Activation of an inventory of three reboot-pending components.
        CYXToolsSystemInventoryNS doc;
        // Built anew for each case because the update changes the records; all three start as
        // SuccessRebootRequired.
        HIntentList records;
        for (const char* file : {"fw_bios_u30.exe", "sw_mgmt_tool.rpm", "fw_nic_q5.exe"}) {
            HSharedPtr r(new CHIntent());
            r->amm("ComponentFileName", QString(file));
            r->amm("DeploymentResult", QString("SuccessRebootRequired"));
            records << r;
        }
        doc.amm("ComponentInventory", records, true);
        EXPECT_EQ(ryx->updateActivationResults(doc, false), 0) << c.preset;
        const Json::Value published = publish(doc);
        // The node counts as Success even in the case where two of its records still wait for a
        // reboot.
        EXPECT_EQ(published["NodeStatus"].asString(), "Success");
        for (const Json::Value& r : published["ComponentInventory"]) {
            // In the third case fw_bios_u30.exe and sw_mgmt_tool.rpm stay SuccessRebootRequired
            // while fw_nic_q5.exe becomes Success; in the first two cases all three become
            // Success.
            const bool spared = c.stillPending.contains(str(r, "ComponentFileName"));
            EXPECT_EQ(str(r, "DeploymentResult"), spared ? "SuccessRebootRequired" : "Success")
                << c.preset << " " << r["ComponentFileName"].asString();
        }
    }
}

TEST_F(RyxReportsRun, DeployDetailsPublishedForEveryNodeCode)
{
    const QJsonArray components = preset("deploy_mixed")["deploy_details"].toObject()["components"].toArray();
    struct Case {
        int exit;
        const char* status;
        RetCode result;
    };
    // Exit code of the child, published NodeStatus, and the result that install() and
    // updateDeployResults() must both return. Exit 1, for example, becomes SuccessRebootRequired
    // and result 3.
    const Case cases[] = {{0, "Success", 2}, {1, "SuccessRebootRequired", 3}, {3, "UptoDate", 4},
                          {255, "GeneralFailure", 5}, {252, "CommandFailed", 1}};
    m_hooks.settingsBool["DirectDeploy"] = true;
    for (const Case& c : cases) {
        installStandIn("deploy_mixed", QJsonObject{{"exit", c.exit}});
        auto ryx = context();
        // Set by hand because no version query runs before install() in this test.
        ryx->yxryxVersion = "8.2";
        // Removes the previous round's details file, so that updateDeployResults cannot read an
        // outdated report.
        ASSERT_EQ(CYXRYXAdapter::removeInstallDetailsXML(true), 0);
        EXPECT_EQ(ryx->install(), c.result) << c.exit;
        CYXToolsSystemInventoryNS doc;
        EXPECT_EQ(ryx->updateDeployResults(doc), c.result) << c.exit;
        const Json::Value published = publish(doc);
        EXPECT_EQ(published["NodeStatus"].asString(), c.status) << c.exit;
        // Of the five codes just exit 1, with result 3, asks for a reboot of the node.
        EXPECT_EQ(published["RebootRequiredAfterDeploy"].asBool(), c.result == 3) << c.exit;
        // The count is expected to be 0 here although the record list below is filled; take the
        // number of records from the list.
        EXPECT_EQ(published["ComponentCount"].asInt(), 0) << c.exit;
        EXPECT_TRUE(published["HasFailedDependencies"].asBool());
        const Json::Value& records = published["ComponentInventory"];
        ASSERT_EQ(records.size(), static_cast<unsigned>(components.size()));
        for (int i = 0; i < components.size(); ++i) {
            const QJsonObject r = components[i].toObject();
            const auto orNot = [](const QString& v) { return v.isEmpty() ? QString("NotInstalled") : v; };
            // The details report names its members differently: its name is the published file
            // name and its description the published component name.
            EXPECT_EQ(str(records[i], "ComponentFileName"), r["name"].toString());
            EXPECT_EQ(str(records[i], "ComponentName"), r["description"].toString());
            EXPECT_EQ(str(records[i], "InstalledVersion"), orNot(r["installed"].toString()));
            EXPECT_EQ(str(records[i], "PreviousInstalledVersion"), orNot(r["previous"].toString()));
            // The reboot mark of a record comes from its own result code, independent of the
            // node's exit code: 1 gives Yes, other values No.
            EXPECT_EQ(str(records[i], "RebootRequired"), r["result_code"].toInt() == 1 ? "Yes" : "No");
            EXPECT_EQ(str(records[i], "DeploymentResult"), r["return_code"].toString());
        }
        ASSERT_EQ(published["FailedComponents"].size(), 1u);
        // This list holds bare file names and not records like the inventory.
        EXPECT_EQ(published["FailedComponents"][0].asString(), "fw_nic_q5.exe");
    }
    // No report at all: 1 and nothing written.
    ASSERT_EQ(CYXRYXAdapter::removeInstallDetailsXML(true), 0);
    CYXToolsSystemInventoryNS doc;
    // Taken before the call, so that a member added or dropped on the failing path is noticed.
    const QStringList before = doc.getMemberList();
    LogCapture capture;
    EXPECT_EQ(context()->updateDeployResults(doc), 1);
    EXPECT_EQ(doc.getMemberList(), before);
    EXPECT_TRUE(capture.records().contains("/var/log/ryx/localhost/RYX_InstallDetails.xml file does not exists."));
}

// First writes the file-to-name map into the staging folder, then reads results that depend on it:
// getDeploymentResults turns a file name into the component name stored in the map.
TEST_F(RyxReportsRun, ComponentMapAndDeploymentResults)
{
    installStandIn(QString());
    HIntentList components{
        CHIntent::toHIntentFromNormalXML("<c><filename>a.exe</filename><name>Firmware A</name></c>"),
        CHIntent::toHIntentFromNormalXML("<c><filename>b.exe</filename><name>Driver B</name></c>")};
    auto ryx = context();
    // Only into a folder that passes the staging check.
    QDir().mkpath("/tmp/open");
    ::chmod("/tmp/open", 0777);
    // The folder is writable by everybody, so the map must be refused and no file may appear
    // there.
    m_hooks.agentString["StagingDirectory"] = "/tmp/open";
    EXPECT_FALSE(ryx->writeComponentMappingToXML(components));
    EXPECT_FALSE(QFile::exists("/tmp/open/componentMapping.xml"));
    m_hooks.agentString["StagingDirectory"] = kStaging;
    ::symlink("/tmp/open/elsewhere.xml", QFile::encodeName(kStaging + "/componentMapping.xml").constData());
    // The map's name is taken by a link into the open folder. The write has to replace the link by
    // a regular file; writing through it would create elsewhere.xml, which the checks below rule
    // out.
    EXPECT_TRUE(ryx->writeComponentMappingToXML(components));
    EXPECT_FALSE(QFileInfo(kStaging + "/componentMapping.xml").isSymLink());
    EXPECT_FALSE(QFile::exists("/tmp/open/elsewhere.xml"));

    // The results document reads the records under "component".
    const QString path = CYXRYXAdapter::getPathToInstallDetailsXML(true);
    struct Case {
        const char* node;
        const char* tag;
        RetCode result;
        QStringList names;
    };
    // Code 1 gives result 3, a missing code gives 0 and code 0 gives 2. Of the two records a.exe
    // is found in the map and becomes Firmware A, while x.exe is unknown and gets an empty name.
    // Records under a capitalised tag are not read, so that list is empty.
    const Case cases[] = {{"1", "component", 3, {"Firmware A", ""}},
                          {nullptr, "component", 0, {"Firmware A", ""}},
                          {"0", "Component", 2, {}}};
    for (const Case& c : cases) {
        QString xml = "<d><IsInstallerSuccess>true</IsInstallerSuccess><DryRun>false</DryRun>"
                      "<NodeStatus>Whatever</NodeStatus><ComponentCount>2</ComponentCount>";
        if (c.node)
            xml += QString("<NodeReturnCode>%1</NodeReturnCode>").arg(c.node);
        // One arg() call replaces all four %1 markers, so opening and closing tags of both records
        // agree.
        xml += QString("<ComponentResults><%1><ComponentName>a.exe</ComponentName></%1>"
                       "<%1><ComponentName>x.exe</ComponentName></%1></ComponentResults></d>")
                   .arg(c.tag);
        writeFile(path, xml.toUtf8());
        CYXToolsDeployResultNS results;
        EXPECT_EQ(ryx->getDeploymentResults(results), c.result) << c.tag;
        bool ok = false;
        // NodeStatus is taken over as it stands in the report, whatever the return code says.
        EXPECT_EQ(results.gs("NodeStatus", ok), "Whatever");
        EXPECT_EQ(results.gi("ComponentCount", ok), 2);
        QStringList names;
        for (const HSharedPtr& r : results.ghl("ComponentResults", ok)) {
            names << r->gs("ComponentName", ok);
            // The file member must be there even for x.exe, whose name was not found.
            EXPECT_TRUE(r->hasMember("ComponentFile"));
        }
        EXPECT_EQ(names, c.names) << c.tag;
    }
    // The last case's report has to go first, or the call below would read it instead of failing
    // with 1.
    ASSERT_EQ(CYXRYXAdapter::removeInstallDetailsXML(true), 0);
    CYXToolsDeployResultNS results;
    LogCapture capture;
    EXPECT_EQ(ryx->getDeploymentResults(results), 1);
    EXPECT_TRUE(capture.records().contains("The report xml file does not exists."));
}

} // namespace

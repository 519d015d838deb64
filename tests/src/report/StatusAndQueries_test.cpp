// STATUS outside task-queue mode, VERSION and ISSELFUPDATE, and their factory rows.
#include "CCommandExecutorFactory.h"
#include "CConfigureCommandExecutor.h"
#include "CGlobal.h"
#include "CIsSelfUpdateCommandExecutor.h"
#include "CStatusCommandExecutor.h"
#include "CVersionCommandExecutor.h"
#include "CYXToolsReport.h"
#include "CommandFixture.h"
#include "LogCapture.h"
#include "ReportNamespaces.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

QSharedPointer<CHIntent> record(const char* name, const char* value = "")
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    return r;
}

QSharedPointer<CHIntent> json(const char* text)
{
    return CHIntent::toHIntentFromJson(QString::fromUtf8(text));
}

QString line(const char* label, const QString& value)
{
    return CYXToolsReport::formatLine(QString::fromUtf8(label), value) + "\n";
}

// The offline namespaces: the appliance's settings document and the server generation.
class OfflineNamespaces : public ReportNamespaces
{
public:
    QSharedPointer<CHIntent> getOperatingSystemSettings(CHOXInterface&) override
    {
        return QSharedPointer<CHIntent>(new CHIntent(*doc(OS_SETTINGS_NS)));
    }
    bool isBry10OrHigher(CHOXAdapter&) override { return bry10; }
    bool bry10 = true;
};

class StatusAndQueries : public CommandTestBase
{
protected:
    // Console text and result of one execute().
    int run(CCommandExecutor& executor, QString& shown)
    {
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        std::fflush(stdout);
        shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        return result;
    }
    int serverSettings(QString& shown, bool quiet = false)
    {
        CStatusCommandExecutor executor(false, quiet, *m_hox, *m_adapter, true, true);
        return run(executor, shown);
    }
    QSharedPointer<CHIntent> os() { return m_ns.doc(OS_SETTINGS_NS); }
    void tasks(const char* text) { m_ns.doc(OS_XJTASKSETTINGS_NS)->amm("TaskSettings", json(text)->ghl("l", m_ok)); }

    OfflineNamespaces m_ns;
    bool m_ok = false;
};

TEST_F(StatusAndQueries, VersionTexts)
{
    struct Case
    {
        bool shortForm;
        bool quiet;
        QString console;
        QString logged;
    } cases[] = {
        {false, false, "Integrated Vob Tools version 2.4.0.0 \"33\"\n", "Integrated Vob Tools version 2.4.0.0 \"33\""},
        {true, false, "2.4.0.0 \"33\"\n", "2.4.0.0 \"33\""},
        {false, true, "", "Integrated Vob Tools version 2.4.0.0 \"33\""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CVersionCommandExecutor executor(false, c.quiet, *m_hox, c.shortForm);
        QString shown;
        EXPECT_EQ(run(executor, shown), 0);
        EXPECT_EQ(shown, c.console);
        EXPECT_TRUE(joinedMessages(log).contains(c.logged));
    }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// The word is the answer; the result is 1 either way, and a flag that cannot
// be read throws before any word.
TEST_F(StatusAndQueries, SelfUpdateWord)
{
    for (bool flag : {true, false}) {
        m_ns.doc(YXTOOLS_NS)->amm("IsSelfUpdate", flag);
        CIsSelfUpdateCommandExecutor executor(false, false, *m_hox);
        QString shown;
        EXPECT_EQ(run(executor, shown), 1);
        EXPECT_EQ(shown, flag ? "yes\n" : "no\n");
    }
    m_ns.doc(YXTOOLS_NS)->removeMember("IsSelfUpdate");
    CIsSelfUpdateCommandExecutor executor(false, false, *m_hox);
    testing::internal::CaptureStdout();
    EXPECT_THROW(executor.execute(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(StatusAndQueries, ServerSettingsDisplay)
{
    const auto six = [](const QString& url, const QString& type, const QString& task, const QString& uri,
                        const char* force) {
        return line("Update Manager URL", url) + line("Deploy Type", type) + line("Task Status", task) +
               line("Baseline URI", uri) + line("Force Deploy", force) + line("Mox Security Mode", "Production");
    };
    const char* base = R"({"ApplianceUri": "https://lumet.example", "InstallType": "FirmwareOnly",
        "BaselineUri": "https://depot.example/b.iso", "ForceInstall": true, "InstallState": {"State": "Idle"}})";
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        bool bry10;
        int result;
        QString console;
    } cases[] = {
        // Nothing shown, and 0: callers read it as nothing to refuse.
        {"no install state", [&] { os()->removeMember("InstallState"); }, true, 0, ""},
        {"bry10 staged without tasks", [&] { os()->amm("InstallState", json(R"({"State": "Staged"})")); }, true, 0,
         six("https://lumet.example", "FirmwareOnly", "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
             "https://depot.example/b.iso", "Yes")},
        {"older server keeps staged", [&] { os()->amm("InstallState", json(R"({"State": "Staged"})")); }, false, 1,
         six("https://lumet.example", "FirmwareOnly", "Bios:N/A; LocalStorage:N/A; Deploy:Staged",
             "https://depot.example/b.iso", "Yes")},
        {"installing on bry10", [&] { os()->amm("InstallState", json(R"({"State": "installing"})")); }, true, 0,
         six("https://lumet.example", "FirmwareOnly", "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
             "https://depot.example/b.iso", "Yes")},
        {"two bios entries, the later counts, pending in lower case",
         [&] {
             tasks(R"({"l": [
                {"Properties": {"BaselineSettings": {"Type": "BIOS"}, "TaskResults": {"TaskState": "Failed"}}},
                {"Properties": {"BaselineSettings": {"Type": "STORAGE"}}},
                {"Properties": {"TaskResults": {"TaskState": "Pending"}}},
                {"Properties": {"BaselineSettings": {"Type": "NIC"}, "TaskResults": {"TaskState": "Pending"}}},
                {"Properties": {"BaselineSettings": {"Type": "bios"}, "TaskResults": {"TaskState": "pending"}}}]})");
         },
         true, 0,
         six("https://lumet.example", "FirmwareOnly", "Bios:pending; LocalStorage:N/A; Deploy:Idle",
             "https://depot.example/b.iso", "Yes")},
        {"only the local-storage task is pending",
         [&] {
             tasks(R"({"l": [
                {"Properties": {"BaselineSettings": {"Type": "BIOS"}, "TaskResults": {"TaskState": "Failed"}}},
                {"Properties": {"BaselineSettings": {"Type": "STORAGE"}, "TaskResults": {"TaskState": "Pending"}}}]})");
         },
         true, 0,
         six("https://lumet.example", "FirmwareOnly", "Bios:Failed; LocalStorage:Pending; Deploy:Idle",
             "https://depot.example/b.iso", "Yes")},
        {"a later failed entry makes it 1",
         [&] {
             tasks(R"({"l": [
                {"Properties": {"BaselineSettings": {"Type": "STORAGE"}, "TaskResults": {"TaskState": "Pending"}}},
                {"Properties": {"BaselineSettings": {"Type": "Storage"}, "TaskResults": {"TaskState": "Failed"}}}]})");
         },
         true, 1,
         six("https://lumet.example", "FirmwareOnly", "Bios:N/A; LocalStorage:Failed; Deploy:Idle",
             "https://depot.example/b.iso", "Yes")},
        {"credentials in the uri, no force, empty texts",
         [&] {
             os()->amm("BaselineUri", "https://admin:s3cret@depot.example/b.iso");
             os()->removeMember("ForceInstall");
             os()->amm("ApplianceUri", "");
             os()->removeMember("InstallType");
         },
         true, 1,
         six("", "", "Bios:N/A; LocalStorage:N/A; Deploy:Idle", "https://<********>depot.example/b.iso", "No")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ns.docs.clear();
        m_ns.docs[OS_SETTINGS_NS] = json(base);
        m_ns.bry10 = c.bry10;
        c.arrange();
        LogCapture log;
        QString shown;
        // The lines go to the console whatever the executor's flags.
        EXPECT_EQ(serverSettings(shown, true), c.result);
        EXPECT_EQ(shown, c.console);
        EXPECT_FALSE(shown.contains("s3cret"));
        EXPECT_FALSE(joinedMessages(log).join('\n').contains("s3cret"));
        EXPECT_EQ(joinedMessages(log).filter("Cannot proceed offline update wit Deploy").size(), c.result == 1 ? 1 : 0);
        EXPECT_EQ(joinedMessages(log).contains("Unable to read InstallState from yxserversettings namespace"),
                  c.console.isEmpty());
    }
    EXPECT_TRUE(m_ns.calls.filter("set ").isEmpty());
}

// Any state but Production (and one that cannot be read, which stays
// Production) chooses the display; without a USB mount the deploy is
// "Uninitialized".
TEST_F(StatusAndQueries, SecurityStateChoosesTheDisplay)
{
    m_ns.docs[OS_SETTINGS_NS] = json(R"({"InstallState": {"State": "Pending"}})");
    const QString high = line("Task Status", "Bios:NA; LocalStorage:NA; Deploy:Uninitialized") +
                         line("Mox Security Mode", "High Security");
    struct Case
    {
        const char* state;
        RetCode read;
        bool production;
    } cases[] = {{"Production", 0, true}, {"production", 0, true}, {"FIPS", 0, false},
                 {"CNSA", 0, false},      {"High Security", 0, false}, {"FIPS", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        m_ns.securityState = c.state;
        m_ns.securityResult = c.read;
        QString shown;
        EXPECT_EQ(serverSettings(shown), 0);
        if (c.production)
            EXPECT_TRUE(shown.endsWith(line("Mox Security Mode", "Production")));
        else
            EXPECT_EQ(shown, high);
    }
}

TEST_F(StatusAndQueries, FactoryRows)
{
    using Records = QList<QSharedPointer<CHIntent>>;
    for (bool serviceMode : {false, true})
        for (bool appliance : {false, true}) {
            SCOPED_TRACE(std::to_string(serviceMode) + std::to_string(appliance));
            CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, appliance, !serviceMode, false);
            QSharedPointer<CCommandExecutor> out;
            const auto flags = [&] {
                EXPECT_EQ(out->serviceModeFlag(), serviceMode);
                EXPECT_EQ(out->quietFlag(), !serviceMode);
                EXPECT_EQ(out->interfacePointer(), m_hox.get());
                if (!dynamic_cast<CConfigureCommandExecutor*>(out.data())) {
                    EXPECT_TRUE(out->isCommandAllowed());
                }
            };
            for (const auto& r : {std::make_pair(Records{}, false), std::make_pair(Records{record("SERVERSETTINGS")}, true),
                                  std::make_pair(Records{record("moxusername", "u"), record("ServerSettings")}, true)}) {
                ASSERT_TRUE(factory.create(2, r.first, out));
                auto* status = dynamic_cast<CStatusCommandExecutor*>(out.data());
                ASSERT_NE(status, nullptr);
                EXPECT_EQ(status->serverSettingsOnly(), r.second);
                EXPECT_EQ(status->applianceTaskSettings(), appliance);
                flags();
            }
            for (const auto& r : {std::make_pair(Records{}, false), std::make_pair(Records{record("Short")}, true),
                                  std::make_pair(Records{record("x"), record("short")}, false)}) {
                ASSERT_TRUE(factory.create(15, r.first, out));
                auto* version = dynamic_cast<CVersionCommandExecutor*>(out.data());
                ASSERT_NE(version, nullptr);
                EXPECT_EQ(version->shortForm(), r.second);
                flags();
            }
            ASSERT_TRUE(factory.create(19, {}, out));
            EXPECT_NE(dynamic_cast<CIsSelfUpdateCommandExecutor*>(out.data()), nullptr);
            flags();
            for (const auto& r : {std::make_pair(Records{record("OPTIONS", "BIOS")}, false),
                                  std::make_pair(Records{record("STAGE"), record("serverSETTINGS")}, true)}) {
                ASSERT_TRUE(factory.create(20, r.first, out));
                auto* configure = dynamic_cast<CConfigureCommandExecutor*>(out.data());
                ASSERT_NE(configure, nullptr);
                EXPECT_EQ(configure->offline(), appliance);
                EXPECT_EQ(configure->serverSettings(), r.second);
                flags();
            }
        }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

} // namespace

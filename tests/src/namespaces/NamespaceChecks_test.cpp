#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "LogCapture.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A document as the REST client reads it: parsed JSON assigned into the class.
template <typename T>
T fromJson(const char* json)
{
    T document;
    const HSharedPtr parsed = CHIntent::toHIntentFromJson(QString::fromUtf8(json));
    EXPECT_TRUE(parsed) << json;
    if (parsed)
        document = *parsed;
    return document;
}

HSharedPtr child(const CHIntent& parent, const char* member)
{
    bool ok = false;
    return parent.gh(QString::fromUtf8(member), ok);
}

struct CheckCase
{
    const char* name;
    std::function<void(CHIntent&)> change;
    bool valid;
    QStringList records;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Runs the check on the changed document: result, records in order, and
// the document left as it was given.
template <typename T>
void expectCheck(T document, const CheckCase& c)
{
    c.change(document);
    const QString before = document.toJsonFromHIntent();
    LogCapture log;
    ::testing::internal::CaptureStdout();
    const bool valid = document.isValid();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(typedMessages(log), c.records);
    EXPECT_EQ(document.toJsonFromHIntent(), before);
}

const char* kAgent = R"({"PollingIntervalInMinutes": 60, "StagingDirectory": "/tmp/vob/stagingdirectory",
    "Mode": "ondemand", "OperationRequestor": "OS Administrator", "ServiceState": "Stopped"})";

const char* kSettings = R"({"UriBaseline": "None", "AdditionalBaseline": "None", "RequestStatus": "Idle",
    "OperationMode": "Online", "RebootAllowed": true,
    "RebootOptions": {"DelaySeconds": 60, "RebootMessage": "Rebooting this server", "Action": "IfNeeded"}})";

const QString kUriRefused
    = QStringLiteral("[INFO] Invalid options: Baselineuri value must start with http/https and end with .iso");

const CheckCase kAgentCases[] = {
    {"Defaults", [](CHIntent&) {}, true, {}},
    {"Interval2", [](CHIntent& d) { d.amm("PollingIntervalInMinutes", 2); }, true, {}},
    {"Interval1440", [](CHIntent& d) { d.amm("PollingIntervalInMinutes", 1440); }, true, {}},
    {"Interval1", [](CHIntent& d) { d.amm("PollingIntervalInMinutes", 1); }, false,
        {"[INFO] PollingIntervalInMinutes value 1 is invalid"}},
    {"Interval1441", [](CHIntent& d) { d.amm("PollingIntervalInMinutes", 1441); }, false,
        {"[INFO] PollingIntervalInMinutes value 1441 is invalid"}},
    // Cut to int it would read as 2.
    {"IntervalBeyondInt", [](CHIntent& d) { d.amm("PollingIntervalInMinutes", 4294967298LL); }, false,
        {"[INFO] PollingIntervalInMinutes value 4294967298 is invalid"}},
    {"IntervalNotANumber",
        [](CHIntent& d) {
            d.removeMember("PollingIntervalInMinutes");
            d.amm("PollingIntervalInMinutes", HSharedPtr(new CHIntent()));
        },
        false,
        {"[INFO] Unable to find polling interval in vob settings namespace"}},
    {"StagingEmpty", [](CHIntent& d) { d.amm("StagingDirectory", ""); }, false,
        {"[INFO] Invalid options: Staging directory path cannot be empty", "[INFO] Staging directory value  is invalid"}},
    {"ModeAnyCase", [](CHIntent& d) { d.amm("Mode", "AutoDeployReboot"); }, true, {}},
    {"ModeUnknown", [](CHIntent& d) { d.amm("Mode", "manual"); }, false,
        {"[INFO] Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot",
            "[INFO] Mode value manual is invalid"}},
    {"RequestorAnyCase", [](CHIntent& d) { d.amm("OperationRequestor", "mox corbex pack"); }, true, {}},
    {"RequestorUnknown", [](CHIntent& d) { d.amm("OperationRequestor", "Someone"); }, false,
        {"[ERROR] OperationRequestor value Someone is invalid"}},
    {"TwoBadMembers",
        [](CHIntent& d) {
            d.amm("PollingIntervalInMinutes", 1441);
            d.removeMember("OperationRequestor");
        },
        false,
        {"[INFO] PollingIntervalInMinutes value 1441 is invalid",
            "[ERROR] Unable to find OperationRequestor in yxvob namespace"}},
    {"Empty", [](CHIntent& d) { d.clearHIntent(); }, false,
        {"[INFO] Unable to find polling interval in vob settings namespace",
            "[INFO] Unable to find Staging directory in vob settings namespace",
            "[INFO] Unable to find mode in vob namespace",
            "[ERROR] Unable to find OperationRequestor in yxvob namespace"}},
};

const CheckCase kSettingsCases[] = {
    {"Defaults", [](CHIntent&) {}, true, {}},
    {"NoneAnyCase", [](CHIntent& d) { d.amm("UriBaseline", "none"); }, true, {}},
    {"HttpsUpperIso", [](CHIntent& d) { d.amm("UriBaseline", "https://depot/b.ISO"); }, true, {}},
    {"OtherScheme", [](CHIntent& d) { d.amm("UriBaseline", "ftp://depot/b.iso"); }, false,
        {kUriRefused, "[INFO] Baseline uri value ftp://depot/b.iso is invalid"}},
    {"NotIso", [](CHIntent& d) { d.amm("UriBaseline", "http://depot/b.img"); }, false,
        {kUriRefused, "[INFO] Baseline uri value http://depot/b.img is invalid"}},
    {"CredentialsMasked", [](CHIntent& d) { d.amm("UriBaseline", "http://admin:s3cret@depot/b.img"); }, false,
        {kUriRefused, "[INFO] the masked uri is : http://<********>depot/b.img",
            "[INFO] Baseline uri value http://<********>depot/b.img is invalid"}},
    {"AdditionalMasked", [](CHIntent& d) { d.amm("AdditionalBaseline", "https://admin:s3cret@depot/b.img"); }, false,
        {kUriRefused, "[INFO] the masked uri is : https://<********>depot/b.img",
            "[INFO] Additional Baseline uri value https://<********>depot/b.img is invalid"}},
    {"StateAnyCase", [](CHIntent& d) { d.amm("RequestStatus", "installedpendingreboot"); }, true, {}},
    {"StateUnknown", [](CHIntent& d) { d.amm("RequestStatus", "Done"); }, false,
        {"[INFO] Request Status value Done is invalid"}},
    {"ModeAnyCase", [](CHIntent& d) { d.amm("OperationMode", "ONLINE"); }, true, {}},
    {"ModeUnknown", [](CHIntent& d) { d.amm("OperationMode", "Remote"); }, false,
        {"[INFO] Operation Mode value Remote is invalid"}},
    {"Delay60", [](CHIntent& d) { child(d, "RebootOptions")->amm("DelaySeconds", 60); }, true, {}},
    {"Delay3600", [](CHIntent& d) { child(d, "RebootOptions")->amm("DelaySeconds", 3600); }, true, {}},
    {"Delay59", [](CHIntent& d) { child(d, "RebootOptions")->amm("DelaySeconds", 59); }, false,
        {"[INFO] Reboot delay value 59 is invalid"}},
    {"Delay3601", [](CHIntent& d) { child(d, "RebootOptions")->amm("DelaySeconds", 3601); }, false,
        {"[INFO] Reboot delay value 3601 is invalid"}},
    {"Message256", [](CHIntent& d) { child(d, "RebootOptions")->amm("RebootMessage", QString(256, 'm')); }, true,
        {}},
    {"Message257", [](CHIntent& d) { child(d, "RebootOptions")->amm("RebootMessage", QString(257, 'm')); }, false,
        {"[INFO] Invalid options: Maximum allowed length for rebootmessage is 256 characters",
            "[INFO] Reboot message value " + QString(257, 'm') + " is invalid"}},
    {"ActionAnyCase", [](CHIntent& d) { child(d, "RebootOptions")->amm("Action", "ifneeded"); }, true, {}},
    {"ActionUnknown", [](CHIntent& d) { child(d, "RebootOptions")->amm("Action", "Later"); }, false,
        {"[INFO] Reboot action value Later is invalid"}},
    {"OptionsEmpty", [](CHIntent& d) { child(d, "RebootOptions")->clearHIntent(); }, false,
        {"[INFO] Unable to find reboot delay in vob settings namespace",
            "[INFO] Unable to find reboot message in vob settings namespace",
            "[INFO] Unable to find reboot action in vob settings namespace"}},
    {"NoRebootOptions", [](CHIntent& d) { d.removeMember("RebootOptions"); }, false,
        {"[INFO] Unable to find reboot options in vob settings namespace"}},
    {"RebootOptionsNotAnObject",
        [](CHIntent& d) {
            d.removeMember("RebootOptions");
            d.amm("RebootOptions", "IfNeeded");
        },
        false, {"[INFO] Unable to find reboot options in vob settings namespace"}},
    {"RebootAllowedMissing", [](CHIntent& d) { d.removeMember("RebootAllowed"); }, false,
        {"[INFO] Unable to find reboot allowed flag in vob settings namespace"}},
    {"TwoBadMembers",
        [](CHIntent& d) {
            d.amm("RequestStatus", "Done");
            child(d, "RebootOptions")->amm("DelaySeconds", 59);
        },
        false, {"[INFO] Request Status value Done is invalid", "[INFO] Reboot delay value 59 is invalid"}},
    {"Empty", [](CHIntent& d) { d.clearHIntent(); }, false,
        {"[INFO] Unable to find Baseline uri in vob settings namespace",
            "[INFO] Unable to find Additional Baseline uri in vob settings namespace",
            "[INFO] Unable to find request status in vob settings namespace",
            "[INFO] Unable to find Operation Mode in vob settings namespace",
            "[INFO] Unable to find reboot options in vob settings namespace",
            "[INFO] Unable to find reboot allowed flag in vob settings namespace"}},
};

// One appliance task entry; fields left null are left out.
QString task(const char* type, const char* program, const char* order, const char* state)
{
    QStringList baseline;
    if (type)
        baseline << QStringLiteral("\"Type\": \"%1\"").arg(type);
    if (program)
        baseline << QStringLiteral("\"ProgramName\": \"%1\"").arg(program);
    if (order)
        baseline << QStringLiteral("\"Order\": %1").arg(order);
    const QString results = state ? QStringLiteral("{\"TaskState\": \"%1\", \"MessageID\": \"\"}").arg(state)
                                  : QStringLiteral("{\"MessageID\": \"\"}");
    return QStringLiteral("{\"Properties\": {\"BaselineSettings\": {%1}, \"TaskResults\": %2}}")
        .arg(baseline.join(QStringLiteral(", ")), results);
}

struct TaskCase
{
    const char* name;
    QString json;
    bool valid;
    QStringList records;
};

void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.name; }

QString list(const QStringList& entries)
{
    return QStringLiteral("{\"TaskSettings\": [%1]}").arg(entries.join(QStringLiteral(", ")));
}

const QString kBios = task("bios", "conrep", "1", "Pending");
const QString kBadState = QStringLiteral(
    "[ERROR] TaskSate value pending read from yxserversettings/tasksettings namespace is invalid");

const TaskCase kTaskCases[] = {
    {"EmptyList", list({}), true, {}},
    {"ListOfTexts", "{\"TaskSettings\": [\"bios\"]}", false,
        {"[WARN] Unable to read TaskSettings from yxserversettings/tasksettings namespace"}},
    {"NoList", "{\"Other\": 1}", false,
        {"[WARN] Unable to read TaskSettings from yxserversettings/tasksettings namespace"}},
    {"BiosEntry", list({kBios, task("storage", "ssa", "0", "Idle")}), true, {}},
    {"OtherTypeNeedsNoProgram", list({task("network", nullptr, nullptr, "Activated")}), true, {}},
    {"StateWithCase", list({task("bios", "conrep", "1", "pending")}), false, {kBadState}},
    {"UpperBiosEmptyProgram", list({task("BIOS", "", "2", "Pending")}), false,
        {"[ERROR] Error in ProgramName value  read from yxserversettings/tasksettings namespace is invalid"}},
    // Both program rules are checked; the entry's later rules are not.
    {"NoProgramNoOrderNoState", list({task("storage", nullptr, nullptr, nullptr)}), false,
        {"[ERROR] Error in ProgramName value  read from yxserversettings/tasksettings namespace is invalid",
            "[ERROR] Error in Order value -3276890 read from yxserversettings/tasksettings namespace is invalid"}},
    {"NoType", list({task(nullptr, "conrep", "1", "Pending")}), false, {}},
    {"NoState", list({task("bios", "conrep", "1", nullptr)}), false,
        {"[WARN] Unable to read TaskSate from yxserversettings/tasksettings namespace"}},
    {"NoProperties", list({"{\"Other\": {}}"}), false,
        {"[WARN] Unable to read Properties from yxserversettings/tasksettings namespace"}},
    {"NoBaselineSettings", list({"{\"Properties\": {\"TaskResults\": {\"TaskState\": \"Idle\"}}}"}), false,
        {"[WARN] Unable to read BaselineSettings from yxserversettings/tasksettings namespace"}},
    {"NoTaskResults", list({"{\"Properties\": {\"BaselineSettings\": {\"Type\": \"none\"}}}"}), false,
        {"[WARN] Unable to read TaskResults from yxserversettings/tasksettings namespace"}},
    // Every entry is visited, and a valid last entry does not make up for an invalid first.
    {"BadFirstGoodLast", list({task("bios", "conrep", "1", "pending"), task(nullptr, "x", "1", "Idle"), kBios}),
        false, {kBadState}},
    {"TwoBadEntries", list({task("bios", "conrep", "1", "pending"), task("bios", "conrep", "1", "Done")}), false,
        {kBadState,
            "[ERROR] TaskSate value Done read from yxserversettings/tasksettings namespace is invalid"}},
};

class AgentCheck : public ::testing::TestWithParam<CheckCase>
{
};
class SettingsCheck : public ::testing::TestWithParam<CheckCase>
{
};
class ApplianceTaskCheck : public ::testing::TestWithParam<TaskCase>
{
};

std::string caseName(const char* name) { return name; }

} // namespace

TEST_P(AgentCheck, RulesInOrderWithARecordEach) { expectCheck(fromJson<CYXToolsNS>(kAgent), GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, AgentCheck, ::testing::ValuesIn(kAgentCases),
    [](const auto& info) { return caseName(info.param.name); });

TEST_P(SettingsCheck, RulesInOrderWithARecordEach)
{
    expectCheck(fromJson<CYXToolsSettingsNS>(kSettings), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Cases, SettingsCheck, ::testing::ValuesIn(kSettingsCases),
    [](const auto& info) { return caseName(info.param.name); });

TEST_P(ApplianceTaskCheck, EveryEntryVisitedWithARecordPerFailure)
{
    const TaskCase& c = GetParam();
    expectCheck(fromJson<CXJTaskSettingsNS>(c.json.toUtf8().constData()), {c.name, [](CHIntent&) {}, c.valid, c.records});
}
INSTANTIATE_TEST_SUITE_P(Cases, ApplianceTaskCheck, ::testing::ValuesIn(kTaskCases),
    [](const auto& info) { return caseName(info.param.name); });

TEST(AgentTaskCheck, AlwaysHolds)
{
    LogCapture log;
    EXPECT_TRUE(CTaskSettingsNS().isValid());
    EXPECT_TRUE(fromJson<CTaskSettingsNS>(R"({"TaskSettings": "not a list"})").isValid());
    EXPECT_TRUE(log.records().isEmpty());
}

TEST(SettingsCheckConsole, RefusedValuesAreAlsoPrinted)
{
    CYXToolsSettingsNS settings = fromJson<CYXToolsSettingsNS>(kSettings);
    settings.amm("UriBaseline", "http://admin:s3cret@depot/b.img");
    LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(settings.isValid());
    const QString console = QString::fromStdString(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(console, "Invalid options: Baselineuri value must start with http/https and end with .iso\n");
    EXPECT_FALSE(log.records().contains("s3cret"));
}

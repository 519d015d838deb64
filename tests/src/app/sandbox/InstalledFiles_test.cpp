/*
 * Installs the build tree with cmake and checks what lands in the install folder. Plain schema
 * files must equal their sources, gzip files must unpack to theirs, and the default documents must
 * have the members and types that readers ask for. The fixture repeats the install before every
 * test, so no test relies on another having run. The helpers return empty data when a file cannot
 * be read or unpacked, and the tests therefore also check that the sources are not empty.
 */
#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "LogCapture.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <utility>
#include <vector>

namespace {

// Ends with a slash because the paths below are made by plain joining, as in kInstall +
// "schemas/".
const QString kInstall = QStringLiteral("/opt/vob/");

QByteArray readFile(const QString& path)
{
    // A missing file and an empty one both give an empty array. Two missing files would thus
    // compare equal, so callers check the source for content as well.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray gunzip(const QString& path)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    gzip.waitForFinished(30000);
    // Output counts only after a normal exit with code 0. A damaged archive can yield part of its
    // content before gzip fails, and that part is thrown away.
    return gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0 ? gzip.readAllStandardOutput()
                                                                             : QByteArray();
}

// The defaults as the REST client reads them: the file's JSON assigned into the class.
template <typename T>
T installedDocument(const char* file)
{
    T document;
    const HSharedPtr parsed
        = CHIntent::toHIntentFromJson(QString::fromUtf8(readFile(kInstall + "schemas/" + QLatin1String(file))));
    // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns T. After a parse failure the caller gets a default-built document and
    // its own checks go on.
    EXPECT_TRUE(parsed) << file;
    if (parsed)
        document = *parsed;
    return document;
}

// Installs the build tree into the private root's /opt/vob.
class InstalledFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QProcess install;
        // Error output is merged into standard output, so the message printed for a failed install
        // below includes what cmake complained about.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(VOB_BUILD_DIR)});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    }
};

using Types = std::vector<std::pair<const char*, int>>;

// Every member a reader takes with a type check carries that type.
void expectTypes(const CHIntent& document, const Types& members, const char* where)
{
    // The member name is part of the failure text, so one run lists all wrong members of a
    // document and not just the first.
    for (const auto& member : members)
        EXPECT_EQ(document.type(QString::fromUtf8(member.first)), member.second) << where << " " << member.first;
}

} // namespace

TEST_F(InstalledFiles, ProgramsAndEveryFileBesideThemLandUnderTheInstallFolder)
{
#ifdef VOB_HAS_PROGRAM
    EXPECT_TRUE(QFileInfo(kInstall + "bin/vob").isExecutable());
#endif
    const QString sources = QString::fromLocal8Bit(qgetenv("VOB_SOURCE_DIR")) + "/schemas/";
    for (const char* plain :
        {"VOBProvider_Bry10.json", "VOB.json", "VOBSettings_Bry10.json", "VOBTasksettings.json",
            "VOBRegistryEN_Redfish.json"}) {
        // Compares installed bytes with the checkout's. The next line is needed because two
        // unreadable files would pass this one.
        EXPECT_EQ(readFile(kInstall + "schemas/" + plain), readFile(sources + plain)) << plain;
        EXPECT_FALSE(readFile(sources + plain).isEmpty()) << plain;
    }
    // The gzip bodies unpack to their JSON sources, byte for byte.
    for (const char* zipped : {"VOBRegistryEN_Redfish", "VOBRegistryJP_Redfish", "VOBSchema_Redfish",
             "VOBSettingsSchema_Redfish", "VOBTasksettings_Redfish", "VOBSystemInventorySchema_Redfish"}) {
        const QByteArray source = readFile(sources + zipped + ".json");
        // Stops here if the source is missing; otherwise a failed unpack, which is also empty,
        // would match it.
        ASSERT_FALSE(source.isEmpty()) << zipped;
        EXPECT_EQ(gunzip(kInstall + "schemas/" + zipped + "_zipped.json.gz"), source) << zipped;
        EXPECT_TRUE(CHIntent::toHIntentFromJson(QString::fromUtf8(source))) << zipped;
    }
}

// The sandbox shows a build tree outside the checkout only when it is named,
// so every test is told where this one lies, not just those run by hand.
TEST_F(InstalledFiles, EveryTestIsToldWhereTheBuildTreeLies)
{
    // The left side comes from the environment at run time, the right side was fixed when the test
    // was compiled.
    EXPECT_EQ(qgetenv("VOB_BUILD_DIR"), QByteArray(VOB_BUILD_DIR));
}

TEST_F(InstalledFiles, DefaultsPassTheNamespaceChecksWithoutARecord)
{
    // Must exist before the first isValid call, since the last check requires that validation
    // logged nothing.
    LogCapture log;
    EXPECT_TRUE(installedDocument<CYXToolsNS>("VOB.json").isValid());
    EXPECT_TRUE(installedDocument<CYXToolsSettingsNS>("VOBSettings_Bry10.json").isValid());
    EXPECT_TRUE(installedDocument<CTaskSettingsNS>("VOBTasksettings.json").isValid());
    // The agent's task settings have the appliance's shape and pass its check too.
    EXPECT_TRUE(installedDocument<CXJTaskSettingsNS>("VOBTasksettings.json").isValid());
    EXPECT_EQ(typedMessages(log), QStringList());
}

TEST_F(InstalledFiles, DefaultsCarryEveryMemberReadWithItsType)
{
    // Whole numbers are expected as LongLong, not Int, so a reader's type check has to name that
    // type. Nested objects and object lists use the type ids that CHIntent holds.
    const int text = QMetaType::QString, integer = QMetaType::LongLong, flag = QMetaType::Bool;
    const int object = CHIntent::m_hsharedptr_id, objects = CHIntent::m_hintentlist_id;

    const CYXToolsNS agent = installedDocument<CYXToolsNS>("VOB.json");
    expectTypes(agent,
        {{"Mode", text}, {"PollingIntervalInMinutes", integer}, {"StagingDirectory", text},
            {"OperationRequestor", text}, {"ServiceState", text}, {"ServiceVersion", text}, {"IsSelfUpdate", flag},
            {"SelfUpdateStatus", text}, {"VOBCompName", text}, {"YXRYXPID", integer}, {"LastBootUptime", text},
            {"LastOperationTime", text}, {"Verify", text}, {"@odata.type", text}},
        "VOB.json");

    const CYXToolsSettingsNS settings = installedDocument<CYXToolsSettingsNS>("VOBSettings_Bry10.json");
    expectTypes(settings,
        {{"RequestStatus", text}, {"OperationMode", text}, {"MessageID", text}, {"AdditionalMessageIDs", objects},
            {"UriBaseline", text}, {"UriBaselineVersion", text}, {"AdditionalBaseline", text},
            {"DirectDeploy", flag}, {"EnableMoxQueuedUpdates", flag}, {"IgnoreWarnings", flag},
            {"InstallOrStageOccurredViaMode", text}, {"InstallationOptions", object},
            {"OptionalComponents", object}, {"RebootOptions", object}, {"RebootAllowed", flag}, {"SaveLogs", flag},
            {"Schedule", object}, {"StageRetryCount", integer}, {"StageRetryDelay", integer},
            {"TpmByPassFlag", flag}, {"WaitTimeInSeconds", integer}},
        "VOBSettings_Bry10.json");
    bool ok = false;
    // One entry for each nested object of the settings, pairing its name with the members and
    // types expected inside it.
    const std::pair<const char*, Types> children[] = {
        {"InstallationOptions", {{"SoftwareOnly", flag}, {"FirmwareOnly", flag}, {"Rewrite", flag}, {"Downgrade", flag}}},
        {"OptionalComponents", {{"VIZ", flag}, {"SNMP", flag}, {"WBEM", flag}}},
        {"RebootOptions", {{"DelaySeconds", integer}, {"RebootMessage", text}, {"Action", text}}},
        {"Schedule", {{"DateTime", text}, {"ScheduleStatus", text}, {"ScheduleOptions", text}, {"ScheduleType", text},
                         {"ScheduledDelayedDateTime", text}, {"Recurrence", integer}}},
    };
    for (const auto& child : children) {
        const HSharedPtr document = settings.gh(QString::fromUtf8(child.first), ok);
        // An ASSERT, because the next line dereferences the pointer and a missing child would
        // crash the whole test program.
        ASSERT_TRUE(ok && document) << child.first;
        expectTypes(*document, child.second, child.first);
    }
    // The status reporting writes ten message records, each with its id.
    const HIntentList messages = settings.ghl(QStringLiteral("AdditionalMessageIDs"), ok);
    // The type check below covers only the records present and would pass on an empty list, so the
    // count is checked on its own.
    EXPECT_EQ(messages.size(), 10);
    for (const HSharedPtr& message : messages)
        expectTypes(*message, {{"MessageID", text}}, "AdditionalMessageIDs");

    // An empty JSON list: no task to run.
    EXPECT_EQ(installedDocument<CTaskSettingsNS>("VOBTasksettings.json").lcount(QStringLiteral("TaskSettings")), 0);
}

TEST_F(InstalledFiles, ProviderListsTheAgentNamespacesWithTheCurrentRootType)
{
    const HSharedPtr provider = CHIntent::toHIntentFromJson(
        QString::fromUtf8(readFile(kInstall + "schemas/VOBProvider_Bry10.json")));
    ASSERT_TRUE(provider);
    bool ok = false;
    const HIntentList resources = provider->ghl(QStringLiteral("Resources"), ok);
    ASSERT_TRUE(ok);
    QStringList hrefs;
    QString rootType;
    for (const HSharedPtr& resource : resources) {
        const QString href = resource->gs(QStringLiteral("href"), ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(resource->type(QStringLiteral("Type")), QMetaType::QString) << href.toStdString();
        hrefs << href;
        // Only the root address ends in "/yxvob/"; the others go on with settings/,
        // systeminventory/ or tasksettings/. The type found here is the one whose version is
        // checked at the end.
        if (href.endsWith(QStringLiteral("/yxvob/"), Qt::CaseInsensitive))
            rootType = resource->gs(QStringLiteral("Type"), ok);
    }
    const QString root = QStringLiteral("/redfish/v1/systems/1/yxvob/");
    // The list comparison fixes the order as well as the content, so a resource that is added,
    // dropped or moved fails here.
    EXPECT_EQ(hrefs, QStringList({root, root + "settings/", root + "systeminventory/", root + "tasksettings/"}));
    EXPECT_TRUE(rootType.contains(QStringLiteral("v2_4_0"))) << rootType.toStdString();
}

// Update entries of the task queue walked against the simulated processor's
// queue and repository, with components made here: how each entry ends (its
// state, result key and what the operator is shown), and which results count
// as a success for the entries behind it.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CMOXQueuedUpdateExecutor.h"
#include "InstallFixture.h"
#include "LogCapture.h"
#include "RecordingExecutor.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace installtest;

// Replaces waiting, so that retries and polls in the walked code take no time.
void noSleep(int) {}

// The logger breaks long records at places a test cannot foresee. With all white space removed
// from both the record and the expected text, a break no longer matters.
QString squeezed(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// What one walk left behind.
struct Walk {
    // Starts at a number that no row expects, so a walk that never ran cannot pass.
    int result = -99;
    std::string shown;                // the console
    QString log;                      // the records, without the logger's line cuts
    // A PATCH without a MessageId leaves the blank at the end, so the first one of an entry reads
    // "1 InProgress " with a trailing space.
    std::vector<std::string> patches; // "<entry> <State> <MessageId>" per PATCH
    std::vector<std::string> resultLogs;
    int reboots = 0;
    bool failure = false;
    size_t firmwareRuns = 0;
    // Names of the files fetched from the repository during the walk, for telling a refusal before
    // the download from one after it.
    QStringList transfers;
};

// Places entries and components in the simulated processor, lets the real executor walk them and
// gathers the traces in a Walk. Reboot and staging clean-up are replaced by recording executors,
// so a reset entry can be processed without a restart.
class QueuedUpdateItem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob")));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        // Both paths are global. The configuration file test relies on them, as it expects
        // relative names to be resolved below this folder.
        CGlobal::g_tmpDir.setPath(QStringLiteral("/var/tmp/vob"));
        CGlobal::g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
        CGlobal::setSleepHook(noSleep);
        Json::Value preset(Json::objectValue);
        preset["name"] = "ondemand-mode-83";
        mox.require("preset", preset);
        mox.setKnob("redfish_require_session", false);
        Json::Value members(Json::objectValue);
        members["namespace"] = "YXVOB";
        // walk() sets no staging folder on the executor, so the simulator is given it here.
        members["members"]["StagingDirectory"] = kStaging.toStdString();
        members["members"]["OperationRequestor"] = "OS Administrator";
        mox.require("agent_members", members);
    }
    void TearDown() override { CGlobal::setSleepHook(nullptr); }

    // Makes the archive at a fixed path, reads it and removes it again, so repeated calls do not
    // meet each other's file. EXPECT is used since ASSERT cannot stand in a function that returns
    // a value.
    static QByteArray firmwareZip(const std::string& stem, int status)
    {
        const QString path = QStringLiteral("/var/tmp/made.zip");
        EXPECT_TRUE(makeComponent(path, {firmware(stem + ".vmexe", status, "flashed\n"), file("readme.txt", "notes")}));
        const QByteArray data = readAll(path);
        QFile::remove(path);
        return data;
    }
    static Json::Value component(const std::string& name, const QByteArray& data)
    {
        Json::Value c(Json::objectValue);
        c["Filename"] = name;
        c["Name"] = "Component " + name;
        c["Version"] = "1.0.0";
        c["UpdatableBy"].append("RuntimeAgent");
        c["@moxsim.file"]["b64"] = data.toBase64().toStdString();
        return c;
    }
    // componentNumber counts from 1 in the list given to walk(); 0 leaves the reference out, as
    // for a reset entry. The file name here differs from the component's, so a transfer under the
    // component's name shows which of the two was used.
    static Json::Value entry(const char* command, int componentNumber = 0)
    {
        Json::Value e(Json::objectValue);
        e["Name"] = std::string("task ") + command;
        e["State"] = "Pending";
        e["Command"] = command;
        e["UpdatableBy"].append("RuntimeAgent");
        e["Filename"] = "entry.zip";
        if (componentNumber > 0)
            e["@moxsim.component"] = componentNumber;
        return e;
    }

    Walk walk(const std::vector<Json::Value>& entries, const std::vector<Json::Value>& components,
              bool rebootAllowed = false)
    {
        // Starts each walk with an empty staging folder and without firmware records, so that
        // several walks in one test do not add up.
        QDir(kStaging).removeRecursively();
        EXPECT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        QFile::remove(QStringLiteral("/var/run/testbed/firmware/calls.jsonl"));
        Json::Value place(Json::objectValue);
        place["entries"] = Json::Value(Json::arrayValue);
        place["components"] = Json::Value(Json::arrayValue);
        for (const Json::Value& e : entries)
            place["entries"].append(e);
        for (const Json::Value& c : components)
            place["components"].append(c);
        mox.require("taskqueue_place", place);
        Json::Value clear(Json::objectValue);
        clear["clear"] = true;
        // Cleared after the components are placed and before the executor starts, so the transfers
        // listed later belong to this walk only.
        mox.require("repo_log", clear);

        Walk w;
        CHOXAdapter adapter(QStringLiteral("/opt/vob/bin"), false, true);
        CHOXInterface hox(adapter, false);
        // The queue and the update mode must be known before execute(), since the executor works
        // on the state held by this interface.
        EXPECT_EQ(hox.syncFromHOX(true, false, false, false), 0);
        hox.checkUpdateMode();
        // These two count their runs and do nothing else to the machine; w.reboots is taken from
        // the second.
        QSharedPointer<RecordingExecutor> clearStaging(new RecordingExecutor(hox));
        QSharedPointer<RecordingExecutor> reboot(new RecordingExecutor(hox, 33));
        CMOXQueuedUpdateExecutor road(false, false, hox, adapter, clearStaging, reboot, {}, rebootAllowed, false,
                                      QString());
        {
            LogCapture log;
            testing::internal::CaptureStdout();
            w.result = road.execute();
            w.shown = testing::internal::GetCapturedStdout();
            // Read while the capture still exists; the block around it ends the capture before the
            // simulator is asked for its records.
            w.log = squeezed(log.records());
        }
        const Json::Value patches = mox.require("taskqueue_patches")["patches"];
        for (const Json::Value& p : patches) {
            const std::string path = p["path"].asString();
            // Takes what follows the last slash, which is the entry number. Without a slash,
            // rfind() gives npos, and adding 1 wraps to 0, so the whole path is used.
            const std::string id = path.substr(path.rfind('/') + 1);
            w.patches.push_back(id + " " + p["body"]["State"].asString() + " " +
                                p["body"]["Result"]["MessageId"].asString());
            w.resultLogs.push_back(p["body"]["ResultLog"].asString());
        }
        const Json::Value transfers = mox.require("repo_log")["requests"];
        for (const Json::Value& r : transfers)
            if (!r["name"].asString().empty())
                w.transfers << qs(r["name"]);
        w.reboots = reboot->runs;
        w.failure = road.cumulativeFailure();
        w.firmwareRuns = firmwareCalls().size();
        return w;
    }
    bool logged(const Walk& w, const QString& text) const { return w.log.contains(squeezed(text)); }

    MoxsimControl mox;
};

// The configuration travels as base64 text in the component record, so even content that is no
// JSON can be placed there.
QString base64Of(const QByteArray& text)
{
    return QString::fromLatin1(text.toBase64());
}

// One entry per row: the component the processor names, and how the entry ends.
TEST_F(QueuedUpdateItem, EntryOutcomes)
{
    // Made once and shared by the rows; what differs is the record around the bytes, so the
    // archive cannot be the cause of a different outcome.
    const QByteArray fw = firmwareZip("fw-row", 0);
    struct Row {
        const char* name;
        Json::Value component;  // null: the entry names a record that never answers
        const char* state;
        const char* messageId;
        // The two rows with a bad record end before the download. Those with a wrong file name
        // ending are fetched first and refused afterwards, and the comparison with .zip is
        // case-sensitive.
        bool downloaded;
        bool installed;
        QString shown;   // on the console
        QString logged;  // in the log
    };
    auto withConfiguration = [&](const QByteArray& json) {
        Json::Value c = component("fw-row.zip", fw);
        c["Configuration"] = base64Of(json).toStdString();
        return c;
    };
    Json::Value others = component("fw-row.zip", fw);
    // Replaces the whole array, because component() has already entered RuntimeAgent and appending
    // would leave the agent allowed.
    others["UpdatableBy"] = Json::Value(Json::arrayValue);
    others["UpdatableBy"].append("Bmc");
    Json::Value unreadable = component("fw-row.zip", fw);
    // More failing reads than the walk is expected to make, so the record never answers and the
    // entry ends with UpdateBadParameter.
    unreadable["@moxsim.fail_reads"] = 1000;
    const std::vector<Row> rows = {
        {"no component record", unreadable, "Exception", "UpdateBadParameter", false, false, QString(),
         QStringLiteral("component entry is NULL")},
        {"a component the agent may not install", others, "Exception", "UpdateBadParameter", false, false, QString(),
         QStringLiteral("Component state is set to Exception, Component not to be updated by Agent")},
        {"\".ZIP\" in capitals", component("FW-ROW.ZIP", fw), "Exception", "UpdateInvalidOS", true, false,
         QStringLiteral("The component is not a VMWARE component : FW-ROW.ZIP"), QString()},
        {"no \".zip\" at all", component("fw-row.vmexe", fw), "Exception", "UpdateInvalidOS", true, false,
         QStringLiteral("The component is not a VMWARE component : fw-row.vmexe"), QString()},
        {"a configuration that is not JSON", withConfiguration("Type=File"), "Complete", "Success", true, true,
         QStringLiteral("Deploying component (fw-row.zip)"),
         QStringLiteral("Component configuration data can not be converted to JSON data")},
        {"a configuration of another type", withConfiguration(R"({"Type":"Registry","FileName":"a","Content":"b"})"),
         "Complete", "Success", true, true, QStringLiteral("Deploying component (fw-row.zip)"),
         QStringLiteral("Only file variable type is supported for component configuration")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = row.component["Filename"].asString();
        const Walk w = walk({entry("ApplyUpdate", 1)}, {row.component});
        // In this table the state Exception goes with result 93 and Complete with 0. An unusable
        // configuration belongs to the second group: it is logged and the component is installed
        // all the same.
        const bool failed = std::string(row.state) == "Exception";
        EXPECT_EQ(w.result, failed ? 93 : 0);
        // Exactly two PATCHes per entry: the first announces the start and has no MessageId, the
        // second holds the outcome.
        EXPECT_EQ(w.patches, (std::vector<std::string>{"1 InProgress ", "1 " + std::string(row.state) + " " +
                                                                             row.messageId}));
        if (failed) {
            EXPECT_EQ(w.resultLogs.back(), "!VOB!") << "the marker stays";
        }
        EXPECT_EQ(w.failure, failed);
        EXPECT_EQ(w.firmwareRuns, row.installed ? 1u : 0u);
        EXPECT_EQ(w.transfers.contains(QString::fromStdString(file)), row.downloaded) << w.transfers.join(' ').toStdString();
        EXPECT_EQ(w.shown.find("Downloading component " + file + " to staging directory successful") !=
                      std::string::npos,
                  row.downloaded)
            << w.shown;
        if (!row.shown.isEmpty()) {
            EXPECT_NE(w.shown.find(row.shown.toStdString()), std::string::npos) << w.shown;
        }
        if (!row.logged.isEmpty()) {
            EXPECT_TRUE(logged(w, row.logged)) << row.logged.toStdString();
        }
        // Guards against an installation that was begun and then failed, which the count of
        // firmware runs alone would not show if the program never started.
        if (!row.installed) {
            EXPECT_EQ(w.shown.find("Deploying component ("), std::string::npos) << w.shown;
        }
    }
}

// An installation that ends with a code other than the failure code leaves the
// reset entry behind it to be carried out, not cancelled, whatever its key: only
// a failure before the installation, or the failure code, counts as failed here.
TEST_F(QueuedUpdateItem, InstalledEntryLeavesTheResetBehindIt)
{
    // The program in this archive would end with 0, which gives Success for other firmware. The
    // expected AlreadyUpToDate therefore has to come from the name and version set here.
    Json::Value ownPackage = component("vob-tools.zip", firmwareZip("vob-tools", 0));
    ownPackage["Name"] = "Vob Tools";
    ownPackage["Version"] = "2019.03.00";
    const struct Row {
        const char* name;
        Json::Value component;
        const char* key;
        int result;
    } rows[] = {
        {"firmware answering up to date", component("fw-same.zip", firmwareZip("fw-same", 2)), "AlreadyUpToDate", 2},
        {"the agent's own package at the installed version", ownPackage, "AlreadyUpToDate", 0},
        {"firmware ending 4, a key that names no success", component("fw-four.zip", firmwareZip("fw-four", 4)),
         "UpdateFailed", 4},
        {"firmware ending 6", component("fw-six.zip", firmwareZip("fw-six", 6)), "UpdateDependencyFailure", 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The walk must allow reboots, or the reset entry would not reach the recording executor
        // and the count below would stay 0.
        const Walk w = walk({entry("ApplyUpdate", 1), entry("ResetServer")}, {row.component}, true);
        // Even the rows with UpdateFailed and UpdateDependencyFailure end as Complete, which is
        // why the reset goes ahead. The reset entry stays InProgress, as no restart follows here.
        EXPECT_EQ(w.patches, (std::vector<std::string>{"1 InProgress ", std::string("1 Complete ") + row.key,
                                                       "2 InProgress ", "2 InProgress "}));
        EXPECT_EQ(w.reboots, 1);
        EXPECT_FALSE(w.failure);
        // The walk returns the code of the installation, so an exit status of 4 comes back as 4
        // even though a reset entry followed.
        EXPECT_EQ(w.result, row.result);
        EXPECT_TRUE(logged(w, QStringLiteral("Cumulative Failure : FALSE")));
        EXPECT_FALSE(logged(w, QStringLiteral("Cumulative Failure : TRUE")));
        EXPECT_EQ(w.shown.find("Skipping Reset server request"), std::string::npos) << w.shown;
        EXPECT_NE(w.shown.find("Processing reset server request"), std::string::npos) << w.shown;
    }
}

// The configuration file goes where the processor names it: an absolute path as
// it is, a relative one below the agent's working folder, missing folders made
// for root alone; never through a link in the file's place, never over 1 MiB.
TEST_F(QueuedUpdateItem, ConfigurationFileWhereTheProcessorNamesIt)
{
    const QString work = QStringLiteral("/var/tmp/vob");
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/srv")));
    const QString target = QStringLiteral("/srv/target.ini");
    // The limit itself is still allowed: 1048576 bytes are written and 1048577 are refused.
    const qint64 mib = 1024 * 1024;
    const struct Row {
        const char* name;
        QString written;   // empty: refused
        qint64 size;
        // Prepares what must already be there: an older file to be replaced, or a link standing in
        // the file's place.
        const char* setUp; // a shell line run first, or null
    } rows[] = {
        {"settings.ini", work + "/settings.ini", 10, nullptr},
        {"conf/deep/settings.ini", work + "/conf/deep/settings.ini", 10, nullptr},
        {"../beside.ini", QStringLiteral("/var/tmp/beside.ini"), 10, nullptr},
        {"/opt/fwcfg/new/abs.ini", QStringLiteral("/opt/fwcfg/new/abs.ini"), 10, nullptr},
        {"/opt/fwcfg/old.ini", QStringLiteral("/opt/fwcfg/old.ini"), 10,
         "mkdir -p /opt/fwcfg && printf 'older and longer text' > /opt/fwcfg/old.ini"},
        {"full.ini", work + "/full.ini", mib, nullptr},
        {"over.ini", QString(), mib + 1, nullptr},
        {"link.ini", QString(), 10, "printf untouched > /srv/target.ini && ln -sfn /srv/target.ini /var/tmp/vob/link.ini"},
        {"", QString(), 10, nullptr},
    };
    CHOXAdapter adapter(QStringLiteral("/opt/vob/bin"), false, true);
    CHOXInterface hox(adapter, false);
    // No synchronisation and no queue are needed, because the method is called directly with a
    // configuration made here.
    CMOXQueuedUpdateExecutor road(false, true, hox, adapter, {}, {}, {}, false, false, QString());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the folder left by one row would spare the next from making it, and the
        // modes checked below would not be those of newly made folders.
        QDir(QStringLiteral("/opt/fwcfg")).removeRecursively();
        if (row.setUp) {
            ASSERT_EQ(std::system(row.setUp), 0);
        }
        QSharedPointer<CHIntent> config(new CHIntent());
        config->amm("Type", "File");
        config->amm("FileName", row.name);
        // One byte per character, so row.size is also the size of the file in bytes.
        config->amm("Content", QString(int(row.size), QLatin1Char('k')));
        EXPECT_EQ(road.generateComponentConfigFile(config), !row.written.isEmpty());
        if (row.written.isEmpty()) {
            // isFile() follows links, so link.ini counts as a file through its target and has to
            // be excluded by the second test. The empty name gives the folder itself, which is no
            // regular file.
            EXPECT_FALSE(QFileInfo(work + "/" + row.name).isFile() && !QFileInfo(work + "/" + row.name).isSymLink());
            continue;
        }
        // Comparing the whole content also shows that an existing file is cut: 10 characters
        // replace the 21 of the older text with no remainder.
        EXPECT_EQ(readAll(row.written), QByteArray(int(row.size), 'k'));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(row.written).constData(), &st), 0);
        // Demanded for old.ini too, so a file that already existed must end up with the same
        // narrow mode.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Every folder the write made is root's alone.
        const QString made = QString::fromLatin1(row.name).startsWith("conf/") ? work + "/conf/deep"
                             : QString::fromLatin1(row.name).startsWith("/opt/fwcfg/new") ? "/opt/fwcfg/new"
                                                                                           : QString();
        // Climbs from the deepest folder to the first one that existed before: conf/deep and conf
        // below the working folder, or new and fwcfg below /opt. With an empty start nothing is
        // checked.
        for (QString folder = made; !folder.isEmpty() && folder != work && folder != "/opt";
             folder = QFileInfo(folder).path()) {
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
        }
    }
    // Checked after the loop, so it also covers the rows that ran after the one with the link.
    EXPECT_EQ(readAll(target), QByteArray("untouched")) << "the link was not followed";
    EXPECT_TRUE(QFileInfo(work + "/link.ini").isSymLink()) << "nor removed";
}

} // namespace

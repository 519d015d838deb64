// The whole stage command over bundle trees and images: mounted through the
// simulated processor's virtual media or laid out under /mnt/boot offline,
// with the deployment-manager stand-in, a counted clear-staging child and a
// verifier whose answers are set.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CSecurityUtilityLinux.h"
#include "CStageCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "FolderTree.h"
#include "LogCapture.h"
#include "MoxsimControl.h"
#include "RunningRyx.h"
#include "RyxHooks.h"
#include "SleepRecord.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const char kUri[] = "http://depot/bundle.iso";
const QString kImages = QStringLiteral("/var/tmp/stage-images");

// With VOB_SOURCE_DIR unset the variable reads as empty and the path starts at the root, so the
// bundle builder is not found and bundle() reports the failing exit code.
QString source(const QString& rel)
{
    return qEnvironmentVariable("VOB_SOURCE_DIR") + QLatin1Char('/') + rel;
}

QStringList tree(const QString& folder)
{
    return folderTree(folder);
}

// Missing parent folders are made first and an existing file is overwritten. A failed ASSERT here
// leaves only this helper: the test is marked failed, but the caller runs on unless it checks for
// that itself.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// A bundle tree at root (testbed/bundle's layout), or an image of it.
void bundle(const QString& description, const QString& root, const QString& image = QString())
{
    // Python's argv[1] is the first word after the -c script: the builder's folder, put on the
    // import path, then the JSON description, then the destination. An empty image name selects
    // build.tree into root; otherwise build.build writes one image file and root is not used.
    QProcess p;
    const QString code = image.isEmpty()
                             ? QStringLiteral("import sys,json; sys.path.insert(0, sys.argv[1]); import build; "
                                              "build.tree(json.loads(sys.argv[2]), sys.argv[3])")
                             : QStringLiteral("import sys,json; sys.path.insert(0, sys.argv[1]); import build; "
                                              "build.build(json.loads(sys.argv[2]), sys.argv[3])");
    p.start(QStringLiteral("/usr/bin/python3"),
            {"-c", code, source("testbed/bundle"), description, image.isEmpty() ? root : image});
    // The builder gets two minutes. A non-zero exit fails with its standard error in the message,
    // which is where a Python exception from a malformed description shows up.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(0, p.exitCode()) << p.readAllStandardError().toStdString();
}

// Has to be called after fresh(), which deletes this file together with the record of runs; a
// scenario written earlier would be lost before the run.
void scenario(const QByteArray& json)
{
    writeFile(QStringLiteral("/var/run/testbed/ryx/scenario.json"), json);
}

// The stand-in's runs, one "kind:argument" word each ("-v" for a version run).
QStringList ryxRuns()
{
    QFile f(QStringLiteral("/var/run/testbed/ryx/runs.jsonl"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject run = QJsonDocument::fromJson(line).object();
        const QString kind = run.value("kind").toString();
        out << (kind.isEmpty() ? QStringLiteral("-v") : kind);
    }
    return out;
}

// A dry run's report listing these components (file name, any type).
QByteArray dryRun(const QStringList& files, const QString& extra = QString())
{
    // extra is spliced in right after the closing bracket of needs_install, so it has to bring its
    // own leading comma, as row H3 does. An empty file list gives "needs_install": [], a report in
    // which nothing applies. Both arguments of the last line are filled in one pass, so a percent
    // sign inside the joined items is not expanded again.
    QStringList items;
    for (const QString& f : files)
        items << QString(R"({"filename": "%1", "name": "%1 name", "version": "1.0", "installedversion": "0.9",
                            "reboot_required": "No", "type": "Firmware"})")
                     .arg(f);
    return QString(R"({"dry_run": {"needs_install": [%1]%2}})").arg(items.join(','), extra).toUtf8();
}

// An image of the bundle, with the bundle database taken out when asked.
void imageWithoutDatabase(MoxsimControl& mox, const QString& description)
{
    // The tree of an earlier call is removed first, or its components would end up in this image
    // too. The database folder has to go between building the tree and packing it, since the image
    // is made from what is on disk at that moment.
    const QString root = kImages + "/tree";
    QDir(root).removeRecursively();
    bundle(description, root);
    QDir(root + "/packages/db").removeRecursively();
    const QString path = kImages + "/nodb.iso";
    QFile::remove(path);
    QProcess p;
    p.start("xorriso", {"-as", "mkisofs", "-quiet", "-R", "-V", "BUNDLE", "-o", path, root});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(0, p.exitCode());
    // Ties the baseline URI to the image file on the simulated virtual media, so a mount of kUri
    // presents this bundle. The drive setting is made here as well because an earlier row may have
    // left another one.
    Json::Value images(Json::objectValue);
    images[kUri] = path.toStdString();
    mox.setKnob("vmedia_images", images);
    mox.setKnob("vmedia_host", "drive");
}

// Stands in for the clear-staging command the stage runs as a child. The count tells whether and
// how often the stage asked for a clear, result sets the answer it gets, and empties decides
// whether a successful clear really removes anything.
class CountedClear : public CCommandExecutor
{
public:
    explicit CountedClear(CHOXInterface& hox) : CCommandExecutor(false, true, hox) {}
    int execute() override
    {
        ++calls;
        // A failing clear leaves the folder as it was, and so does one with empties set to false.
        // Tests use the latter to plant a file that survives the clear and then stands in the way
        // of a copy. Each entry is tried as a folder first and as a plain file when that returns
        // false.
        if (result == 0 && empties)
            for (const QString& name : QDir(kStaging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                CGlobal::removeFolder(kStaging + "/" + name) || CGlobal::deleteFile(kStaging + "/" + name);
        return result;
    }
    int result = 0;
    bool empties = true;
    int calls = 0;
};

// Answers signature checks with set results and notes the order of the calls in checks. It also
// lists the folder at the moment of each check, because the stage may add to or empty it
// afterwards and the final content would no longer show what was verified.
class SetVerifier : public CSecurityUtility
{
public:
    RetCode verifyComponents(QString directory) override
    {
        checks << QStringLiteral("components");
        componentsSeen = tree(directory);
        return componentsResult;
    }
    // Single-component and key checks succeed without leaving an entry in checks, so the lists the
    // tests compare hold folder checks only.
    RetCode verifyComponent(QString) override { return 0; }
    RetCode verifyYXRYXFiles(QString directory) override
    {
        checks << QStringLiteral("ryx");
        ryxSeen = tree(directory);
        ryxRunsBefore = ryxRuns().size();
        return ryxResult;
    }
    RetCode importKnownComponentKeys() override { return 0; }
    RetCode checkComponentForKnownKey(QString) override { return 0; }

    RetCode componentsResult = 0;
    RetCode ryxResult = 0;
    QStringList checks;
    QStringList componentsSeen;
    QStringList ryxSeen;
    int ryxRunsBefore = -1;
};

// Milliseconds the stage is told have passed since it began. A test sets it to put the run near or
// past its time limit without waiting.
qint64 g_elapsed = 0;
// Clock for the application's own waits. The wait hook adds the requested time instead of
// sleeping, so such waits end at once. It is not reset between tests and only moves forward.
int64_t g_now = 0;

class StageRun : public ::testing::Test
{
public:
    void SetUp() override
    {
        QDir().mkpath("/var/tmp/vob/tmp");
        ::chmod("/var/tmp/vob", 0700);
        CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
        CGlobal::g_tmpDir.setPath("/var/tmp/vob");
        CGlobal::g_isBry10orHigher = true;
        ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
        // The three hooks replace real sleeping and both clocks. They are process-wide, so they
        // are installed before the first command object exists and taken out again in TearDown.
        SleepRecord::clear();
        g_elapsed = 0;
        CGlobal::setSleepHook(&SleepRecord::add);
        CGlobal::setElapsedHook([] { return g_elapsed; });
        CYXTOOLSApplication::setWaitHooks([]() -> int64_t { return g_now; }, [](int64_t ms) { g_now += ms; });
        {
            LogCapture quiet;
            m_adapter.reset(new CHOXAdapter(QString(), false, true));
            const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
            // Takes the first account the simulated processor reports, so the test carries no
            // credentials of its own. With no account at all, at(0) throws and the setup fails
            // here.
            const std::string user = accounts.getMemberNames().at(0);
            m_adapter->setMoxCredentials(QString::fromStdString(user),
                                         QString::fromStdString(accounts[user].asString()));
            m_hox.reset(new CHOXInterface(*m_adapter, false));
        }
        fresh(false);
    }
    void TearDown() override
    {
        // The hooks go first, so that no later test in the process inherits them. The interface is
        // destroyed before the adapter it was constructed on.
        CGlobal::setSleepHook(nullptr);
        CGlobal::setElapsedHook(nullptr);
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
        m_ns.reset();
        m_hox.reset();
        m_adapter.reset();
    }

    // Namespaces as a pending request leaves them, the staging folder empty.
    void fresh(bool offline)
    {
        // Dropping the old namespaces before making the new ones matters: a single reset with a
        // new object would construct it while the old one is still alive and run the old
        // destructor afterwards, over whatever the new one had set up.
        m_ns.reset();
        m_ns.reset(new FakeNamespaces());
        auto settings = m_ns->doc("Settings");
        settings->amm("RequestStatus", "Pending");
        settings->amm("OperationMode", offline ? "Offline" : "Online");
        QSharedPointer<CHIntent> reboot(new CHIntent());
        // The delay of 5 and the text "bye" differ from the values the stage writes when it
        // replaces the options (60 and "Rebooting this server"), so a test can tell a kept record
        // from a replaced one.
        reboot->amm("Action", "IfNeeded");
        reboot->amm("DelaySeconds", 5);
        reboot->amm("RebootMessage", "bye");
        settings->amm("RebootOptions", reboot);
        settings->amm("UriBaseline", kUri);
        // No retries by default, so a failing mount ends after one attempt. The delay is in
        // seconds and shows up as sleeps of 30000 ms once a row raises the count.
        settings->amm("StageRetryCount", 0);
        settings->amm("StageRetryDelay", 30);
        settings->amm("DirectDeploy", false);
        settings->amm("SaveLogs", false);
        settings->amm("InstallSet", HIntentList());
        auto agent = m_ns->doc("YXVOB");
        agent->amm("OperationRequestor", "OS Administrator");
        agent->amm("StagingDirectory", kStaging);
        agent->amm("IsSelfUpdate", false);
        agent->amm("VOBCompName", "");
        m_ns->doc("SystemInventory")->amm("HasFailedDependencies", false);
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        QFile::remove("/var/run/testbed/ryx/runs.jsonl");
        QFile::remove("/var/run/testbed/ryx/scenario.json");
        QFile::remove("/var/run/testbed/df/free");
        SleepRecord::clear();
        g_elapsed = 0;
        m_clear.reset(new CountedClear(*m_hox));
        m_verifier.reset(new SetVerifier());
    }

    // Each call builds a new command object, so no state is carried from one run to the next
    // inside it. Without a verifier argument the settable one is used; the signed-image test
    // passes the real one instead.
    int run(bool offline, bool taskQueue = false, QSharedPointer<CSecurityUtility> verifier = {})
    {
        CStageCommandExecutor stage(false, false, *m_adapter, *m_hox, m_clear,
                                    verifier ? verifier : QSharedPointer<CSecurityUtility>(m_verifier), offline,
                                    taskQueue);
        LogCapture log;
        // Setting STAGE_SHOW lets the output through to the terminal for debugging. m_shown then
        // keeps its previous content, so checks on shown text do not hold in that mode.
        if (!qEnvironmentVariableIsSet("STAGE_SHOW"))
            testing::internal::CaptureStdout();
        const int result = stage.execute();
        std::fflush(stdout);
        if (!qEnvironmentVariableIsSet("STAGE_SHOW"))
            m_shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        // m_log holds the messages one per entry, so contains() on it needs a whole message to
        // match. m_records is one text, where contains() finds any part; that is what the checks
        // for leaked passwords need.
        m_log = joinedMessages(log);
        m_records = log.records();
        return result;
    }

    // The request states written, in order.
    QStringList states() const
    {
        // "set Settings.RequestStatus=" has 27 characters, so mid(27) leaves the value alone: "set
        // Settings.RequestStatus=Staging" gives "Staging". Repeated writes stay in the list, which
        // makes a superfluous one visible.
        QStringList out;
        for (const QString& call : m_ns->calls)
            if (call.startsWith(QLatin1String("set Settings.RequestStatus=")))
                out << call.mid(27);
        return out;
    }
    QStringList granular() const
    {
        // The prefix with its version has 19 characters. Cutting it and keeping the text up to the
        // first space leaves the bare message id without its arguments.
        QStringList out;
        for (const QString& call : m_ns->calls)
            if (call.startsWith(QLatin1String("granular VOB.2.4.0.")))
                out << call.mid(19).section(QLatin1Char(' '), 0, 0);
        return out;
    }
    QStringList additional()
    {
        // Cleared slots come back as empty strings and are dropped, so an empty list means that no
        // additional message is held.
        QStringList out = m_ns->additionalRecords();
        out.removeAll(QString());
        return out;
    }
    QString messageId()
    {
        bool ok = false;
        return m_ns->doc("Settings")->gs("MessageID", ok);
    }
    void image(const QString& description)
    {
        // An existing image is deleted before the build, so a failed build cannot leave the
        // previous row's bundle to be mounted under the same URI.
        QDir().mkpath(kImages);
        const QString path = kImages + "/bundle.iso";
        QFile::remove(path);
        bundle(description, QString(), path);
        Json::Value images(Json::objectValue);
        images[kUri] = path.toStdString();
        mox.setKnob("vmedia_images", images);
        mox.setKnob("vmedia_host", "drive");
    }
    void offlineTree(const QString& description)
    {
        // /mnt/boot is emptied first because the builder only adds files; a component or changed
        // file mode of the row before would otherwise still be there.
        QDir("/mnt/boot").removeRecursively();
        bundle(description, "/mnt/boot");
    }
    bool dvdInserted()
    {
        // Decided by the first device that lists DVD among its media types; without one the answer
        // is false. After a run it has to be false on success and on failure alike, since the
        // stage is expected to eject what it mounted.
        const Json::Value vmedia = mox.require("vmedia");
        for (const Json::Value& d : vmedia["devices"])
            for (const Json::Value& t : d["MediaTypes"])
                if (t.asString() == "DVD")
                    return d["Inserted"].asBool();
        return false;
    }

    // Declared first and so destroyed last: the adapter and interface below, which talk to the
    // simulated processor, are gone before its control object is.
    MoxsimControl mox;
    RyxHooks m_hooks;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_hox;
    std::unique_ptr<FakeNamespaces> m_ns;
    QSharedPointer<CountedClear> m_clear;
    QSharedPointer<SetVerifier> m_verifier;
    QString m_shown;
    QStringList m_log;
    QString m_records;
};

// A failure of the deployment manager's staging, offline over /mnt/boot: the
// bundle, what is set up, the result, the code written and its arguments.
struct ManagerRow {
    const char* row;
    const char* description;
    std::function<void(StageRun&)> given;
    int result;
    const char* messageId;
    // The additional messages expected, each as id, bar and arguments. An empty list also asserts
    // that none was written.
    QStringList additional;
};

// The refusals of the deployment manager's signature and version.
std::vector<ManagerRow> managerRefusals()
{
    // Used by two tests, which expect the same outcome from each row. G8 and G9 differ by security
    // state: version 7.3.0 gives 48, while 8.0.0 in HighSecurity gives its own code 105. The G10
    // rows make the program writable by its group (0775), which ends in 45 for a branded bundle
    // and 98 for a debranded one.
    return {
        {"G7", R"({"layout": "debranded"})", [](StageRun& t) { t.m_verifier->ryxResult = 1; }, 72,
         "RYXSecurityVerficationFailed", {}},
        {"G8", "{}", [](StageRun&) { scenario(R"({"version": "7.3.0"})"); }, 48, "YXRYXVersionMismatch", {}},
        {"G9", "{}",
         [](StageRun& t) {
             scenario(R"({"version": "8.0.0"})");
             // The hooks object is not touched by fresh(), so a loop over these rows has to put
             // the state back to Production itself, or the following rows would run in high
             // security too.
             t.m_hooks.securityState = "HighSecurity";
         },
         105, "RYXVersionMismatchInHighSecurityMode", {}},
        {"G10 branded", "{}", [](StageRun&) { ::chmod("/mnt/boot/packages/x64/yxryx_bin_x64", 0775); }, 45,
         "YXRYXExecutionError", {}},
        {"G10 debranded", R"({"layout": "debranded"})",
         [](StageRun&) { ::chmod("/mnt/boot/packages/x64/ryx_bin_x64", 0775); }, 98, "RYXExecutionError", {}},
    };
}

// Refusals, short cuts and the mount, one row each: what was written, shown
// and waited, and the result.
TEST_F(StageRun, PreparationAndMountRows)
{
    // states and granular are compared whole and in order, so an extra write fails a row as surely
    // as a missing one. An empty shown or notShown switches that check off.
    struct Row {
        const char* row;
        std::function<void(StageRun&)> given;
        bool taskQueue;
        int result;
        QStringList states;
        QStringList granular;
        std::vector<int> sleeps;
        const char* shown;    // a line the user saw
        const char* notShown; // a text nobody saw
    };
    // The states tell how far a run came. F1 and F2 write none, both F3 rows fail before Staging
    // is written, and F5 and F6 stop with Staging still standing because the mirroring failed.
    // From F7 on, the refusal follows Staging and closes with StageFailed.
    const Row rows[] = {
        {"F1", [](StageRun&) {}, true, 1, {}, {}, {},
         "Mox queued updates mode is enabled, staging operation is not required", "Staging in progress"},
        {"F1 clear fails", [](StageRun& t) { t.m_clear->result = 1; }, true, 1, {}, {}, {},
         "Failed to clear staging directory", "Staging in progress"},
        {"F2", [](StageRun& t) { t.m_ns->doc("Settings")->amm("RequestStatus", "Installing"); }, false, 14, {}, {},
         {}, "Current deploy status is Installing. Staging not allowed", "Staging in progress"},
        {"F3",
         [](StageRun& t) {
             // The requestor is spelt yxLUMET here and YXLumet in the next row. This one still has
             // its request validated, with the set result 3 turning into 58, so the spelling's
             // case does not matter.
             t.m_ns->doc("YXVOB")->amm("OperationRequestor", "yxLUMET");
             t.m_ns->validateResult = 3;
         },
         false, 58, {"StageFailed"}, {}, {}, "VOB could not understand request received from YX Lumet. Staging failed",
         "Staging in progress"},
        {"F3 passes", [](StageRun& t) {
             // Validation passes here, and the failing clear is used to end the run right after
             // it. Result 34 instead of 58 is the proof that the run got beyond the validation.
             t.m_ns->doc("YXVOB")->amm("OperationRequestor", "YXLumet");
             t.m_clear->result = 1;
         },
         false, 34, {"StageFailed"}, {}, {}, "Could not clear the staging directory. Staging failed", ""},
        {"F5", [](StageRun& t) { t.m_ns->mirrorResult = 16; }, false, 16, {"Staging"}, {}, {},
         "Operation request was changed unexpectedly while processing previous request. stage failed",
         "Staging in progress"},
        {"F6", [](StageRun& t) { t.m_ns->mirrorResult = 7; }, false, 7, {"Staging"}, {}, {}, "",
         "Staging in progress"},
        {"F7 scheme", [](StageRun& t) { t.m_ns->doc("Settings")->amm("UriBaseline", "ftp://u:pw@depot/b.iso"); },
         false, 35, {"Staging", "StageFailed"}, {}, {}, "Invalid baselineuri provided. Staging failed", "pw@"},
        {"F7 extension", [](StageRun& t) { t.m_ns->doc("Settings")->amm("UriBaseline", "http://depot/b.iso.img"); },
         false, 35, {"Staging", "StageFailed"}, {}, {}, "Invalid baselineuri provided. Staging failed", "Mounting"},
        {"F7 empty", [](StageRun& t) { t.m_ns->doc("Settings")->amm("UriBaseline", ""); }, false, 35,
         {"Staging", "StageFailed"}, {}, {}, "Invalid baselineuri provided. Staging failed", "Mounting"},
        {"F8", [](StageRun& t) { t.mox.setKnob("vmedia_host", "busy"); }, false, 40, {"Staging", "StageFailed"},
         {"VirtualMediaMountSuccesfull"}, {}, "Mox Virtual Media is busy", "Mount attempt failed"},
        {"F9 with retries",
         [](StageRun& t) {
             // Two retries make three attempts: two retry messages and two waits of 30 s lie
             // between them. The upper-case scheme and extension get as far as the mount, so both
             // are matched without regard to case, and the password with its own @ must not be
             // shown.
             t.mox.setKnob("vmedia_host", "nothing");
             t.m_ns->doc("Settings")->amm("StageRetryCount", 2);
             t.m_ns->doc("Settings")->amm("UriBaseline", "HTTPS://admin:p@ss@depot/dir@x/bundle.ISO");
         },
         false, 39, {"Staging", "StageFailed"},
         {"VirtualMediaMountRetry", "VirtualMediaMountRetry", "VirtualMediaMountSuccesfull"}, {30000, 30000},
         "Mount attempt failed sleeping for 30 seconds before retry 2 out of total 2 retries.", "p@ss"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        fresh(false);
        // Knobs of the simulated processor outlive fresh(), so the busy or empty drive of an
        // earlier row is put back before the row makes its own setting.
        mox.setKnob("vmedia_host", "drive");
        r.given(*this);
        EXPECT_EQ(r.result, run(false, r.taskQueue));
        EXPECT_EQ(r.states, states());
        EXPECT_EQ(r.granular, granular());
        // The mounter waits on its own; the loop's waits are the 30 s ones.
        EXPECT_EQ(r.sleeps, std::vector<int>(SleepRecord::countOf(30000), 30000));
        if (*r.shown) {
            EXPECT_TRUE(m_shown.contains(r.shown)) << m_shown.toStdString();
        }
        if (*r.notShown) {
            EXPECT_FALSE(m_shown.contains(r.notShown)) << m_shown.toStdString();
            EXPECT_FALSE(m_records.contains(r.notShown));
        }
        // Results 1 and 14 end the run before the old inventory is cleared. 58 comes after that
        // but before the staging folder is cleared, so it counts no clear. The queued-update rows
        // count one although they are not admitted, because they clear the folder and then stop;
        // the remaining rows count exactly one.
        const bool admitted = r.result != 1 && r.result != 14;
        EXPECT_EQ(admitted && r.result != 58 ? 1 : (r.taskQueue ? 1 : 0), m_clear->calls);
        EXPECT_EQ(admitted, m_ns->calls.contains("clear SystemInventory"));
        EXPECT_FALSE(dvdInserted());
    }
}

TEST_F(StageRun, UriMaskedInEveryMessageAndTheMountGetsItWhole)
{
    // With no drive offered, each mount attempt fails, so the URI passes through the mount, retry
    // and failure messages within one run.
    mox.setKnob("vmedia_host", "nothing");
    m_ns->doc("Settings")->amm("StageRetryCount", 1);
    m_ns->doc("Settings")->amm("UriBaseline", "https://admin:p@ss@depot/d@x/bundle.iso");
    EXPECT_EQ(39, run(false));
    EXPECT_TRUE(m_shown.contains("Mounting Baseline URI https://<********>x/bundle.iso..."));
    EXPECT_TRUE(m_log.contains("Baseline URI [bundle.iso] mount attempt 1 retry count 1"));
    EXPECT_TRUE(m_log.contains("Baseline URI [bundle.iso] mount attempt 2 retry count 0"));
    EXPECT_TRUE(m_shown.contains("Mount attempt failed sleeping for 30 seconds before retry 1 out of total 1 retries."));
    EXPECT_FALSE(m_shown.contains("p@ss"));
    EXPECT_FALSE(m_records.contains("p@ss"));
    int inserts = 0;
    // The processor records request bodies in hex, so the text searched for is converted as well.
    // The JSON quotes are part of it, which makes sure that the URI was sent complete and not as
    // part of a longer value.
    const std::string whole = QByteArray("\"https://admin:p@ss@depot/d@x/bundle.iso\"").toHex().toStdString();
    for (const Json::Value& e : mox.redfishRequests())
        if (e["body_hex"].asString().find(whole) != std::string::npos)
            ++inserts;
    // One first attempt and one retry, both carrying the unmasked URI.
    EXPECT_EQ(2, inserts) << mox.redfishRequests().toStyledString();

    fresh(false);
    // An extension other than .iso is refused with 35 before any mount. The detail message goes
    // into the held records, so it has to be masked as well: here the last @ is the one before the
    // host.
    m_ns->doc("Settings")->amm("UriBaseline", "https://admin:p@ss@depot/b.img");
    EXPECT_EQ(35, run(false));
    EXPECT_EQ(QStringList{"VOB.2.4.0.InvalidBaselineUriDetail|https://<********>depot/b.img"}, additional());
}

TEST_F(StageRun, RebootOptionsNormalisedUnlessExactlyIfNeededOrNo)
{
    // Only the two exact spellings keep the record. "ifneeded" and the empty action count as
    // foreign just like "Always".
    const struct {
        const char* action;
        bool replaced;
    } cases[] = {{"IfNeeded", false}, {"No", false}, {"Always", true}, {"Yes", true},
                 {"Never", true},     {"ifneeded", true}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        fresh(false);
        bool ok = false;
        m_ns->doc("Settings")->gh("RebootOptions", ok)->amm("Action", c.action);
        // The failing clear ends the run early with 34, which also shows that the options are
        // settled before the staging folder is cleared.
        m_clear->result = 1;
        EXPECT_EQ(34, run(false));
        // The whole record is replaced, not just the action: "Always" with 5 and "bye" becomes
        // "IfNeeded" with 60 and "Rebooting this server", while "No" keeps 5 and "bye".
        EXPECT_EQ(c.replaced, m_ns->calls.contains("set Settings.RebootOptions{}"));
        const auto options = m_ns->doc("Settings")->gh("RebootOptions", ok);
        EXPECT_EQ(c.replaced ? "IfNeeded" : c.action, options->gs("Action", ok));
        EXPECT_EQ(c.replaced ? 60 : 5, options->gi("DelaySeconds", ok));
        EXPECT_EQ(c.replaced ? "Rebooting this server" : "bye", options->gs("RebootMessage", ok));
    }
}

// The debug folder goes before staging, but only below a temporary folder
// that exists: without one nothing is removed.
TEST_F(StageRun, DebugFolderRemovedOnlyBelowTheTemporaryFolder)
{
    QDir().mkpath("/var/tmp/vob/ryx/sub");
    // This is the folder that would be hit if a missing temporary folder were taken as an empty
    // prefix, since "" followed by "/ryx" names a folder at the root.
    QDir().mkpath("/ryx/keep");
    // A mirror failure stops the run soon after the debug folder is dealt with, so no bundle is
    // needed.
    m_ns->mirrorResult = 16;
    EXPECT_EQ(16, run(false));
    EXPECT_FALSE(QFileInfo::exists("/var/tmp/vob/ryx"));
    EXPECT_TRUE(m_log.contains("Successfully removed RYX debug log dir folder"));

    fresh(false);
    m_ns->mirrorResult = 16;
    // A path that does not exist. The folder removed above would be recreated by nothing in
    // between, so the check rests on /ryx alone.
    CGlobal::g_tmpDir.setPath("/var/tmp/none");
    EXPECT_EQ(16, run(false));
    EXPECT_TRUE(QFileInfo::exists("/ryx/keep"));
    EXPECT_FALSE(m_log.contains("RYX debugLogDir is /ryx"));
    CGlobal::g_tmpDir.setPath("/var/tmp/vob");
}

// The deployment manager's staging, offline over /mnt/boot: one row a
// failure, with the result, the code written and what the check saw.
TEST_F(StageRun, DeploymentManagerRows)
{
    std::vector<ManagerRow> rows = {
        {"G1", R"({"tamper": ["no-bundle-xml"]})", [](StageRun&) {}, 42, "BaselineUriIsNotAnWYN",
         {"VOB.2.4.0.BaselineUriIsNotAnWYNDetail|http://depot/bundle.iso"}},
        {"G2", R"({"tamper": ["missing-program"]})", [](StageRun&) {}, 45, "YXRYXExecutionError", {}},
        {"G3", "{}",
         [](StageRun& t) {
             // A folder that others may write to is not accepted for staging. The result is 52,
             // and the detail record names the refused path.
             QDir().mkpath("/var/tmp/vob/open");
             ::chmod("/var/tmp/vob/open", 0777);
             t.m_ns->doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/open");
         },
         52, "StagingDirectoryCreationFailed", {"VOB.2.4.0.StagingDirectoryCreationFailedDetail|/var/tmp/vob/open"}},
        {"G5", "{}",
         [](StageRun& t) {
             // The clear reports success but leaves the planted script, so copying the bundle's
             // gatherlogs.sh onto it fails with 44.
             t.m_clear->empties = false;
             writeFile(kStaging + "/gatherlogs.sh", "in the way");
         },
         44, "FileCopyError", {}},
        {"G6", "{}",
         [](StageRun& t) {
             t.m_clear->empties = false;
             writeFile(kStaging + "/gatherlogs.sh", "in the way");
             // The same blocked copy as in G5, but at 121 minutes, or 7,260,000 ms, against an
             // allowance of 120 minutes. The run then reports the time-out 54 instead of the copy
             // error 44.
             g_elapsed = 121 * 60000;
         },
         54, "StagingTimeOutOccurred", {}},
    };
    for (const ManagerRow& r : managerRefusals())
        rows.push_back(r);
    for (const ManagerRow& r : rows) {
        SCOPED_TRACE(r.row);
        fresh(true);
        // The tree is laid out before the row's own setup, because some rows change the mode of a
        // program inside it.
        offlineTree(r.description);
        r.given(*this);
        EXPECT_EQ(r.result, run(true));
        EXPECT_EQ(QStringList({"Staging", "StageFailed"}), states());
        EXPECT_EQ(QString(r.messageId), messageId());
        EXPECT_EQ(r.additional, additional());
        // A failing offline run gathers its logs into the blob store.
        EXPECT_TRUE(m_ns->calls.contains("gatherOfflineLogs " + kStaging + " Stage") ||
                    m_ns->calls.contains("gatherOfflineLogs /var/tmp/vob/open Stage"));
        m_hooks.securityState = "Production";
    }
}

TEST_F(StageRun, DeploymentManagerTimeOutLogsTheMinutes)
{
    fresh(true);
    offlineTree("{}");
    m_clear->empties = false;
    // zoqi_en.qm belongs to the files copied last, so this time-out strikes later than the one in
    // G6: the signature check and the version run have both taken place.
    writeFile(kStaging + "/zoqi_en.qm", "in the way");
    // 7,319,999 ms is one millisecond short of 122 minutes. The message must say 121, so the
    // minutes are cut off and not rounded.
    g_elapsed = 121 * 60000 + 59999;
    EXPECT_EQ(54, run(true));
    EXPECT_TRUE(m_log.contains("TimeOut occured; total time elapsed = 121 minutes, staging allowed time = 120 minutes"));
    // The remaining files come after both checks.
    EXPECT_EQ(QStringList{"ryx"}, m_verifier->checks);
    EXPECT_EQ(QStringList{"-v"}, ryxRuns());
}

// The required files are copied and checked before the deployment manager
// first runs, and the remaining files only after its version passed: a
// refused signature empties the staging folder without running it.
TEST_F(StageRun, RequiredFilesCheckedBeforeTheRestAndNothingRunsUnchecked)
{
    for (const char* layout : {"branded", "debranded"}) {
        SCOPED_TRACE(layout);
        const bool debranded = QString(layout) == "debranded";
        fresh(true);
        // The hash file is added to the bundle so that its copying can be checked; the name must
        // then turn up among the files the verifier saw.
        offlineTree(QString(R"({"layout": "%1", "files": {"assets/signature/ryx_linux64.hash": "h"}})").arg(layout));
        m_verifier->ryxResult = 1;
        EXPECT_EQ(72, run(true));
        // This is the listing taken during the check. The folder itself has been emptied by the
        // time run() returns.
        const QStringList seen = m_verifier->ryxSeen;
        for (const char* name : {"gatherlogs.sh", "ryx_linux64.hash", "RYXRegistryEN.json"})
            EXPECT_TRUE(seen.contains(name)) << name;
        for (const char* name : {"zoqi_cn.qm", "zoqi_en.qm", "zoqi_ja.qm", "masterdependency.xml",
                                 "platformdependency.xml", "x64/dwexdriver/dwex.ko"})
            EXPECT_FALSE(seen.contains(name)) << name;
        EXPECT_EQ(debranded, seen.contains("x64/rest/moxrest"));
        EXPECT_TRUE(seen.contains(debranded ? "x64/ryx_bin_x64" : "x64/yxryx_bin_x64"));
        EXPECT_TRUE(ryxRuns().isEmpty()) << "the stand-in never ran";
        EXPECT_TRUE(tree(kStaging).isEmpty()) << tree(kStaging).join(',').toStdString();
        // One clear before staging begins and a second one after the refused signature.
        EXPECT_EQ(2, m_clear->calls);
        EXPECT_TRUE(m_log.contains("Successfully cleared staging directory after RYX signature verify failure"));
        EXPECT_EQ(QStringList{"ryx"}, m_verifier->checks);

        // The same bundle passing: the check, then the version run, then the rest.
        fresh(true);
        offlineTree(QString(R"({"layout": "%1"})").arg(layout));
        // A direct deploy skips the inventory run of the deployment manager, so the version run
        // and the copying can be observed without a scenario. The result is not checked here, as
        // the order of the steps is what matters.
        m_ns->doc("Settings")->amm("DirectDeploy", true);
        run(true);
        EXPECT_EQ(0, m_verifier->ryxRunsBefore);
        ASSERT_FALSE(ryxRuns().isEmpty());
        EXPECT_EQ("-v", ryxRuns().first());
        const QStringList staged = tree(kStaging);
        for (const char* name : {"zoqi_en.qm", "masterdependency.xml", "platformdependency.xml"})
            EXPECT_TRUE(staged.contains(name)) << name;
        EXPECT_EQ(debranded, staged.contains("x64/dwexdriver/dwex.ko"));
    }
}

// A refused signature or version is the run's result even where the remaining
// files could not have been copied, and a refused bundle leaves none of them.
TEST_F(StageRun, RefusedDeploymentManagerGetsNoRemainingFiles)
{
    for (const ManagerRow& r : managerRefusals()) {
        // Run once with free way and once with the later copy bound to fail. Equal results show
        // that the refusal is decided before that copy is tried; otherwise the blocked case would
        // report a copy error.
        for (const bool blocked : {false, true}) {
            SCOPED_TRACE(std::string(r.row) + (blocked ? ", remaining copy blocked" : ""));
            fresh(true);
            offlineTree(r.description);
            r.given(*this);
            if (blocked) {
                // A folder where a remaining file goes makes its copy fail.
                m_clear->empties = false;
                QDir().mkpath(kStaging + "/zoqi_en.qm");
            }
            EXPECT_EQ(r.result, run(true));
            EXPECT_EQ(QStringList({"Staging", "StageFailed"}), states());
            EXPECT_EQ(QString(r.messageId), messageId());
            // The final content and the listing from the check are joined, because a refused
            // signature empties the folder. zoqi_en.qm is missing from the names below since the
            // blocked case puts a folder of that name there itself.
            const QStringList staged = tree(kStaging) + m_verifier->ryxSeen;
            for (const char* name : {"zoqi_cn.qm", "masterdependency.xml", "platformdependency.xml",
                                     "x64/dwexdriver/dwex.ko"})
                EXPECT_FALSE(staged.contains(name)) << name;
            m_hooks.securityState = "Production";
        }
    }
}

TEST_F(StageRun, PackageFolderChoice)
{
    for (const char* packages : {"packages", "yx/swpackages"}) {
        SCOPED_TRACE(packages);
        fresh(true);
        offlineTree(QString(R"({"packages": "%1"})").arg(packages));
        // With packages present, an additional empty yx/swpackages must not win. The second round
        // has yx/swpackages alone and shows that it is then taken.
        if (QString(packages) == "packages")
            QDir().mkpath("/mnt/boot/yx/swpackages");
        m_ns->doc("Settings")->amm("DirectDeploy", true);
        run(true);
        // The whole message has to match, so a longer path that merely begins with the expected
        // folder would not pass.
        EXPECT_TRUE(m_log.contains(QString("yxryxPath=/mnt/boot/") + packages)) << m_log.join('\n').toStdString();
    }
}

// The roads of the components, one row each: how they reach the staging
// folder, what is checked, the states written and the result.
TEST_F(StageRun, ComponentRoads)
{
    // a.rpm asks for /etc, which the machine has, and b.rpm for a path it lacks, so the bundle's
    // own discovery list comes down to a.rpm. The extra folder and fw.scexe are there to show that
    // files nobody selected stay out of the staging folder.
    const QString two = R"({"components": [{"file": "a.rpm", "keys": ["/etc"]},
                                            {"file": "b.rpm", "keys": ["/nowhere/at/all"]}],
                            "files": {"a_conf/x.cfg": "c", "fw.scexe": "f"}})";
    // staged lists what is left at the end, not what was copied in between, and checks leaves out
    // the "ryx" entry that each road starts with. dryRun tells whether the deployment manager is
    // expected to have been run for its report.
    struct Road {
        const char* road;
        bool online;
        QString description;
        bool withoutDatabase;
        std::function<void(StageRun&)> given;
        int result;
        QStringList states;
        QStringList staged;  // the components in the staging folder at the end
        QStringList checks;  // the verifier's calls
        bool dryRun;
    };
    // The verifier's calls show the route taken: a branded online bundle whose discovery list
    // selects something is checked twice, one without a database or with an empty list once, and
    // debranded, offline and direct roads not at all. Staged turns into Activated when there is
    // nothing left to install.
    const Road roads[] = {
        {"branded, self-discovery list", true, two, false, [](StageRun&) { scenario(dryRun({"a.rpm"})); }, 33,
         {"Staging", "Staged"}, {"a.compsig", "a.rpm", "bp001234.xml"}, {"components", "components"}, true},
        {"branded without a database", true, two, true, [](StageRun&) { scenario(dryRun({"a.rpm"})); }, 33,
         {"Staging", "Staged"}, {"a.rpm", "bp001234.xml"}, {"components"}, true},
        {"branded, empty self-discovery list", true,
         R"({"components": [{"file": "b.rpm", "keys": ["/nowhere/at/all"]}]})", false,
         [](StageRun&) { scenario(dryRun({"b.rpm"})); }, 33, {"Staging", "Staged"},
         {"b.compsig", "b.rpm", "bp001234.xml"}, {"components"}, true},
        {"debranded", true, R"({"layout": "debranded", "components": [{"file": "a.rpm"}, {"file": "b.rpm"}]})", false,
         [](StageRun&) { scenario(dryRun({"b.rpm"})); }, 33, {"Staging", "Staged"},
         {"b.compsig", "b.rpm", "bp001234.xml"}, {}, true},
        {"no components", true, "{}", true, [](StageRun&) {}, 33, {"Staging", "Activated"}, {}, {}, false},
        // Copied first over the staging folder: nothing listed, nothing removed.
        {"nothing applies", true, two, true, [](StageRun&) { scenario(dryRun({})); }, 33, {"Staging", "Activated"},
         {"a.rpm", "b.rpm", "bp001234.xml"}, {"components"}, true},
        {"offline branded", false, two, false, [](StageRun&) { scenario(dryRun({"a.rpm"})); }, 33,
         {"Staging", "Staged"}, {}, {}, true},
        {"direct deploy", false, two, false,
         [](StageRun& t) {
             t.m_ns->doc("Settings")->amm("DirectDeploy", true);
             QSharedPointer<CHIntent> a(new CHIntent());
             a->amm("InstallComponent", "a.rpm");
             QSharedPointer<CHIntent> up(new CHIntent());
             // An entry that climbs out of the packages folder is left out without failing the
             // run: only a.rpm is staged and the result stays 33.
             up->amm("InstallComponent", "../../etc/passwd");
             t.m_ns->doc("Settings")->amm("InstallSet", HIntentList{a, up});
         },
         33, {"Staging", "Staged"}, {"a.rpm", "bp001234.xml"}, {}, false},
        {"H1 after the copy", true, two, true, [](StageRun& t) { t.m_verifier->componentsResult = 1; }, 79,
         {"Staging", "StageFailed"}, {}, {"components"}, false},
        {"H1 after the second copy", true, two, false,
         [](StageRun& t) {
             // The report is prepared but never asked for: the failed component check ends the run
             // with 79 first, which is why dryRun is false for this row.
             scenario(dryRun({"a.rpm"}));
             t.m_verifier->componentsResult = 1;
         },
         79, {"Staging", "StageFailed"}, {}, {"components"}, false},
        {"H2", false, R"({"layout": "debranded", "components": [{"file": "a.rpm"}]})", false,
         [](StageRun&) { scenario(dryRun({"a.rpm", "a.rpm"})); }, 44, {"Staging", "StageFailed"},
         {"a.compsig", "a.rpm", "bp001234.xml"}, {}, true},
        {"H3", false, R"({"layout": "debranded", "components": [{"file": "a.rpm"}]})", false,
         [](StageRun&) {
             // The extra text starts with a comma because it follows the list of components.
             // Staged is written before the "@signature" dependency turns the run into a failure,
             // so this road has three states, ends with 79 and leaves the folder without
             // components.
             scenario(dryRun({"a.rpm"}, R"(, "has_failed_dependencies": true, "failed_dependencies":
                 [{"filename": "x.rpm", "name": "x", "version": "1", "reason": "@signature"}])"));
         },
         79, {"Staging", "Staged", "StageFailed"}, {}, {}, true},
        {"H4", false, two, false, [](StageRun&) { scenario(R"({"combined_report": null})"); }, 46,
         {"Staging", "StageFailed"}, {}, {}, true},
        {"H5", false, R"({"layout": "debranded"})", false, [](StageRun&) { scenario(R"({"combined_report": null})"); },
         99, {"Staging", "StageFailed"}, {}, {}, true},
        {"H6 with 290,000 ms left", false, two, false, [](StageRun&) { g_elapsed = 7200000 - 290000; }, 54,
         {"Staging", "StageFailed"}, {}, {}, false},
        {"H6 with 300,001 ms left", false, two, false,
         [](StageRun&) {
             // Leaves 7,200,000 - 6,899,999 = 300,001 ms, and the inventory run still takes place.
             // The row before leaves 290,000 ms and ends with the time-out 54 without starting it,
             // so the least time required lies between the two.
             g_elapsed = 7200000 - 300001;
             scenario(dryRun({}));
         },
         33, {"Staging", "Activated"}, {}, {}, true},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.road);
        fresh(!r.online);
        // Online roads go through a mounted image and offline ones through /mnt/boot. The database
        // can only be left out of an image, so that flag has no effect on an offline road.
        if (!r.online)
            offlineTree(r.description);
        else if (r.withoutDatabase)
            imageWithoutDatabase(mox, r.description);
        else
            image(r.description);
        r.given(*this);
        EXPECT_EQ(r.result, run(!r.online));
        EXPECT_EQ(r.states, states());
        // Sorted by name, so the expected lists have to be in that order too, with a.compsig
        // before a.rpm. The filter keeps scripts, translations and other helper files out of the
        // comparison.
        QStringList staged = QDir(kStaging).entryList({"*.rpm", "*.scexe", "*.compsig", "bp*.xml"}, QDir::Files,
                                                      QDir::Name);
        // The deployment manager's own signature files are no components.
        staged.removeAll("ryx_aggr_linux64.compsig");
        staged.removeAll("ryx_linux64.compsig");
        EXPECT_EQ(r.staged, staged);
        // The deployment manager's own files are verified first on each road, ahead of any
        // component check.
        EXPECT_EQ(QStringList{"ryx"} + r.checks, m_verifier->checks);
        EXPECT_EQ(r.dryRun, ryxRuns().contains("stage")) << ryxRuns().join(',').toStdString();
        EXPECT_EQ(r.dryRun, granular().contains("LaunchRYXStaging"));
        EXPECT_FALSE(dvdInserted());
        // The number in the message is that of the .rpm files; signature and bundle files do not
        // count. The trailing condition lets offline roads pass, so the message is asserted for
        // online ones only.
        if (r.result == 33 && r.states.last() == "Staged") {
            EXPECT_TRUE(m_log.contains(QString("Staged %1 components to [%2]").arg(r.staged.filter(QRegularExpression("\\.rpm$")).size())
                                           .arg(kStaging)) ||
                        !r.online)
                << m_log.filter("Staged ").join('\n').toStdString();
        }
    }
}

// A machine that never staged has no staging folder: it is made before the
// bundle database is copied into it, so that the bundle's own list selects
// the components; one that cannot be made loses only that list there, and
// the stage goes on to the bundle's own checks before it fails on the folder.
TEST_F(StageRun, MissingStagingFolderMadeBeforeTheDatabaseCopy)
{
    const QString two = R"({"components": [{"file": "a.rpm", "keys": ["/etc"]},
                                            {"file": "b.rpm", "keys": ["/nowhere/at/all"]}]})";
    fresh(false);
    image(two);
    // fresh() has just made the folder, so it is taken away again to get the state of a machine
    // that never staged.
    QDir(kStaging).removeRecursively();
    scenario(dryRun({"a.rpm"}));
    EXPECT_EQ(33, run(false));
    EXPECT_EQ(QStringList({"Staging", "Staged"}), states());
    EXPECT_FALSE(m_log.contains("Copying BaselineDB.pdb file to staging directory failed."));
    // That b.rpm is absent shows the discovery list was in use. Without the database both packages
    // would have been copied, as the "nothing applies" road shows.
    EXPECT_EQ(QStringList({"a.compsig", "a.rpm"}),
              QDir(kStaging).entryList({"a.*", "b.*"}, QDir::Files, QDir::Name));
    struct stat st {};
    // lstat does not follow a link, so the mode is that of the entry itself. The mask 07777
    // includes the set-id and sticky bits, and the folder has to be exactly 0700.
    ASSERT_EQ(0, ::lstat(kStaging.toLocal8Bit().constData(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    // Beneath a folder others may write to: refused, the database not copied,
    // and the run ends as the bundle's checks and the folder's make it end.
    const QString open = QStringLiteral("/var/tmp/vob/open");
    const QString below = open + QStringLiteral("/stagingdirectory");
    // All three rows have the same unusable folder and differ in the bundle only. 42 and 45
    // therefore show that a faulty bundle is reported ahead of the folder, and 52 comes up only
    // when the bundle is sound.
    const struct {
        const char* what;
        QString description;
        int result;
        const char* messageId;
        QString additional;
    } cases[] = {
        {"not a bundle image", R"({"tamper": ["no-bundle-xml"]})", 42, "BaselineUriIsNotAnWYN",
         "VOB.2.4.0.BaselineUriIsNotAnWYNDetail|http://depot/bundle.iso"},
        {"without the deployment manager", R"({"tamper": ["missing-program"]})", 45, "YXRYXExecutionError", ""},
        {"a sound bundle", two, 52, "StagingDirectoryCreationFailed",
         "VOB.2.4.0.StagingDirectoryCreationFailedDetail|" + below},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh(false);
        image(c.description);
        // The parent is open to everyone, so a folder beneath it is refused. It must not have been
        // created by the end, not even as a leftover.
        QDir().mkpath(open);
        ::chmod(open.toLocal8Bit().constData(), 0777);
        m_ns->doc("YXVOB")->amm("StagingDirectory", below);
        EXPECT_EQ(c.result, run(false));
        EXPECT_EQ(QStringList({"Staging", "StageFailed"}), states());
        EXPECT_EQ(QString(c.messageId), messageId());
        EXPECT_EQ(c.additional.isEmpty() ? QStringList() : QStringList{c.additional}, additional());
        EXPECT_TRUE(m_log.contains("Copying BaselineDB.pdb file to staging directory failed."));
        EXPECT_FALSE(QFileInfo::exists(below));
        EXPECT_TRUE(ryxRuns().isEmpty());
        EXPECT_FALSE(dvdInserted());
    }
}

// The agent's own package in a direct deploy: kept and marked pending when
// newer, dropped (deleted, not counted) when not, refused when its name is
// no file name; the bundle version is published either way.
TEST_F(StageRun, SelfUpdateInADirectDeploy)
{
    // The bundle holds the agent's package in two versions: 2.4.0, treated as the installed one,
    // and 2.5.0 as the newer. The bp file carries the version that has to appear as
    // UriBaselineVersion in each row.
    const QString description = R"({"files": {"vob-2.5.0-1.linux.x86_64.rpm": "new", "vob-2.4.0-1.linux.x86_64.rpm": "same",
        "a.rpm": "a", "bp001234.xml": "<bundle><version value=\"2026.03.1\"/></bundle>"}})";
    struct Case {
        const char* what;
        bool selfUpdate;
        const char* vobCompName;
        const char* package; // in the install set besides a.rpm
        // Includes a.rpm, so 2 means that the agent's package was staged with it and 1 that it was
        // dropped.
        int count;
        bool kept;
        // A null pointer also asserts that no Pending status is written.
        const char* pending; // VOBCompName written with "Pending", or null
        bool cleared;        // IsSelfUpdate written false
    } const cases[] = {
        {"no self-update", false, "", "vob-2.4.0-1.linux.x86_64.rpm", 2, true, nullptr, false},
        {"same version", true, "vob-2.4.0-1.linux.x86_64.rpm", "vob-2.4.0-1.linux.x86_64.rpm", 1, false, nullptr, true},
        {"newer", true, "vob-2.5.0-1.linux.x86_64.rpm", "vob-2.5.0-1.linux.x86_64.rpm", 2, true,
         "vob-2.5.0-1.linux.x86_64.rpm", false},
        {"found among the staged", true, "", "vob-2.5.0-1.linux.x86_64.rpm", 2, true, "vob-2.5.0-1.linux.x86_64.rpm",
         false},
        {"not found among the staged", true, "", "vob-2.4.0-1.linux.x86_64.rpm", 1, false, nullptr, true},
        {"no file name", true, "../vob-2.5.0-1.linux.x86_64.rpm", "vob-2.5.0-1.linux.x86_64.rpm", 2, true, nullptr,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh(true);
        offlineTree(description);
        m_ns->doc("Settings")->amm("DirectDeploy", true);
        HIntentList set;
        // The package is in the install set under its plain name in each row; only VOBCompName
        // varies. In the last row that name starts with "../", so the self-update is called off
        // while the package, staged through the set, stays and is counted.
        for (const char* name : {"a.rpm", c.package}) {
            QSharedPointer<CHIntent> e(new CHIntent());
            e->amm("InstallComponent", name);
            set << e;
        }
        m_ns->doc("Settings")->amm("InstallSet", set);
        m_ns->doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        m_ns->doc("YXVOB")->amm("VOBCompName", c.vobCompName);
        EXPECT_EQ(33, run(true));
        EXPECT_EQ(QStringList({"Staging", "Staged"}), states());
        EXPECT_TRUE(m_log.contains(QString("Staged %1 components to [%2]").arg(c.count).arg(kStaging)));
        EXPECT_EQ(c.kept, QFileInfo::exists(kStaging + "/" + c.package));
        EXPECT_TRUE(QFileInfo::exists(kStaging + "/a.rpm"));
        EXPECT_EQ(c.cleared, m_ns->calls.contains("set YXVOB.IsSelfUpdate=false"));
        EXPECT_FALSE(m_ns->calls.contains("set YXVOB.IsSelfUpdate=true"));
        // Pending and cleared exclude each other in these rows: a newer package leaves
        // IsSelfUpdate untouched and is marked, an equal one is deleted and the flag is written
        // false. Without a self-update neither write happens, and 2.4.0 is staged like any other
        // package.
        EXPECT_EQ(c.pending != nullptr, m_ns->calls.contains("set YXVOB.SelfUpdateStatus=Pending"));
        if (c.pending) {
            EXPECT_TRUE(m_ns->calls.contains(QString("set YXVOB.VOBCompName=") + c.pending));
        }
        EXPECT_TRUE(m_ns->calls.contains("set Settings.UriBaselineVersion=2026.03.1"));
        EXPECT_FALSE(granular().contains("LaunchRYXStaging"));
        EXPECT_TRUE(QFileInfo::exists("/etc/passwd"));
    }
}

// The closing log gathering: the staged script once staging reached its
// inventory step, else the one beside the agent with the debug folder.
TEST_F(StageRun, LogsGatheredAtTheEndWhenAsked)
{
    fresh(true);
    offlineTree("{}");
    m_ns->doc("Settings")->amm("DirectDeploy", true);
    m_ns->doc("Settings")->amm("SaveLogs", true);
    EXPECT_EQ(33, run(true));
    // The logged program is the copy in the staging folder, which proves that the script came from
    // the bundle staged in this run.
    EXPECT_TRUE(m_log.contains("In gatherlogs(); programName=" + kStaging + "/gatherlogs.sh argList="))
        << m_log.filter("gatherlogs").join('\n').toStdString();

    fresh(true);
    offlineTree("{}");
    m_ns->doc("Settings")->amm("SaveLogs", true);
    // Ends the run with 34 before the inventory step. A failing clear also leaves the script
    // planted on the next line in place, so the folder does contain one that could be picked by
    // mistake.
    m_clear->result = 1;
    writeFile(kStaging + "/gatherlogs.sh", "#!/bin/sh\n");
    EXPECT_EQ(34, run(true));
    // A staged script is passed over before the inventory step.
    EXPECT_TRUE(m_log.contains("file exists 1"));
    EXPECT_TRUE(m_log.contains("Unable to collect logs ; gatherlogs file doesn't exist"));

    fresh(true);
    offlineTree("{}");
    // The same failure, but with SaveLogs as fresh() left it, which is false.
    m_clear->result = 1;
    EXPECT_EQ(34, run(true));
    EXPECT_FALSE(m_log.contains("app file exists 0")) << "SaveLogs false gathers nothing";
}

// The agent's own verifier over the builder's signed images: a sound bundle
// is staged with its inventory, a changed program is refused before it runs
// and the staging folder emptied.
TEST_F(StageRun, AgentsVerifierOverSignedImages)
{
    const QString description = R"({"layout": "debranded", "components": [{"file": "a.rpm"}, {"file": "b.rpm"}],
        "files": {"bp001234.xml": "<bundle><version value=\"2026.05.2\"/></bundle>"}})";
    image(description);
    scenario(dryRun({"b.rpm"}));
    // The real verifier checks the signatures the builder made, so this run covers the signing and
    // the verification together. The settable verifier is passed over and records nothing.
    EXPECT_EQ(33, run(false, false, QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux())))
        << m_log.filter("ERROR").join('\n').toStdString();
    EXPECT_EQ(QStringList({"Staging", "Staged"}), states());
    EXPECT_TRUE(m_ns->calls.contains("set Settings.UriBaselineVersion=2026.05.2"));
    EXPECT_TRUE(m_ns->calls.contains("set SystemInventory"));
    EXPECT_TRUE(QFileInfo::exists(kStaging + "/b.rpm"));
    EXPECT_FALSE(QFileInfo::exists(kStaging + "/a.rpm"));
    // The exact list: one version run, then one staging run, and no other start of the program.
    EXPECT_EQ(QStringList({"-v", "stage"}), ryxRuns());
    EXPECT_FALSE(dvdInserted());

    for (const char* tamper : {"program-byte", "bad-signature"}) {
        SCOPED_TRACE(tamper);
        fresh(false);
        // The tamper entry is put in by text replacement, which depends on the exact spelling of
        // the layout entry in the description, comma included. Without a match the bundle would
        // stay sound and the run would end with 33 instead of 72.
        image(QString(description)
                  .replace(R"("layout": "debranded",)",
                           QString(R"("layout": "debranded", "tamper": ["%1"],)").arg(tamper)));
        scenario(dryRun({"b.rpm"}));
        EXPECT_EQ(72, run(false, false, QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux())));
        EXPECT_EQ(QStringList({"Staging", "StageFailed"}), states());
        // Neither a changed byte in the program nor a bad signature lets even the version run
        // happen.
        EXPECT_TRUE(ryxRuns().isEmpty());
        EXPECT_TRUE(tree(kStaging).isEmpty());
        EXPECT_FALSE(dvdInserted());
    }
}

// Refused while a deployment manager runs: the additional message 49 and
// 49, or 1 when that write fails; no request state and no log gathering.
TEST_F(StageRun, RefusedWhileADeploymentManagerRuns)
{
    for (bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails ? "write fails" : "written");
        fresh(false);
        // Log gathering is switched on so that its absence at the end is due to the refusal and
        // not to the setting.
        m_ns->doc("Settings")->amm("SaveLogs", true);
        if (writeFails)
            m_ns->failing = QStringList{"AdditionalMessageIDs"};
        // The process has to be alive for the whole of the run. It is killed and reaped straight
        // afterwards, so that the next round finds no leftover but only its own.
        const pid_t manager = startDeploymentManager();
        EXPECT_EQ(writeFails ? 1 : 49, run(false));
        kill(manager, SIGKILL);
        waitpid(manager, nullptr, 0);
        EXPECT_TRUE(states().isEmpty());
        EXPECT_EQ(writeFails ? QStringList() : QStringList{"VOB.2.4.0.RyxRunningInstanceFound"}, additional());
        // The refusal comes before the staging folder is touched, so what an earlier stage left
        // for the running manager stays in place.
        EXPECT_EQ(0, m_clear->calls);
        EXPECT_FALSE(m_log.contains("app file exists 0"));
    }
}

// The dry run names the agent's own package: it is staged with the rest and
// the self-update is left pending for the deploy.
TEST_F(StageRun, SelfUpdateFoundByTheDryRun)
{
    fresh(true);
    offlineTree(R"({"layout": "debranded", "components": [{"file": "a.rpm"}, {"file": "vob-2.5.0-1.linux.x86_64.rpm"}]})");
    // Written out in full because dryRun() gives each entry the same versions and type. The second
    // entry carries the agent's package as software going from 2.4.0 to 2.5.0.
    scenario(R"({"dry_run": {"needs_install": [
        {"filename": "a.rpm", "name": "Storage firmware", "version": "2", "installedversion": "1",
         "reboot_required": "No", "type": "Firmware"},
        {"filename": "vob-2.5.0-1.linux.x86_64.rpm", "name": "Vob Tools for Linux", "version": "2.5.0",
         "installedversion": "2.4.0", "reboot_required": "No", "type": "Software"}]}})");
    EXPECT_EQ(33, run(true));
    EXPECT_EQ(QStringList({"Staging", "Staged"}), states());
    EXPECT_TRUE(m_log.contains(QString("Staged 2 components to [%1]").arg(kStaging)));
    EXPECT_TRUE(QFileInfo::exists(kStaging + "/vob-2.5.0-1.linux.x86_64.rpm"));
    // fresh() set the flag to false and no package name, so both values come from the report. The
    // write of Pending completes what the deploy later needs to find the package.
    EXPECT_TRUE(m_ns->calls.contains("set YXVOB.IsSelfUpdate=true"));
    EXPECT_TRUE(m_ns->calls.contains("set YXVOB.VOBCompName=vob-2.5.0-1.linux.x86_64.rpm"));
    EXPECT_TRUE(m_ns->calls.contains("set YXVOB.SelfUpdateStatus=Pending"));
    EXPECT_TRUE(granular().contains("StageComponent"));
}

} // namespace

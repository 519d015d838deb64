// The deployment-manager run context with the stand-in (testbed/ryx) as its
// child, in the private root: the version query, the key hand-over, the root
// variable, a hanging child, refused runs, the progress thread over
// /var/log/ryx and the temporary folder's check.
#include "CGlobal.h"
#include "CRyxGranularUpdate.h"
#include "CYXRYXAdapter.h"
#include "LogCapture.h"
#include "MoxsimControl.h"
#include "RyxHooks.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// SetUp creates this folder, installStandIn puts one of the two layouts into it, and context()
// passes it on as the staging folder.
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const QString kRuns = QStringLiteral("/var/run/testbed/ryx/runs.jsonl");

// A test's action in the waits of the code under test, set and run under
// one lock: the progress thread waits beside the test.
std::mutex g_onSleepLock;
// Empty means that a wait does nothing but sleep. Access goes through g_onSleepLock.
std::function<void(int)> g_onSleep;

// shortSleep holds the same lock while an action runs, so onSleep(nullptr) returns only after a
// running action has ended and the locals it captured may then go out of scope. The lock is not
// recursive: an action must neither call onSleep nor wait through the hook on its own thread.
void onSleep(std::function<void(int)> action)
{
    std::lock_guard<std::mutex> hold(g_onSleepLock);
    g_onSleep = std::move(action);
}

// Every wait of the code under test is short; a test may act in between.
void shortSleep(int ms)
{
    {
        // The lock covers the action but not the pause after it, so one thread's sleep does not
        // hold up another's. The pause is 5 ms whatever duration was asked for.
        std::lock_guard<std::mutex> hold(g_onSleepLock);
        if (g_onSleep)
            g_onSleep(ms);
    }
    ::usleep(5000);
}

// The layout must match the flag given to context(), unless a test wants the program to be
// missing. An ASSERT ends just this helper, so the calling test goes on after a failed
// installation.
void installStandIn(bool debranded, const QJsonObject& scenario = QJsonObject())
{
    QProcess p;
    p.start("/usr/bin/python3",
            {qEnvironmentVariable("VOB_SOURCE_DIR") + "/testbed/ryx/install.py", kStaging, "--layout",
             debranded ? "debranded" : "branded", "--scenario",
             QString::fromUtf8(QJsonDocument(scenario).toJson(QJsonDocument::Compact))});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// No file gives an empty list, which the tests read as proof that no child was started.
QList<QJsonObject> runs()
{
    QList<QJsonObject> out;
    QFile f(kRuns);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // The file ends with a line feed, so splitting leaves an empty last piece that would otherwise
    // count as a run.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// Long records are wrapped over lines: compared without white space.
bool logged(const LogCapture& capture, QString text)
{
    static const QRegularExpression blanks("\\s+");
    // Both sides lose their white space: "Timeout occurred = 2000" is searched as
    // "Timeoutoccurred=2000" and is found even where the record was wrapped in the middle.
    return capture.records().remove(blanks).contains(text.remove(blanks));
}

// Looks for the name in the command lines below /proc. Folders without a cmdline file, and
// processes that end during the walk, fail to open and are passed over.
bool processNamed(const QString& name)
{
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/cmdline");
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(name.toUtf8()))
            return true;
    }
    return false;
}

class RyxRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(kStaging);
        QDir().mkpath("/var/tmp/vob/tmp");
        CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
        CGlobal::g_tmpDir.setPath("/var/tmp/vob");
        CGlobal::setSleepHook(shortSleep);
        ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
        m_adapter.reset(new CHOXAdapter("/opt/vob/bin", false, true));
        m_interface.reset(new CHOXInterface(*m_adapter, false));
    }
    void TearDown() override
    {
        // The action goes first, because it may refer to locals of a test that has already ended.
        // The interface is released before the adapter it was constructed on.
        onSleep(nullptr);
        CGlobal::setSleepHook(nullptr);
        m_interface.reset();
        m_adapter.reset();
    }

    // The debranded flag selects the layout that the context expects in the staging folder;
    // offline mode stays off in all tests of this fixture.
    std::unique_ptr<CYXRYXAdapter> context(bool debranded)
    {
        return std::unique_ptr<CYXRYXAdapter>(
            new CYXRYXAdapter(kStaging, "/mnt/src", *m_interface, *m_adapter, false, debranded));
    }

    // The side files below the deployment manager's temporary folder.
    bool removeTemporarySideFiles()
    {
        auto ryx = context(true);
        QString path;
        // getYxryxDirPath fills path, and the removal's own result is handed on: false when a
        // folder was refused.
        ryx->getYxryxDirPath(false, path);
        return ryx->removeDbCacheFiles(path);
    }

    RyxHooks m_hooks;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_interface;
};

// Crosses five version outputs with three platform states. A new context is taken for each query,
// so a version kept by an earlier one cannot leak into the next.
TEST_F(RyxRun, VersionQueryByOutputGenerationAndSecurityState)
{
    struct Case {
        QJsonValue version; // null: no output
        const char* kept;
        RetCode older, production, highSecurity;
    };
    // 7.3.9 and a missing output fail with 48 in all three states. 7.4.0 is kept as 7.4 and passes
    // except in the high security state, which gives 105. A bare 8 behaves alike but leaves the
    // kept version empty, while 8.10 is kept whole and passes everywhere.
    const Case cases[] = {
        {"7.4.0", "7.4", 0, 0, 105}, {"7.3.9", "7.3", 48, 48, 48}, {"8", "", 0, 0, 105},
        {"8.10", "8.10", 0, 0, 0},   {QJsonValue(), "", 48, 48, 48},
    };
    for (const Case& c : cases) {
        installStandIn(true, QJsonObject{{"version", c.version}});
        const RetCode expected[] = {c.older, c.production, c.highSecurity};
        for (int i = 0; i < 3; ++i) {
            // Round 0 is the older generation, rounds 1 and 2 the newer one; only round 2 switches
            // to HighSecurity. The order matches the expected array above.
            CGlobal::g_isBry10orHigher = i > 0;
            m_hooks.securityState = i == 2 ? "HighSecurity" : "PRODUCTION";
            auto ryx = context(true);
            EXPECT_EQ(ryx->checkYXRYXVersion(), expected[i]) << c.version.toString().toStdString() << " " << i;
            EXPECT_EQ(ryx->yxryxVersion, QString(c.kept));
        }
    }
    // The last query was the one without output, so a child that prints nothing has still been
    // started and recorded.
    EXPECT_EQ(runs().last().value("argv").toArray().at(1).toString(), "-v");
    EXPECT_EQ(runs().last().value("cwd").toString(), kStaging + "/x64");
    // Branded without its program: the branded failure code.
    EXPECT_EQ(context(false)->checkYXRYXVersion(), 45);
}

// Checks what the child was given at its start: arguments, working folder, environment and an
// encryption key that arrives through standard input and must stay out of the log.
TEST_F(RyxRun, DeployHandsTheKeyOnOpenStdinWithoutRootVariable)
{
    installStandIn(true, QJsonObject{{"exit", 1}});
    m_hooks.tpm = 0;
    struct Case {
        bool flag;
        const char* requestor;
        bool tpmLine;
    };
    // Either condition is enough for the bypass line: the requestor yxLUMET with the flag off, or
    // the flag on with another requestor. With neither, the line must be absent.
    for (const Case& c : {Case{false, "yxLUMET", true}, Case{true, "Self", true}, Case{false, "Self", false}}) {
        m_hooks.settingsBool["TpmByPassFlag"] = c.flag;
        m_hooks.agentString["OperationRequestor"] = c.requestor;
        auto ryx = context(true);
        ryx->yxryxVersion = "8.2";
        LogCapture capture;
        EXPECT_EQ(ryx->install(), 3) << c.requestor;
        const QJsonObject run = runs().last();
        // This is the key as the child received it, so finding it in the captured log would mean
        // that it was written there.
        const QString key = run.value("key").toString();
        EXPECT_EQ(key.size(), 32);
        EXPECT_FALSE(capture.records().contains(key));
        EXPECT_TRUE(run.value("stdin_open").toBool());
        EXPECT_EQ(run.value("cwd").toString(), kStaging + "/x64");
        EXPECT_FALSE(run.value("env").toObject().contains("RYX_ROOT"));
        EXPECT_EQ(run.value("argv").toArray().at(0).toString(), kStaging + "/x64/ryx_bin_x64");
        EXPECT_EQ(run.value("argv").toArray().at(1).toString(), "-inputfileenc");
        EXPECT_EQ(run.value("argv").toArray().at(2).toString(), kStaging + "/deployinputfile.txt");
        // Compares two truth values: in the third case the first input line has to be something
        // other than the bypass line.
        EXPECT_EQ(run.value("lines").toArray().at(0).toString() == "TPMBYPASS=YES", c.tpmLine) << c.requestor;
        EXPECT_EQ(run.value("kind").toString(), "deploy");
    }
}

// The source folder reaches the child in an environment variable whose name depends on the layout:
// RYX_ROOT when debranded, YXRYX_ROOT when branded. The deploy test above expects no RYX_ROOT at
// all.
TEST_F(RyxRun, StageRunsGetTheLayoutsRootVariable)
{
    for (bool debranded : {true, false}) {
        installStandIn(debranded);
        auto ryx = context(debranded);
        QStringList arguments;
        const QString text = ryx->prepareInputFileContents("Stage");
        EXPECT_EQ(ryx->runWithInputFile(arguments, text, "stageinputfile.txt", "Stage", 60000, "/mnt/src"), 2);
        const QJsonObject run = runs().last();
        EXPECT_EQ(run.value("kind").toString(), "stage") << run.value("reason").toString().toStdString();
        EXPECT_EQ(run.value("env").toObject().value(debranded ? "RYX_ROOT" : "YXRYX_ROOT").toString(), "/mnt/src");
    }
}

// A child that does not end is given up after its time limit, its watcher is stopped and no
// process stays behind; a second run with the same context then has to work normally.
TEST_F(RyxRun, HangingChildTimesOutAndTheNextRunWorks)
{
    installStandIn(true, QJsonObject{{"hang", true}});
    auto ryx = context(true);
    // Atomic because the sleep action may be called from a thread other than the test's.
    std::atomic<int> pauses{0};
    onSleep([&](int ms) {
        // Counts just the pause taken when the watcher is stopped, told apart by its length; other
        // waits go through the same hook.
        if (ms == CYXRYXAdapter::kWatcherStopPauseMs)
            ++pauses;
    });
    QStringList arguments;
    LogCapture capture;
    // The limit is 2000 ms and the result for an expired run is 1.
    EXPECT_EQ(ryx->runWithInputFile(arguments, "SILENT=YES\nSOURCEPATH=/mnt/src", "deployinputfile.txt", "Deploy",
                                    2000, QString()),
              1);
    EXPECT_TRUE(logged(capture, "Timeout occurred = 2000"));
    EXPECT_EQ(pauses.load(), 1);
    // Giving up must also end the child, or it would go on working in the staging folder beside
    // the next run.
    EXPECT_FALSE(processNamed("ryx_bin_x64"));
    // Replaces the hanging scenario by one that ends with 3, which comes back as 4.
    installStandIn(true, QJsonObject{{"exit", 3}});
    arguments.clear();
    EXPECT_EQ(ryx->runWithInputFile(arguments, "SILENT=YES\nSOURCEPATH=/mnt/src", "deployinputfile.txt", "Deploy",
                                    60000, QString()),
              4);
    // The hanging child had recorded itself before it was stopped, so both runs are in the file.
    EXPECT_EQ(runs().size(), 2);
}

// Spoils one thing per case in an otherwise working installation. The refusal must give 98, log an
// error and come before both the start of the child and the writing of the input file.
TEST_F(RyxRun, RefusedRunsStartNothingAndLeaveNoFile)
{
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* logged;
    };
    // The spoiling lambdas capture this by reference, so it has to outlive the table. It holds the
    // encoded path because the C calls need bytes.
    const QByteArray x64 = QFile::encodeName(kStaging + "/x64");
    const Case cases[] = {
        {"planted link",
         [&] {
             ::unlink((x64 + "/rest/moxrest_dwex.so").constData());
             ::symlink("/bin/sh", (x64 + "/rest/moxrest_dwex.so").constData());
         },
         "symbolic link"},
        {"group-writable x64", [&] { ::chmod(x64.constData(), 0775); }, "writable by group"},
        {"foreign owner", [&] { ::chown((x64 + "/ryx_bin_x64").constData(), 1000, 1000); }, "not owned by"},
        {"password with a line feed", [&] { m_hooks.password = "pw\nREWRITE=YES"; },
         "MOX_PASSWORD holds a line break"},
    };
    for (const Case& c : cases) {
        // Removed separately since it lies outside the staging folder; a record of an earlier run
        // would make the check for no runs meaningless.
        QFile::remove(kRuns);
        QDir(kStaging).removeRecursively();
        installStandIn(true);
        m_hooks.user = "admin";
        // Set again in each round before spoil(), because the last case replaces the password.
        m_hooks.password = "pw";
        c.spoil();
        auto ryx = context(true);
        ryx->yxryxVersion = "8.2";
        LogCapture capture;
        EXPECT_EQ(ryx->install(), 98) << c.name;
        EXPECT_TRUE(logged(capture, c.logged)) << c.name << capture.records().toStdString();
        EXPECT_TRUE(capture.records().contains("[ERROR]")) << c.name;
        EXPECT_TRUE(runs().isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(kStaging + "/deployinputfile.txt")) << c.name;
        // Refused files refuse the version query too.
        if (m_hooks.password == "pw") {
            // The query takes the same program files but no password, so it is refused in the file
            // cases and left out for the password case.
            EXPECT_EQ(ryx->checkYXRYXVersion(), 98) << c.name;
            EXPECT_TRUE(runs().isEmpty()) << c.name;
        }
    }
}

// The old input file goes first, so a read that throws later leaves none behind.
TEST_F(RyxRun, DeployRemovesTheOldInputFileBeforeItsReads)
{
    struct Case {
        const char* name;
        const char* missing; // the settings member whose read throws
    };
    // The two cases let install() throw at different reads. In both of them the old input file
    // must be gone and no child started.
    for (const Case& c : {Case{"TPM flag read", "TpmByPassFlag"}, Case{"input text read", "DirectDeploy"}}) {
        QFile::remove(kRuns);
        installStandIn(true);
        QFile old(kStaging + "/deployinputfile.txt");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier run's input");
        old.close();
        // Assigned as a whole, so the member removed in the previous round is back and exactly one
        // read throws.
        m_hooks.settingsBool = {{"DirectDeploy", false}, {"IgnoreWarnings", false}, {"TpmByPassFlag", false}};
        m_hooks.settingsBool.remove(c.missing);
        auto ryx = context(true);
        ryx->yxryxVersion = "8.2";
        EXPECT_THROW(ryx->install(), std::runtime_error) << c.name;
        EXPECT_FALSE(QFileInfo::exists(kStaging + "/deployinputfile.txt")) << c.name;
        EXPECT_TRUE(runs().isEmpty()) << c.name;
    }
}

// With the cipher functions gone the input text cannot be encrypted. The run must then give up
// with the branded failure code 45 instead of writing the text in the clear.
TEST_F(RyxRun, WithoutTheCipherLibraryNoFileIsWrittenAndNothingRuns)
{
    // SetUp has just had these pointers filled, so they are cleared after it and before the run.
    CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    installStandIn(false);
    LogCapture capture;
    EXPECT_EQ(context(false)->install(), 45);
    EXPECT_TRUE(capture.records().contains("Failed to encrypt RYX input file"));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_FALSE(QFile::exists(kStaging + "/deployinputfile.txt"));
}

// ---------------------------------------------------------------- progress thread

const QString kReports = QStringLiteral("/var/log/ryx");

// Writes a small execution report and sets its modification time by hand. The time has a
// resolution of one second, so reports written in quick succession need different secondsAhead
// values to be seen as changed or as newer.
void writeReport(const QString& name, const QString& node, const QString& args, const QString& baseline,
                 qint64 secondsAhead)
{
    QDir().mkpath(kReports);
    const QString path = kReports + "/" + name;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Null arguments leave the status_args element out altogether; an empty but not null string
    // would still write it.
    f.write(QString("<r><noderesults><node><name>localhost</name><status_code>%1</status_code>%2</node>"
                    "</noderesults><baselineresults><baseline><status_code>%3</status_code></baseline>"
                    "</baselineresults></r>")
                .arg(node, args.isNull() ? QString() : "<status_args>" + args + "</status_args>", baseline)
                .toUtf8());
    // Closed before the time is set, because flushing the data later would set the modification
    // time anew.
    f.close();
    const time_t when = time(nullptr) + secondsAhead;
    struct utimbuf times {when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Runs the thread with one action at the start of each round's sleep.
void watch(CRyxGranularUpdate& watcher, const std::vector<std::function<void()>>& actions, bool stopAfter)
{
    // Counted up on the watcher's thread and read by the loop below on the test's thread.
    std::atomic<size_t> round{0};
    onSleep([&](int ms) {
        if (ms != CRyxGranularUpdate::kRoundMs)
            return;
        // The counter also grows beyond the last action, which the loop below relies on to see
        // that a further round has begun.
        const size_t i = round++;
        if (i < actions.size())
            actions[i]();
    });
    watcher.start();
    // Waits until one sleep more than there are actions has begun: with four actions, until the
    // fifth. The round after the last action is then complete. A thread that ended by itself ends
    // the loop as well.
    while (round.load() <= actions.size() && watcher.isRunning())
        QThread::msleep(2);
    // A test whose own action stops the thread passes false.
    if (stopAfter)
        watcher.StopFileWatcher();
    ASSERT_TRUE(watcher.wait(10000));
    onSleep(nullptr);
}

// Covers three things: a report known before the start is ignored, two changes within one round
// show just the later state, and a stop is followed by one last look at the report.
TEST_F(RyxRun, ThreadWatchesOnlyTheNewReportAndPublishesEachChangeOnce)
{
    using P = QList<QPair<QString, QString>>;
    writeReport("RYX_Execution_Details_old.xml", "R.Old", QString(), "B.Old", 100);
    // The list of reports present now tells the thread which ones to leave alone, so it has to be
    // taken after the old report was written and before the new one.
    CRyxGranularUpdate watcher(QDir(kReports).entryList({"RYX_Execution_Details*.xml"}), *m_interface);
    // The last publish stops the thread and changes the report once more: the
    // final check publishes that change.
    m_hooks.onPublish = [&](const QString&, const QString& args) {
        // True just for the first publication. The second one, caused by the baseline written
        // here, carries no arguments, so the thread is not stopped twice.
        if (args == "b") {
            watcher.StopFileWatcher();
            writeReport("RYX_Execution_Details_new.xml", "R.Installing", "b", "B.Final", 203);
        }
    };
    // The first, empty action lets a round pass with nothing but the old report there. No stop is
    // asked for here because the publish hook does it.
    watch(watcher,
          {[] {},
           [] { writeReport("RYX_Execution_Details_new.xml", "R.Started", QString(), "B.1", 200); },
           [] {
               // Overwritten within the same sleep, so the state with argument a is not seen and
               // must not be published.
               writeReport("RYX_Execution_Details_new.xml", "R.Installing", "a", "B.1", 201);
               writeReport("RYX_Execution_Details_new.xml", "R.Installing", "b", "B.1", 202);
           },
           [] {}},
          false);
    // R.Started is missing because the new report is first chosen and then examined a round later,
    // when it already says R.Installing with b. The final check finds the node unchanged and so
    // publishes the baseline's B.Final.
    EXPECT_EQ(m_hooks.takePublished(), (P{{"R.Installing", "b"}, {"B.Final", ""}}));
}

// The report is valid, then cut off, then deleted. The thread must log the read error, go on
// through the later rounds and stop when asked.
TEST_F(RyxRun, ThreadSurvivesAVanishedOrBrokenReport)
{
    CRyxGranularUpdate watcher({}, *m_interface);
    LogCapture capture;
    watch(watcher,
          {[] { writeReport("RYX_Execution_Details_a.xml", "R.1", QString(), "B.1", 50); },
           [] {
               QFile f(kReports + "/RYX_Execution_Details_a.xml");
               f.open(QIODevice::WriteOnly | QIODevice::Truncate);
               // Left unclosed, as a reader would find it while the report is still being written.
               f.write("<r><noderesults>");
               f.close();
               const time_t when = time(nullptr) + 60;
               // Ten seconds later than the valid version, so the broken one counts as a change
               // and is read.
               struct utimbuf times {when, when};
               ::utime(QFile::encodeName(f.fileName()).constData(), &times);
           },
           [] { QFile::remove(kReports + "/RYX_Execution_Details_a.xml"); }, [] {}},
          true);
    // R.1 was overwritten in the round between choosing the report and examining it, so it is not
    // published either.
    EXPECT_TRUE(m_hooks.takePublished().isEmpty());
    EXPECT_TRUE(logged(capture, "Error in reading the file /var/log/ryx/RYX_Execution_Details_a.xml"));
    EXPECT_TRUE(capture.records().contains("Stopped File Watcher"));
}

// The processor's "AdditionalMessageIDs" of the agent's settings: "id|arguments" of the first record, the
// arguments joined by ",", and whether the list holds ten with the nine after the first blank.
std::string publishedAtProcessor(MoxsimControl& mox, bool& restBlank)
{
    Json::Value a(Json::objectValue);
    a["namespace"] = "Settings";
    // Read from the processor's own copy and not from the agent's cache, so the test sees what
    // really arrived there.
    const Json::Value list = mox.require("agent_members", a)["document"]["AdditionalMessageIDs"];
    restBlank = list.size() == 10;
    for (Json::ArrayIndex i = 1; i < list.size(); ++i)
        restBlank = restBlank && list[i]["MessageID"].asString().empty() && !list[i].isMember("MessageArgs");
    // Told apart from a list whose first record is blank, which comes out as "|".
    if (list.empty())
        return "<none>";
    std::string args;
    // The arguments cp-a.zip, 1 and 3 come out as "cp-a.zip,1,3".
    for (const Json::Value& v : list[0]["MessageArgs"])
        args += (args.empty() ? "" : ",") + v.asString();
    return list[0]["MessageID"].asString() + "|" + args;
}

// Through the namespace cache into the processor: what it holds after each round.
TEST_F(RyxRun, ThreadPublishesEachRoundIntoTheProcessorsSettings)
{
    // The simulated processor is set up before the first publication. look() runs at the start of
    // a round's sleep, so it sees what the rounds before have published; the write that follows it
    // is judged by the next look.
    MoxsimControl mox;
    Json::Value preset(Json::objectValue);
    preset["name"] = "ondemand-mode-82";
    mox.require("preset", preset);
    mox.setKnob("redfish_require_session", false);
    CRyxRestAccess::resetHooks(); // the real publication, not the fixture's record of it

    const QString report = "RYX_Execution_Details_run.xml";
    const QString done = "RYXRegistry.1.0.DeploymentCompleted";
    std::vector<std::string> seen;
    std::vector<bool> blank;
    auto look = [&] {
        bool restBlank = false;
        seen.push_back(publishedAtProcessor(mox, restBlank));
        blank.push_back(restBlank);
    };
    CRyxGranularUpdate watcher({}, *m_interface);
    // Each write has a later time than the one before, 100 to 104, so it is noticed even when the
    // text hardly changes. The first report takes two rounds to show up, a later change to it
    // takes one.
    watch(watcher,
          {// chosen after this round, examined after the next
           [&] { writeReport(report, "RYXRegistry.1.0.DeploymentStarted", QString(), "B.Running", 100); },
           [&] { look(); },
           [&] {
               look();
               writeReport(report, "RYXRegistry.1.0.ComponentDeploymentInProgress", "cp-a.zip,1,3", "B.Running", 101);
           },
           [&] {
               look();
               writeReport(report, done, "cp-a.zip,2,3", "B.Running", 102);
           },
           [&] {
               look();
               // Completed again with the same arguments: handled (the code remembered as it came), nothing
               // published, the baseline not read.
               writeReport(report, done, "cp-a.zip,2,3", "B.Done", 103);
           },
           [&] {
               look();
               // The node as remembered: nothing new there, so the baseline's change is published.
               writeReport(report, done, "cp-a.zip,2,3", "B.Done", 104);
           },
           [&] { look(); }},
          true);
    const std::string progress = "RYXRegistry.1.0.ComponentDeploymentInProgress|cp-a.zip,";
    // The first look finds a blank record. A completed node with arguments appears under the
    // in-progress ID, as the entry with 2,3 shows. That entry comes twice because the repeated
    // completion publishes nothing, and B.Done follows a round later.
    EXPECT_EQ(seen, (std::vector<std::string>{"|", "RYXRegistry.1.0.DeploymentStarted|", progress + "1,3",
                                              progress + "2,3", progress + "2,3", "B.Done|"}));
    // Six looks, and in each of them the list has ten records with the nine after the first blank.
    EXPECT_EQ(blank, std::vector<bool>(6, true));
}

// Two reports with times 10 and 20 seconds ahead: the error code has to come from the later one.
// After the removal the same query gives an empty text.
TEST_F(RyxRun, NewestReportGivesTheErrorCodeAndReportsAreRemoved)
{
    writeReport("RYX_Execution_Details_1.xml", "R", QString(), "B", 10);
    QFile f(kReports + "/RYX_Execution_Details_2.xml");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<r><startuperror>true</startuperror><errorreport><errorcode>RYX.1.E</errorcode></errorreport></r>");
    f.close();
    const time_t when = time(nullptr) + 20;
    struct utimbuf times {when, when};
    ::utime(QFile::encodeName(f.fileName()).constData(), &times);
    auto ryx = context(true);
    EXPECT_EQ(ryx->getMessageIDFromRYXExecutionDetailsXML(), "RYX.1.E");
    EXPECT_EQ(ryx->removeExecutionDetailsXMLs(), 0);
    EXPECT_TRUE(QDir(kReports).entryList({"RYX_Execution_Details*.xml"}).isEmpty());
    EXPECT_EQ(ryx->getMessageIDFromRYXExecutionDetailsXML(), QString());
}

// ---------------------------------------------------------------- temporary folder

TEST_F(RyxRun, ForeignOrLinkedTemporaryFolderLeavesEverythingIntact)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        bool cleaned;
    };
    // The proper state: a folder with mode 0755 and one side file. The foreign and group-writable
    // cases start from it and change one property.
    auto plain = [] {
        QDir().mkpath("/tmp/YXRYX/localhost");
        QFile("/tmp/YXRYX/localhost/a.pdb-wal").open(QIODevice::WriteOnly);
        ::chmod("/tmp/YXRYX", 0755);
    };
    const Case cases[] = {
        {"linked", [] { ::symlink("/tmp/outside", "/tmp/YXRYX"); }, false},
        {"foreign", [&] { plain(); ::chown("/tmp/YXRYX", 1000, 1000); }, false},
        {"group-writable", [&] { plain(); ::chmod("/tmp/YXRYX", 0775); }, false},
        {"root's own", plain, true},
    };
    for (const Case& c : cases) {
        ::unlink("/tmp/YXRYX");
        // Follows the unlink, which drops a link left by the linked case; without that order this
        // call would go through the link and empty /tmp/outside.
        QDir("/tmp/YXRYX").removeRecursively();
        QDir().mkpath("/tmp/outside");
        QFile("/tmp/outside/b.pdb-wal").open(QIODevice::WriteOnly);
        c.make();
        LogCapture capture;
        EXPECT_EQ(removeTemporarySideFiles(), c.cleaned) << c.name;
        EXPECT_TRUE(QFile::exists("/tmp/outside/b.pdb-wal")) << c.name;
        // In the linked case the file was not created at all, so its absence says nothing about a
        // removal there.
        EXPECT_EQ(QFile::exists("/tmp/YXRYX/localhost/a.pdb-wal"), !c.cleaned && QString(c.name) != "linked")
            << c.name;
        if (!c.cleaned) {
            EXPECT_TRUE(capture.records().contains("[WARN]")) << c.name;
        }
        // Returns true for refused folders too; whether the folder is really gone is checked two
        // lines further down.
        EXPECT_TRUE(CGlobal::removeYxryxDir(true)) << c.name;
        EXPECT_TRUE(QFile::exists("/tmp/outside/b.pdb-wal")) << c.name;
        // exists() follows a link, so the link itself is asked for separately and would be noticed
        // even without its target.
        EXPECT_EQ(QFileInfo::exists("/tmp/YXRYX") || QFileInfo("/tmp/YXRYX").isSymLink(), !c.cleaned) << c.name;
    }
}

// A refused folder below the temporary folder is not entered and fails the
// removal; the side files beside it still go.
TEST_F(RyxRun, RefusedFolderBelowTheTemporaryFolderFailsTheRemoval)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool removed;
    };
    // Mode and owner apply to the middle folder localhost. The folder above it and the one below
    // it stay in order in all cases.
    const Case cases[] = {
        {"root's own", 0755, 0, true},
        {"group-writable", 0775, 0, false},
        {"others-writable", 0757, 0, false},
        {"foreign", 0755, 1000, false},
    };
    for (const Case& c : cases) {
        QDir("/tmp/YXRYX").removeRecursively();
        QDir().mkpath("/tmp/YXRYX/localhost/deep");
        // Sets the modes explicitly, since mkpath creates folders with modes that depend on the
        // umask.
        for (const char* folder : {"/tmp/YXRYX", "/tmp/YXRYX/localhost", "/tmp/YXRYX/localhost/deep"})
            ::chmod(folder, 0755);
        // One side file per level: beside the refused folder, in it and below it.
        for (const char* file : {"/tmp/YXRYX/a.pdb-shm", "/tmp/YXRYX/localhost/b.pdb-wal",
                                 "/tmp/YXRYX/localhost/deep/c.pdb-wal"})
            QFile(file).open(QIODevice::WriteOnly);
        ::chmod("/tmp/YXRYX/localhost", c.mode);
        // Mode and owner are spoiled after the files exist, so the creation of the files is the
        // same in all cases.
        ASSERT_EQ(::chown("/tmp/YXRYX/localhost", c.owner, c.owner), 0);
        LogCapture capture;
        EXPECT_EQ(removeTemporarySideFiles(), c.removed) << c.name;
        // Goes in all four cases: a refused folder beside it does not stop the removal on its own
        // level.
        EXPECT_FALSE(QFile::exists("/tmp/YXRYX/a.pdb-shm")) << c.name;
        EXPECT_EQ(QFile::exists("/tmp/YXRYX/localhost/b.pdb-wal"), !c.removed) << c.name;
        // The folder deep would pass the check by itself, but it is reached only through
        // localhost, so its file survives whenever localhost is refused.
        EXPECT_EQ(QFile::exists("/tmp/YXRYX/localhost/deep/c.pdb-wal"), !c.removed) << c.name;
        EXPECT_EQ(logged(capture, "Database side files are not removed: /tmp/YXRYX/localhost:"), !c.removed)
            << c.name << capture.records().toStdString();
    }
    // Clears the foreign folder of the last case, so that later tests do not find it under the
    // temporary path.
    QDir("/tmp/YXRYX").removeRecursively();
}

} // namespace

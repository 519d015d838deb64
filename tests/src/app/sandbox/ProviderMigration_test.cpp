// Provider migration, the installation's backup and the recovery hand-overs,
// over namespaces held in memory and a recorded settings import.
#include "CGlobal.h"
#include "CHelpCommandExecutor.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXTOOLSApplication.h"
#include "FakeNamespaces.h"
#include "SettingsNamespaces.h"
#include "LogCapture.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <unistd.h>

namespace {

// SetUp points CGlobal::g_engineTmpDir at this same folder and empties it first, so the backup
// paths built from it name the files a migration looks for, and each test starts without them.
const QString kWork = QStringLiteral("/var/tmp/vob");
const QString kBackup = kWork + QStringLiteral("/backup_cfg.dat");
const QString kSelfUpdate = kWork + QStringLiteral("/backup_cfg_selfupdate.dat");
// Passwords given or typed; none may reach the log.
const char kSecret1[] = "pw-c4n4ry-1";
const char kSecret2[] = "pw-c4n4ry-2";
const char kTypedSecret[] = "typed-c4n4ry";

// Takes the place of the settings import through setImportHook. The hook is given a plain function
// address, so the record and the chosen outcome are static and have to be cleared between tests
// and cases.
struct Import
{
    static QStringList calls;
    // Returned by every recorded import. A test sets it to a value such as 4 or 9 to see that the
    // caller passes the code on unchanged.
    static int result;
    static int run(bool, bool, const QString& file, bool everything)
    {
        // Marks the entry only when the last flag is set, so one string comparison checks both the
        // file and how much was asked for. An import of kBackup without the flag is recorded as
        // the bare path.
        calls << file + (everything ? QStringLiteral(" everything") : QString());
        return result;
    }
};
QStringList Import::calls;
int Import::result = 0;

// Static storage keeps the argument count and vector alive for every application object built from
// them, as makeApp builds several in one test.
int g_argc = 1;
char g_arg0[] = "vob";
char* g_argv[] = {g_arg0, nullptr};

// Creates the parent folders and replaces any content already there, because WriteOnly truncates.
// The assertion returns from this helper alone, so a failed open marks the test as failed but the
// test goes on.
void touch(const QString& path, const QByteArray& content = "settings")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened gives an empty array, the same as an empty file. Comparisons with
// expected text therefore fail for a missing file without a separate check.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ProviderTest : public ::testing::Test
{
protected:
    // Gives each test an empty work folder, a cleared import record, an application in normal mode
    // and a provider type that the migration takes as current. Tests that need an old provider or
    // another mode change these values afterwards.
    void SetUp() override
    {
        QDir(kWork).removeRecursively();
        QDir().mkpath(kWork);
        CGlobal::g_engineTmpDir = QDir(kWork);
        Import::calls.clear();
        Import::result = 0;
        CYXTOOLSApplication::setImportHook(&Import::run);
        makeApp(false);
        m_ns.providerType = QStringLiteral("#VOB.v2_4_0.VOB");
        m_ns.doc("Settings")->amm("OperationMode", "Online");
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
    }
    // The hook is static in the application class and would outlive this test, so it is taken out
    // here. The installing backup's path comes from that class and not from kWork, so the file is
    // removed by name.
    void TearDown() override
    {
        CYXTOOLSApplication::setImportHook(nullptr);
        m_app.reset();
        QFile::remove(CYXTOOLSApplication::installingBackupPath());
    }

    // Replaces the application object, since appliance mode and the bry10 flag are fixed when it
    // is constructed. The capture is destroyed on return, so a test has to open its own to see
    // later messages.
    void makeApp(bool appliance, bool bry10 = true)
    {
        // Assigning the new object directly would construct it while the old one still lived. The
        // reset makes sure that two application objects never exist together.
        m_app.reset();
        LogCapture quiet;
        m_app = std::make_unique<CYXTOOLSApplication>(g_argc, g_argv, appliance, bry10);
    }

    FakeNamespaces m_ns;
    // Declared after the namespaces, so it is destroyed before them even if TearDown has not reset
    // it.
    std::unique_ptr<CYXTOOLSApplication> m_app;
};

// Result 1 means that nothing was imported and 0 that the backup was restored; another value is
// the import's own code. No case may deregister the provider, whatever the mode or the import's
// outcome.
TEST_F(ProviderTest, CurrentProviderIsLeftAloneUnlessAnOfflineAgentNeedsItsSettings)
{
    // Of these cases, only those in offline mode with a current type, no appliance mode and a
    // backup reach the import. RequestStatus is written whether the import works or not, but
    // OperationMode goes to Online only after success: with import result 4 the call returns 4 and
    // the single write is RequestStatus=Idle.
    const struct
    {
        const char* name;
        const char* type;
        const char* operationMode;
        bool appliance, backup;
        int importResult, result;
        QStringList imports, writes;
    } cases[] = {
        {"empty type", "", "Offline", false, true, 0, 1, {}, {}},
        {"dotted version", "#VOB.2.4.0.VOB", "Offline", false, false, 0, 1, {}, {}},
        {"online", "#VOB.v2_4_0.VOB", "online", false, true, 0, 1, {}, {}},
        {"appliance mode", "#VOB.v2_4_0.VOB", "Offline", true, true, 0, 1, {}, {}},
        {"offline restored", "#VOB.v2_4_0.VOB", "OFFLINE", false, true, 0, 0, {kBackup},
         {"set Settings.RequestStatus=Idle", "set Settings.OperationMode=Online"}},
        {"offline import failed", "#VOB.v2_4_0.VOB", "Offline", false, true, 4, 4, {kBackup},
         {"set Settings.RequestStatus=Idle"}},
        {"offline without backup", "#VOB.v2_4_0.VOB", "Offline", false, false, 0, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeApp(c.appliance);
        // The recorded import does not consume its file, so a backup from the previous case would
        // still be here and would spoil the cases that expect none.
        QFile::remove(kBackup);
        if (c.backup)
            touch(kBackup);
        m_ns.providerType = c.type;
        m_ns.doc("Settings")->amm("OperationMode", c.operationMode);
        // Drops the calls of the previous case and any made while the application was built, so
        // the lists below describe this migration alone.
        m_ns.calls.clear();
        Import::calls.clear();
        Import::result = c.importResult;
        LogCapture log;
        EXPECT_EQ(m_app->migrateProvider(false), c.result);
        EXPECT_EQ(Import::calls, c.imports);
        // The trailing space keeps the filter to recorded writes, and the comparison covers their
        // order as well as their values.
        EXPECT_EQ(m_ns.calls.filter("set "), c.writes);
        EXPECT_FALSE(m_ns.calls.contains("deregister"));
        if (QString(c.type).isEmpty()) {
            EXPECT_NE(recordIndex(log, "[INFO]", "Could not read provider type from MOX"), -1);
        }
        // With no backup the migration still initialises both namespaces, in this order, though it
        // then has nothing to import and returns 1.
        if (QString(c.name) == "offline without backup") {
            EXPECT_EQ(m_ns.calls.filter("init"), QStringList({"initYXToolsNS", "initYXToolsSettingsNS"}));
        }
    }
}

TEST_F(ProviderTest, OldProviderPrefersTheSelfUpdateBackupAndSetsItAsideOnceImported)
{
    m_ns.providerType = QStringLiteral("#VOB.v2_3_0.VOB");
    touch(kBackup);
    touch(kSelfUpdate, "self-update settings");
    // Occupies the name that the imported file is given afterwards. The content check below shows
    // that the new file takes the place of this older one.
    touch(kSelfUpdate + ".imported", "older");

    EXPECT_EQ(m_app->migrateProvider(true), 0);
    EXPECT_EQ(Import::calls, QStringList(kSelfUpdate));
    // The anchored pattern leaves out reads and initialisations. What remains must come in this
    // order: the provider is removed, the three namespaces are forgotten, and the self-update flag
    // is cleared last.
    EXPECT_EQ(m_ns.calls.filter(QRegularExpression("^(deregister|forget|set)")),
              QStringList({"deregister", "forget YXVOB", "forget Settings", "forget SystemInventory",
                           "set YXVOB.IsSelfUpdate=false"}));
    EXPECT_FALSE(QFile::exists(kSelfUpdate));
    EXPECT_EQ(contentOf(kSelfUpdate + ".imported"), "self-update settings");

    // The next migration of an old provider falls back to the ordinary backup.
    Import::calls.clear();
    // The self-update file has been renamed by now, which is what makes this second run choose
    // kBackup.
    m_ns.calls.clear();
    EXPECT_EQ(m_app->migrateProvider(false), 0);
    EXPECT_EQ(Import::calls, QStringList(kBackup));
    // The equals sign matches writes only, as a read is recorded as "get YXVOB.IsSelfUpdate". An
    // import from the ordinary backup must leave the flag unwritten.
    EXPECT_TRUE(m_ns.calls.filter("IsSelfUpdate=").isEmpty());
}

// Follows an old provider through three failures: the import fails, the removal is refused, and
// the removal is refused during a self-update. Each time the code of the failing step, 9 or 7, is
// what migrateProvider returns.
TEST_F(ProviderTest, OldProviderImportFailureOrRefusedRemoval)
{
    m_ns.providerType = QStringLiteral("#VOB.v2_3_0.VOB");
    touch(kSelfUpdate);
    Import::result = 9;
    EXPECT_EQ(m_app->migrateProvider(false), 9);
    // After a failed import the file keeps its name, so its settings remain available to another
    // attempt, while the self-update flag is cleared all the same.
    EXPECT_TRUE(QFile::exists(kSelfUpdate));
    EXPECT_TRUE(m_ns.calls.contains("set YXVOB.IsSelfUpdate=false"));

    m_ns.calls.clear();
    Import::calls.clear();
    // A refused removal ends the migration at once: no namespace is forgotten and no import is
    // tried, although kSelfUpdate is still there.
    m_ns.deregisterResult = 7;
    LogCapture log;
    EXPECT_EQ(m_app->migrateProvider(false), 7);
    EXPECT_TRUE(Import::calls.isEmpty());
    EXPECT_TRUE(m_ns.calls.filter("forget").isEmpty());
    EXPECT_NE(recordIndex(log, "[ERROR]", "Failed to remove the VOB external Provider"), -1);

    // A self-update in progress first exports its settings whole, before
    // anything is removed.
    m_ns.calls.clear();
    // Removing the file left by the earlier steps makes sure that the content read below was
    // written by this migration's export.
    QFile::remove(kSelfUpdate);
    fillSettingsNamespaces(m_ns);
    // Set after the fill so that this value holds whatever the fill put there.
    m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
    EXPECT_EQ(m_app->migrateProvider(false), 7);
    // The export stays on disk although the removal is refused afterwards. Each setting takes a
    // tag line followed by a line with its value.
    EXPECT_TRUE(contentOf(kSelfUpdate).startsWith("[<ISSELFUPDATE>]\ntrue\n[<VOBCOMPNAME>]\n"));
    EXPECT_LT(m_ns.calls.indexOf("get YXVOB.IsSelfUpdate"), m_ns.calls.indexOf("deregister"));
}

// Without a file the namespace is not even asked for; with one, its existence decides whether
// everything is imported. Result 1 means no import took place, and a failing import's code, here
// 6, is returned as it is.
TEST_F(ProviderTest, InstallingBackupIsImportedOnlyWithoutTheNamespaceAndAlwaysDeleted)
{
    const QString path = CYXTOOLSApplication::installingBackupPath();
    EXPECT_TRUE(QDir::isAbsolutePath(path));
    EXPECT_TRUE(path.endsWith("/config/backup_cfg_installing.dat"));
    EXPECT_FALSE(path.contains(".."));

    LogCapture quiet;
    CHOXAdapter adapter(QString(), false, true);
    CHOXInterface hox(adapter, false);
    const struct
    {
        const char* name;
        bool file, exists;
        int importResult, result;
        QStringList imports;
    } cases[] = {
        {"no backup", false, false, 0, 1, {}},
        {"namespace there", true, true, 0, 1, {}},
        {"namespace missing", true, false, 0, 0, {path + " everything"}},
        {"import failed", true, false, 6, 6, {path + " everything"}},
    };
    // No case removes the file beforehand: the last expectation of each case, that the file is
    // gone, is also the clean start of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file)
            touch(path);
        m_ns.namespaceExists = c.exists;
        m_ns.calls.clear();
        Import::calls.clear();
        Import::result = c.importResult;
        EXPECT_EQ(CYXTOOLSApplication::restoreProvider(false, hox, adapter, false), c.result);
        EXPECT_EQ(Import::calls, c.imports);
        EXPECT_EQ(m_ns.calls.contains("namespaceExists"), c.file);
        // Holds after the failed import too, so this backup is used for one attempt at most,
        // unlike the self-update backup, which stays after a failure.
        EXPECT_FALSE(QFile::exists(path));
    }
}

// The hand-overs through the factory: the import and the recovery run their
// executors; the task-queue hand-over ends in 1 where the factory declines.
TEST_F(ProviderTest, HandOversThroughTheFactory)
{
    // Takes out the recorded import that SetUp installed, so the call below goes through the
    // factory to the real executor.
    CYXTOOLSApplication::setImportHook(nullptr);
    LogCapture quiet;
    CHOXAdapter adapter(QString(), false, true);
    CHOXInterface hox(adapter, false);
    // The import runs (the file is missing: 1); the recovery reaches the
    // deploy-finish executor, which without a recovery file initialises
    // nothing and ends 1.
    m_ns.doc("Settings")->amm("RequestStatus", "Idle");
    m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
    m_ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
    QFile::remove(kBackup);
    EXPECT_EQ(CYXTOOLSApplication::importSettingsFromBackup(false, hox, adapter, false, kBackup, true), 1);
    // This file lies outside the work folder that SetUp empties, so one left on the machine would
    // change the result of the recovery.
    QFile::remove(QStringLiteral("/usr/local/vob/vob_recovery.dat"));
    EXPECT_EQ(m_app->recoverInitialisation(), 1);

    // Forgets the calls made by the import and the recovery, so the empty list below shows that
    // the declined hand-over touched no namespace.
    m_ns.calls.clear();
    LogCapture log;
    EXPECT_EQ(CYXTOOLSApplication::deployFinishForTindra(false, hox, adapter, false, "1"), 1);
    EXPECT_NE(recordIndex(log, "[INFO]", "moxqueuedupdate command executor object creation failed"), -1);
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// Builds one parameter record with the same three members that a checked command line produces;
// index -1 is what commands other than SET carry there.
QSharedPointer<CHIntent> parameter(const char* name, const char* value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    r->amm("parameter_index", -1);
    return r;
}

// What the credentials hand-off leaves of the parameters and tells the
// operator; the values themselves never reach the console or the log.
TEST_F(ProviderTest, CredentialsAreTakenOutOfTheParameters)
{
    // Names are matched without regard to case and every match is removed, so of five parameters
    // in the first case only KEEP is left. The password prompt appears only where a user name
    // comes without a password; an empty user name does not prompt.
    const struct
    {
        const char* name;
        int id;
        bool bry10;
        QList<QSharedPointer<CHIntent>> given;
        QStringList left;
        std::string shown;
    } cases[] = {
        {"last wins, every one removed", 2, true,
         {parameter("MOXUSERNAME", "u1"), parameter("KEEP", "1"), parameter("moxusername", "u2"),
          parameter("MoxPassword", kSecret1), parameter("moxpassword", kSecret2)},
         {"KEEP"}, ""},
        {"password alone dropped", 6, true, {parameter("MOXPASSWORD", kSecret1), parameter("MODE", "OnDemand")},
         {"MODE"}, ""},
        {"empty user name", 6, true, {parameter("MOXUSERNAME", ""), parameter("MOXPASSWORD", kSecret1)}, {}, ""},
        {"user alone prompts", 2, true, {parameter("MOXUSERNAME", "u1")}, {},
         "Provide Mox password for Mox username: \n\n"},
        {"SET before Bry10", 6, false, {parameter("MOXUSERNAME", "u1"), parameter("MOXPASSWORD", kSecret1)}, {},
         "Credentials not required on this system.\n"},
    };
    // Copies the case, because handleMOXCredentials removes entries from the list it is given and
    // the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        makeApp(false, c.bry10);
        // The pipe plays the keyboard. The short line fits its buffer, so the write does not wait
        // for a reader, and closing the write end makes any further read meet end of input instead
        // of blocking the test.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const QByteArray typed = QByteArray(kTypedSecret) + "\n";
        ASSERT_EQ(write(fds[1], typed.constData(), typed.size()), typed.size());
        close(fds[1]);
        // Keeps the real standard input under another descriptor so that it can be put back after
        // the call; otherwise later cases and tests would read from this pipe.
        const int savedStdin = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        LogCapture log;
        testing::internal::CaptureStdout();
        m_app->handleMOXCredentials(c.id, QSharedPointer<CHIntent>(), c.given);
        // Moves text still held in the C library's buffer to the captured descriptor before the
        // output is compared.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
        QStringList left;
        bool ok = false;
        for (const auto& r : c.given)
            left << r->gs("parameter_name", ok);
        EXPECT_EQ(left, c.left);
        // Looks for all three secrets in every case, including those that the case did not use.
        for (const char* secret : {kTypedSecret, kSecret1, kSecret2})
            EXPECT_FALSE(log.mentions(secret)) << secret;
    }
}

// Help run hidden (quiet or in the service) prints nothing, file or not.
TEST_F(ProviderTest, HiddenHelpPrintsNothing)
{
    LogCapture quiet;
    CHOXAdapter adapter(QString(), false, true);
    CHOXInterface hox(adapter, false);
    // The path is relative to the test program's own folder and needs a living application object,
    // which SetUp provides.
    const QString file = QCoreApplication::applicationDirPath() + "/../doc/OnDemandHelp.txt";
    for (bool present : {true, false}) {
        if (present)
            touch(file, "  indented\n\nhelp\n");
        else
            QFile::remove(file);
        for (auto flags : {std::make_pair(true, false), std::make_pair(false, true)}) {
            // Three digits name the run: "110" is file present, first flag set, second flag clear.
            SCOPED_TRACE(std::to_string(present) + std::to_string(flags.first) + std::to_string(flags.second));
            CHelpCommandExecutor help(flags.first, flags.second, hox);
            testing::internal::CaptureStdout();
            EXPECT_EQ(help.execute(), present ? 0 : 1);
            std::fflush(stdout);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        }
    }
    QFile::remove(file);
}

} // namespace

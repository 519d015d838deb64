// DEPLOYFINISH: the installation's initialisation, the request table and the
// agent's own installation.
#include "CGlobal.h"
#include "CInstallFinishCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "RecordingExecutor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <map>

namespace {

using Child = RecordingExecutor;

const QString kBackup = QStringLiteral("/usr/local/vob/vob_cfg_bkp.dat");
const QString kUser = QStringLiteral("/usr/local/vob/vob_cfg.dat");
const QString kRecovery = QStringLiteral("/usr/local/vob/vob_recovery.dat");
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

// Result by file path for importHook. The lookup uses operator[], so a file without an entry gets
// 0, which counts as a successful import.
std::map<QString, int> g_importResults;
QStringList g_imported;
// Replaces the real import: it notes the file and returns the result prepared for it. The order in
// g_imported is the order of the calls, which the initialisation test compares.
int importHook(bool, bool, const QString& file, bool)
{
    g_imported << file;
    return g_importResults[file];
}

// Creates missing parent folders and empties an existing file. A failed ASSERT leaves only this
// helper, not the test that called it.
void touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Runs the command against fake namespaces and recording children. SetUp puts the request at rest
// (Idle, no process id, no self-update status), and each test then changes only the fields its
// cases depend on.
class DeployFinish : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(QDir().mkpath(kStaging));
        ::chmod("/var/tmp/vob", 0700);
        ::chmod(QFile::encodeName(kStaging).constData(), 0700);
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
        CYXTOOLSApplication::setImportHook(importHook);
        // These are globals and outlive a test, so results and names from the one before must be
        // dropped.
        g_importResults.clear();
        g_imported.clear();
        m_provider.reset(new Child(*m_hox, 0));
        // The 9 is a number no case expects from execute(): RequestTable wants 1 even where this
        // child runs, so its result must not be passed on as the command's.
        m_deploy.reset(new Child(*m_hox, 9));
        m_ns.doc("Settings")->amm("RequestStatus", "Idle");
        m_ns.doc("Settings")->amm("SaveLogs", false);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
        m_ns.doc("YXVOB")->amm("YXRYXPID", 0);
        m_ns.doc("YXVOB")->amm("StagingDirectory", kStaging);
        m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "");
        m_ns.doc("YXVOB")->amm("Mode", "ondemand");
        m_ns.doc("YXVOB")->amm("VOBCompName", "yxvob-1.0.1-9.linux.x86_64.rpm");
    }
    void TearDown() override
    {
        CYXTOOLSApplication::setImportHook(nullptr);
        // The tests write to the real paths, so what a failing case kept has to be removed here.
        for (const QString& f : {kBackup, kUser, kRecovery})
            QFile::remove(f);
        CommandTestBase::TearDown();
    }

    // Builds a new command for each call. The reboot, register and verify children are null, so
    // tests may only take paths that do without them; with initializeFirst set, execute() starts
    // with the initialisation.
    CInstallFinishCommandExecutor finisher(bool initializeFirst, const QString& returnCode = QStringLiteral("1"))
    {
        return CInstallFinishCommandExecutor(false, true, *m_hox, *m_adapter, nullptr, nullptr, nullptr, m_provider,
                                             m_deploy, returnCode, initializeFirst, false, false);
    }

    FakeNamespaces m_ns;
    // Shared with the command, so a test can set the child's result beforehand and read its run
    // count after the temporary command is gone.
    QSharedPointer<Child> m_provider;
    QSharedPointer<Child> m_deploy;
};

TEST_F(DeployFinish, InitialisationImportsDeletesAndRemovesTheRecoveryFileOnlyAfterFullSuccess)
{
    struct Case {
        const char* name;
        bool recovery, backup, user;
        int providerResult, backupResult, userResult;
        bool ok;
        bool backupKept, userKept, recoveryKept;
    };
    // A failure does not stop the steps after it. In "backup-fails" the user file is still
    // imported and deleted while the backup stays; in "provider-fails" the backup is imported and
    // deleted all the same. In both the recovery file remains, since it goes only when the
    // provider and the imports all succeeded.
    const Case cases[] = {
        {"no-files", true, false, false, 0, 0, 0, true, false, false, false},
        {"both-imported", true, true, true, 0, 0, 0, true, false, false, false},
        {"no-recovery-file", false, true, true, 0, 0, 0, false, true, true, false},
        {"backup-fails", true, true, true, 0, 1, 0, false, true, false, true},
        {"user-fails", true, true, true, 0, 0, 4, false, false, true, true},
        {"provider-fails", true, true, false, 1, 0, 0, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases such as "backup-fails" leave files behind, which would change the starting point
        // of the next one.
        for (const QString& f : {kBackup, kUser, kRecovery})
            QFile::remove(f);
        if (c.recovery)
            touch(kRecovery);
        if (c.backup)
            touch(kBackup);
        if (c.user)
            touch(kUser);
        g_importResults = {{kBackup, c.backupResult}, {kUser, c.userResult}};
        g_imported.clear();
        m_provider->result = c.providerResult;
        m_provider->runs = 0;
        EXPECT_EQ(finisher(true).performInstallInitialization(), c.ok);
        // Without a recovery file nothing is registered or imported.
        EXPECT_EQ(m_provider->runs, c.recovery ? 1 : 0);
        // The backup has to be imported before the user file, so the expected list is built in
        // that order.
        QStringList expected;
        if (c.backup && c.recovery)
            expected << kBackup;
        if (c.user && c.recovery)
            expected << kUser;
        EXPECT_EQ(g_imported, expected);
        EXPECT_EQ(QFile::exists(kBackup), c.backupKept);
        EXPECT_EQ(QFile::exists(kUser), c.userKept);
        EXPECT_EQ(QFile::exists(kRecovery), c.recoveryKept);
    }
    // Without a recovery file the command ends there, the request untouched.
    QFile::remove(kRecovery);
    // An installing request would otherwise lead to the wait, which writes to the namespace. That
    // no "set " call appears therefore shows that execute() returned before looking at the
    // request.
    m_ns.doc("Settings")->amm("RequestStatus", "Installing");
    m_ns.calls.clear();
    EXPECT_EQ(finisher(true).execute(), 1);
    EXPECT_TRUE(m_ns.calls.filter("set ").isEmpty()) << m_ns.calls.join(',').toStdString();
    EXPECT_TRUE(m_ns.calls.filter("RequestStatus").isEmpty());
}

TEST_F(DeployFinish, RequestTable)
{
    struct Case {
        const char* state;
        const char* selfUpdateStatus;
        const char* mode;
        int result;
        bool waited;
        bool finalized;
        int deployRuns;
    };
    // Letter case must not matter, hence "installing", "scheduled" and "inprogress". A staged or
    // scheduled request is finalised only while the self-update is in progress, and the deploy
    // child then runs for "OnDemand" but not for "autodeploy". With "Completed" the result is
    // still 1, though nothing is done; other states give 0.
    const Case cases[] = {
        {"installing", "", "ondemand", 1, true, false, 0}, // pid 0: "Invalid RYX pid found"
        {"Staged", "InProgress", "OnDemand", 1, false, true, 1},
        {"scheduled", "inprogress", "autodeploy", 1, false, true, 0},
        {"Staged", "Completed", "ondemand", 1, false, false, 0},
        {"Idle", "InProgress", "ondemand", 0, false, false, 0},
        {"Activated", "", "ondemand", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.selfUpdateStatus + " " + c.mode);
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        m_ns.doc("YXVOB")->amm("SelfUpdateStatus", c.selfUpdateStatus);
        m_ns.doc("YXVOB")->amm("Mode", c.mode);
        // With no components, finalising has no record to change, yet it must still mark the
        // self-update as completed.
        m_ns.doc("SystemInventory")->amm("ComponentInventory", HIntentList());
        m_ns.calls.clear();
        m_deploy->runs = 0;
        LogCapture log;
        EXPECT_EQ(finisher(false).execute(), c.result);
        // Resetting the process id is the visible trace of the wait branch, and setting the status
        // to Completed that of finalising.
        EXPECT_EQ(m_ns.calls.contains("set YXVOB.YXRYXPID=0"), c.waited);
        EXPECT_EQ(m_ns.calls.contains("set YXVOB.SelfUpdateStatus=Completed"), c.finalized);
        EXPECT_EQ(m_deploy->runs, c.deployRuns);
        if (c.waited) {
            EXPECT_TRUE(joinedMessages(log).contains("Invalid RYX pid found"));
        }
    }
}

// Leaves out DeploymentResult and PreviousInstalledVersion, so that their presence later proves
// that finalising wrote them.
QSharedPointer<CHIntent> component(const char* file, const char* installed, const char* baseline)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("ComponentFileName", file);
    r->amm("InstalledVersion", installed);
    r->amm("VersionInBaseline", baseline);
    return r;
}

TEST_F(DeployFinish, AgentsOwnInstallationRecorded)
{
    struct Case {
        const char* returnCode;
        const char* name;
        const char* installed;
        const char* previous; // nullptr: not written
        const char* nowInstalled;
        const char* result;
    };
    const char* agent = "yxvob-1.0.1-9.linux.x86_64.rpm";
    // The return code is text: " 1" with its leading space still means success, while "0", "2" and
    // "yes" mean failure. Success moves the installed version to the previous one and takes
    // 1.0.1-9 from the baseline; an empty installed version is recorded as "NotInstalled". Failure
    // empties the installed version and writes no previous one.
    const Case cases[] = {
        {"1", agent, "1.0.1-8", "1.0.1-8", "1.0.1-9", "Success"},
        {" 1", agent, "", "NotInstalled", "1.0.1-9", "Success"},
        {"0", agent, "1.0.1-8", nullptr, "", "Failed"},
        {"2", agent, "1.0.1-8", nullptr, "", "Failed"},
        {"yes", agent, "1.0.1-8", nullptr, "", "Failed"},
        // An empty name names no component.
        {"1", "", "1.0.1-8", nullptr, "1.0.1-8", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.returnCode) + "/" + c.name);
        m_ns.doc("YXVOB")->amm("VOBCompName", c.name);
        // The agent's record comes second, so code that simply changed the first record would be
        // caught.
        m_ns.doc("SystemInventory")->amm(
            "ComponentInventory",
            HIntentList{component("cp-nic.zip", "2.0", "2.1"), component(agent, c.installed, "1.0.1-9")});
        touch(kStaging + QLatin1Char('/') + agent);
        m_ns.calls.clear();
        finisher(false, QString::fromLatin1(c.returnCode)).finalizeSelfUpdate();
        bool ok = false;
        const HIntentList records = m_ns.docs["SystemInventory"]->ghl("ComponentInventory", ok);
        // Must stop the test on a wrong count, because the records are indexed right below.
        ASSERT_EQ(records.size(), 2);
        EXPECT_FALSE(records[0]->hasMember("DeploymentResult")) << "other components untouched";
        const auto& own = records[1];
        EXPECT_EQ(own->gs("InstalledVersion", ok), QString::fromLatin1(c.nowInstalled));
        if (c.previous)
            EXPECT_EQ(own->gs("PreviousInstalledVersion", ok), QString::fromLatin1(c.previous));
        else
            EXPECT_FALSE(own->hasMember("PreviousInstalledVersion"));
        if (c.result) {
            EXPECT_EQ(own->gs("DeploymentResult", ok), QString::fromLatin1(c.result));
        }
        EXPECT_TRUE(m_ns.calls.contains("set YXVOB.SelfUpdateStatus=Completed"));
        EXPECT_EQ(m_ns.doc("YXVOB")->gb("IsSelfUpdate", ok), false);
        // The package is deleted after success and failure alike. It stays only for the empty
        // name, where !*c.name is true.
        EXPECT_EQ(QFile::exists(kStaging + QLatin1Char('/') + agent), !*c.name);
    }
}

// Only the agent's package inside the staging folder is removed.
TEST_F(DeployFinish, PackageRemovalStaysInsideTheStagingFolder)
{
    touch(QStringLiteral("/var/tmp/vob/outside.rpm"));
    // The three names try a climb out of staging, an absolute path, and the parent folder itself.
    // Each must be refused with a log message, and the file outside must survive.
    for (const char* name : {"../outside.rpm", "/var/tmp/vob/outside.rpm", ".."}) {
        SCOPED_TRACE(name);
        m_ns.doc("YXVOB")->amm("VOBCompName", name);
        m_ns.doc("SystemInventory")->amm("ComponentInventory", HIntentList{component("x.zip", "1", "2")});
        LogCapture log;
        finisher(false).finalizeSelfUpdate();
        EXPECT_TRUE(QFile::exists(QStringLiteral("/var/tmp/vob/outside.rpm")));
        EXPECT_FALSE(joinedMessages(log).filter("is not removed").isEmpty());
    }
}

} // namespace

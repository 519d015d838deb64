// The stage command's admission check and its rules for the agent's own package.
#include "CGlobal.h"
#include "CStageCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "RunningRyx.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the admission and own-package checks on a real executor. The mode and request state come
// from documents in m_ns, while the environment is a constructor argument, so a test can make the
// two disagree.
class StageAdmission : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
    }
    // Only the seventh constructor argument varies: the environment that isCommandAllowed()
    // compares with the OperationMode setting.
    std::unique_ptr<CStageCommandExecutor> executor(bool offline)
    {
        return std::unique_ptr<CStageCommandExecutor>(new CStageCommandExecutor(
            false, false, *m_adapter, *m_hox, {}, {}, offline, false));
    }
    FakeNamespaces m_ns;
};

// The constant names give the environment first and the configured mode second, the reverse of the
// message text: this one belongs to mode "OFFLINE" with offline false.
const char kOnlineButOffline[] = "Mode is recognised as Offline, but the Environment is Online. Command will not proceed";
const char kOfflineButOnline[] = "Mode is recognised as Online but Environment is Offline. Command will not proceed";
const char kRunning[] = "An instance of RYX is already running. Staging not allowed";

TEST_F(StageAdmission, ModeThenStateThenRunningDeploymentManager)
{
    // Rows that break several rules fix the order of the checks. "OFFLINE" in an online
    // environment with a manager running shows only the mode message, and "Staging" with a manager
    // running shows only the state message. An empty mode counts as Online, and letter case is
    // ignored in both settings. Pending, Staged and Scheduled are the states let through.
    struct Case {
        const char* mode;
        bool offline;
        const char* state;
        bool running;
        bool allowed;
        const char* shown; // the one message, or "" for none
    } const cases[] = {
        {"Online", false, "Pending", false, true, ""},
        {"", false, "pENDING", false, true, ""},
        {"Online", false, "Staged", false, true, ""},
        {"Online", false, "scheduled", false, true, ""},
        {"Offline", true, "Pending", false, true, ""},
        {"oFFLINE", true, "Staged", false, true, ""},
        {"OFFLINE", false, "Pending", true, false, kOnlineButOffline},
        {"Online", true, "Pending", true, false, kOfflineButOnline},
        {"", true, "Staging", false, false, kOfflineButOnline},
        {"Online", false, "Staging", true, false, "Current deploy status is Staging. Staging not allowed"},
        {"Online", false, "StageFailed", false, false, "Current deploy status is StageFailed. Staging not allowed"},
        {"Online", false, "Installing", false, false, "Current deploy status is Installing. Staging not allowed"},
        {"Online", false, "Activated", false, false, "Current deploy status is Activated. Staging not allowed"},
        {"Online", false, "", false, false, "Current deploy status is . Staging not allowed"},
        {"Online", false, "Pending", true, false, kRunning},
        {"Offline", true, "Scheduled", true, false, kRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.state + (c.offline ? " offline" : " online") +
                     (c.running ? " running" : ""));
        m_ns.doc("Settings")->amm("OperationMode", c.mode);
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        const pid_t manager = c.running ? startDeploymentManager() : 0;
        auto stage = executor(c.offline);
        // Capturing starts after the manager and the executor are up, so the comparison covers
        // just what isCommandAllowed() prints.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.allowed, stage->isCommandAllowed());
        const std::string shown = testing::internal::GetCapturedStdout();
        // A refusal prints its message and one line break; an allowed command must print nothing
        // at all.
        EXPECT_EQ(*c.shown ? std::string(c.shown) + "\n" : std::string(), shown);
        // The checks above are EXPECTs, so a failing row still gets here and stops its manager.
        // The wait matters as much as the kill: without it the next row could still find the
        // process. The guard keeps out zero and negative values, which kill() would take for a
        // process group or for every process it may signal.
        if (manager > 0) {
            kill(manager, SIGKILL);
            waitpid(manager, nullptr, 0);
        }
    }
}

// The rows place the agent's own version at 2.4.0. Parts compare as numbers, so "10.0.0" is higher
// although it sorts lower as text. What follows the dash does not raise a version: "2.4.0-99" is
// not higher. An empty or non-numeric version such as "2.x.1" is not higher either.
TEST(StageVersions, HigherThanTheAgentsOwn)
{
    const struct {
        const char* version;
        bool higher;
    } cases[] = {{"2.4.1", true},    {"2.4.0", false},   {"2.4", false},   {"2.5.0", true},
                 {"3.0.0", true},    {"2.4.0-99", false}, {"2.4.1-1", true}, {"1.9.9", false},
                 {"", false},        {"2.x.1", false},   {"10.0.0", true}, {"2.3.99", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.higher, CStageCommandExecutor::isHigherVersion(c.version)) << c.version;
}

TEST_F(StageAdmission, OwnPackageByFileName)
{
    // Being found and being allowed are separate answers: "myvob.rpm" is found but yields no
    // version, so it is refused. The version runs from the prefix to ".linux"; without that part
    // the ending stays on, and "2.4.1.rpm" still compares as higher.
    const struct {
        const char* name;
        bool found;
        bool allowed;
        const char* version;
    } cases[] = {
        {"VOB-2.5.0-3.Linux.x86_64.rpm", true, true, "2.5.0-3"},
        {"vob-2.4.0-1.linux.x86_64.rpm", true, false, "2.4.0-1"},
        {"vob-2.4.1.rpm", true, true, "2.4.1.rpm"},
        {"myvob.rpm", true, false, ""},
        {"vob-vob-3.0.0.linux.rpm", true, false, ""},
        {"storage-driver-1.0.rpm", false, false, ""},
    };
    auto stage = executor(false);
    for (const auto& c : cases) {
        // A new capture for each row, so that a message logged for an earlier name cannot satisfy
        // the check below.
        LogCapture log;
        bool found = false;
        EXPECT_EQ(c.allowed, stage->isSelfUpdateAllowed("/var/tmp/x", c.name, found)) << c.name;
        EXPECT_EQ(c.found, found) << c.name;
        EXPECT_EQ(QString(c.version), CStageCommandExecutor::ownPackageVersion(QString(c.name).toLower())) << c.name;
        EXPECT_EQ(c.allowed, log.records().contains("Available VOB component is " + QString(c.name).toLower()))
            << c.name;
    }
    // Starting from true with a name that does not match shows that the call does not clear the
    // flag. A caller that wants the answer for one name has to set it to false first.
    bool kept = true;
    EXPECT_FALSE(stage->isSelfUpdateAllowed("/var/tmp/x", "driver.rpm", kept));
    EXPECT_TRUE(kept) << "the flag is only ever set";

    // A failed lookup must leave both outputs alone, so callers have to go by the return value and
    // not by the strings.
    QString name = QStringLiteral("untouched");
    QString version = QStringLiteral("untouched");
    EXPECT_FALSE(stage->getCompNameAndVersion("/var/tmp/x/vob-2.5.0.linux.rpm", name, version));
    EXPECT_EQ(QStringLiteral("untouched"), name);
    EXPECT_EQ(QStringLiteral("untouched"), version);
}

TEST_F(StageAdmission, OnlyTheFirstOwnPackageRecordCounts)
{
    // A null name gives a record with no "filename" member at all, a different case from a member
    // holding an empty string. Both are passed over in the first row below.
    auto record = [](const char* name) {
        QSharedPointer<CHIntent> r(new CHIntent());
        if (name)
            r->amm("filename", name);
        return r;
    };
    // The first own package settles the result: 2.3.0 ahead of 2.6.0 gives false, though the later
    // one is higher. The file name is filled in even for that refusal, with its capitals kept, and
    // stays untouched when no record names an own package.
    const struct {
        HIntentList records;
        bool result;
        const char* file;
    } cases[] = {
        {{record("driver.rpm"), record(nullptr), record(""), record("VOB-2.5.0-1.linux.x86_64.rpm")}, true,
         "VOB-2.5.0-1.linux.x86_64.rpm"},
        {{record("vob-2.3.0-1.linux.x86_64.rpm"), record("vob-2.6.0-1.linux.x86_64.rpm")}, false,
         "vob-2.3.0-1.linux.x86_64.rpm"},
        {{record("driver.rpm")}, false, "untouched"},
        {{}, false, "untouched"},
    };
    auto stage = executor(false);
    for (const auto& c : cases) {
        QString file = QStringLiteral("untouched");
        EXPECT_EQ(c.result, stage->getSelfUpdateDetails(c.records, "/var/tmp/x", file)) << c.file;
        EXPECT_EQ(QString(c.file), file);
    }
}

} // namespace

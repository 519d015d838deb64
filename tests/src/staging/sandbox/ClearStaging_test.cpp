/*
 * Runs the command that empties the staging folder against real folders on disk, with its settings
 * answered from memory. Settings.RequestStatus decides whether clearing is permitted, and
 * YXVOB.StagingDirectory names the folder to clear. Most tests plant a small tree, set those two
 * values, call run() and then compare the result, the console text and what is left on disk. The
 * tests change ownership and write below /opt, /srv and /tmp, so they need root and a disposable
 * host.
 */
#include "CClearStagingDirectoryCommandExecutor.h"
#include "CGlobal.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LinkToggler.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Equals the working folder set in SetUp plus "stagingdirectory", which is also where a folder of
// the old layout is redirected.
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

// Leaves two top-level entries, a.zip and x64, which is why an untouched folder is recognised by a
// count of 2. The mode is set explicitly because a folder writable by its group is refused,
// whatever the umask would have given.
void plant(const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/x64/rest")));
    for (const char* name : {"/a.zip", "/x64/b.sig", "/x64/rest/tool"}) {
        QFile f(folder + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// Hidden and System are needed so that dot files and dangling links count as well. A missing
// folder also gives an empty list, so callers that expect a cleared folder check separately that
// it exists.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class ClearStaging : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob")));
        ::chmod("/var/tmp/vob", 0700);
        // These globals steer the redirection: a stored path in the old layout's folder is
        // replaced by the one below the working folder.
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
        CGlobal::g_oldYXVOBDir = QDir(QStringLiteral("/opt/yx/yxvob"));
        // Idle permits clearing without either flag, so tests that do not set a state get past the
        // gate.
        m_ns.doc("Settings")->amm("RequestStatus", "Idle");
        m_ns.doc("YXVOB")->amm("StagingDirectory", kStaging);
    }

    // Runs the executor as a console command; its result, with the console text.
    int run(bool allowWhenStaged, bool allowInAnyState, std::string& shown)
    {
        CClearStagingDirectoryCommandExecutor executor(false, false, *m_hox, allowWhenStaged, allowInAnyState);
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        // Text still held in the stdio buffer has to be part of the captured output.
        std::fflush(stdout);
        shown = testing::internal::GetCapturedStdout();
        return result;
    }

    FakeNamespaces m_ns;
};

TEST_F(ClearStaging, GateOverRequestStates)
{
    struct Case {
        const char* state;
        bool whenStaged;
        bool anyState;
        bool allowed;
    };
    // Staged is opened by either flag. Staging, Installing and InstalledPendingReboot are opened
    // by anyState alone, so whenStaged does not help there. The remaining states need no flag. Odd
    // spellings such as sTAGED must be recognised too.
    const Case cases[] = {
        {"Staged", false, false, false},       {"sTAGED", false, false, false},
        {"Staged", true, false, true},         {"Staged", false, true, true},
        {"Staging", true, false, false},       {"Staging", false, true, true},
        {"Installing", true, false, false},    {"Installing", false, true, true},
        {"InstalledPendingReboot", true, false, false},
        {"installedpendingreboot", false, true, true},
        {"Idle", false, false, true},          {"StageFailed", false, false, true},
        {"Activated", false, false, true},     {"", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.whenStaged ? " staged" : "") + (c.anyState ? " any" : ""));
        // An allowed case empties the folder, so it is filled again for each one.
        plant(kStaging);
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        m_ns.calls.clear();
        std::string shown;
        const int result = run(c.whenStaged, c.anyState, shown);
        if (c.allowed) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(shown, "Cleared Staging directory\n");
            EXPECT_TRUE(QFileInfo(kStaging).isDir());
            EXPECT_TRUE(entries(kStaging).isEmpty()) << entries(kStaging).join(',').toStdString();
        } else {
            EXPECT_EQ(result, 1);
            // The message repeats the state as it was stored, so sTAGED is shown in that spelling.
            EXPECT_EQ(shown, "Current deploy status is " + std::string(c.state) +
                                 ". Staging directory cannot be cleared in this state\n");
            EXPECT_EQ(entries(kStaging).size(), 2);
            // The gate comes first: a refused command has not even asked for the folder's name.
            EXPECT_EQ(m_ns.calls, QStringList({"get Settings.RequestStatus"}));
        }
    }
}

// The old layout's folder, in any letter case, becomes the working folder's
// one and is stored even when that folder is missing or the store fails.
TEST_F(ClearStaging, OldLayoutFolderIsMovedToTheWorkingFolder)
{
    struct Case {
        const char* stored;
        bool newExists;
        bool storeFails;
    };
    for (const Case& c : {Case{"/opt/yx/yxvob/stagingdirectory", false, false},
                          Case{"/OPT/YX/yxvob/StagingDirectory", true, false},
                          Case{"/opt/yx/yxvob/stagingdirectory", true, true}}) {
        SCOPED_TRACE(c.stored);
        // Starts each case without the new folder, so that newExists alone decides whether it is
        // there.
        QDir(kStaging).removeRecursively();
        if (c.newExists)
            plant(kStaging);
        // The old folder itself is left as it was.
        plant(QStringLiteral("/opt/yx/yxvob/stagingdirectory"));
        m_ns.doc("YXVOB")->amm("StagingDirectory", c.stored);
        m_ns.failing = c.storeFails ? QStringList{"StagingDirectory"} : QStringList();
        m_ns.calls.clear();
        LogCapture log;
        std::string shown;
        EXPECT_EQ(run(false, false, shown), 0);
        // The new path is handed to the store in each case, including the one where the store then
        // fails; that failure is logged, and the folder is cleared all the same.
        EXPECT_TRUE(m_ns.calls.contains("set YXVOB.StagingDirectory=" + kStaging));
        const QStringList messages = joinedMessages(log);
        EXPECT_TRUE(messages.contains("The new staging directory is: " + kStaging));
        EXPECT_EQ(messages.contains("Failed to update the new staging directory in HOX"), c.storeFails);
        if (c.newExists) {
            EXPECT_EQ(shown, "Cleared Staging directory\n");
            EXPECT_TRUE(entries(kStaging).isEmpty());
        } else {
            // A missing folder is reported but still counts as success, with result 0.
            EXPECT_EQ(shown, "Clear staging: Staging directory " + kStaging.toStdString() + " does not exist\n");
        }
        EXPECT_EQ(entries(QStringLiteral("/opt/yx/yxvob/stagingdirectory")).size(), 2);
    }
    // A folder that only resembles it is taken as it stands.
    m_ns.doc("YXVOB")->amm("StagingDirectory", "/opt/yx/yxvob/stagingdirectory2");
    m_ns.calls.clear();
    std::string shown;
    EXPECT_EQ(run(false, false, shown), 0);
    // The old path is a prefix of this one, so a plain prefix comparison would wrongly redirect
    // it.
    EXPECT_EQ(shown, "Clear staging: Staging directory /opt/yx/yxvob/stagingdirectory2 does not exist\n");
    EXPECT_FALSE(m_ns.calls.join(',').contains("set "));
}

// The folder's name comes from the processor: what may not serve as a
// staging folder is refused with the reason and left untouched.
TEST_F(ClearStaging, UnsafeFoldersAreRefusedWithNothingRemoved)
{
    // Serves as the target of the link case; its a.zip must survive.
    plant(QStringLiteral("/srv/target"));
    struct Case {
        const char* folder;
        const char* setup;
        const char* reason;
        const char* probe;
    };
    // The last folder resolves to the ordinary staging folder, which would be accepted under its
    // plain name; it is refused for the ".." in its spelling. A probe is a file that must still
    // exist afterwards, and is null where there is none to look for.
    const Case cases[] = {
        {"/var/tmp/vob/link", "ln -s /srv/target /var/tmp/vob/link", "", "/srv/target/a.zip"},
        {"/var/tmp/vob/dangling", "ln -s /srv/none /var/tmp/vob/dangling", "", nullptr},
        {"/var/tmp/vob/group", "mkdir -m 770 /var/tmp/vob/group && touch /var/tmp/vob/group/a", "", "/var/tmp/vob/group/a"},
        {"/var/tmp/vob/other", "mkdir -m 700 /var/tmp/vob/other && touch /var/tmp/vob/other/a && chown 1000:1000 /var/tmp/vob/other",
         "not owned by root", "/var/tmp/vob/other/a"},
        {"/", "", "system folder", "/srv/target/a.zip"},
        {"/var/tmp/vob/../vob/stagingdirectory", "", "..", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        plant(kStaging);
        // ln and mkdir fail when their path already exists, so leftovers from an earlier run stop
        // the test here.
        ASSERT_EQ(std::system(c.setup), 0);
        m_ns.doc("YXVOB")->amm("StagingDirectory", c.folder);
        std::string shown;
        EXPECT_EQ(run(false, false, shown), 1);
        const std::string lead = std::string("Clear staging: Staging directory ") + c.folder + " is refused: ";
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // text begins with the lead.
        EXPECT_EQ(shown.rfind(lead, 0), 0u) << shown;
        EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
        if (c.probe) {
            EXPECT_TRUE(QFileInfo::exists(QLatin1String(c.probe)));
        }
        // A refusal must not fall back to clearing the ordinary folder instead.
        EXPECT_EQ(entries(kStaging).size(), 2);
    }
}

// A subfolder that cannot be removed (it keeps a hidden entry, which folder
// listings leave out) fails the command; what was deleted stays deleted.
TEST_F(ClearStaging, AFolderThatCannotBeEmptiedFails)
{
    plant(kStaging);
    QFile keep(kStaging + "/x64/.keep");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    std::string shown;
    EXPECT_EQ(run(false, false, shown), 1);
    EXPECT_EQ(shown, "Failed to clear staging directory\n");
    // The staging folder itself is kept, also when emptying it fails halfway.
    EXPECT_TRUE(QFileInfo(kStaging).isDir());
    EXPECT_FALSE(QFileInfo::exists(kStaging + "/a.zip"));
}

// The default folder's parent is absent on a fresh host: a user who is not
// root toggles a link of their own there, to a root folder of their choosing,
// while the command runs over and over. Nothing of that folder may go.
TEST_F(ClearStaging, AUsersLinkAboveTheFolderNeverSteersTheClearing)
{
    // The outcome depends on timing between two processes, so a single round would say little.
    const int rounds = 10000;
    // World-writable with the sticky bit, as /tmp usually is, so that an ordinary user can create
    // the link there.
    ASSERT_EQ(::chmod("/tmp", 01777), 0);
    ASSERT_FALSE(QFileInfo::exists("/tmp/vob"));
    ASSERT_TRUE(QDir().mkpath("/srv/victim/stagingdirectory"));
    // Root's ownership and mode 0700 are what an accepted staging folder has, so the folder itself
    // gives no ground for refusal; only the link above it does.
    ASSERT_EQ(::chmod("/srv/victim/stagingdirectory", 0700), 0);
    m_ns.doc("YXVOB")->amm("StagingDirectory", "/tmp/vob/stagingdirectory");
    const QString precious = QStringLiteral("/srv/victim/stagingdirectory/precious");
    LogCapture log;
    LinkToggler toggler("/srv/victim", "/tmp/vob");
    int cleared = 0;
    int removed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Put back after a loss, so that each round in which the file disappears is counted.
        if (!QFileInfo::exists(precious)) {
            QFile file(precious);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        std::string shown;
        // The result is ignored because it varies with whether the link exists at that moment; the
        // text and the file are what count.
        run(false, false, shown);
        cleared += shown == "Cleared Staging directory\n";
        removed += !QFileInfo::exists(precious);
    }
    // Zero losses would mean nothing if the toggling had ended early, so it must still be running
    // after the last round.
    ASSERT_TRUE(toggler.running());
    toggler.stop();
    std::cout << "clear: " << cleared << " accepted, " << removed << " steered in " << rounds
              << " rounds (the user's link made " << toggler.toggles() << " times)" << std::endl;
    EXPECT_GT(toggler.toggles(), 0);
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(removed, 0);
}

// Compares addresses: the executor keeps the caller's pointer but works through an interface
// object of its own.
TEST_F(ClearStaging, ReadsAndWritesGoThroughTheCopyMadeAtConstruction)
{
    CClearStagingDirectoryCommandExecutor executor(true, true, *m_hox, false, false);
    EXPECT_NE(&executor.interfaceCopy(), m_hox.get());
    EXPECT_EQ(executor.interfacePointer(), m_hox.get());
    // The fake answers from memory; it must be handed the copy, never the caller's object.
    struct Watch : FakeNamespaces {
        QString getString(CHOXInterface& hox, const QString& ns, const QString& member) override
        {
            seen << &hox;
            return FakeNamespaces::getString(hox, ns, member);
        }
        QList<CHOXInterface*> seen;
    };
    Watch watch;
    watch.doc("Settings")->amm("RequestStatus", "Idle");
    // The folder does not exist and is not in the old layout, so the run ends after two reads, one
    // for the state and one for the folder, without storing anything.
    watch.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/none");
    EXPECT_EQ(executor.execute(), 0);
    // Checked before the loop, which would pass without testing anything if no read had reached
    // this fake.
    ASSERT_EQ(watch.seen.size(), 2);
    for (CHOXInterface* hox : watch.seen)
        EXPECT_EQ(hox, &executor.interfaceCopy());
}

} // namespace

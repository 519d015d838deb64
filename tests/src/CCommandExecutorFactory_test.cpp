/*
 * Checks which executor graph the factory builds for each command id tested here, and which flags,
 * children and service managers end up in it. Each test makes a factory from the fixture's adapter
 * and interface, calls create with an id and parameter records, and casts the returned root to the
 * class it expects. The graphs are inspected through their accessors and never executed. Where
 * namespace calls are checked, the fixture's recorder shows that building wrote nothing, apart
 * from the Verify value of queued updates. Tests of backup paths redirect the global temporary
 * folder while they run.
 */
#include "CClearMOXCredsCommandExecutor.h"
#include "CCommandExecutorFactory.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CClearStagingDirectoryCommandExecutor.h"
#include "CMOXQueuedUpdateExecutor.h"
#include "CDeregisterCommandExecutor.h"
#include "CExportConfigCommandExecutor.h"
#include "CHelpCommandExecutor.h"
#include "CRebootCommandExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "CStageCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CSetCommandExecutor.h"
#include "CStartCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CYXToolsLinuxServiceManager.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace {

// Builds one command parameter the way create takes it. Options such as "force" are given by name
// alone, so the value defaults to empty; the index is -1 throughout.
QSharedPointer<CHIntent> record(const char* name, const char* value = "")
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    r->amm("parameter_index", -1);
    return r;
}

// Adds recorded namespace access to the command fixture, which supplies the adapter and the
// interface.
class FactoryTest : public CommandTestBase
{
protected:
    // Its calls list stays empty as long as building a graph touches no namespace.
    FakeNamespaces m_ns;
};

TEST_F(FactoryTest, HelpCarriesTheRunsFlags)
{
    for (bool serviceMode : {false, true})
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::to_string(serviceMode) + std::to_string(quiet));
            // The four flags are, in order, service mode, appliance or offline run, quiet, and
            // task-queue mode. Passing them in the wrong order would still compile.
            CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, true, quiet, true);
            QSharedPointer<CCommandExecutor> out;
            // A record for help does not change the class that is built.
            ASSERT_TRUE(factory.create(1, {record("serversettings")}, out));
            ASSERT_NE(dynamic_cast<CHelpCommandExecutor*>(out.data()), nullptr);
            EXPECT_EQ(out->serviceModeFlag(), serviceMode);
            EXPECT_EQ(out->quietFlag(), quiet);
            // The graph refers to the fixture's own interface object, not to another instance, so
            // the interface has to outlive the graph.
            EXPECT_EQ(out->interfacePointer(), m_hox.get());
        }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// Every id that names no command is refused before anything is built or
// written, whatever its records; the out-parameter keeps its root.
TEST_F(FactoryTest, IdsWithoutAGraphThrowAndWriteNothing)
{
    CCommandExecutorFactory helpFactory(*m_adapter, *m_hox, false, false, true, false);
    QSharedPointer<CCommandExecutor> before;
    // A real root is needed here: with a null one, an out-parameter that was reset could not be
    // told from one that was kept.
    ASSERT_TRUE(helpFactory.create(1, {}, before));

    // Each side of the ids 1 to 26, and the reserved 24 among them.
    const QList<int> ids = {-1, 0, 24, 27, 1000};
    for (bool taskQueueMode : {false, true})
        for (int id : ids) {
            SCOPED_TRACE(std::to_string(id) + (taskQueueMode ? " T" : ""));
            CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, taskQueueMode);
            QSharedPointer<CCommandExecutor> out = before;
            LogCapture log;
            try {
                // The records matter: "noautoverify" leads to a Verify write for ids 4 and 5 in
                // task-queue mode, so an unknown id must be refused before the records are acted
                // on.
                factory.create(id, {record("noautoverify"), record("vobreturncode", "0")}, out);
                // Any normal return, true or false, counts as a failure.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                // The text is compared in full, so a change to the factory's message has to be
                // made here too.
                EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command");
            }
            EXPECT_EQ(out, before);
            EXPECT_TRUE(log.records().isEmpty());
        }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// CLEARSTAGING never takes the run's task-queue mode; ACTIVATE confirms unless
// its first record is "force" and leaves the state alone in task-queue mode.
TEST_F(FactoryTest, ClearStagingAndActivateRows)
{
    using Records = QList<QSharedPointer<CHIntent>>;
    struct Row {
        Records records;
        bool confirm;
    };
    // Only the first record decides, and its case does not matter: "FORCE" turns the confirmation
    // off, while "short" followed by "force" leaves it on.
    const Row rows[] = {
        {{}, true},
        {{record("force")}, false},
        {{record("FORCE")}, false},
        {{record("short"), record("force")}, true},
    };
    for (bool taskQueueMode : {false, true})
        for (bool serviceMode : {false, true}) {
            SCOPED_TRACE(std::to_string(taskQueueMode) + std::to_string(serviceMode));
            // Quiet is the opposite of service mode, so a graph that swapped the two flags would
            // fail; with equal values the swap would go unnoticed.
            CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, true, !serviceMode, taskQueueMode);
            QSharedPointer<CCommandExecutor> out;
            ASSERT_TRUE(factory.create(11, {record("force")}, out));
            auto* clear = dynamic_cast<CClearStagingDirectoryCommandExecutor*>(out.data());
            ASSERT_NE(clear, nullptr);
            // Both stay false in task-queue mode and with a "force" record, unlike the
            // clear-staging child that STAGE holds.
            EXPECT_FALSE(clear->allowsWhenStaged());
            EXPECT_FALSE(clear->allowsInAnyState());
            EXPECT_EQ(out->serviceModeFlag(), serviceMode);
            EXPECT_EQ(out->quietFlag(), !serviceMode);
            EXPECT_EQ(out->interfacePointer(), m_hox.get());
            for (const Row& row : rows) {
                // This replaces the root in out, so the earlier raw pointer to the clear executor
                // must not be used from here on.
                ASSERT_TRUE(factory.create(12, row.records, out));
                auto* reboot = dynamic_cast<CRebootCommandExecutor*>(out.data());
                ASSERT_NE(reboot, nullptr);
                EXPECT_EQ(reboot->confirms(), row.confirm);
                // Skipping state updates follows the run's mode, whereas the confirmation depends
                // on the records.
                EXPECT_EQ(reboot->skipsStateUpdates(), taskQueueMode);
                EXPECT_EQ(out->serviceModeFlag(), serviceMode);
                EXPECT_EQ(out->quietFlag(), !serviceMode);
            }
        }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// REGISTER and DEREGISTER hold their start or stop child over one manager;
// START carries the run's task-queue mode; every graph gets its own manager.
TEST_F(FactoryTest, ServiceRowsShareOneManagerPerGraph)
{
    for (bool taskQueueMode : {false, true})
        for (bool serviceMode : {false, true}) {
            SCOPED_TRACE(std::to_string(taskQueueMode) + std::to_string(serviceMode));
            CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, false, !serviceMode, taskQueueMode);
            // Applied to roots and children alike, since a child built with other flags would
            // behave differently from its parent.
            auto flagsOf = [&](const QSharedPointer<CCommandExecutor>& e) {
                EXPECT_EQ(e->serviceModeFlag(), serviceMode);
                EXPECT_EQ(e->quietFlag(), !serviceMode);
                EXPECT_EQ(e->interfacePointer(), m_hox.get());
            };
            QSharedPointer<CCommandExecutor> out;
            ASSERT_TRUE(factory.create(9, {record("force")}, out));
            auto* reg = dynamic_cast<CRegisterCommandExecutor*>(out.data());
            ASSERT_NE(reg, nullptr);
            flagsOf(out);
            // Registering by command, even with "force", sets neither of the two install variants.
            EXPECT_FALSE(reg->installsInAnyMode());
            EXPECT_FALSE(reg->installsOnly());
            auto* start = dynamic_cast<CStartCommandExecutor*>(reg->startExecutor().data());
            ASSERT_NE(start, nullptr);
            flagsOf(reg->startExecutor());
            EXPECT_EQ(start->taskQueueMode(), taskQueueMode);
            ASSERT_NE(dynamic_cast<CYXToolsLinuxServiceManager*>(reg->serviceManager().data()), nullptr);
            // Compares pointers: the parent and its start child must hold the same manager object,
            // not two of the same class.
            EXPECT_EQ(start->serviceManager(), reg->serviceManager());
            // A shared pointer keeps this manager alive after out is replaced. Its address
            // therefore cannot be reused, and the inequality checks below stay meaningful.
            const CYXToolsServiceManagerSharedPtr first = reg->serviceManager();

            ASSERT_TRUE(factory.create(10, {}, out));
            auto* dereg = dynamic_cast<CDeregisterCommandExecutor*>(out.data());
            ASSERT_NE(dereg, nullptr);
            flagsOf(out);
            // The command itself removes the provider; the deregister child inside SET does not.
            EXPECT_TRUE(dereg->removesProvider());
            auto* stop = dynamic_cast<CStopCommandExecutor*>(dereg->stopExecutor().data());
            ASSERT_NE(stop, nullptr);
            flagsOf(dereg->stopExecutor());
            EXPECT_EQ(stop->serviceManager(), dereg->serviceManager());
            // Same factory, next graph, and yet a different manager: sharing ends at the graph.
            EXPECT_NE(dereg->serviceManager(), first);

            ASSERT_TRUE(factory.create(13, {}, out));
            ASSERT_NE(dynamic_cast<CStopCommandExecutor*>(out.data()), nullptr);
            flagsOf(out);
            ASSERT_TRUE(factory.create(14, {}, out));
            // A start command of its own gets the same mode as the start child under REGISTER, but
            // again a separate manager.
            auto* alone = dynamic_cast<CStartCommandExecutor*>(out.data());
            ASSERT_NE(alone, nullptr);
            flagsOf(out);
            EXPECT_EQ(alone->taskQueueMode(), taskQueueMode);
            EXPECT_NE(alone->serviceManager(), first);
        }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// STAGE holds a clear-staging child that clears also a staged folder and
// takes the run's task-queue mode, and a verifier of its own per graph; the
// appliance flag is its offline mode.
TEST_F(FactoryTest, StageRowHoldsClearStagingAndVerifier)
{
    // Holds the verifier of the previous round, so that it stays alive and its address cannot turn
    // up again for the next one. In the first round it is null, and the comparison only shows that
    // a verifier exists.
    QSharedPointer<CSecurityUtility> earlier;
    for (bool appliance : {false, true})
        for (bool taskQueueMode : {false, true})
            for (bool serviceMode : {false, true}) {
                SCOPED_TRACE(std::to_string(appliance) + std::to_string(taskQueueMode) + std::to_string(serviceMode));
                CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, appliance, !serviceMode,
                                                taskQueueMode);
                QSharedPointer<CCommandExecutor> out;
                ASSERT_TRUE(factory.create(3, {record("force")}, out));
                auto* stage = dynamic_cast<CStageCommandExecutor*>(out.data());
                ASSERT_NE(stage, nullptr);
                EXPECT_EQ(out->serviceModeFlag(), serviceMode);
                EXPECT_EQ(out->quietFlag(), !serviceMode);
                EXPECT_EQ(out->interfacePointer(), m_hox.get());
                // The appliance flag and the task-queue flag vary independently in the loops, so
                // each of these two checks would catch the other flag being used.
                EXPECT_EQ(stage->offlineMode(), appliance);
                EXPECT_EQ(stage->taskQueue(), taskQueueMode);
                auto* clear = dynamic_cast<CClearStagingDirectoryCommandExecutor*>(stage->clearStagingChild().data());
                ASSERT_NE(clear, nullptr);
                EXPECT_TRUE(clear->allowsWhenStaged());
                // Clearing in any state is allowed just in task-queue mode, while clearing a
                // staged folder is allowed in both modes.
                EXPECT_EQ(clear->allowsInAnyState(), taskQueueMode);
                EXPECT_EQ(stage->clearStagingChild()->serviceModeFlag(), serviceMode);
                EXPECT_EQ(stage->clearStagingChild()->interfacePointer(), m_hox.get());
                ASSERT_NE(dynamic_cast<CSecurityUtilityLinux*>(stage->verifier().data()), nullptr);
                EXPECT_NE(stage->verifier(), earlier);
                earlier = stage->verifier();
            }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// Id 25 is a known command, so outside task-queue mode create returns false instead of throwing as
// it does for unknown ids.
TEST_F(FactoryTest, TaskQueueUpdateWithoutTaskQueueModeIsFalse)
{
    CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, false);
    // Tried without records and with a return code, since the records must not make a difference.
    for (const auto& records : {QList<QSharedPointer<CHIntent>>(), QList<QSharedPointer<CHIntent>>{record("vobreturncode", "1")}}) {
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(1, {}, out));
        // A second reference to the help root, to compare with after the refused call.
        const QSharedPointer<CCommandExecutor> held = out;
        EXPECT_FALSE(factory.create(25, records, out));
        EXPECT_EQ(out, held);
    }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

TEST_F(FactoryTest, TwoGraphsShareNothing)
{
    CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, true, false);
    QSharedPointer<CCommandExecutor> first;
    QSharedPointer<CCommandExecutor> second;
    ASSERT_TRUE(factory.create(1, {}, first));
    ASSERT_TRUE(factory.create(1, {}, second));
    EXPECT_NE(first.data(), second.data());
    // The weak pointer watches the first graph without keeping it alive.
    QWeakPointer<CCommandExecutor> firstWeak = first;
    first.reset();
    // Null here proves that neither the factory nor the second graph holds a reference to the
    // first.
    EXPECT_TRUE(firstWeak.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->quietFlag());
    // The second graph must still answer after the first is destroyed; a part shared by raw
    // pointer could show up here.
    EXPECT_TRUE(second->isCommandAllowed());
}

TEST_F(FactoryTest, OptionsAreReadFromEveryRecordAndNeverCleared)
{
    CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, false);
    // Start is the value both flags have before the call. The last row starts with true and has no
    // matching record, so it shows that getOptions sets flags but does not reset them.
    const struct
    {
        QList<QSharedPointer<CHIntent>> records;
        bool start, noAutoVerify, offlineHighSecurity;
    } cases[] = {
        {{}, false, false, false},
        {{record("SIMULATE"), record("NoAutoVerify")}, false, true, false},
        {{record("OFFLINEHIGHSECURITY"), record("noautoverify")}, false, true, true},
        {{record("noautoverify"), record("offlinehighsecurity")}, false, true, true},
        {{record("noautoverifyx")}, false, false, false},
        {{record("simulate")}, true, true, true},
    };
    for (auto c : cases) {
        // Names match without case but as a whole: "NoAutoVerify" counts in second place too,
        // "noautoverifyx" does not.
        bool noAutoVerify = c.start;
        bool offline = c.start;
        factory.getOptions(c.records, noAutoVerify, offline);
        EXPECT_EQ(noAutoVerify, c.noAutoVerify);
        EXPECT_EQ(offline, c.offlineHighSecurity);
    }
}

TEST_F(FactoryTest, BackupRecordKeepsAnAbsoluteNameAndTheExportIsQuiet)
{
    QTemporaryDir work;
    // The folder is global to the process; this copy lets it be put back after the checks.
    const QDir saved = CGlobal::g_engineTmpDir;
    CGlobal::g_engineTmpDir = QDir(work.path());
    // Expected paths use the canonical form, because the temporary folder may be reached through a
    // symbolic link.
    const QString canonical = QDir(work.path()).canonicalPath();
    const struct
    {
        // A relative name is appended to the canonical folder and an absolute one is taken as it
        // is. In both cases ".." stays in the path: "../config/x.dat" becomes the folder plus
        // "/../config/x.dat".
        QString name;
        QString path;
    } cases[] = {
        {"backup_cfg.dat", canonical + "/backup_cfg.dat"},
        {"/opt/vob/bin/../config/backup_cfg_installing.dat", "/opt/vob/bin/../config/backup_cfg_installing.dat"},
        {"../config/x.dat", canonical + "/../config/x.dat"},
    };
    for (const auto& c : cases) {
        const auto r = CCommandExecutorFactory::backupFileRecord(c.name);
        bool ok = false;
        EXPECT_EQ(r->gs("parameter_name", ok), "FILENAME");
        EXPECT_EQ(r->gs("parameter_value", ok), c.path);
        // Unlike the records made by the helper above, this one carries no index.
        EXPECT_FALSE(r->hasMember("parameter_index"));
    }
    // The backup export is always quiet and keeps the caller's flags.
    for (bool serviceMode : {false, true})
        for (bool everything : {false, true}) {
            // A static call, so the interface and the flags come as arguments instead of from a
            // factory.
            const auto built = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
                serviceMode, true, "backup_cfg_selfupdate.dat", *m_hox, everything);
            auto* exporter = dynamic_cast<CExportConfigCommandExecutor*>(built.data());
            ASSERT_NE(exporter, nullptr);
            EXPECT_EQ(exporter->serviceModeFlag(), serviceMode);
            EXPECT_TRUE(exporter->quietFlag());
            EXPECT_TRUE(exporter->isSettingsBackup());
            EXPECT_EQ(exporter->exportsEverything(), everything);
            // Checked before first() is called below, which needs a list that is not empty.
            ASSERT_EQ(exporter->parameters().size(), 1);
            bool ok = false;
            EXPECT_EQ(exporter->parameters().first()->gs("parameter_value", ok), canonical + "/backup_cfg_selfupdate.dat");
        }
    CGlobal::g_engineTmpDir = saved;
}

// SET: a register child over a start child, a deregister child without
// provider removal over a stop child, one service manager for all, and the
// quiet "backup_cfg.dat" export; EXPORTCONFIG: the command's own records.
TEST_F(FactoryTest, SetAndExportConfigRows)
{
    QTemporaryDir work;
    const QDir saved = CGlobal::g_engineTmpDir;
    // Must be set before create, because the SET graph works out its backup path while it is being
    // built.
    CGlobal::g_engineTmpDir = QDir(work.path());
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        // Task-queue mode is on here, and the children checked below are the plain ones all the
        // same.
        CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, quiet, true);
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(6, {record("MODE", "autodeploy")}, out));
        auto* set = dynamic_cast<CSetCommandExecutor*>(out.data());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->quietFlag(), quiet);
        // A SET given on the command line is not marked as imported.
        EXPECT_FALSE(set->isImported());
        EXPECT_EQ(set->parameters().size(), 1);
        auto* reg = dynamic_cast<CRegisterCommandExecutor*>(set->registerChild().data());
        auto* dereg = dynamic_cast<CDeregisterCommandExecutor*>(set->deregisterChild().data());
        auto* backup = dynamic_cast<CExportConfigCommandExecutor*>(set->backupChild().data());
        // The three casts are checked together, since the lines below dereference all of them.
        ASSERT_TRUE(reg && dereg && backup);
        EXPECT_FALSE(reg->installsInAnyMode());
        EXPECT_FALSE(reg->installsOnly());
        EXPECT_FALSE(dereg->removesProvider());
        // Both children act on one service, and pointer equality shows that they do so through one
        // manager.
        EXPECT_EQ(reg->serviceManager(), dereg->serviceManager());
        auto* start = dynamic_cast<CStartCommandExecutor*>(reg->startExecutor().data());
        ASSERT_NE(start, nullptr);
        EXPECT_NE(dynamic_cast<CStopCommandExecutor*>(dereg->stopExecutor().data()), nullptr);
        EXPECT_EQ(reg->quietFlag(), quiet);
        // With quiet false for the run, this differs from the register child, which follows the
        // run's flag.
        EXPECT_TRUE(backup->quietFlag());
        EXPECT_TRUE(backup->isSettingsBackup());
        EXPECT_FALSE(backup->exportsEverything());
        bool ok = false;
        EXPECT_EQ(backup->parameters().first()->gs("parameter_value", ok),
                  QDir(work.path()).canonicalPath() + "/backup_cfg.dat");

        // Replaces the SET graph; none of the pointers taken from it are used after this.
        ASSERT_TRUE(factory.create(8, {record("FILENAME", "/tmp/x.dat")}, out));
        auto* exporter = dynamic_cast<CExportConfigCommandExecutor*>(out.data());
        ASSERT_NE(exporter, nullptr);
        // EXPORTCONFIG follows the run's quiet flag, in contrast to the backup export above.
        EXPECT_EQ(exporter->quietFlag(), quiet);
        EXPECT_FALSE(exporter->isSettingsBackup());
        EXPECT_FALSE(exporter->exportsEverything());
        // The caller's path arrives unchanged and is not moved to the temporary folder.
        EXPECT_EQ(exporter->parameters().first()->gs("parameter_value", ok), "/tmp/x.dat");
    }
    EXPECT_TRUE(m_ns.calls.isEmpty());
    CGlobal::g_engineTmpDir = saved;
}

} // namespace

namespace {

// The queued-update rows of direct task-queue mode: what reaches the
// executor and its children, and the Verify write ahead of ids 4 and 5.
TEST_F(FactoryTest, TaskQueueGraphsCarryTheirRowsFlags)
{
    // One row holds the id, the records and the run's offline flag, followed by what the graph and
    // the log must show.
    const struct Row {
        int id;
        QList<QSharedPointer<CHIntent>> records;
        bool offlineRun;
        // True for id 5 alone among these rows.
        bool rebootAllowed;
        // Only id 4 passes the run's offline flag on; ids 5, 16 and 25 give false even when the
        // run is offline.
        bool offline;
        // Id 16 defaults to "1" and trims its value, so " 0 " becomes "0". Id 25 defaults to empty
        // and passes "93" through, finding the record's name without regard to case.
        const char* returnCode;
        // With "force" first and "noautoverify" second, id 4 still writes noAutoVerify, but id 5
        // writes nothing at all.
        const char* verifyWritten;  // null: not written
        // The two ids word their message differently: id 4 logs "autoVerify", id 5 logs
        // "autoverify", although both write the same value.
        const char* verifyLog;
    } rows[] = {
        {4, {}, true, false, true, "", "autoVerify", "successfully set verify field to autoVerify\n"},
        {4, {record("force"), record("noautoverify")}, false, false, false, "", "noAutoVerify",
         "successfully set verify field to noAutoVerify\n"},
        {5, {}, true, true, false, "", "autoVerify", "successfully set verify field to autoverify\n"},
        {5, {record("noautoverify")}, false, true, false, "", "noAutoVerify",
         "successfully set verify field to noautoverify\n"},
        {5, {record("force"), record("noautoverify")}, false, true, false, "", nullptr, nullptr},
        {16, {}, true, false, false, "1", nullptr, nullptr},
        {16, {record("vobreturncode", " 0 ")}, false, false, false, "0", nullptr, nullptr},
        {16, {record("force"), record("vobreturncode", "93")}, false, false, false, "1", nullptr, nullptr},
        {25, {}, true, false, false, "", nullptr, nullptr},
        {25, {record("VOBRETURNCODE", "93")}, false, false, false, "93", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id) + " with " + std::to_string(row.records.size()) + " records");
        // The recorder lives as long as the test, so calls of the previous row would otherwise
        // count for this one.
        m_ns.calls.clear();
        CCommandExecutorFactory factory(*m_adapter, *m_hox, true, row.offlineRun, true, true);
        QSharedPointer<CCommandExecutor> out;
        // Has to exist before create, since the Verify message is logged during building.
        LogCapture log;
        ASSERT_TRUE(factory.create(row.id, row.records, out));
        auto* root = dynamic_cast<CMOXQueuedUpdateExecutor*>(out.data());
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->serviceModeFlag());
        EXPECT_TRUE(root->quietFlag());
        EXPECT_EQ(root->rebootAllowed(), row.rebootAllowed);
        EXPECT_EQ(root->offline(), row.offline);
        EXPECT_EQ(root->returnCodeText(), QString::fromLatin1(row.returnCode));
        EXPECT_NE(root->verifier(), nullptr);
        auto* clear = dynamic_cast<CClearStagingDirectoryCommandExecutor*>(root->clearStagingExecutor().data());
        ASSERT_NE(clear, nullptr);
        EXPECT_TRUE(clear->allowsWhenStaged());
        // Both permissions hold for every row, because these graphs are built in task-queue mode.
        EXPECT_TRUE(clear->allowsInAnyState());
        auto* reboot = dynamic_cast<CRebootCommandExecutor*>(root->rebootExecutor().data());
        ASSERT_NE(reboot, nullptr);
        // The reboot child asks for no confirmation in any row, with or without a "force" record.
        EXPECT_FALSE(reboot->confirms());
        EXPECT_TRUE(reboot->skipsStateUpdates());
        if (row.verifyWritten) {
            // Comparing whole lists also shows that there was exactly one write and one message.
            EXPECT_EQ(m_ns.calls, QStringList(QStringLiteral("set YXVOB.Verify=") + row.verifyWritten));
            EXPECT_EQ(log.messages(), QStringList(QString::fromLatin1(row.verifyLog)));
        } else {
            EXPECT_TRUE(m_ns.calls.isEmpty());
        }
    }
}

// A Verify write the processor refuses is not reported; the graph is built all the same.
TEST_F(FactoryTest, RefusedVerifyWriteStillBuildsTheTaskQueueGraph)
{
    // Makes the recorder refuse writes to this name; id 4 without records is a row that does write
    // it.
    m_ns.failing << "Verify";
    CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, true);
    QSharedPointer<CCommandExecutor> out;
    LogCapture log;
    ASSERT_TRUE(factory.create(4, {}, out));
    EXPECT_NE(dynamic_cast<CMOXQueuedUpdateExecutor*>(out.data()), nullptr);
    // Empty means that the success message is missing as well, so the log does not claim a write
    // that failed.
    EXPECT_TRUE(log.records().isEmpty());
}

} // namespace
// Id 26 is the highest id that builds a graph; 27 is refused in the test of unknown ids.
TEST_F(FactoryTest, ClearCredentialsRowCarriesTheRunsFlags)
{
    for (bool serviceMode : {false, true}) {
        CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, false, !serviceMode, false);
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(26, {}, out));
        ASSERT_NE(dynamic_cast<CClearMOXCredsCommandExecutor*>(out.data()), nullptr);
        EXPECT_EQ(out->serviceModeFlag(), serviceMode);
        EXPECT_EQ(out->quietFlag(), !serviceMode);
        EXPECT_EQ(out->interfacePointer(), m_hox.get());
    }
    // Building the executor clears nothing yet: no namespace call has been made so far.
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// The factory's baseline DEPLOY, DEPLOYREBOOT and VERIFY graphs: what each
// row passes, what is shared, and the Verify member written before a deploy.
#include "CCommandExecutorFactory.h"
#include "CDeregisterCommandExecutor.h"
#include "CHighSecurityOfflineDeployCommandExecutor.h"
#include "CInstallCommandExecutor.h"
#include "CRebootCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CScheduleCommandExecutor.h"
#include "CStageCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CVerifyCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Records = QList<QSharedPointer<CHIntent>>;

// Builds one parameter record as the factory receives it, with the word under "parameter_name" and
// an empty "parameter_value". The flags tested here are recognised by name alone, so no row needs
// a value.
QSharedPointer<CHIntent> record(const char* name)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", "");
    return r;
}

// gtest builds a new fixture object for each test, so m_ns starts every test with its own call
// list and documents. Within a test the same m_ns serves all loop passes, which is why some loops
// reset it by hand.
class FactoryDeploy : public CommandTestBase
{
protected:
    FakeNamespaces m_ns;
};

// Each row's flags, the Verify write and its record, for both run modes.
TEST_F(FactoryDeploy, BaselineDeployRows)
{
    // Expected outcome of one create() call. The flags rebootAfterDeploy and installOffline belong
    // to the install executor, rebootConfirm to its reboot child. When verifyWritten is null,
    // logged is null too and the log is not compared.
    struct Row {
        const char* name;
        int id;
        Records records;
        bool appliance;
        const char* verifyWritten; // nullptr: not written
        const char* logged;
        bool rebootAfterDeploy;
        bool installOffline;
        bool rebootConfirm;
    };
    // DEPLOY finds noautoverify in the second of two records, whereas DEPLOYREBOOT acts on it in
    // the first one and writes nothing at all when another record comes before it. With no records
    // both write autoVerify. The logged texts differ on purpose: DEPLOY's ends in a newline and
    // keeps the capital V, DEPLOYREBOOT's has neither. The appliance flag reaches the install
    // executor for DEPLOY but not for DEPLOYREBOOT.
    const std::vector<Row> rows = {
        {"DEPLOY", 4, {}, false, "autoVerify", "successfully set verify field to autoVerify\n", false, false, true},
        {"DEPLOY offline", 4, {}, true, "autoVerify", "successfully set verify field to autoVerify\n", false, true, true},
        {"DEPLOY noautoverify later", 4, {record("short"), record("NoAutoVerify")}, false, "noAutoVerify",
         "successfully set verify field to noAutoVerify\n", false, false, true},
        {"DEPLOYREBOOT", 5, {}, false, "autoVerify", "successfully set verify field to autoverify", true, false, false},
        {"DEPLOYREBOOT offline run", 5, {}, true, "autoVerify", "successfully set verify field to autoverify", true,
         false, false},
        {"DEPLOYREBOOT noautoverify first", 5, {record("noautoverify"), record("x")}, false, "noAutoVerify",
         "successfully set verify field to noautoverify", true, false, false},
        {"DEPLOYREBOOT noautoverify later", 5, {record("short"), record("noautoverify")}, false, nullptr, nullptr, true,
         false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (bool serviceMode : {false, true}) {
            m_ns.calls.clear();
            // The fixture is shared by all 14 passes (seven rows in two run modes) and the call
            // list is compared whole, so each pass must start with no recorded calls and no Verify
            // member.
            m_ns.doc("YXVOB")->removeMember("Verify");
            // The quiet argument is the opposite of serviceMode in every pass, so a factory that
            // mixed up the two flags would fail the checks on the install executor below.
            CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, r.appliance, !serviceMode, false);
            QSharedPointer<CCommandExecutor> out;
            LogCapture log;
            // A failed ASSERT returns from the whole test body, so the rows after it are not run;
            // SCOPED_TRACE tells which row stopped it.
            ASSERT_TRUE(factory.create(r.id, r.records, out));
            if (r.verifyWritten) {
                // The comparison is with the complete list, so a second write or a write to
                // another member would fail as well.
                EXPECT_EQ(m_ns.calls, QStringList{QString("set YXVOB.Verify=") + r.verifyWritten});
                EXPECT_EQ(log.messages(), QStringList{r.logged});
            } else {
                EXPECT_TRUE(m_ns.calls.isEmpty());
            }
            // The cast proves the concrete type of the executor; the ASSERT after it has to come
            // before any use of the pointer, since a wrong type gives null.
            auto* install = dynamic_cast<CInstallCommandExecutor*>(out.data());
            ASSERT_NE(install, nullptr);
            EXPECT_EQ(install->serviceModeFlag(), serviceMode);
            EXPECT_EQ(install->quietFlag(), !serviceMode);
            EXPECT_EQ(install->rebootsAfterDeploy(), r.rebootAfterDeploy);
            EXPECT_EQ(install->offlineFlag(), r.installOffline);
            ASSERT_NE(dynamic_cast<CStageCommandExecutor*>(install->stageChild().data()), nullptr);
            ASSERT_TRUE(install->verifier());
            auto* reboot = dynamic_cast<CRebootCommandExecutor*>(install->rebootChild().data());
            ASSERT_NE(reboot, nullptr);
            // DEPLOY does not reboot after the deploy but its reboot child confirms, while
            // DEPLOYREBOOT has both flags the other way round.
            EXPECT_EQ(reboot->confirms(), r.rebootConfirm);
            EXPECT_FALSE(reboot->skipsStateUpdates());
            auto* reg = dynamic_cast<CRegisterCommandExecutor*>(install->registerChild().data());
            ASSERT_NE(reg, nullptr);
            EXPECT_TRUE(reg->installsInAnyMode());
            EXPECT_TRUE(reg->installsOnly());
            auto* verify = dynamic_cast<CVerifyCommandExecutor*>(install->verifyChild().data());
            ASSERT_NE(verify, nullptr);
            EXPECT_TRUE(verify->afterDeploy());
            // No record in these rows asks for force, and the verify that follows a deploy is
            // expected to be marked afterDeploy without being forced.
            EXPECT_FALSE(verify->forced());
            auto* deregister = dynamic_cast<CDeregisterCommandExecutor*>(verify->deregisterExecutor().data());
            ASSERT_NE(deregister, nullptr);
            EXPECT_FALSE(deregister->removesProvider());
            // One service manager for the whole graph.
            EXPECT_EQ(verify->serviceManager(), reg->serviceManager());
            // Both comparisons are made against the register child's manager, so together they
            // show that verify, deregister and register hold the same object.
            EXPECT_EQ(deregister->serviceManager(), reg->serviceManager());
        }
    }
}

// "offlinehighsecurity" in any record, in any case, builds the high-security
// offline deploy ahead of the mode choice and writes no Verify; a failed
// Verify write still builds the graph.
TEST_F(FactoryDeploy, HighSecurityRowAndAFailedVerifyWrite)
{
    // Four flag combinations with two record orders give eight graphs. The call list is not
    // cleared between them, so the single check after the loops covers them all.
    for (bool taskQueueMode : {false, true})
        for (bool appliance : {false, true}) {
            CCommandExecutorFactory factory(*m_adapter, *m_hox, false, appliance, false, taskQueueMode);
            // noautoverify stands beside the high-security word, once after it and once before it.
            // In a plain DEPLOY it would cause a Verify write, so the empty call list shows that
            // the high-security choice is made first.
            for (const Records& records : {Records{record("offlinehighsecurity"), record("noautoverify")},
                                           Records{record("noautoverify"), record("OFFLINEHIGHSECURITY")}}) {
                QSharedPointer<CCommandExecutor> out;
                ASSERT_TRUE(factory.create(4, records, out));
                auto* deploy = dynamic_cast<CHighSecurityOfflineDeployCommandExecutor*>(out.data());
                ASSERT_NE(deploy, nullptr);
                // The offline flag it holds answers its gate.
                LogCapture log;
                // The graph is built whether or not the appliance flag is set. The flag matters
                // only when the command is asked whether it may run: true gives allowed, false
                // gives refused.
                EXPECT_EQ(deploy->isCommandAllowed(), appliance);
            }
        }
    EXPECT_TRUE(m_ns.calls.isEmpty());

    CCommandExecutorFactory factory(*m_adapter, *m_hox, false, true, false, false);
    // Writes to a member named in this list fail. The factory still returns true with an install
    // executor, and the empty log shows that the success text is tied to a write that worked.
    m_ns.failing << "Verify";
    QSharedPointer<CCommandExecutor> out;
    LogCapture log;
    ASSERT_TRUE(factory.create(4, {}, out));
    EXPECT_NE(dynamic_cast<CInstallCommandExecutor*>(out.data()), nullptr);
    EXPECT_TRUE(log.messages().isEmpty());
}

// VERIFY: force in any record, in any case; the service is removed without
// the provider.
TEST_F(FactoryDeploy, VerifyRow)
{
    // The whole word has to match, in any case: "Force" in the second record counts, but "forced"
    // does not.
    const struct {
        Records records;
        bool force;
    } rows[] = {
        {{}, false},
        {{record("force")}, true},
        {{record("short"), record("Force")}, true},
        {{record("forced")}, false},
    };
    for (bool taskQueueMode : {false, true})
        for (const auto& r : rows) {
            // Service mode is true here so that the serviceModeFlag check below sees a value that
            // was really passed on.
            CCommandExecutorFactory factory(*m_adapter, *m_hox, true, false, false, taskQueueMode);
            QSharedPointer<CCommandExecutor> out;
            ASSERT_TRUE(factory.create(17, r.records, out));
            auto* verify = dynamic_cast<CVerifyCommandExecutor*>(out.data());
            ASSERT_NE(verify, nullptr);
            EXPECT_EQ(verify->forced(), r.force);
            // The same executor type serves the deploy graphs with afterDeploy true; as a command
            // of its own it must be false.
            EXPECT_FALSE(verify->afterDeploy());
            EXPECT_TRUE(verify->serviceModeFlag());
            auto* deregister = dynamic_cast<CDeregisterCommandExecutor*>(verify->deregisterExecutor().data());
            ASSERT_NE(deregister, nullptr);
            EXPECT_FALSE(deregister->removesProvider());
            EXPECT_NE(dynamic_cast<CStopCommandExecutor*>(deregister->stopExecutor().data()), nullptr);
            EXPECT_EQ(deregister->serviceManager(), verify->serviceManager());
        }
    // Checked once for all eight graphs: building a VERIFY graph writes nothing to the namespaces,
    // unlike DEPLOY.
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// The schedule row: Mode decides the reboot while the graph is built; the
// schedule executor and its install share one stage executor.
TEST_F(FactoryDeploy, ScheduleRow)
{
    // Mode is matched in any case. The third row carries an unrelated record, and that alone keeps
    // Verify from being written, although the reboot choice still follows Mode.
    const struct {
        const char* mode;
        Records records;
        bool reboot;
        bool verifyWritten;
    } rows[] = {
        {"AutoDeployReboot", {}, true, true},
        {"autodeploy", {}, false, true},
        {"autodeployreboot", {record("x")}, true, false},
    };
    for (bool appliance : {false, true})
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.mode) + (appliance ? " A" : ""));
            // Mode has to be in place before create(), because the factory reads it while it
            // builds the graph and not when the command runs.
            m_ns.doc("YXVOB")->amm("Mode", r.mode);
            m_ns.doc("YXVOB")->removeMember("Verify");
            CCommandExecutorFactory factory(*m_adapter, *m_hox, true, appliance, false, true);
            QSharedPointer<CCommandExecutor> out;
            LogCapture log;
            ASSERT_TRUE(factory.create(21, r.records, out));
            auto* schedule = dynamic_cast<CScheduleCommandExecutor*>(out.data());
            ASSERT_NE(schedule, nullptr);
            auto* install = dynamic_cast<CInstallCommandExecutor*>(schedule->installExecutor().data());
            ASSERT_NE(install, nullptr);
            // The pointers are compared, so a second stage executor with equal settings would not
            // pass.
            EXPECT_EQ(install->stageChild(), schedule->stageExecutor());
            EXPECT_EQ(install->rebootsAfterDeploy(), r.reboot);
            // The install executor follows the appliance flag even in the reboot mode, where the
            // DEPLOYREBOOT row keeps it false.
            EXPECT_EQ(install->offlineFlag(), appliance);
            auto* reboot = dynamic_cast<CRebootCommandExecutor*>(install->rebootChild().data());
            ASSERT_NE(reboot, nullptr);
            // The reboot child confirms in both modes, also where the install reboots after the
            // deploy; DEPLOYREBOOT's does not.
            EXPECT_TRUE(reboot->confirms());
            EXPECT_TRUE(reboot->skipsStateUpdates());
            bool ok = false;
            // Verify was removed before create(), so a value found here can only come from
            // building the graph.
            EXPECT_EQ(m_ns.doc("YXVOB")->gs("Verify", ok), r.verifyWritten ? "autoVerify" : "");
        }
    // Without a readable Mode nothing is built.
    m_ns.doc("YXVOB")->removeMember("Mode");
    CCommandExecutorFactory factory(*m_adapter, *m_hox, true, false, false, false);
    // Starts out null, so the check after the throw shows that create() handed out no half-built
    // graph.
    QSharedPointer<CCommandExecutor> out;
    EXPECT_THROW(factory.create(21, {}, out), std::runtime_error);
    EXPECT_TRUE(out.isNull());
}

} // namespace

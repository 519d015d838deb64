// The factory's DEPLOYFINISH and recovery graphs: the return-code text, the
// flags of the rows and the children shared with the install executor.
#include "CCommandExecutorFactory.h"
#include "CInstallCommandExecutor.h"
#include "CInstallFinishCommandExecutor.h"
#include "CRebootCommandExecutor.h"
#include "CRecoverCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CRegisterProviderCommandExecutor.h"
#include "CVerifyCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"

#include <gtest/gtest.h>

namespace {

using Records = QList<QSharedPointer<CHIntent>>;

// Builds one parameter record. The value is optional because the return code travels in it, while
// words such as "activation" count by name.
QSharedPointer<CHIntent> record(const char* name, const char* value = "")
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    return r;
}

class FactoryFinish : public CommandTestBase
{
protected:
    FakeNamespaces m_ns;
};

// The finish executor over an install: the same reboot, register and verify.
void expectSharedChildren(CInstallFinishCommandExecutor& finish)
{
    auto* install = dynamic_cast<CInstallCommandExecutor*>(finish.deployChild().data());
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // checks still run afterwards.
    ASSERT_NE(install, nullptr);
    // These compare pointers, not settings. What the callers later check on the finish executor's
    // reboot, register and verify children therefore holds for the install executor's children
    // too.
    EXPECT_EQ(finish.rebootChild(), install->rebootChild());
    EXPECT_EQ(finish.registerChild(), install->registerChild());
    EXPECT_EQ(finish.verifyChild(), install->verifyChild());
    EXPECT_NE(dynamic_cast<CRegisterProviderCommandExecutor*>(finish.registerProviderChild().data()), nullptr);
    // The two executors carry different flags: the outer finish does not reboot after the deploy,
    // while the install it holds does. Both offline flags stay false even when the factory was
    // given the appliance flag.
    EXPECT_FALSE(finish.rebootsAfterDeploy());
    EXPECT_FALSE(finish.offlineMode());
    EXPECT_TRUE(install->rebootsAfterDeploy());
    EXPECT_FALSE(install->offlineFlag());
}

// Runs each record list in both run modes and walks the resulting graph from the finish executor
// down to its children.
TEST_F(FactoryFinish, DeployFinishRowAndItsReturnCodeText)
{
    // The return code is taken from the first record only: its name matches in any case and blanks
    // around the value are cut, so " 0 " becomes "0". With no records, or with vobreturncode in
    // second place behind another record, the text falls back to "1".
    const struct {
        Records records;
        const char* text;
    } rows[] = {
        {{}, "1"},
        {{record("vobreturncode", " 0 ")}, "0"},
        {{record("VOBReturnCode", "93")}, "93"},
        {{record("other", "5"), record("vobreturncode", "0")}, "1"},
    };
    for (bool serviceMode : {false, true})
        for (const auto& r : rows) {
            // The appliance flag is true throughout, which gives the offline checks in
            // expectSharedChildren their meaning: they must be false in spite of it.
            CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, true, !serviceMode, false);
            QSharedPointer<CCommandExecutor> out;
            ASSERT_TRUE(factory.create(16, r.records, out));
            auto* finish = dynamic_cast<CInstallFinishCommandExecutor*>(out.data());
            ASSERT_NE(finish, nullptr);
            EXPECT_EQ(finish->returnCode(), QString::fromLatin1(r.text));
            EXPECT_TRUE(finish->initializesFirst());
            EXPECT_EQ(finish->serviceModeFlag(), serviceMode);
            EXPECT_EQ(finish->quietFlag(), !serviceMode);
            expectSharedChildren(*finish);
            auto* reboot = dynamic_cast<CRebootCommandExecutor*>(finish->rebootChild().data());
            ASSERT_NE(reboot, nullptr);
            EXPECT_FALSE(reboot->confirms());
            EXPECT_FALSE(reboot->skipsStateUpdates());
            auto* reg = dynamic_cast<CRegisterCommandExecutor*>(finish->registerChild().data());
            ASSERT_NE(reg, nullptr);
            // The register and verify flags are all true here, and the recovery graph expects the
            // same three to be false; this is where the two otherwise similar graphs part.
            EXPECT_TRUE(reg->installsInAnyMode());
            EXPECT_TRUE(reg->installsOnly());
            auto* verify = dynamic_cast<CVerifyCommandExecutor*>(finish->verifyChild().data());
            ASSERT_NE(verify, nullptr);
            EXPECT_TRUE(verify->afterDeploy());
        }
    EXPECT_TRUE(m_ns.calls.isEmpty()) << "no Verify write";
}

// Recovery wraps a finish executor of the same shape as DEPLOYFINISH, but one that does not
// initialise first.
TEST_F(FactoryFinish, RecoveryRow)
{
    for (bool taskQueueMode : {false, true})
        for (bool appliance : {false, true}) {
            CCommandExecutorFactory factory(*m_adapter, *m_hox, true, appliance, false, taskQueueMode);
            QSharedPointer<CCommandExecutor> out;
            // The record names a return code of 0, yet the finish executor must report "1":
            // recovery does not take the code from its parameters.
            ASSERT_TRUE(factory.create(18, {record("vobreturncode", "0")}, out));
            auto* recover = dynamic_cast<CRecoverCommandExecutor*>(out.data());
            ASSERT_NE(recover, nullptr);
            EXPECT_EQ(recover->applianceTaskSettings(), appliance);
            auto* finish = dynamic_cast<CInstallFinishCommandExecutor*>(recover->deployFinishChild().data());
            ASSERT_NE(finish, nullptr);
            EXPECT_EQ(finish->returnCode(), QStringLiteral("1"));
            EXPECT_FALSE(finish->initializesFirst());
            expectSharedChildren(*finish);
            auto* reboot = dynamic_cast<CRebootCommandExecutor*>(finish->rebootChild().data());
            ASSERT_NE(reboot, nullptr);
            EXPECT_FALSE(reboot->confirms());
            // The state updates are skipped exactly when the factory was built for task-queue
            // mode; the appliance flag has no part in it.
            EXPECT_EQ(reboot->skipsStateUpdates(), taskQueueMode);
            auto* reg = dynamic_cast<CRegisterCommandExecutor*>(finish->registerChild().data());
            ASSERT_NE(reg, nullptr);
            EXPECT_FALSE(reg->installsInAnyMode());
            EXPECT_FALSE(reg->installsOnly());
            auto* verify = dynamic_cast<CVerifyCommandExecutor*>(finish->verifyChild().data());
            ASSERT_NE(verify, nullptr);
            EXPECT_FALSE(verify->afterDeploy());
            // Only asked to, it completes an interrupted activation too.
            EXPECT_FALSE(recover->completesActivations());
            // The same out pointer receives a second graph, which may free the first one. The raw
            // pointers taken above must not be used after this call, so recover is fetched again.
            ASSERT_TRUE(factory.create(18, {record("activation", "")}, out));
            recover = dynamic_cast<CRecoverCommandExecutor*>(out.data());
            ASSERT_NE(recover, nullptr);
            EXPECT_TRUE(recover->completesActivations());
        }
    // Covers all eight graphs built above, two for each combination of the flags.
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

} // namespace

#include "CCommandExecutorFactory.h"
#include "CImportKeysCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>

namespace {

QSharedPointer<CHIntent> dir(const QString& value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", "IMPORTKEYS");
    r->amm("parameter_value", value);
    r->amm("parameter_index", -1);
    return r;
}

const char kInstalling[] = "The Import of public keys has failed since the status is Installing.";
const char kMalformed[] = "The Import of public keys has failed. The command was not structured correctly.";
const char kFailed[] = "The Import of public keys has failed. Check Logs for more details.";

class ImportKeysTest : public CommandTestBase
{
protected:
    // Runs the executor built by the factory; what it printed, in order.
    int run(const QString& state, HIntentList parameters, std::string& shown)
    {
        m_ns.doc("Settings")->amm("RequestStatus", state);
        CCommandExecutorFactory factory(*m_adapter, *m_hox, false, false, false, false);
        QSharedPointer<CCommandExecutor> out;
        EXPECT_TRUE(factory.create(22, parameters, out));
        auto* executor = dynamic_cast<CImportKeysCommandExecutor*>(out.data());
        EXPECT_NE(executor, nullptr);
        if (!executor)
            return -1;
        testing::internal::CaptureStdout();
        const int result = executor->execute();
        std::fflush(stdout);
        shown = testing::internal::GetCapturedStdout();
        return result;
    }

    FakeNamespaces m_ns;
    QTemporaryDir m_empty;
};

TEST_F(ImportKeysTest, RefusalsDuringAnInstallationAndWithoutAFolder)
{
    struct Case {
        const char* state;
        HIntentList parameters;
        std::string shown;
    };
    const QString folder = m_empty.path();
    const Case cases[] = {
        {"Installing", {dir(folder)}, std::string(kInstalling) + "\n" + kMalformed + "\n"},
        {"iNSTALLING", {dir(folder)}, std::string(kInstalling) + "\n" + kMalformed + "\n"},
        {"Idle", {}, std::string(kMalformed) + "\n"},
        {"Idle", {dir("")}, std::string(kMalformed) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        std::string shown;
        EXPECT_EQ(run(c.state, c.parameters, shown), 1);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(ImportKeysTest, LastNonEmptyFolderIsImported)
{
    m_ns.doc("Settings")->amm("RequestStatus", "Installed");
    QSharedPointer<CSecurityUtilityLinux> verifier(new CSecurityUtilityLinux());
    CImportKeysCommandExecutor executor(false, false, *m_hox, verifier, {dir("/a"), dir("/b"), dir("")});
    EXPECT_TRUE(executor.isCommandAllowed());
    EXPECT_EQ(executor.keyLocation(), "/b");

    // A folder without key files: the import fails and says so.
    std::string shown;
    EXPECT_EQ(run("Staged", {dir("/nonexistent"), dir(m_empty.path())}, shown), 1);
    EXPECT_EQ(shown, std::string(kFailed) + "\n");
}

TEST_F(ImportKeysTest, EveryGraphGetsItsOwnVerifier)
{
    CCommandExecutorFactory factory(*m_adapter, *m_hox, true, false, true, false);
    QSharedPointer<CCommandExecutor> first, second;
    ASSERT_TRUE(factory.create(22, {dir("/a")}, first));
    ASSERT_TRUE(factory.create(22, {dir("/a")}, second));
    auto* a = dynamic_cast<CImportKeysCommandExecutor*>(first.data());
    auto* b = dynamic_cast<CImportKeysCommandExecutor*>(second.data());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->verifier() && b->verifier());
    EXPECT_NE(a->verifier(), b->verifier());
    EXPECT_TRUE(first->serviceModeFlag());
    EXPECT_TRUE(first->quietFlag());
}

} // namespace

// Every graph the factory builds with a verifier gets a fresh one of its own.
#include "CCommandExecutorFactory.h"
#include "CMOXQueuedUpdateExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"

#include <gtest/gtest.h>

namespace {

class VerifierPerGraph : public CommandTestBase
{
protected:
    FakeNamespaces m_ns;
};

TEST_F(VerifierPerGraph, TaskQueueGraphs)
{
    CCommandExecutorFactory factory(*m_adapter, *m_hox, true, false, true, true);
    QList<QSharedPointer<CSecurityUtility>> seen;
    // The graphs and their verifiers stay held until the test ends. If an earlier verifier were
    // freed, a later one could be allocated at the same address, and contains, which compares
    // pointers, would report a match that is not one.
    QList<QSharedPointer<CCommandExecutor>> graphs;
    // Command 4 stands twice so that two graphs of the same command are compared too, not only
    // graphs of different commands.
    for (int id : {4, 4, 5, 16, 25}) {
        SCOPED_TRACE(id);
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(id, {}, out));
        auto* root = dynamic_cast<CMOXQueuedUpdateExecutor*>(out.data());
        ASSERT_NE(root, nullptr);
        ASSERT_NE(dynamic_cast<CSecurityUtilityLinux*>(root->verifier().data()), nullptr);
        EXPECT_FALSE(seen.contains(root->verifier()));
        seen << root->verifier();
        graphs << out;
    }
}

} // namespace

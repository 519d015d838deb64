// DEREGISTER through the whole stack against the simulated processor: the
// provider removed with one DELETE, the cached namespaces read afresh.
#include "CCommandExecutorFactory.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXTOOLSApplication.h"
#include "LogCapture.h"
#include "MoxsimControl.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

int64_t g_now = 0;
int64_t hookNow()
{
    return g_now;
}
void hookSleep(int64_t ms)
{
    g_now += ms;
}
void noSleep(int) {}

class ServiceCommandsProvider : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mox.setKnob("redfish_require_session", false);
        mox.setKnob("redfish_require_provider", true);
        ASSERT_TRUE(QDir().mkpath("/var/tmp/vob"));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
        CGlobal::setSleepHook(noSleep);
        CYXTOOLSApplication::setWaitHooks(hookNow, hookSleep);
        CGlobal::g_isBry10orHigher = true;
        ASSERT_TRUE(QDir().mkpath("/opt/vob/bin"));
        ASSERT_TRUE(QDir().mkpath("/opt/vob/schemas"));
        const QDir built(QStringLiteral(VOB_BUILD_DIR "/schemas"));
        for (const QString& f : built.entryList(QDir::Files)) {
            QFile::remove("/opt/vob/schemas/" + f);
            ASSERT_TRUE(QFile::copy(built.filePath(f), "/opt/vob/schemas/" + f));
        }
        QFile::remove(QStringLiteral("/etc/init.d/vobd"));
        adapter.reset(new CHOXAdapter("/opt/vob/bin", false, true));
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        const std::string user = accounts.getMemberNames().at(0);
        adapter->setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        hox.reset(new CHOXInterface(*adapter, false));
    }
    void TearDown() override
    {
        hox.reset();
        adapter.reset();
        CGlobal::setSleepHook(nullptr);
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }
    Json::Value requests(bool clear)
    {
        Json::Value a(Json::objectValue);
        a["clear"] = clear;
        return mox.require("redfish_requests", a)["requests"];
    }
    size_t count(const Json::Value& seen, const std::string& method, const std::string& path)
    {
        size_t n = 0;
        for (const Json::Value& e : seen)
            n += e["method"].asString() == method && e["path"].asString() == path;
        return n;
    }

    MoxsimControl mox;
    std::unique_ptr<CHOXAdapter> adapter;
    std::unique_ptr<CHOXInterface> hox;
};

// An on-demand host without a service: the stop fails, the provider goes,
// and with it gone the command ends 0; a later read of the agent's
// namespace reaches the processor again.
TEST_F(ServiceCommandsProvider, DeregisterWithoutAServiceRemovesTheProvider)
{
    ASSERT_EQ(adapter->initializeYXVOBNS(true), 0);
    ASSERT_EQ(mox.require("providers")["providers"].size(), 1u);
    ASSERT_EQ(adapter->MoxversionAndUDCcheck(), 0);
    CCommandExecutorFactory factory(*adapter, *hox, false, false, true, false);
    QSharedPointer<CCommandExecutor> deregister;
    ASSERT_TRUE(factory.create(10, {}, deregister));
    // The stop gate reads the namespaces into the cache first.
    requests(true);
    LogCapture log;
    EXPECT_EQ(deregister->execute(), 0);
    EXPECT_TRUE(log.messages().join(QString()).contains(QLatin1String("Failed to stop service. Service deregistration failed")));
    const Json::Value seen = requests(true);
    EXPECT_EQ(count(seen, "DELETE", "/redfish/v1/Providers/1"), 1u);
    EXPECT_EQ(mox.require("providers")["providers"].size(), 0u);
    EXPECT_TRUE(log.messages().join(QString()).contains(QLatin1String("Successfully removed VOB HOX Provider")));

    // The cache was dropped: the next read asks the processor again.
    try {
        hox->getString(YXTOOLS_NS, QStringLiteral("Mode"));
    } catch (const std::runtime_error&) {
        // With the provider gone the read may fail; it was sent all the same.
    }
    bool read = false;
    for (const Json::Value& e : requests(true))
        read = read || (e["method"].asString() == "GET" && e["path"].asString() == "/redfish/v1/systems/1/yxvob/");
    EXPECT_TRUE(read);
}

} // namespace

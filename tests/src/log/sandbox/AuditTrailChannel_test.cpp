// The audit trail's health-log channel while the REST library object, which
// holds the channel module's start, logs in again or is dropped and made anew.
#include "CAuditLog.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CHOXAdapter.h"
#include "LogCapture.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>

#include <string>

#include <sys/stat.h>

namespace {

const char kSettings[] = "/redfish/v1/systems/1/yxvob/Settings/";

void noSleep(int)
{
}

class AuditTrailChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mox.require("reset");
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob")));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        ASSERT_EQ(0, CGlobal::setDatabase());
        ASSERT_EQ(0, CGlobal::setupCryptoLibraryFunctions());
        CGlobal::setSleepHook(noSleep);
        CGlobal::isAuto = false;
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        user = accounts.getMemberNames().at(0);
        password = accounts[user].asString();
        Json::Value settings(Json::objectValue);
        settings["Mode"] = "OnDemand";
        mox.redfishPut(kSettings, settings);
    }
    void TearDown() override { CGlobal::setSleepHook(nullptr); }

    // Texts of the health log's event records, oldest first.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        const Json::Value decoded = mox.require("kyd_decoded");
        for (const Json::Value& r : decoded["records"])
            out.push_back(r["fields"]["Event Data"].asString());
        return out;
    }

    static bool event(CAuditLog& audit, const char* text)
    {
        return audit.write(QString::fromLatin1(text), 0, QString(), false, CAuditLog::KYD_LOG, 1);
    }

    MoxsimControl mox;
    std::string user, password;
};

TEST_F(AuditTrailChannel, EventsStillArriveAfterTheLibraryLogsInAgain)
{
    LogCapture log;
    CHOXAdapter adapter(QString(), false, true);
    adapter.setMoxCredentials(QString::fromStdString(user), QString::fromStdString(password));
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady()) << log.records().toStdString();
    ASSERT_TRUE(event(audit, "before"));

    // A 401 makes the library drop its transport, the channel module's only
    // start, and log in on a new one.
    Json::Value unauthorized(Json::objectValue);
    unauthorized["status"] = 401;
    unauthorized["text"] = "{}";
    Json::Value replies(Json::arrayValue);
    replies.append(unauthorized);
    mox.redfishScript("PATCH", kSettings, replies);
    QSharedPointer<CHIntent> body(new CHIntent());
    body->amm("Mode", QStringLiteral("OnDemand"));
    ASSERT_EQ(adapter.executeRawPatchCommand(body, kSettings, false), 0);

    EXPECT_TRUE(event(audit, "after"));
    EXPECT_EQ(events(), (std::vector<std::string>{"before", "after"}));
}

TEST_F(AuditTrailChannel, StoredCredentialsGoneThenTheNextRequestMakesTheLibraryAgain)
{
    LogCapture log;
    CHOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(0, adapter.saveMoxCredentials(QString::fromStdString(user), QString::fromStdString(password)));
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady()) << log.records().toStdString();
    ASSERT_TRUE(event(audit, "stored"));

    // Removed as another process's CLEARMOXCREDS does; the next read drops
    // the library object and with it the channel module.
    ASSERT_EQ(0, adapter.removeMoxCredentials());
    ASSERT_EQ(0, adapter.readMoxCredentials());
    EXPECT_FALSE(event(audit, "no channel module")) << "nothing may carry it";

    mox.setKnob("redfish_require_session", false);
    ASSERT_TRUE(adapter.isMOXAccessible());
    EXPECT_TRUE(event(audit, "made again"));
    EXPECT_TRUE(audit.isReady());
    EXPECT_EQ(events(), (std::vector<std::string>{"stored", "made again"}));
}

} // namespace

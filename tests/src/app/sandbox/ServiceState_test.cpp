// The application object's service state against the simulated processor's
// agent namespace.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CYXTOOLSApplication.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// Installed as the sleep hook so that waits in the code under test take no time.
void noSleep(int) {}

TEST(ServiceState, WrittenOnlyWhenItDiffersIgnoringCase)
{
    MoxsimControl mox;
    mox.setKnob("redfish_require_session", false);
    ASSERT_TRUE(QDir().mkpath("/var/tmp/vob"));
    ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
    CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
    CGlobal::setSleepHook(noSleep);
    CGlobal::g_isBry10orHigher = true;
    // The agent's namespaces as a registration leaves them ("ServiceState" "Stopped").
    ASSERT_TRUE(QDir().mkpath("/opt/vob/bin"));
    ASSERT_TRUE(QDir().mkpath("/opt/vob/schemas"));
    const QDir built(QStringLiteral(VOB_BUILD_DIR "/schemas"));
    // QFile::copy does not overwrite, so the assertion also fails if a schema of that name is
    // already in the target folder.
    for (const QString& f : built.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(built.filePath(f), "/opt/vob/schemas/" + f));
    {
        // The block ends the registrar's life before the application object is created.
        CHOXAdapter registrar("/opt/vob/bin", false, true);
        ASSERT_EQ(registrar.initializeYXVOBNS(true), 0);
    }

    // Counts the PATCH requests seen since the previous call, because the same request that reads
    // the simulator's list also clears it. Each comparison adds 0 or 1.
    auto patches = [&mox] {
        Json::Value clear(Json::objectValue);
        clear["clear"] = true;
        const Json::Value reply = mox.require("redfish_requests", clear);
        int n = 0;
        for (const Json::Value& e : reply["requests"])
            n += e["method"].asString() == "PATCH";
        return n;
    };
    int argc = 1;
    char name[] = "vob";
    char* argv[] = {name, nullptr};
    CYXTOOLSApplication app(argc, argv, false, true);
    // The count is thrown away: it only drops the requests made by the registration and the
    // construction.
    patches();
    // The stored value is "Stopped", so this differs in case alone: the call succeeds and sends
    // nothing.
    EXPECT_EQ(app.setServiceState(QStringLiteral("stopped")), 0);
    EXPECT_EQ(patches(), 0);
    EXPECT_EQ(app.setServiceState(QStringLiteral("Running")), 0);
    EXPECT_EQ(patches(), 1);
    EXPECT_EQ(app.setServiceState(QStringLiteral("running")), 0);
    EXPECT_EQ(patches(), 0);
    Json::Value get(Json::objectValue);
    get["path"] = "/redfish/v1/systems/1/yxvob/";
    // Still with a capital letter, since the later "running" was taken as equal and not written.
    EXPECT_EQ(mox.require("redfish_get", get)["resource"]["ServiceState"].asString(), "Running");
    // The hook is global and would stay in force for later tests in the same program.
    CGlobal::setSleepHook(nullptr);
}

} // namespace

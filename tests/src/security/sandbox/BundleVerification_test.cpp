// The fixture bundle builder's trees against the verifier: what staging copies of a
// bundle passes or fails the deployment-manager and component checks as built.
#include "BundleFixture.h"
#include "CHOXAdapter.h"
#include "CISOMounter.h"
#include "CSecurityUtilityLinux.h"
#include "CYXTOOLSApplication.h"
#include "MoxsimControl.h"
#include "OpenSslCli.h"

namespace {

using namespace bundletest;

class BundleVerification : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadSystemCrypto());
        prepareAgentFolders();
        writeFile("/opt/vob/.GPGimportkeys", "");
    }
};

TEST_F(BundleVerification, ManagerFilesOfEachVariant)
{
    struct Case {
        const char* description;
        RetCode result;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"layout": "debranded"})", 0, "Verification of x64/ryx_migration_x64 has succeeded"},
        {R"({"layout": "debranded", "release": "8.4", "hashes": ["single"], "packages": "yx/swpackages"})", 0,
         "Verification of ryx hash has succeeded"},
        {R"({"layout": "branded", "release": "7.4", "hashes": ["single"]})", 0,
         "Verification of ryx hash has succeeded"},
        {R"({"layout": "branded", "release": "7.5"})", 0,
         "The verification of RYX Files for version=[750] has succeeded."},
        {R"({"layout": "branded", "release": "7.4.2"})", 0,
         "The verification of RYX Files for version=[742] has succeeded."},
        {R"({"layout": "debranded", "tamper": ["program-byte"]})", 1, "Verification failed for x64/ryx_bin_x64"},
        {R"({"layout": "debranded", "hashes": ["single"], "tamper": ["program-byte"]})", 1,
         "Hash strings of RYX files in WYN did not match with the hash strings carried by VOB"},
        {R"({"layout": "branded", "release": "7.5", "tamper": ["program-byte"]})", 1,
         "The SHA512 verification of version=[750] has failed. RYX not verified."},
        {R"({"layout": "debranded", "tamper": ["missing-program"]})", 1,
         "Unable to generate sha512sum hash for x64/ryx_bin_x64"},
        {R"({"layout": "debranded", "tamper": ["bad-signature"]})", 1, ""},
        {R"({"layout": "branded", "release": "7.4", "hashes": ["single"], "tamper": ["bad-signature"]})", 1, ""},
        // A debranded release has no built-in list to fall back on.
        {R"({"layout": "debranded", "hashes": []})", 1, "The SHA512 file=[ryx820.sha512] could not be copied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const QString packages = buildTree(c.description);
        ASSERT_FALSE(packages.isEmpty());
        stage(packages);
        LogCapture log;
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyYXRYXFiles(kStage), c.result);
        if (*c.logged) {
            EXPECT_TRUE(logHas(log, c.logged)) << unwrapped(log).toStdString();
        }
        if (c.result != 0)
            continue;
        // Staged, the program is still the stand-in that runs.
        EXPECT_TRUE(readFile(kStage + "/x64/" + (QByteArray(c.description).contains("debranded") ? "ryx" : "yxryx") +
                             "_bin_x64")
                        .startsWith("#!/usr/bin/python3"));
    }
}

TEST_F(BundleVerification, ComponentsAsBuilt)
{
    struct Case {
        const char* components;
        RetCode result;
        const char* logged;
    };
    const Case cases[] = {
        {R"([{"file": "fw_alpha.scexe", "fixture": "listed/fw_alpha.scexe"},
             {"file": "vob-9.1.0-1.x86_64.rpm", "rpmbuild": true, "signer": "known-2"},
             {"file": "nic_listed.zip", "fixture": "listed/nic_listed.zip"}])",
         0, "Signer information for the component=[vob-9.1.0-1.x86_64.rpm] verified."},
        {R"([{"file": "fw_unlisted.scexe", "fixture": "unlisted/fw_unlisted.scexe"}])", 1,
         "The components not verified are=[fw_unlisted.scexe]."},
        {R"([{"file": "sd-2.0-1.noarch.rpm", "rpmbuild": true, "signer": "stranger"}])", 1,
         "The components not verified are=[sd-2.0-1.noarch.rpm]."},
        {R"([{"file": "sd-2.0-1.noarch.rpm", "rpmbuild": true}])", 1,
         "Signer could not be verified for sd-2.0-1.noarch.rpm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components);
        const QString packages =
            buildTree(QByteArray(R"({"layout": "debranded", "components": )") + c.components + "}");
        ASSERT_FALSE(packages.isEmpty());
        stage(packages);
        LogCapture log;
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyComponents(kStage), c.result);
        EXPECT_TRUE(logHas(log, c.logged)) << unwrapped(log).toStdString();
    }
    // The builder's package carries the name and version of its file name.
    EXPECT_EQ(run("rpm", {"-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}",
                          kTree + "/packages/sd-2.0-1.noarch.rpm"}),
              "sd 2.0 1 noarch");
}

} // namespace

namespace {

int64_t g_now = 0;
int64_t nowMs()
{
    return g_now;
}
void sleepMs(int64_t ms)
{
    g_now += ms;
}

// A built image inserted by the simulated processor and mounted by the agent's mounter:
// staged from the mount, it passes the checks.
class MountedBundle : public BundleVerification
{
protected:
    void SetUp() override
    {
        BundleVerification::SetUp();
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        CGlobal::setSleepHook([](int) {});
        CYXTOOLSApplication::setWaitHooks(nowMs, sleepMs);
    }
    void TearDown() override
    {
        CGlobal::setSleepHook(nullptr);
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }
    MoxsimControl mox;
};

TEST_F(MountedBundle, EachVariantMountsAndPassesFromTheMount)
{
    const char* const descriptions[] = {
        R"({"layout": "branded", "release": "7.5", "components": [
             {"file": "fw_alpha.scexe", "fixture": "listed/fw_alpha.scexe"}]})",
        R"({"layout": "debranded", "packages": "yx/swpackages", "components": [
             {"file": "vob-9.1.0-1.x86_64.rpm", "rpmbuild": true, "signer": "known-1"}]})",
    };
    const char kUrl[] = "http://depot/fixture-bundle.iso";
    for (const char* description : descriptions) {
        SCOPED_TRACE(description);
        QDir().mkpath("/var/tmp/images");
        ASSERT_TRUE(runBuilder(description, "/var/tmp/images/bundle.iso"));
        Json::Value images(Json::objectValue);
        images[kUrl] = "/var/tmp/images/bundle.iso";
        mox.setKnob("vmedia_images", images);
        mox.setKnob("vmedia_host", "drive");
        CHOXAdapter adapter(QString(), false, true);
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        const std::string user = accounts.getMemberNames().at(0);
        adapter.setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        CISOMounter mounter(adapter);
        QString mountPoint;
        ASSERT_EQ(mounter.mountISO(kUrl, mountPoint, "DVD"), 0);
        stage(mountPoint + "/" + packageFolder(description));
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyYXRYXFiles(kStage), 0);
        EXPECT_EQ(verifier.verifyComponents(kStage), 0);
        EXPECT_TRUE(QFileInfo::exists(mountPoint + "/" + packageFolder(description) + "/db/BaselineDB.pdb"));
        EXPECT_EQ(mounter.disMount("DVD"), 0);
    }
}

} // namespace

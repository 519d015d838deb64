// The high-security offline deploy with the install set on a USB medium (the
// processor's virtual floppy or another) and the packages under /mnt/boot:
// what is copied, deployed (logged) and waited, and the result of each way out.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHighSecurityOfflineDeployCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "CommandFixture.h"
#include "LogCapture.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QFile>

namespace {

const char kFloppyUrl[] = "http://depot/installset.img";
const QString kImages = QStringLiteral("/var/tmp/installset-images");
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

int64_t g_now = 0;
QList<int64_t> g_waits;
int64_t nowMs()
{
    return g_now;
}
void sleepMs(int64_t ms)
{
    g_waits << ms;
    g_now += ms;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QString floppyImage(const QByteArray& installSet)
{
    const QString tree = kImages + QStringLiteral("/tree");
    QDir(tree).removeRecursively();
    QDir().mkpath(tree);
    if (!installSet.isNull())
        writeFile(tree + QStringLiteral("/installset.json"), installSet);
    else
        writeFile(tree + QStringLiteral("/other.txt"), "x");
    const QString image = kImages + QStringLiteral("/floppy.iso");
    QFile::remove(image);
    QByteArray out, err;
    int code = -1;
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("xorriso"),
                                    {"-as", "mkisofs", "-quiet", "-r", "-V", "SET", "-o", image, tree}, out, err, code,
                                    60000) &&
                code == 0);
    return image;
}

class HighSecurityDeploy : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        g_now = 0;
        g_waits.clear();
        CYXTOOLSApplication::setWaitHooks(nowMs, sleepMs);
        mox.setKnob("vmedia_host", "host-mount");
        m_mox.reset(new CHOXAdapter(QString(), false, true));
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        const std::string user = accounts.getMemberNames().at(0);
        m_mox->setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        for (const char* name : {"a.rpm", "b.rpm", "c.zip", "ab.rpm"})
            writeFile(QStringLiteral("/mnt/boot/packages/") + name, name);
        writeFile(QStringLiteral("/mnt/boot/yx/swpackages/old.rpm"), "old");
    }
    void TearDown() override
    {
        m_mox->disMountISO("Floppy");
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
        QDir(QStringLiteral("/mnt/boot")).removeRecursively();
        QDir(kStaging).removeRecursively();
        CommandTestBase::TearDown();
    }

    void insert(const QByteArray& installSet)
    {
        Json::Value images(Json::objectValue);
        images[kFloppyUrl] = floppyImage(installSet).toStdString();
        mox.setKnob("vmedia_images", images);
        m_mox->disMountISO("Floppy");
        ASSERT_EQ(0, m_mox->mountISOViaMOX(kFloppyUrl, "Floppy"));
    }

    MoxsimControl mox;
    std::unique_ptr<CHOXAdapter> m_mox;
};

const char kSet[] = R"({"Sequence": [
  {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "a.rpm", "ExecutionParameters": "-s  -f", "WaitTimeSeconds": 30},
  {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "missing.rpm", "ExecutionParameters": "", "WaitTimeSeconds": 5},
  {"UpdatableBy": ["Mox"], "Command": "ApplyUpdate", "Filename": "c.zip", "ExecutionParameters": ""},
  {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "*.rpm", "ExecutionParameters": ""},
  {"UpdatableBy": ["runtimeagent"], "Command": "applyupdate", "Filename": "a.rpm", "ExecutionParameters": "", "WaitTimeSeconds": "2"}
]})";

TEST_F(HighSecurityDeploy, WalkCopiesExactlyTheNamedPackagesAndLogsEachDeploy)
{
    insert(kSet);
    LogCapture log;
    CHighSecurityOfflineDeployCommandExecutor deploy(false, true, *m_hox, true);
    EXPECT_EQ(deploy.execute(), 0);
    EXPECT_EQ(QDir(kStaging).entryList(QDir::Files), QStringList{"a.rpm"}) << "b.rpm, ab.rpm and c.zip stay behind";
    const QStringList messages = joinedMessages(log);
    EXPECT_EQ(messages.filter("Deploying component").join('|'),
              QStringLiteral("Deploying component (a.rpm) with parameters (-s  -f)|"
                             "Deploying component (a.rpm) with parameters ()"));
    EXPECT_TRUE(messages.contains("Component missing.rpm do not exist in the staging directory"));
    EXPECT_TRUE(messages.contains("Floppy mounted at /media/usb-floppy"));
    // 30 s after the first, nothing after the missing one, 2 s after the last.
    int64_t waited = 0;
    for (int64_t w : g_waits)
        waited += w;
    EXPECT_EQ(waited, 32000);
}

TEST_F(HighSecurityDeploy, EachWayOutFails)
{
    struct Case {
        const char* name;
        bool offline;
        bool floppy;
        QByteArray installSet;
        bool packages;
        const char* logged;
    };
    const Case cases[] = {
        {"not-offline", false, true, kSet, true, "This command is not supported; it is supported only in offline mode"},
        {"no-floppy", true, false, kSet, true, "Unable to detect floppy mount location"},
        {"no-installset", true, true, QByteArray(), true, "Could not find the installset.json file in all available mount paths"},
        {"nothing-kept", true, true, R"({"Sequence": []})", true,
         "No component found in installset.json or error while parsing file; file content: {\"Sequence\": []}"},
        {"no-packages", true, true, kSet, false, "Unable to copy folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_mox->disMountISO("Floppy");
        if (c.floppy)
            insert(c.installSet);
        if (!c.packages)
            QDir(QStringLiteral("/mnt/boot")).removeRecursively();
        LogCapture log;
        CHighSecurityOfflineDeployCommandExecutor deploy(false, true, *m_hox, c.offline);
        EXPECT_EQ(deploy.execute(), 1);
        EXPECT_TRUE(joinedMessages(log).contains(QString::fromUtf8(c.logged))) << joinedMessages(log).join('\n').toStdString();
        EXPECT_TRUE(joinedMessages(log).filter("Deploying component").isEmpty());
    }
}

// The install set counts on any USB medium the host mounted, not only on the
// processor's floppy; the packages still come from /mnt/boot.
TEST_F(HighSecurityDeploy, InstallSetOnAnyUsbMedium)
{
    m_mox->disMountISO("Floppy");
    writeFile(QStringLiteral("/media/usb-stick/installset.json"),
              R"({"Sequence": [{"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "b.rpm", "ExecutionParameters": "-q"}]})");
    QDir().mkpath(QStringLiteral("/var/run/testbed"));
    QFile table(QStringLiteral("/var/run/testbed/mounts"));
    ASSERT_TRUE(table.open(QIODevice::Append));
    table.write("/dev/sdz /media/usb-stick vfat rw\n");
    table.close();
    LogCapture log;
    EXPECT_EQ(CHighSecurityOfflineDeployCommandExecutor(false, true, *m_hox, true).execute(), 0);
    const QStringList messages = joinedMessages(log);
    EXPECT_TRUE(messages.contains("Floppy mounted at /media/usb-stick")) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages.contains("Deploying component (b.rpm) with parameters (-q)"));
    EXPECT_EQ(QDir(kStaging).entryList(QDir::Files), QStringList{"b.rpm"});
}

// Without "packages" the older layout's folder is used.
TEST_F(HighSecurityDeploy, OlderBundleLayout)
{
    QDir(QStringLiteral("/mnt/boot/packages")).removeRecursively();
    insert(R"({"Sequence": [{"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "old.rpm", "ExecutionParameters": "x"}]})");
    LogCapture log;
    EXPECT_EQ(CHighSecurityOfflineDeployCommandExecutor(false, true, *m_hox, true).execute(), 0);
    EXPECT_TRUE(joinedMessages(log).contains("Deploying component (old.rpm) with parameters (x)"));
}

} // namespace

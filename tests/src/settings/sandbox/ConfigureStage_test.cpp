// CONFIGURE STAGE against the simulated processor: the floppy image of the
// task settings inserted, its files copied into the signature folder, and
// the insert taken away again on every path.
#include "CConfigureCommandExecutor.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXTOOLSApplication.h"
#include "LogCapture.h"
#include "SleepRecord.h"
#include "MoxsimControl.h"
#include "ReportNamespaces.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <memory>
#include <vector>

namespace {

int64_t g_now = 0;
int64_t nowMs()
{
    return g_now;
}
void advance(int64_t ms)
{
    g_now += ms;
}

const QString kImages = QStringLiteral("/var/tmp/configure-images");
const char kTaskImage[] = "HTTPS://depot/Config.IMG";
const char kOtherImage[] = "http://depot/other.img";

bool run(const QString& program, const QStringList& arguments)
{
    QByteArray output, errors;
    int exitCode = -1;
    return CGlobal::runProcess(QString(), program, arguments, output, errors, exitCode, 60000) && exitCode == 0;
}

// An ISO 9660 image whose top-level files each hold "<tag>:<name>".
QString image(const QString& tag, const QStringList& files)
{
    const QString tree = kImages + "/" + tag + ".d";
    QDir(tree).removeRecursively();
    QDir().mkpath(tree + "/sub");
    for (const QString& file : files + QStringList{"sub/nested.sig"}) {
        QFile out(tree + "/" + file);
        out.open(QIODevice::WriteOnly);
        out.write((tag + ":" + file).toUtf8());
    }
    const QString path = kImages + "/" + tag + ".iso";
    EXPECT_TRUE(run("xorriso", {"-as", "mkisofs", "-quiet", "-r", "-o", path, tree}));
    return path;
}

QStringList signatureFolder()
{
    return QDir(CConfigureCommandExecutor::kSignatureFolder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSharedPointer<CHIntent> entryWithUri(const char* uri)
{
    return CHIntent::toHIntentFromJson(
        QStringLiteral(R"({"Properties": {"BaselineSettings": {"Type": "BIOS", "Order": 1, "SourceUri": "%1"},
                           "TaskResults": {"TaskState": "Pending"}}})")
            .arg(uri));
}

class ConfigureStage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        SleepRecord::clear();
        g_now = 0;
        CGlobal::setSleepHook(&SleepRecord::add);
        CYXTOOLSApplication::setWaitHooks(nowMs, advance);
        Json::Value images(Json::objectValue);
        images[kTaskImage] =
            image("task", {"biosActuatorZIP.sig", "localStorageActuatorZIP.sig", "configure.pub", ".hidden"})
                .toStdString();
        images[kOtherImage] = image("other", {"biosActuatorZIP.sig", "stale.pub"}).toStdString();
        images["http://depot/nosig.img"] = image("nosig", {"configure.pub"}).toStdString();
        mox.setKnob("vmedia_images", images);
        mox.setKnob("vmedia_host", "host-mount");
        m_adapter.reset(new CHOXAdapter(QString(), false, true));
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        const std::string user = accounts.getMemberNames().at(0);
        m_adapter->setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        m_hox.reset(new CHOXInterface(*m_adapter, true));
        QDir().mkpath(CConfigureCommandExecutor::kSignatureFolder);
        QFile old(CConfigureCommandExecutor::kSignatureFolder + "old.sig");
        old.open(QIODevice::WriteOnly);
    }
    void TearDown() override
    {
        CGlobal::setSleepHook(nullptr);
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }

    int stage(const char* uri, bool serverSettings = false)
    {
        const QString ns = serverSettings ? OS_XJTASKSETTINGS_NS : YXTOOLS_TASKSETTINGS_NS;
        m_ns.doc(ns)->amm("TaskSettings", QList<QSharedPointer<CHIntent>>{entryWithUri(""), entryWithUri(uri)});
        QSharedPointer<CHIntent> record(new CHIntent());
        record->amm("parameter_name", "STAGE");
        record->amm("parameter_value", "");
        CConfigureCommandExecutor executor(false, true, {record}, *m_hox, *m_adapter, true, serverSettings);
        return executor.execute();
    }

    bool floppyInserted()
    {
        const Json::Value reply = mox.require("vmedia");
        for (const Json::Value& d : reply["devices"])
            for (const Json::Value& t : d["MediaTypes"])
                if (t.asString() == "Floppy")
                    return d["Inserted"].asBool();
        return false;
    }

    void clearRequestsAndSleeps()
    {
        Json::Value v(Json::objectValue);
        v["clear"] = true;
        mox.call("redfish_requests", v);
        SleepRecord::clear();
    }
    // The sleeps of the run, the request path's own 2 s retries aside.
    static std::vector<int> longSleeps()
    {
        std::vector<int> out;
        for (int ms : SleepRecord::taken())
            if (ms > 2000)
                out.push_back(ms);
        return out;
    }

    std::string requestLines()
    {
        std::string out;
        const Json::Value reply = mox.require("redfish_requests");
        for (const Json::Value& r : reply["requests"])
            out += r["method"].asString() + " " + r["path"].asString() + "\n";
        return out;
    }
    int patches()
    {
        int n = 0;
        const Json::Value reply = mox.require("redfish_requests");
        for (const Json::Value& r : reply["requests"])
            n += r["method"].asString() == "PATCH" &&
                 QString::fromStdString(r["path"].asString()).contains("virtualmedia", Qt::CaseInsensitive);
        return n;
    }

    MoxsimControl mox;
    ReportNamespaces m_ns;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_hox;
};

const QStringList kCopied{"biosActuatorZIP.sig", "configure.pub", "localStorageActuatorZIP.sig"};

TEST_F(ConfigureStage, OwnInsertFillsTheFolderAndGoesAway)
{
    for (bool serverSettings : {false, true}) {
        SCOPED_TRACE(serverSettings);
        LogCapture log;
        EXPECT_EQ(stage(kTaskImage, serverSettings), 0);
        EXPECT_EQ(signatureFolder(), kCopied);
        EXPECT_EQ(content(CConfigureCommandExecutor::kSignatureFolder + "biosActuatorZIP.sig"),
                  "task:biosActuatorZIP.sig");
        EXPECT_TRUE(QFile::permissions(CConfigureCommandExecutor::kSignatureFolder + "configure.pub") &
                    QFileDevice::ExeOwner);
        EXPECT_FALSE(floppyInserted());
        EXPECT_TRUE(SleepRecord::taken().empty());
        EXPECT_TRUE(log.records().contains("Floppy dismounted successfully"));
    }
}

// A mount there before the run that holds a signature file is used as it is:
// nothing inserted, nothing ejected, no pause. One that holds none makes the
// run eject the processor's floppy (then a 15 s pause) and insert its own; a
// stick of the host without the files is passed over.
TEST_F(ConfigureStage, MountsFromBefore)
{
    const QString stick = QStringLiteral("/media/usb-stick");
    struct Case
    {
        const char* what;
        const char* before; // the image in the processor's floppy drive first, or null
        bool hostStick;
        const char* sigFrom; // whose biosActuatorZIP.sig lands in the folder
        QStringList copied;
        std::vector<int> sleeps;
        int patches; // inserts and ejects sent
        bool insertedAfter;
    } cases[] = {
        {"present mount with the files", kOtherImage, false, "other", {"biosActuatorZIP.sig", "stale.pub"}, {}, 0,
         true},
        {"present mount without the files", "http://depot/nosig.img", false, "task", kCopied, {15000}, 3, false},
        {"host stick without the files", nullptr, true, "task", kCopied, {}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (floppyInserted()) {
            ASSERT_EQ(0, m_adapter->disMountISO("Floppy"));
        }
        if (c.before) {
            ASSERT_EQ(0, m_adapter->mountISOViaMOX(c.before, "Floppy"));
            ASSERT_TRUE(QFile::exists("/media/usb-floppy/configure.pub") ||
                        QFile::exists("/media/usb-floppy/stale.pub"));
        }
        if (c.hostStick) {
            QDir().mkpath(stick);
            QFile unrelated(stick + "/notes.txt");
            ASSERT_TRUE(unrelated.open(QIODevice::WriteOnly));
            unrelated.close();
            QFile table("/var/run/testbed/mounts");
            ASSERT_TRUE(table.open(QIODevice::Append));
            table.write("/dev/sdz /media/usb-stick vfat rw\n");
        }
        clearRequestsAndSleeps();
        LogCapture log;
        EXPECT_EQ(stage(kTaskImage), 0);
        EXPECT_EQ(signatureFolder(), c.copied);
        EXPECT_EQ(content(CConfigureCommandExecutor::kSignatureFolder + "biosActuatorZIP.sig"),
                  QByteArray(c.sigFrom) + ":biosActuatorZIP.sig");
        EXPECT_EQ(longSleeps(), c.sleeps);
        EXPECT_EQ(patches(), c.patches) << requestLines();
        EXPECT_EQ(floppyInserted(), c.insertedAfter);
        EXPECT_EQ(log.records().contains("Floppy dismounted successfully"), !c.insertedAfter);
    }
}

TEST_F(ConfigureStage, FailuresLeaveNothingInserted)
{
    struct Case
    {
        const char* what;
        const char* uri;
        std::function<void()> arrange;
        std::vector<int> sleeps;
        int patches; // inserts and ejects sent
        const char* logged;
    } cases[] = {
        {"busy three times", kTaskImage, [&] { mox.setKnob("vmedia_host", "busy"); }, {60000, 60000}, 9,
         "Staging for configuration operation failed. The discovered floppy path is incorrect"},
        {"inserts never show in the host", kTaskImage, [&] { mox.setKnob("vmedia_host", "nothing"); },
         {60000, 60000}, 6, "Staging for configuration operation failed. The discovered floppy path is incorrect"},
        {"an iso is no floppy", "http://depot/config.iso", [] {}, {}, 0,
         "Staging for configuration operation failed. The discovered floppy path is incorrect"},
        {"ftp is no floppy", "ftp://depot/config.img", [] {}, {}, 0,
         "Staging for configuration operation failed. The discovered floppy path is incorrect"},
        {"the uri is logged masked", "http://admin:pw-1f2e@depot/config.iso", [] {}, {}, 0,
         "Floppy URI found = [http://<********>depot/config.iso]"},
        {"image without a signature file", "http://depot/nosig.img", [] {}, {}, 2,
         "The mounted floppy image at /media/usb-floppy holds no signature file"},
        {"signature folder cannot be made", kTaskImage,
         [] {
             QDir(CConfigureCommandExecutor::kSignatureFolder).removeRecursively();
             QFile blocker(CConfigureCommandExecutor::kSignatureFolder.chopped(1));
             blocker.open(QIODevice::WriteOnly);
         },
         {}, 2, "The creation of the signature folder failed. Cannot continue with configure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRequestsAndSleeps();
        c.arrange();
        LogCapture log;
        EXPECT_EQ(stage(c.uri), 1);
        EXPECT_EQ(longSleeps(), c.sleeps);
        EXPECT_EQ(patches(), c.patches) << requestLines();
        EXPECT_FALSE(floppyInserted());
        EXPECT_TRUE(log.records().contains(QString::fromUtf8(c.logged))) << log.records().toStdString();
        EXPECT_FALSE(log.records().contains("pw-1f2e"));
        mox.setKnob("vmedia_host", "host-mount");
    }
}

} // namespace

// IMPORTCONFIGFROMWYN against the simulated processor's virtual DVD: the
// settings file found in the image, applied, and the image dismounted.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CImportConfigFromWYNCommandExecutor.h"
#include "CYXTOOLSApplication.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "RecordingExecutor.h"
#include "LogRecords.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace {

using RecordingSet = RecordingExecutor;

// Stored as UriBaseline in SetUp and used as the key of the vmedia_images knob; the two must stay
// equal, or the simulator has no image under the address the settings name.
const char kUrl[] = "http://depot/wyn.iso";
const QString kImages = QStringLiteral("/var/tmp/wyn-images");

// Simulated clock in milliseconds. sleepMs moves it forward and nowMs reads it, so a wait that
// polls until a deadline ends without real time passing. The two must be installed as a pair.
int64_t g_now = 0;
int64_t nowMs()
{
    return g_now;
}
void sleepMs(int64_t ms)
{
    g_now += ms;
}

// An ISO 9660 image of the given files (relative path to content); a
// content of nullptr makes a folder.
QString makeImage(const QString& name, const std::map<QString, const char*>& files)
{
    const QString tree = kImages + QLatin1Char('/') + name + QStringLiteral(".d");
    // Files left by an earlier run would otherwise end up in the new image.
    QDir(tree).removeRecursively();
    // Creates the parents too, so the image can be written beside the tree even when a case lists
    // no files. Each image therefore also holds an empty "keep" folder.
    QDir().mkpath(tree + QStringLiteral("/keep"));
    for (const auto& f : files) {
        const QString path = tree + QLatin1Char('/') + f.first;
        if (!f.second) {
            QDir().mkpath(path);
            continue;
        }
        // Opening a QFile for writing does not create folders, so the parent path has to exist
        // first.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(f.second);
    }
    const QString image = kImages + QLatin1Char('/') + name + QStringLiteral(".iso");
    QByteArray output, errors;
    int exitCode = -1;
    // The -r option adds Rock Ridge names, which keep long names such as
    // yxvob-1.0.1-7.linux.x86_64_conf as written. Success needs both a completed run and exit code
    // 0; exitCode starts at -1 so that an unset code cannot pass.
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("xorriso"),
                                    {"-as", "mkisofs", "-quiet", "-r", "-V", "WYN", "-o", image, tree}, output,
                                    errors, exitCode, 60000) &&
                exitCode == 0)
        << errors.toStdString();
    return image;
}

class ImportFromBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        CGlobal::setSleepHook([](int) {});
        g_now = 0;
        CYXTOOLSApplication::setWaitHooks(nowMs, sleepMs);
        m_adapter.reset(new CHOXAdapter(QString(), false, true));
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        // The accounts object maps user names to passwords, and its first name is used. at()
        // throws when there is no account, which ends the test here rather than at a later login.
        const std::string user = accounts.getMemberNames().at(0);
        m_adapter->setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        m_hox.reset(new CHOXInterface(*m_adapter, false));
        m_set.reset(new RecordingSet(*m_hox));
        m_ns.doc("Settings")->amm("RequestStatus", "Installing");
        m_ns.doc("Settings")->amm("UriBaseline", kUrl);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        mox.setKnob("vmedia_host", "host-mount");
    }
    // Both hooks are set through static calls and would outlive the fixture, so they are withdrawn
    // before other tests run.
    void TearDown() override
    {
        CGlobal::setSleepHook(nullptr);
        CYXTOOLSApplication::setWaitHooks(nullptr, nullptr);
    }

    // Asks the simulator directly instead of trusting the log. The first device that lists DVD
    // decides; the answer is also false when no device lists it.
    bool dvdInserted()
    {
        const Json::Value reply = mox.require("vmedia");
        for (const Json::Value& d : reply["devices"])
            for (const Json::Value& t : d["MediaTypes"])
                if (t.asString() == "DVD")
                    return d["Inserted"].asBool();
        return false;
    }

    // Members are destroyed in reverse order: the recorder goes before the interface, and the
    // interface before the adapter it was built from.
    MoxsimControl mox;
    FakeNamespaces m_ns;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_hox;
    QSharedPointer<RecordingSet> m_set;
};

// Two records, a bracketed name followed by its value, which the recorder must receive in this
// order.
const char kGood[] = "[<MODE>]\nautostage\n[<SAVELOGS>]\ntrue\n";

TEST_F(ImportFromBundle, ImagesTable)
{
    struct Case {
        const char* name;
        std::map<QString, const char*> files;
        const char* host;
        int result;
        const char* records; // the names SET was handed, or nullptr when it did not run
        const char* shown;
    };
    // In "two-folders" the expected names show which folder won: the -8 file holds MODE alone, so
    // MODE,SAVELOGS can only come from -7. The order in the table has no influence, because
    // std::map sorts the paths before they are written.
    const Case cases[] = {
        {"packages", {{"packages/yxvob-1.0.1-7.linux.x86_64_conf/vob_cfg.dat", kGood}}, "host-mount", 0,
         "MODE,SAVELOGS", "Configuration settings imported successfully"},
        {"swpackages", {{"yx/swpackages/yxvob-1.0.1-7.linux.x86_64_conf/vob_cfg.dat", kGood}}, "host-mount", 0,
         "MODE,SAVELOGS", "Configuration settings imported successfully"},
        // Only "packages" is searched when it is there.
        {"both",
         {{"packages/readme.txt", "x"}, {"yx/swpackages/yxvob-1.0.1-7.linux.x86_64_conf/vob_cfg.dat", kGood}},
         "host-mount", 1, nullptr, "Config file does not exist in WYN"},
        {"two-folders",
         {{"packages/yxvob-1.0.1-8.linux.x86_64_conf/vob_cfg.dat", "[<MODE>]\nondemand\n"},
          {"packages/yxvob-1.0.1-7.linux.x86_64_conf/vob_cfg.dat", kGood}},
         "host-mount", 0, "MODE,SAVELOGS", "Configuration settings imported successfully"},
        {"folder-without-file", {{"packages/yxvob-1.0.1-7.linux.x86_64_conf", nullptr}}, "host-mount", 1, nullptr,
         "does not exist in WYN"},
        // An internal name from outside the agent refuses the whole file.
        {"internal", {{"packages/yxvob-1.0.1-7.linux.x86_64_conf/vob_cfg.dat", "[<MODE>]\nautostage\n[<REQUESTSTATUS>]\nIdle\n"}},
         "host-mount", 1, nullptr, "Error while reading config file"},
        {"busy", {{"packages/yxvob-1.0.1-7.linux.x86_64_conf/vob_cfg.dat", kGood}}, "busy", 28, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value images(Json::objectValue);
        // The table is rebuilt for each case, so the one address leads to the current image only.
        images[kUrl] = makeImage(QString::fromLatin1(c.name), c.files).toStdString();
        mox.setKnob("vmedia_images", images);
        mox.setKnob("vmedia_host", c.host);
        // The recorder is shared by the cases; without this reset a refused file would still show
        // the previous case's run.
        m_set->runs = 0;
        m_set->records.clear();
        LogCapture log;
        CImportConfigFromWYNCommandExecutor wyn(true, true, *m_adapter, *m_hox, {}, m_set);
        EXPECT_EQ(wyn.execute(), c.result);
        EXPECT_EQ(m_set->runs, c.records ? 1 : 0);
        if (c.records) {
            QStringList names;
            bool ok = false;
            for (const auto& r : m_set->records)
                names << r->gs(QStringLiteral("parameter_name"), ok);
            EXPECT_EQ(names.join(','), QString::fromLatin1(c.records));
        }
        const QStringList messages = joinedMessages(log);
        if (c.shown) {
            EXPECT_FALSE(messages.filter(QString::fromLatin1(c.shown)).isEmpty()) << messages.join('\n').toStdString();
        }
        // A busy drive was not mounted, so there is nothing to dismount. The other cases must
        // dismount even when they fail, as "internal" does with result 1.
        if (c.result == 28) {
            EXPECT_TRUE(messages.contains(QStringLiteral("Unable to mount WYN because Mox virtual media is busy")));
            EXPECT_FALSE(messages.contains(QStringLiteral("Dismounting ISO")));
        } else {
            EXPECT_TRUE(messages.contains(QStringLiteral("Dismounting ISO")));
        }
        // Checked after the busy case as well, so each following case starts with an empty drive.
        EXPECT_FALSE(dvdInserted());
    }
}

} // namespace

// Processor checks and virtual media through the whole stack against the
// simulated processor.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "DwexClock.h"
#include "LogRecords.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

// Counts the sleeps asked for through the CGlobal hook, which is how a test sees that a request
// was tried again.
int g_sleeps = 0;

// The channel's waits for a processor that does not answer pass at once.
int64_t g_channelNow = 0;
// Together with channelSleep this makes a clock that moves only when the channel sleeps, so a long
// timeout runs out without real waiting.
int64_t channelNow()
{
    return g_channelNow;
}
void channelSleep(int64_t ms)
{
    g_channelNow += ms;
}

class ProcessorChecks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        g_sleeps = 0;
        CGlobal::setSleepHook([](int) { ++g_sleeps; });
    }
    void TearDown() override
    {
        // The hooks are set through static calls and would outlive the test, so both kinds are
        // cleared here, even if the test never silenced the processor.
        CGlobal::setSleepHook(nullptr);
        DwexClock::setHooks(nullptr, nullptr);
    }
    void silenceProcessor()
    {
        // The clock is replaced before the devices vanish, so that no wait for them takes real
        // time.
        DwexClock::setHooks(channelNow, channelSleep);
        for (int i = 0; i < 8; ++i)
            mox.setDeviceState(i, "absent");
    }

    void preset(const char* name, Json::Value fields = Json::Value(Json::objectValue))
    {
        // The fields are a copy, so adding the name doesn't change the caller's object. The other
        // fields go to the simulator along with it.
        fields["name"] = name;
        mox.require("preset", fields);
    }

    // An adapter logged in with the processor's account.
    std::unique_ptr<CHOXAdapter> adapter()
    {
        std::unique_ptr<CHOXAdapter> a(new CHOXAdapter(QString(), false, true));
        // The account is read from the simulator at this moment, so preset() has to come first
        // when a test changes the processor.
        const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
        const std::string user = accounts.getMemberNames().at(0);
        a->setMoxCredentials(QString::fromStdString(user), QString::fromStdString(accounts[user].asString()));
        return a;
    }

    // Requests the REST service saw since the last call: "METHOD path".
    QStringList requests(QList<Json::Value>* bodies = nullptr)
    {
        // Reading empties the record, so a bare requests() call serves to discard what came
        // before, such as the traffic of setting up an adapter.
        Json::Value a(Json::objectValue);
        a["clear"] = true;
        const Json::Value reply = mox.require("redfish_requests", a);
        QStringList out;
        for (const Json::Value& r : reply["requests"]) {
            const std::string method = r["method"].asString();
            // Skipped so that the expected lists don't depend on when the adapter logs in or out.
            if (method == "POST" || method == "DELETE")
                continue; // logins and logouts
            out << QString::fromStdString(method + " " + r["path"].asString());
            // Bodies are added to the caller's list and not put in place of it, so several calls
            // can gather the PATCH bodies in order.
            if (bodies && method == "PATCH") {
                Json::Value body;
                const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(r["body_hex"].asString()));
                Json::Reader().parse(raw.toStdString(), body);
                bodies->append(body);
            }
        }
        return out;
    }

    std::string thrown(CHOXAdapter& a)
    {
        // Only a runtime_error is turned into text; another exception fails the test. The fixed
        // text at the end tells a silent return from an empty message.
        try {
            a.MoxversionAndUDCcheckMessaging();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(nothing thrown)";
    }

    MoxsimControl mox;
};

// The tests find the floppy as device 1 below this path and the DVD as device 2.
const char kVm[] = "/redfish/v1/Managers/1/VirtualMedia/";

TEST_F(ProcessorChecks, VersionGateAndTheUserTextThatExplains)
{
    const std::string communication =
        "Communication to Mox failed. If Mox is configured in any of the higher security modes, then use vob -set "
        "moxusername=<username> moxpassword=<password> to set the Mox credentials.";
    struct Case {
        const char* preset;
        int major, minor, state;
        bool driver;
        RetCode gate;
        std::string text;
    };
    // For the legacy processor 2.29 is refused with 24 and 2.30 passes, so the limit itself is
    // allowed. The other generation passes the gate at 1.10. Its text names a missing driver
    // first, then the higher security mode of state 4, and otherwise the general failure.
    const Case cases[] = {
        {"legacy", 2, 29, 3, true, 24,
         "Current Mox version is less than v2.30. Upgrade Mox firmware to v2.30 or higher"},
        {"legacy", 2, 30, 3, true, 0, communication},
        {"gen5-rsa", 1, 10, 3, false, 0,
         "Mox Channel Interface Driver is not installed; VOB cannot function with out Mox Channel Interface Driver"},
        {"gen5-rsa", 1, 10, 4, true, 0,
         "Mox is in a higher security mode. VOB needs credentials to communicate with Mox. Use vob -set "
         "moxusername=<username> moxpassword=<password> to set the Mox credentials."},
        {"gen5-rsa", 1, 10, 3, true, 0, communication},
    };
    QDir().mkpath("/var/run/testbed/esxcli");
    for (const Case& c : cases) {
        Json::Value f(Json::objectValue);
        f["major"] = c.major;
        f["minor"] = c.minor;
        // The legacy preset gets no security state; the number in its rows is not used.
        if (std::string(c.preset) != "legacy")
            f["state"] = c.state;
        preset(c.preset, f);
        QFile vibs("/var/run/testbed/esxcli/vibs");
        ASSERT_TRUE(vibs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        vibs.write(c.driver ? "mox\n" : "other\n");
        vibs.close();
        auto a = adapter();
        EXPECT_EQ(c.gate, a->MoxversionAndUDCcheck()) << c.major << "." << c.minor;
        EXPECT_EQ(c.text, thrown(*a)) << c.preset << " " << c.major << "." << c.minor;
    }
    // An unreadable security state is a failed communication too.
    silenceProcessor();
    auto a = adapter();
    // Here the gate itself fails with 1, while in the cases above a failed communication still
    // left it at 0.
    EXPECT_EQ(1, a->MoxversionAndUDCcheck());
    EXPECT_EQ(communication, thrown(*a));
}

TEST_F(ProcessorChecks, SecurityStatesTpmClockAndReachability)
{
    struct Case {
        const char* preset;
        int state;
        const char* text;
        const char* line;
    };
    const Case cases[] = {{"gen5-rsa", 3, "Production", "Mox is in Production mode"},
                          {"gen5-rsa", 4, "High Security", "Mox is in High Security mode"},
                          {"gen5-rsa", 5, "FIPS", "Mox is in FIPS mode"},
                          {"gen5-ecdhe", 6, "CNSA", "Mox is in CNSA mode"}};
    for (const Case& c : cases) {
        Json::Value f(Json::objectValue);
        // State 6 comes with its own preset and is not sent as a field.
        if (c.state != 6)
            f["state"] = c.state;
        preset(c.preset, f);
        auto a = adapter();
        // Made anew in each round and before the call, so a line found can't come from an earlier
        // case.
        LogCapture log;
        QString state;
        EXPECT_EQ(0, a->getSecurityStatus(state)) << c.state;
        EXPECT_EQ(c.text, state);
        EXPECT_GE(recordIndex(log, "[INFO]", c.line), 0) << c.line;
        // Starts from a value that can't pass, so the 5 expected below must have been set by the
        // call.
        int generation = 0;
        float version = 0;
        EXPECT_EQ(0, a->getMoxFirmwareVersion(generation, version));
        EXPECT_EQ(5, generation);
    }

    preset("gen5-rsa");
    auto a = adapter();
    EXPECT_EQ(1, a->tpmCheck()) << "no SMBIOS table: no TPM";
    mox.setKnob("mox_clock_fixed", "2024-05-01T12:00:00Z");
    EXPECT_EQ("2024-05-01T12:00:00Z", a->getMoxTime());
    EXPECT_TRUE(a->isMOXAccessible());
    Json::Value p(Json::objectValue);
    p["path"] = "/redfish/v1/Managers/1/DateTime";
    // With the resource gone the time can't be read. The result is then an empty text and one log
    // record, not an error code.
    mox.require("redfish_delete", p);
    {
        LogCapture log;
        EXPECT_EQ("", a->getMoxTime());
        EXPECT_EQ(1, log.records().count("Unable to get MOX Time at this moment."));
    }

    // The same object is reused with another path: without the collection of managers the
    // processor counts as unreachable.
    p["path"] = "/redfish/v1/Managers";
    mox.require("redfish_delete", p);
    EXPECT_FALSE(a->isMOXAccessible());

    // A processor that does not answer has no security state.
    silenceProcessor();
    auto silent = adapter();
    LogCapture log;
    QString state;
    EXPECT_EQ(1, silent->getSecurityStatus(state));
    EXPECT_EQ("", state);
    EXPECT_GE(recordIndex(log, "[INFO]", "Security State in Mox is unknown"), 0);
}

TEST_F(ProcessorChecks, VirtualMediaLookupIsCachedPerMediaType)
{
    auto a = adapter();
    // Drops everything recorded so far, so the next list holds only the lookup.
    requests();
    EXPECT_EQ(0, a->isMediaMounted("Floppy"));
    const QString managers = "GET /redfish/v1/Managers/";
    // The first lookup walks from the managers down to device 1 and reads it twice: once to learn
    // its media type and once for its present state.
    EXPECT_EQ((QStringList{managers, "GET /redfish/v1/Managers/1", "GET /redfish/v1/Managers/1/VirtualMedia",
                           QString("GET ") + kVm + "1", QString("GET ") + kVm + "1"}),
              requests());
    // The type is matched without regard to case, so "floppy" finds the path stored for "Floppy".
    EXPECT_EQ(0, a->isMediaMounted("floppy"));
    EXPECT_EQ(QStringList{QString("GET ") + kVm + "1"}, requests()) << "one request once the path is known";

    // The DVD has its own device, found by its own walk.
    QList<Json::Value> bodies;
    EXPECT_EQ(0, a->mountISOViaMOX("http://depot/bundle.iso", "dvd"));
    QStringList seen = requests(&bodies);
    // Guards the call to last() below, which needs a list that isn't empty.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(QString("PATCH ") + kVm + "2", seen.last());
    EXPECT_EQ(1, a->isMediaMounted("DVD"));
    EXPECT_EQ(0, a->mountISOViaMOX("http://depot/config.img", "Floppy"));
    EXPECT_EQ(QString("PATCH ") + kVm + "1", requests(&bodies).last());
    EXPECT_EQ(0, a->disMountISO("DVD"));
    // The eject uses the path found by the mount, so a single PATCH is the only request.
    EXPECT_EQ(QStringList{QString("PATCH ") + kVm + "2"}, requests(&bodies));
    EXPECT_EQ(0, a->isMediaMounted("DVD"));
    // Ejecting the DVD must leave the floppy mounted, as each type has its own device.
    EXPECT_EQ(1, a->isMediaMounted("Floppy"));

    // One body from each of the three PATCH requests: the DVD insert, the floppy insert and the
    // eject. Only the DVD insert carries the boot setting.
    ASSERT_EQ(3, bodies.size());
    Json::Value dvd;
    Json::Reader().parse(R"({"Image":"http://depot/bundle.iso","Oem":{"Zam":{"BootOnNextServerReset":false}}})", dvd);
    EXPECT_EQ(dvd, bodies[0]);
    Json::Value floppy;
    floppy["Image"] = "http://depot/config.img";
    EXPECT_EQ(floppy, bodies[1]);
    Json::Value eject;
    eject["Image"] = Json::Value(Json::nullValue);
    // Comparing whole objects proves that Image was sent as null. The check below can't do so
    // alone, because reading a missing member also gives null, and it has to come second since
    // such a read would add the member.
    EXPECT_EQ(eject, bodies[2]);
    EXPECT_TRUE(bodies[2]["Image"].isNull());
}

TEST_F(ProcessorChecks, RefusedInsertsAndMissingDevices)
{
    struct Case {
        const char* message;
        RetCode result;
    };
    // The connection limit is recognised without regard to case and with text behind it, and gives
    // 28. Any other refusal gives 20.
    const Case cases[] = {{"Maximum number of connections are already established", 28},
                          {"MAXIMUM NUMBER OF CONNECTIONS ARE ALREADY ESTABLISHED for virtual media", 28},
                          {"the image can't be reached", 20}};
    for (const Case& c : cases) {
        preset("gen5-rsa");
        auto a = adapter();
        Json::Value r(Json::objectValue);
        r["count"] = 3; // every attempt of the request path
        r["message"] = c.message;
        mox.require("vmedia_refuse", r);
        // Reset after the adapter is made, so only the sleeps of the mount are counted.
        g_sleeps = 0;
        EXPECT_EQ(c.result, a->mountISOViaMOX("http://depot/bundle.iso", "DVD")) << c.message;
        EXPECT_EQ(3, g_sleeps) << "tried three times";
    }

    // One object for Members still finds the device.
    Json::Value f(Json::objectValue);
    preset("vmedia-single", f);
    auto single = adapter();
    EXPECT_EQ(0, single->mountISOViaMOX("http://depot/bundle.iso", "DVD"));

    // No device offers the type, or the collection has no members: no PATCH.
    preset("gen5-rsa");
    auto a = adapter();
    requests();
    // For a type that no device offers, mounting and ejecting fail with 1, while the mounted check
    // answers 0, the same as for an empty device.
    EXPECT_EQ(1, a->mountISOViaMOX("http://depot/x.iso", "Tape"));
    EXPECT_EQ(1, a->disMountISO("Tape"));
    EXPECT_EQ(0, a->isMediaMounted("Tape"));
    for (const QString& r : requests())
        EXPECT_FALSE(r.startsWith("PATCH")) << r.toStdString();
    Json::Value put(Json::objectValue);
    put["path"] = "/redfish/v1/Managers";
    // The resource put in place has a name but no Members, so the walk ends at its first step.
    put["resource"]["Name"] = "Managers";
    mox.require("redfish_put", put);
    QString path = "unchanged";
    EXPECT_EQ(1, a->getVirtualMediaPath(path, "Floppy"));
    // On failure the caller's path is left as it was, not cleared.
    EXPECT_EQ("unchanged", path);
}

} // namespace

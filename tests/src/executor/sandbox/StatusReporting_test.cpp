// The executors' status report through the namespace cache and the request
// path against the simulated processor: what is written, in which order, and
// the appliance's changed request.
#include "CCommandExecutor.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "MoxsimControl.h"
#include "ProcessorStatusFixture.h"
#include "RetCode.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const char kSettings[] = "/redfish/v1/systems/1/yxvob/settings";
const char kBaseline[] = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/";

class ReportingExecutor : public CCommandExecutor
{
public:
    ReportingExecutor(bool serviceMode, CHOXInterface& hox) : CCommandExecutor(serviceMode, true, hox) {}
    int execute() override { return 0; }
};

class StatusReporting : public ProcessorStatusTest
{
protected:
    // The writes to the agent's settings: method and body, in order.
    std::vector<std::pair<std::string, Json::Value>> settingsWrites()
    {
        std::vector<std::pair<std::string, Json::Value>> out;
        for (const Json::Value& e : mox.redfishRequests()) {
            QString p = QString::fromStdString(e["path"].asString()).toLower();
            while (p.endsWith('/'))
                p.chop(1);
            const std::string method = e["method"].asString();
            if (p != QLatin1String(kSettings) || (method != "PATCH" && method != "PUT"))
                continue;
            Json::Value v;
            Json::Reader().parse(QByteArray::fromHex(QByteArray::fromStdString(e["body_hex"].asString())).toStdString(),
                                 v);
            out.emplace_back(method, v);
        }
        return out;
    }

};

// The whole document with the list cleared, then MessageID, then
// RequestStatus, then the ten records with the failed-dependency names, then
// the mode; the processor holds all of it.
TEST_F(StatusReporting, WritesInOrderWithTheFailedDependencyRecord)
{
    preset("ondemand-failed-dependencies");
    Json::Value a(Json::objectValue);
    a["name"] = "baseline-pending";
    mox.require("appliance_scenario", a);
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, true, false, false), 0);
    mox.redfishRequests(true);
    ReportingExecutor executor(false, hox);
    EXPECT_EQ(executor.setStatusAndMessageID("Activated", 57, {33}, false, {}, {{"x"}}, QString()), 0);

    std::vector<std::string> order;
    for (const auto& w : settingsWrites()) {
        std::string names;
        for (const std::string& name : w.second.getMemberNames())
            names += " " + name;
        order.push_back(w.first == "PUT" ? "PUT" : "PATCH" + names);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"PUT", "PATCH MessageID", "PATCH RequestStatus",
                                                "PATCH AdditionalMessageIDs",
                                                "PATCH InstallOrStageOccurredViaMode"}));

    const Json::Value s = get("/redfish/v1/systems/1/yxvob/settings/");
    EXPECT_EQ(s["MessageID"].asString(), convertRetCodeToMessageID(57).toStdString());
    EXPECT_EQ(s["RequestStatus"].asString(), "Activated");
    EXPECT_EQ(s["InstallOrStageOccurredViaMode"].asString(), "DeployedInOnDemandMode");
    const Json::Value records = s["AdditionalMessageIDs"];
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0]["MessageID"].asString(), "VOB.2.4.0.Success");
    ASSERT_EQ(records[0]["MessageArgs"].size(), 1u);
    EXPECT_EQ(records[0]["MessageArgs"][0].asString(), "x");
    EXPECT_EQ(records[1]["MessageID"].asString(), "VOB.2.4.0.FailedDependencyComponent");
    ASSERT_EQ(records[1]["MessageArgs"].size(), 1u);
    EXPECT_EQ(records[1]["MessageArgs"][0].asString(), "cp-alpha.zip,cp-gamma.zip");
    for (Json::ArrayIndex i = 2; i < 10; ++i) {
        EXPECT_EQ(records[i]["MessageID"].asString(), "");
        EXPECT_FALSE(records[i].isMember("MessageArgs"));
    }
}

// The appliance moves its request on while the agent reports: the state is
// written, the result is 16 and the appliance's new request stays.
TEST_F(StatusReporting, ChangedApplianceRequestGives16)
{
    preset("ondemand-request-changed");
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    ASSERT_EQ(hox.syncFromHOX(true, true, false, true), 0);
    ReportingExecutor executor(true, hox);
    EXPECT_EQ(executor.setStatusAndMessageID("Staging", 33, {}, false, {}, {}, QString()), 16);
    const Json::Value s = get("/redfish/v1/systems/1/yxvob/settings/");
    EXPECT_EQ(s["MessageID"].asString(), "Success");
    EXPECT_EQ(s["InstallOrStageOccurredViaMode"].asString(), "StagedInAutoMode");
    EXPECT_EQ(get(kBaseline)["InstallState"]["State"].asString(), "Pending");
}

} // namespace

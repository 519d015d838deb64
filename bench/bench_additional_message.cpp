// Each progress report of the deployment (SetAdditionalMessageID): requests and
// agent CPU while the appliance asked for the operation (the report is also
// written back into the appliance's firmware-baseline resource) beside the
// host's own administrator, in one run against the simulated processor.
#include "BenchClock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "MoxsimControl.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Installed as the sleep hook in main. It returns at once whatever its argument, so a pause taken
// through the hook adds nothing to the wall time of a report.
void noSleep(int) {}

Json::Value readJson(const char* path)
{
    QFile file(QString::fromLatin1(path));
    file.open(QIODevice::ReadOnly);
    Json::Value value;
    Json::Reader().parse(file.readAll().toStdString(), value);
    return value;
}

// Means per report, not totals: run divides each sum by its count, and both times are in
// milliseconds.
struct Figures
{
    double requests;
    double cpuMs;
    double wallMs;
};

// Puts both resources and the scenario back to the same starting state before measuring, so the
// second call does not start from what the first one's reports wrote into them. The count must be
// at least 1, since every figure is divided by it.
Figures run(MoxsimControl& mox, const char* requestor, int count)
{
    Json::Value agent = readJson(VOB_SOURCE_SCHEMAS "/VOB.json");
    Json::Value settings = readJson(VOB_SOURCE_SCHEMAS "/VOBSettings_Bry10.json");
    // The one input that differs between the two measured runs; everything else put here is the
    // same for both.
    agent["OperationRequestor"] = requestor;
    settings["RequestStatus"] = "Staged";
    Json::Value a(Json::objectValue);
    a["path"] = "/redfish/v1/systems/1/yxvob/";
    a["resource"] = agent;
    mox.require("redfish_put", a);
    a["path"] = "/redfish/v1/systems/1/yxvob/settings/";
    a["resource"] = settings;
    mox.require("redfish_put", a);
    Json::Value scenario(Json::objectValue);
    scenario["name"] = "staged-scheduled";
    mox.require("appliance_scenario", scenario);

    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface hox(adapter, false);
    // The sync comes before the request log is cleared and the clocks are read, so neither its
    // requests nor its time count towards a report.
    hox.syncFromHOX(true, true, false, false);
    Json::Value clear(Json::objectValue);
    clear["clear"] = true;
    mox.require("redfish_requests", clear);

    const double wall0 = wallSeconds();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < count; ++i) {
        // The index starts at 0, so with a count of 50 the arguments run from "0,of,50" to
        // "49,of,50".
        const RetCode rc = hox.SetAdditionalMessageID(QStringLiteral("VOB.2.4.0.DeployProgress"),
                                                      QStringLiteral("%1,of,%2").arg(i).arg(count), true);
        if (rc != 0) {
            fprintf(stderr, "bench_additional_message: report %d with %s gave %d\n", i, requestor, rc);
            exit(1);
        }
    }
    // Both clocks are read before the simulator is asked for its request log, which keeps that
    // query out of the figures.
    const double cpu = cpuSeconds() - cpu0;
    const double wall = wallSeconds() - wall0;
    const Json::Value sent = mox.require("redfish_requests", clear)["requests"];
    // For example, 150 logged requests and 0.1 s of CPU over 50 reports give 3.0 requests and 2 ms
    // per report.
    return {double(sent.size()) / count, cpu * 1000 / count, wall * 1000 / count};
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 50;
    MoxsimControl mox;
    Json::Value preset(Json::objectValue);
    preset["name"] = "gen5-rsa";
    mox.require("preset", preset);
    mox.setKnob("redfish_require_session", false);
    QDir().mkpath("/var/tmp/vob");
    ::chmod("/var/tmp/vob", 0700);
    CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
    CGlobal::setSleepHook(noSleep);

    const Figures admin = run(mox, "OS Administrator", count);
    const Figures appliance = run(mox, "YXLumet", count);
    printf("SetAdditionalMessageID, %d progress reports each\n", count);
    printf("  \"OS Administrator\": %5.1f requests, agent CPU %7.3f ms, wall %7.3f ms per report\n", admin.requests,
           admin.cpuMs, admin.wallMs);
    printf("  \"YXLumet\":          %5.1f requests, agent CPU %7.3f ms, wall %7.3f ms per report\n",
           appliance.requests, appliance.cpuMs, appliance.wallMs);
    printf("  ratio YXLumet / OS Administrator: requests %.2f, agent CPU %.2f, wall %.2f\n",
           appliance.requests / admin.requests, appliance.cpuMs / admin.cpuMs, appliance.wallMs / admin.wallMs);
    return 0;
}

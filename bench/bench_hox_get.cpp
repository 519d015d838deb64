// GET of the agent's settings namespace through CHOXAdapter::funcHOXGet (lock,
// Redfish library, blob-store carriage, keyed channel, JSON into a document,
// the agent's log records) beside curl getting the same resource from the same
// simulated processor over loopback, in one run.
#include "BenchCurl.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CLogger.h"
#include "MoxsimControl.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 200;
    const char* path = "/redfish/v1/systems/1/yxvob/Settings/";
    MoxsimControl mox;
    Json::Value preset(Json::objectValue);
    preset["name"] = "gen5-rsa";
    mox.require("preset", preset);
    mox.setKnob("redfish_require_session", false);
    // A settings document of the size the agent keeps (about 1.5 KiB).
    Json::Value settings(Json::objectValue);
    settings["@odata.type"] = "#VOBSettings.v2_4_0.VOBSettings";
    settings["Mode"] = "OnDemand";
    settings["PollingIntervalInMinutes"] = 30;
    settings["StagingDirectory"] = "/tmp/vob/stagingdirectory";
    settings["BaselineURI"] = "None";
    settings["RebootMessage"] = std::string(200, 'r');
    for (int i = 0; i < 24; ++i)
        settings["Setting" + std::to_string(i)] = std::string(30, char('a' + i % 26));
    Json::Value args(Json::objectValue);
    args["path"] = path;
    args["resource"] = settings;
    mox.require("redfish_put", args);

    // The agent as it runs: its working folder and its main log.
    QDir().mkpath("/var/tmp/vob");
    ::chmod("/var/tmp/vob", 0700);
    CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
    auto logger = std::make_unique<CLogger>(QStringLiteral("Global"), CLogger::MODE_FILE, true, false,
                                            CLogger::FORMAT_LINE);
    logger->initialize();
    logger->registerLogFile("/var/tmp/vob/bench.log", QStringLiteral("VOB Log"));
    CGlobal::gp_logger = logger.get();

    CHOXAdapter adapter("/opt/vob/bin", false, true);
    QSharedPointer<CHIntent> out;
    if (adapter.funcHOXGet(path, out, false) != 0 || out.isNull()) { // warm-up: channel keyed
        fprintf(stderr, "bench_hox_get: GET failed (run it inside testbed/sandbox --moxsim)\n");
        return 1;
    }
    const int bodySize = int(out->toJsonFromHIntent().size());
    const double start = wallSeconds();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (adapter.funcHOXGet(path, out, false) != 0) {
            fprintf(stderr, "bench_hox_get: GET %d failed\n", i);
            return 1;
        }
    }
    const double cpu = (cpuSeconds() - cpu0) / count;
    const double wall = (wallSeconds() - start) / count;
    CGlobal::gp_logger = nullptr;

    double curlCpu = 0;
    const double curl = curlGet(path, count, &curlCpu);
    if (curl == 0) {
        fprintf(stderr, "bench_hox_get: curl failed\n");
        return 1;
    }
    printf("GET of the settings namespace (%d-byte document), %d GETs each\n", bodySize, count);
    printf("  funcHOXGet through the stack: %8.3f ms per GET, agent CPU %.3f ms\n", wall * 1000, cpu * 1000);
    printf("  curl, loopback:               %8.3f ms per GET, curl CPU %.3f ms (its start spread over the GETs)\n",
           curl * 1000, curlCpu * 1000);
    printf("  ratio agent CPU / curl CPU: %.1f; wall time stack / curl: %.1f\n", cpu / curlCpu, wall / curl);
    return 0;
}

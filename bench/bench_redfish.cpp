// GET of a 1 KiB and a 1 MiB resource through the Redfish client, the blob
// store's carriage and a keyed channel, beside curl getting the same
// resources from the same simulated processor over loopback, in one run.
#include "BenchCurl.h"
#include "MoxsimControl.h"
#include "redfish_Client.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A resource whose JSON body is about `size` bytes.
void putResource(MoxsimControl& mox, const std::string& path, std::size_t size)
{
    Json::Value resource(Json::objectValue);
    const std::size_t overhead = 29 + path.size(); // {"Data": "", "@odata.id": ""}
    resource["Data"] = std::string(size > overhead ? size - overhead : 1, 'x');
    Json::Value args(Json::objectValue);
    args["path"] = path;
    args["resource"] = resource;
    mox.require("redfish_put", args);
}

// Seconds per GET through the stack (and this process's CPU seconds per GET); 0 on failure.
double stackGet(redfish::Client& client, const char* path, int count, std::size_t* bodySize, double* cpu)
{
    redfish::Response r;
    if (client.Transaction("GET", path, nullptr, nullptr, 0, &r) != 0) // warm-up, channel keyed
        return 0;
    *bodySize = r.body.size();
    const double start = wallSeconds();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (client.Transaction("GET", path, nullptr, nullptr, 0, &r) != 0)
            return 0;
    }
    *cpu = (cpuSeconds() - cpu0) / count;
    return (wallSeconds() - start) / count;
}

} // namespace

int main(int argc, char** argv)
{
    const int small = argc > 1 ? atoi(argv[1]) : 200;
    const int large = argc > 2 ? atoi(argv[2]) : 10;
    MoxsimControl mox;
    Json::Value preset(Json::objectValue);
    preset["name"] = "gen5-rsa";
    mox.require("preset", preset);
    mox.setKnob("redfish_require_session", false);
    putResource(mox, "/redfish/v1/Bench/Small", 1024);
    putResource(mox, "/redfish/v1/Bench/Large", 1 << 20);

    redfish::Client client("local:");
    struct {
        const char* name;
        const char* path;
        int count;
    } runs[] = {{"1 KiB", "/redfish/v1/Bench/Small", small}, {"1 MiB", "/redfish/v1/Bench/Large", large}};
    printf("GET through the Redfish client (keyed channel, blob carriage) beside curl over loopback\n");
    for (const auto& run : runs) {
        std::size_t bodySize = 0;
        double cpu = 0;
        const double stack = stackGet(client, run.path, run.count, &bodySize, &cpu);
        const double curl = curlGet(run.path, run.count);
        if (stack == 0 || curl == 0) {
            fprintf(stderr, "bench_redfish: %s GET failed (run it inside testbed/sandbox --moxsim)\n", run.name);
            return 1;
        }
        printf("  %s resource (%zu-byte body), %d GETs each:\n", run.name, bodySize, run.count);
        printf("    through the stack: %9.3f ms per GET (agent CPU %.3f ms)\n", stack * 1000, cpu * 1000);
        printf("    curl, loopback:    %9.3f ms per GET\n", curl * 1000);
        printf("    ratio stack / curl: %.1f\n", stack / curl);
    }
    return 0;
}

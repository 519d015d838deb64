// GET of a 1 KiB and a 1 MiB resource through the Redfish client, the blob
// store's carriage and a keyed channel, beside curl getting the same
// resources from the same simulated processor over loopback, and beside the
// floor (the same packets through a bare loop, BenchFloor.h), in one run.
#include "BenchCurl.h"
#include "BenchFloor.h"
#include "BenchGcm.h"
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

// One run of GETs through the stack, per GET: wall seconds, this process's CPU
// seconds, the simulator's CPU seconds and the protected traffic; and the
// packets of the whole run.
struct StackRun {
    double wall = 0, cpu = 0, simulator = 0;
    SealedTraffic sealed;
    SealedExchanges exchanges;
};

// False on failure. The client is the run's own, so that its channel is closed
// when the run ends and the bare loop may take the device.
bool stackGet(MoxsimControl& mox, const char* path, int count, std::size_t* bodySize, StackRun* run)
{
    redfish::Client client("local:");
    redfish::Response r;
    if (client.Transaction("GET", path, nullptr, nullptr, 0, &r) != 0) // warm-up, channel keyed
        return false;
    *bodySize = r.body.size();
    startRecordingSealed(mox);
    const SealedTraffic sealed0 = SealedTraffic::read(mox);
    const double sim0 = simulatorCpuSeconds(mox);
    const double start = wallSeconds();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (client.Transaction("GET", path, nullptr, nullptr, 0, &r) != 0)
            return false;
    }
    run->cpu = (cpuSeconds() - cpu0) / count;
    run->wall = (wallSeconds() - start) / count;
    run->simulator = (simulatorCpuSeconds(mox) - sim0) / count;
    run->exchanges = stopRecordingSealed(mox);
    const SealedTraffic sealed = SealedTraffic::read(mox) - sealed0;
    run->sealed = {sealed.packetsIn / count, sealed.packetsOut / count, sealed.bytesIn / count,
                   sealed.bytesOut / count};
    return true;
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

    struct {
        const char* name;
        const char* path;
        int count;
    } runs[] = {{"1 KiB", "/redfish/v1/Bench/Small", small}, {"1 MiB", "/redfish/v1/Bench/Large", large}};
    printf("GET through the Redfish client (keyed channel, blob carriage) beside curl over loopback\n");
    for (const auto& run : runs) {
        std::size_t bodySize = 0;
        StackRun stack;
        const bool ok = stackGet(mox, run.path, run.count, &bodySize, &stack);
        const double curl = curlGet(run.path, run.count);
        if (!ok || curl == 0) {
            fprintf(stderr, "bench_redfish: %s GET failed (run it inside testbed/sandbox --moxsim)\n", run.name);
            return 1;
        }
        std::string error;
        const double floor = bareLoopSeconds(mox, stack.exchanges, &error) / run.count;
        if (floor < 0) {
            fprintf(stderr, "bench_redfish: no bare loop: %s\n", error.c_str());
            return 1;
        }
        const double gcm = stack.sealed.bareGcm();
        printf("  %s resource (%zu-byte body), %d GETs each:\n", run.name, bodySize, run.count);
        printf("    through the stack: %9.3f ms per GET (agent CPU %.3f ms, simulator CPU %.3f ms)\n",
               stack.wall * 1000, stack.cpu * 1000, stack.simulator * 1000);
        printf("    sealed %.0f + opened %.0f bytes in %.0f + %.0f packets; bare GCM over them %.3f ms\n",
               stack.sealed.bytesIn, stack.sealed.bytesOut, stack.sealed.packetsIn, stack.sealed.packetsOut,
               gcm * 1000);
        printf("    ratio agent CPU / bare GCM: %.2f\n", stack.cpu / gcm);
        printf("    floor, a bare loop (mbed TLS and the socket calls) over the same %zu packets on the same device: "
               "%.3f ms per GET\n", stack.exchanges.packets(), floor * 1000);
        printf("    ratio agent CPU / floor: %.2f\n", stack.cpu / floor);
        printf("    curl, loopback:    %9.3f ms per GET\n", curl * 1000);
        printf("    ratio stack / curl: %.1f\n", stack.wall / curl);
    }
    return 0;
}

// Keyed purpose-0 channel exchanging 4 KiB packets with the simulated processor:
// packets per second and this process's CPU time per packet, beside bare AES-256-GCM
// on 4 KiB in the same run.
#include "BenchClock.h"
#include "BenchGcm.h"
#include "Dwex.h"
#include "MoxsimControl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr uint16_t kEchoCommand = 0x0A55;
constexpr uint32_t kRequestSize = 4048; // the largest packet that protection lets through

} // namespace

int main(int argc, char** argv)
{
    const int packets = argc > 1 ? atoi(argv[1]) : 5000;
    MoxsimControl mox;
    Json::Value args(Json::objectValue);
    args["name"] = "gen5-rsa";
    mox.require("preset", args);
    mox.setKnob("echo_command", kEchoCommand);

    DwexInitialize(nullptr);
    DWEX_CHANNEL* ch = nullptr;
    if (DwexCreate(&ch) != 0 || DwexPing(ch) != 0 || ch->securityContext == nullptr) {
        fprintf(stderr, "bench_channel: no keyed channel (run it inside testbed/sandbox --moxsim)\n");
        return 1;
    }
    std::vector<uint8_t> request(kRequestSize, 0xA5), reply(4096);
    auto* req = reinterpret_cast<DWEX::PACKET*>(request.data());
    req->SetHeader(kRequestSize, 0, kEchoCommand, 0, 0);

    // Exchanges and bare GCM in turns, so that a change of load on a shared
    // machine weighs on both sides of the ratio alike.
    constexpr int kTurns = 10;
    double cpu = 0, wall = 0, gcm = 0;
    const double sim0 = simulatorCpuSeconds(mox);
    for (int turn = 0, done = 0; turn < kTurns; ++turn) {
        const int batch = (packets - done) / (kTurns - turn);
        const double cpu0 = cpuSeconds();
        const double wall0 = wallSeconds();
        for (int i = 0; i < batch; ++i, ++done) {
            req->Sequence = DwexNextSequenceNumber();
            int rc = DwexPacketExchange(ch, req, reinterpret_cast<DWEX::PACKET*>(reply.data()), 4096);
            if (rc != 0) {
                fprintf(stderr, "bench_channel: exchange %d failed with %d\n", done, rc);
                return 1;
            }
        }
        wall += wallSeconds() - wall0;
        cpu += cpuSeconds() - cpu0;
        gcm += gcmSealSeconds(4096, 2 * batch);
    }
    const double sim = simulatorCpuSeconds(mox) - sim0;
    DwexClose(ch);
    DwexTerminate();

    const double gcmNs = gcm / (2.0 * packets) * 1e9;
    const double cpuPerExchangeNs = cpu / packets * 1e9;
    printf("keyed channel, %u-byte requests (4096 on the wire), echoed replies: %d exchanges\n", kRequestSize,
           packets);
    printf("  exchanges per second:          %.0f (%.0f packets per second, both ways)\n", packets / wall,
           2 * packets / wall);
    printf("  agent CPU per exchange:        %.1f us (%.1f us per packet)\n", cpuPerExchangeNs / 1000,
           cpuPerExchangeNs / 2000);
    printf("  simulator CPU per exchange:    %.1f us\n", sim / packets * 1e6);
    printf("  bare mbed TLS AES-256-GCM 4 KiB seal: %.1f us\n", gcmNs / 1000);
    printf("  ratio agent CPU per packet / bare GCM: %.2f\n", cpuPerExchangeNs / 2 / gcmNs);
    return 0;
}

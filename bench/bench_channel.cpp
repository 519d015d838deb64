// Keyed purpose-0 channel exchanging 4 KiB packets with the simulated processor:
// packets per second and this process's CPU time per packet, beside bare AES-256-GCM
// on 4 KiB and beside the floor (the same packets through a bare loop, BenchFloor.h)
// in the same run.
#include "BenchClock.h"
#include "BenchFloor.h"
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
    std::vector<uint8_t> request(kRequestSize, 0xA5), reply(4096);
    auto* req = reinterpret_cast<DWEX::PACKET*>(request.data());
    req->SetHeader(kRequestSize, 0, kEchoCommand, 0, 0);

    // Exchanges, bare GCM and the bare loop in turns, so that a change of load
    // on a shared machine weighs on every side of the ratios alike. Each turn
    // opens the channel anew and closes it before the bare loop takes the
    // device; the opening is not timed.
    constexpr int kTurns = 10;
    double cpu = 0, wall = 0, gcm = 0, floor = 0, sim = 0;
    size_t floorPackets = 0;
    for (int turn = 0, done = 0; turn < kTurns; ++turn) {
        DWEX_CHANNEL* ch = nullptr;
        if (DwexCreate(&ch) != 0 || DwexPing(ch) != 0 || ch->securityContext == nullptr) {
            fprintf(stderr, "bench_channel: no keyed channel (run it inside testbed/sandbox --moxsim)\n");
            return 1;
        }
        const int batch = (packets - done) / (kTurns - turn);
        startRecordingSealed(mox);
        const double sim0 = simulatorCpuSeconds(mox);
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
        sim += simulatorCpuSeconds(mox) - sim0;
        const SealedExchanges sealed = stopRecordingSealed(mox);
        DwexClose(ch);
        gcm += gcmSealSeconds(4096, 2 * batch);
        std::string error;
        const double bare = bareLoopSeconds(mox, sealed, &error);
        if (bare < 0) {
            fprintf(stderr, "bench_channel: no bare loop: %s\n", error.c_str());
            return 1;
        }
        floor += bare;
        floorPackets += sealed.packets();
    }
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
    printf("  floor, a bare loop (mbed TLS and the socket calls) over the same %zu packets on the same device: "
           "%.1f us per exchange\n", floorPackets, floor / packets * 1e6);
    printf("  ratio agent CPU / floor: %.2f\n", cpu / floor);
    return 0;
}

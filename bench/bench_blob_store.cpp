// A 32 MiB blob written and read back through a keyed channel against the simulated
// processor: MiB/s each way and this process's CPU time per MiB.
#include "BenchClock.h"
#include "Dwex.h"
#include "DwexChannel.h"
#include "MoxBlob.h"
#include "MoxsimControl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

// Called between the timed stretches, never inside one. The cast comes before the shift because
// 2^40 does not fit a 32-bit int.
void dropTraffic(MoxsimControl& mox)
{
    Json::Value args;
    args["since"] = Json::Int64(1) << 40;
    args["clear"] = true;
    mox.require("traffic", args);
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 32;
    // 32 MiB gives 33,554,432 bytes. The product is held in 32 bits, so the size in MiB must stay
    // below 4096.
    const uint32_t size = mib << 20;
    MoxsimControl mox;
    Json::Value preset;
    preset["name"] = "gen5-rsa";
    mox.require("preset", preset);

    std::vector<uint8_t> data(size);
    // The product wraps at 32 bits and the cast keeps bits 13 to 20 of it, so index 0 gives 0 and
    // index 1 gives 187. Varied bytes let the comparison below notice data that came back in the
    // wrong place.
    for (uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);

    DwexInitialize(nullptr);
    DWEX::Channel channel(0);
    // The first exchange prepares (and keys) the channel; keep it out of the figures.
    if (Mox::BLOB::Create(&channel, "tmp", "bench").Code() != 0) {
        std::fprintf(stderr, "create failed\n");
        return 1;
    }
    dropTraffic(mox);

    double wall = wallSeconds(), cpu = cpuSeconds();
    const uint32_t wrote = Mox::BLOB::Write(&channel, "tmp", "bench", data.data(), size).Code();
    const double writeWall = wallSeconds() - wall, writeCpu = cpuSeconds() - cpu;
    dropTraffic(mox);

    Mox::BLOB::Bytes back;
    wall = wallSeconds();
    cpu = cpuSeconds();
    const uint32_t read = Mox::BLOB::Read(&channel, "tmp", "bench", back).Code();
    const double readWall = wallSeconds() - wall, readCpu = cpuSeconds() - cpu;
    dropTraffic(mox);

    // The size test has to come before std::equal, which reads as many bytes from the second range
    // as the first one holds.
    const bool same = read == 0 && back.size() == size && std::equal(data.begin(), data.end(), back.begin());
    Mox::BLOB::Delete(&channel, "tmp", "bench");
    // Asked before the channel is closed; the first device listed decides the word printed below.
    const Json::Value security = mox.require("security")["devices"];
    const bool keyed = !security.empty() && security[security.getMemberNames()[0]]["keyed"].asBool();
    channel.Close();
    DwexTerminate();

    // The chunk count rounds up: 33,554,432 bytes make 8783 full chunks and one of 3372 bytes, so
    // 8784.
    std::printf("blob of %u MiB through a %s channel (%u chunks of 3820 bytes each way)\n", mib,
                keyed ? "keyed" : "PLAIN", (size + 3819) / 3820);
    std::printf("write: result %u, %.2f s, %.2f MiB/s, agent CPU %.2f ms/MiB\n", wrote, writeWall, mib / writeWall,
                writeCpu * 1000 / mib);
    std::printf("read:  result %u, %.2f s, %.2f MiB/s, agent CPU %.2f ms/MiB, %s\n", read, readWall, mib / readWall,
                readCpu * 1000 / mib, same ? "byte-equal" : "DIFFERENT");
    // A failed read also ends in 1, since the equality flag includes the read's result; a channel
    // reported as PLAIN does not change the exit status.
    return wrote == 0 && same ? 0 : 1;
}

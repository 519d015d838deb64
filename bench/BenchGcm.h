#ifndef BENCHGCM_H
#define BENCHGCM_H

#include "BenchClock.h"
#include "MoxsimControl.h"

#include <mbedtls/gcm.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// CPU seconds bare mbed TLS AES-256-GCM takes for `count` seals of `size`
// bytes each (16-byte tags, fresh IV each).
inline double gcmSealSeconds(size_t size, int count)
{
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    uint8_t key[32] = {7};
    uint8_t iv[12] = {1};
    mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256);
    std::vector<uint8_t> in(std::max<size_t>(size, 1), 0x5A), out(in.size());
    uint8_t tag[16];
    const double start = cpuSeconds();
    for (int i = 0; i < count; ++i) {
        iv[11] = static_cast<uint8_t>(i);
        mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, size, iv, sizeof iv, nullptr, 0, in.data(), out.data(),
                                  sizeof tag, tag);
    }
    const double spent = cpuSeconds() - start;
    mbedtls_gcm_free(&gcm);
    return spent;
}

// CPU seconds bare GCM takes to seal `packets` packets of `bytes` bytes in all,
// timed over at least 20 MiB or 2,000 packets so that the figure is steady.
inline double bareGcmSeconds(double bytes, double packets)
{
    if (packets <= 0 || bytes <= 0)
        return 0;
    const size_t size = std::max<size_t>(1, static_cast<size_t>(bytes / packets + 0.5));
    const int rounds = static_cast<int>(std::max<size_t>(2000, (20u << 20) / size));
    return gcmSealSeconds(size, rounds) / rounds * packets;
}

// The simulated processor's protected traffic since its last reset.
struct SealedTraffic {
    double packetsIn = 0, packetsOut = 0, bytesIn = 0, bytesOut = 0;

    static SealedTraffic read(MoxsimControl& mox)
    {
        const Json::Value t = mox.require("security")["totals"];
        SealedTraffic s;
        s.packetsIn = t["packets_in"].asDouble();
        s.packetsOut = t["packets_out"].asDouble();
        s.bytesIn = t["bytes_in"].asDouble();
        s.bytesOut = t["bytes_out"].asDouble();
        return s;
    }
    SealedTraffic operator-(const SealedTraffic& o) const
    {
        return {packetsIn - o.packetsIn, packetsOut - o.packetsOut, bytesIn - o.bytesIn, bytesOut - o.bytesOut};
    }
    // Bare GCM over the bytes the host sealed and the bytes it opened.
    double bareGcm() const { return bareGcmSeconds(bytesIn, packetsIn) + bareGcmSeconds(bytesOut, packetsOut); }
    double bytes() const { return bytesIn + bytesOut; }
};

// The simulated processor's own CPU seconds so far.
inline double simulatorCpuSeconds(MoxsimControl& mox)
{
    const Json::Value t = mox.require("cpu");
    return t["user"].asDouble() + t["system"].asDouble();
}

#endif

#ifndef BENCHFLOOR_H
#define BENCHFLOOR_H

// The floor under a benchmark of the host channel: the protected packets the
// host exchanged in a measured stretch, replayed by a bare loop that seals,
// sends, receives and opens packets of the same sizes over the same device,
// with mbed TLS and the socket calls alone and no code of the host's. What the
// agent spends above it is its own; the loop's CPU is what any host pays for
// GCM and the kernel's send and receive of each packet.
#include "BenchClock.h"
#include "MoxsimControl.h"

#include <mbedtls/gcm.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Wire sizes by exchange: a request, then the replies sent after it.
struct SealedExchanges {
    std::vector<std::vector<uint32_t>> exchanges;
    int device = -1;

    size_t packets() const
    {
        size_t n = 0;
        for (const auto& e : exchanges)
            n += (e[0] > 0 ? 1 : 0) + e.size() - 1;
        return n;
    }
};

// From now on the simulator records the size of every protected packet the
// host sends or receives; what it recorded so far is dropped.
inline void startRecordingSealed(MoxsimControl& mox)
{
    mox.setKnob("record_sealed", true);
    Json::Value args(Json::objectValue);
    args["clear"] = true;
    mox.require("sealed_exchanges", args);
}

// What the simulator recorded since startRecordingSealed; recording stops.
inline SealedExchanges stopRecordingSealed(MoxsimControl& mox)
{
    mox.setKnob("record_sealed", false);
    Json::Value args(Json::objectValue);
    args["clear"] = true;
    const Json::Value r = mox.require("sealed_exchanges", args);
    SealedExchanges s;
    for (const auto& e : r["exchanges"]) {
        std::vector<uint32_t> sizes;
        for (const auto& n : e)
            sizes.push_back(n.asUInt());
        s.exchanges.push_back(sizes);
    }
    // One device carries a benchmark's stretch; a stretch over several is
    // replayed over the first.
    if (!r["devices"].empty())
        s.device = r["devices"][0].asInt();
    return s;
}

namespace benchfloor {

inline std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The 32-bit little-endian counter in bytes 8..11 moves on by one.
inline void bump(uint8_t* iv)
{
    uint32_t n = iv[8] | iv[9] << 8 | iv[10] << 16 | static_cast<uint32_t>(iv[11]) << 24;
    ++n;
    for (int i = 0; i < 4; ++i)
        iv[8 + i] = static_cast<uint8_t>(n >> (8 * i));
}

constexpr size_t kHeader = 8, kTag = 16;
constexpr uint16_t kCommand = 0x0A56;

class Socket {
public:
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
};

} // namespace benchfloor

// CPU seconds the bare loop takes over the exchanges, every request sealed and
// sent and every reply received and opened, on the device the host used; -1
// with *error set when the loop cannot run.
inline double bareLoopSeconds(MoxsimControl& mox, const SealedExchanges& sealed, std::string* error)
{
    using namespace benchfloor;
    if (sealed.device < 0 || sealed.exchanges.empty()) {
        *error = "no protected packets were recorded";
        return -1;
    }
    const Json::Value devices = mox.require("status")["devices"];
    std::string path;
    for (const auto& d : devices)
        if (d["index"].asInt() == sealed.device)
            path = d["path"].asString();
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        *error = "no path of device " + std::to_string(sealed.device);
        return -1;
    }

    Socket s;
    s.fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    timeval wait {10, 0};
    char verdict[8] = {};
    if (s.fd < 0 || setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0
        || connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || recv(s.fd, verdict, sizeof verdict, 0) != 4 || std::memcmp(verdict, "OPEN", 4) != 0) {
        *error = "device " + path + " did not open (still held?)";
        return -1;
    }

    Json::Value args(Json::objectValue);
    args["device"] = sealed.device;
    args["exchanges"] = Json::Value(Json::arrayValue);
    for (const auto& e : sealed.exchanges) {
        Json::Value sizes(Json::arrayValue);
        for (uint32_t n : e)
            sizes.append(n);
        args["exchanges"].append(sizes);
    }
    const Json::Value keyed = mox.require("bare_channel", args);
    const std::vector<uint8_t> key = fromHex(keyed["key"].asString());
    std::vector<uint8_t> txIv = fromHex(keyed["host_tx_iv"].asString());
    std::vector<uint8_t> rxIv = fromHex(keyed["host_rx_iv"].asString());
    if (key.size() != 32 || txIv.size() != 12 || rxIv.size() != 12) {
        *error = "the simulator's key or IVs are malformed";
        return -1;
    }

    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key.data(), 256);
    std::vector<uint8_t> plain(65536, 0x5A), wire(65536 + kTag), opened(65536);
    uint16_t sequence = 0;
    const double start = cpuSeconds();
    for (const auto& e : sealed.exchanges) {
        if (e[0] == 0)
            continue; // replies the host got unasked: nothing to ask for
        const size_t size = e[0];
        const size_t body = size - kHeader - kTag;
        ++sequence;
        const uint8_t head[kHeader] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                       static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                                       static_cast<uint8_t>(kCommand), static_cast<uint8_t>(kCommand >> 8), 0, 1};
        std::memcpy(wire.data(), head, kHeader);
        mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, body, txIv.data(), txIv.size(), nullptr, 0, plain.data(),
                                  wire.data() + kHeader, kTag, wire.data() + kHeader + body);
        bump(txIv.data());
        if (send(s.fd, wire.data(), size, 0) != static_cast<ssize_t>(size)) {
            *error = "send failed";
            mbedtls_gcm_free(&gcm);
            return -1;
        }
        for (size_t r = 1; r < e.size(); ++r) {
            const ssize_t got = recv(s.fd, wire.data(), wire.size(), 0);
            if (got != static_cast<ssize_t>(e[r])
                || mbedtls_gcm_auth_decrypt(&gcm, got - kHeader - kTag, rxIv.data(), rxIv.size(), nullptr, 0,
                                            wire.data() + got - kTag, kTag, wire.data() + kHeader, opened.data())
                       != 0) {
                *error = "reply " + std::to_string(got) + " where " + std::to_string(e[r]) + " bytes were due, or it "
                         "did not open";
                mbedtls_gcm_free(&gcm);
                return -1;
            }
            bump(rxIv.data());
        }
    }
    const double spent = cpuSeconds() - start;
    mbedtls_gcm_free(&gcm);
    return spent;
}

#endif

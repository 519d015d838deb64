// Mox::BLOB: blob-store operations of the management processor.
#ifndef MOXBLOB_H
#define MOXBLOB_H

#include "DwexChannel.h"
#include "QuibBlob.h"
#include "ustl_better_string.h"
#include "ustl_vector.h"

#include <cstdint>

namespace Mox {

// Result of a blob-store operation: 0 success, 2 bad argument, 65535 the exchange
// failed (or the reply was refused), otherwise the processor's status mapped.
class BLOB
{
public:
    static constexpr uint32_t kSuccess = 0;
    static constexpr uint32_t kBadArgument = 2;
    static constexpr uint32_t kExchangeFailed = 65535;
    static constexpr const char* kVolatile = "volatile";
    static constexpr int64_t kBusyWaitMs = 2500;

    using HEADER = QUIB::CMD::BLOB::HEADER;
    using Bytes = ustl::vector<uint8_t>;
    using Names = ustl::vector<ustl::better_string<char>>;

    explicit BLOB(uint32_t code = kSuccess) : m_code(code) {}
    uint32_t Code() const { return m_code; }
    operator uint32_t() const { return m_code; }

    // The result of a command object's last operation.
    static BLOB FromCommand(const QUIB::COMMAND& command);
    // The processor's status word as a result code.
    static uint32_t MapStatus(uint32_t status);

    static BLOB Create(DWEX::Channel* channel, const char* ns, const char* key, const HEADER* header = nullptr,
                       const char* ifNoneMatch = nullptr);
    static BLOB Write(DWEX::Channel* channel, const char* ns, const char* key, const void* data, uint32_t length,
                      const char* ifMatch = nullptr, const char* newETag = nullptr);
    static BLOB GetInfo(DWEX::Channel* channel, const char* ns, const char* key, HEADER* header, uint32_t* size);
    static BLOB Read(DWEX::Channel* channel, const char* ns, const char* key, Bytes& data, HEADER* header = nullptr,
                     const char* ifMatch = nullptr);
    static BLOB Delete(DWEX::Channel* channel, const char* ns, const char* key, const char* ifMatch = nullptr);
    static BLOB Finalize(DWEX::Channel* channel, const char* ns, const char* key, const char* ifMatch = nullptr);
    // The keys of a namespace, across pages, with one wait when the store is busy.
    static BLOB List(DWEX::Channel* channel, const char* ns, Names& names);
    // One HTTP request and its reply, through temporary blobs in "volatile" where
    // they do not fit a packet.
    static BLOB Redfish(DWEX::Channel* channel, const void* request, uint32_t length, Bytes& reply);

    // 31 random capital letters and a NUL.
    static void GetRandomName(char* out);
    // Appends the "/"-separated names of one listing page.
    static void AppendNames(const char* text, uint32_t length, Names& names);

private:
    uint32_t m_code;
};

} // namespace Mox

#endif

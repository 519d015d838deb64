// QUIB::GetOEM: the OEM command and its repository sub-command.
#ifndef QUIBGETOEM_H
#define QUIBGETOEM_H

#include "QuibCommand.h"

namespace QUIB {
namespace CMD {

// The OEM command; its repository sub-command hands out one file of the processor's
// component repository in chunks.
class GetOEM : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0129;
    static constexpr uint32_t kRequestSize = 152;
    static constexpr uint32_t kReplySize = 2088;
    static constexpr uint32_t kSubRepositoryTransfer = 7;
    static constexpr uint32_t kChunkSize = 2048;
    static constexpr uint32_t kNameSize = 128;
    static constexpr uint32_t kChunkDataOffset = 40;

    explicit GetOEM(DWEX::Channel* channel = nullptr);

    // Sets the request for the chunk at offset of the named file (null or empty
    // name: the reset request).
    void SetRepositoryRequest(uint32_t offset, const char* name);

    // The chunk of the last reply. False when its length field exceeds the chunk
    // size or the bytes that arrived.
    bool Chunk(const uint8_t** data, uint32_t* length) const;

private:
    uint8_t m_requestBytes[kRequestSize];
    uint8_t m_replyBytes[kReplySize];
};

} // namespace CMD
} // namespace QUIB

#endif

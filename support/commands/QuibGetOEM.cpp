// QUIB::GetOEM: requests and replies of the OEM command.
#include "QuibGetOEM.h"

#include <cstring>

namespace QUIB {
namespace CMD {

// Asks for one chunk of a repository file by offset and name, then bounds the chunk that comes
// back; ExecuteCommand must run between SetRepositoryRequest and Chunk. Automatic reset is off, so
// a failed exchange is not retried.
GetOEM::GetOEM(DWEX::Channel* channel)
    : COMMAND(channel, reinterpret_cast<DWEX::PACKET*>(m_requestBytes), reinterpret_cast<DWEX::PACKET*>(m_replyBytes),
              kReplySize, 0, false),
      m_requestBytes(), m_replyBytes()
{
    InitRequest(kRequestSize, kCommand);
}

void GetOEM::SetRepositoryRequest(uint32_t offset, const char* name)
{
    m_request->ClearPayload();
    m_request->Set32(8, kSubRepositoryTransfer);
    m_request->Set32(16, offset);
    // Copies at most 127 bytes; the cleared payload supplies the final NUL at the request's last
    // byte.
    if (name != nullptr)
        std::strncpy(reinterpret_cast<char*>(m_requestBytes + 24), name, kNameSize - 1);
}

bool GetOEM::Chunk(const uint8_t** data, uint32_t* length) const
{
    const uint32_t claimed = m_reply->Get32(24);
    const uint32_t arrived = ReplyLength();
    const uint32_t room = arrived > kChunkDataOffset ? arrived - kChunkDataOffset : 0;
    *data = m_replyBytes + kChunkDataOffset;
    *length = 0;
    if (claimed > kChunkSize || claimed > room)
        return false;
    *length = claimed;
    return true;
}

} // namespace CMD
} // namespace QUIB

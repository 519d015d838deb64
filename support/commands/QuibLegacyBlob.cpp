// QUIB::LegacyBLOB: the paged key listing request and reply.
#include "QuibLegacyBlob.h"

#include <cstring>

namespace QUIB {
namespace CMD {

// Requests one page of a namespace's keys from a given index and exposes the names text of the
// reply. Call SetListRequest, then ExecuteCommand, then the accessors.
LegacyBLOB::LegacyBLOB(DWEX::Channel* channel)
    : COMMAND(channel, reinterpret_cast<DWEX::PACKET*>(m_requestBytes), reinterpret_cast<DWEX::PACKET*>(m_replyBytes),
              kReplySize, kTimeout, true),
      m_requestBytes(), m_replyBytes()
{
    InitRequest(kRequestSize, kCommand);
}

void LegacyBLOB::SetListRequest(const char* ns, uint32_t index)
{
    m_request->ClearPayload();
    m_requestBytes[8] = 7;
    m_request->Set16(10, 25);
    // At most 11 characters are copied, so the cleared byte 27 stays NUL before the slash at 28.
    if (ns != nullptr)
        std::strncpy(reinterpret_cast<char*>(m_requestBytes + 16), ns, kNamespaceSize - 1);
    m_requestBytes[28] = '/';
    m_request->Set32(32, index);
}

uint32_t LegacyBLOB::NameCount() const
{
    return m_reply->Get32(40);
}

const char* LegacyBLOB::NamesText(uint32_t* length) const
{
    const char* text = reinterpret_cast<const char*>(m_replyBytes + kNamesOffset);
    const uint32_t arrived = ReplyLength();
    const uint32_t room = arrived > kNamesOffset ? arrived - kNamesOffset : 0;
    // The text may lack a NUL when it fills the reply, so callers must go by the length and not
    // treat it as a C string.
    const void* nul = std::memchr(text, 0, room);
    *length = nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : room;
    return text;
}

} // namespace CMD
} // namespace QUIB

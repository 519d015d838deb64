// QUIB::LegacyFlash: the sub-command and the pass-string query.
#include "QuibLegacyFlash.h"

namespace QUIB {
namespace CMD {

LegacyFlash::LegacyFlash(DWEX::Channel* channel)
    : COMMAND(channel, reinterpret_cast<DWEX::PACKET*>(m_requestBytes), reinterpret_cast<DWEX::PACKET*>(m_replyBytes),
              kReplySize, 0, true),
      m_requestBytes(), m_replyBytes()
{
    InitRequest(kRequestSize, kCommand);
}

void LegacyFlash::SetSubCommand(uint32_t subCommand)
{
    m_request->Set32(8, subCommand);
}

const char* LegacyFlash::PassString()
{
    const uint32_t end = ReplyLength();
    if (end <= kPassStringOffset)
        return "";
    m_replyBytes[end] = 0; // the spare byte past the capacity keeps a full reply terminated
    return reinterpret_cast<const char*>(m_replyBytes + kPassStringOffset);
}

} // namespace CMD
} // namespace QUIB

// QUIB::GetWibbetInfo: the check command's request.
#include "QuibGetWibbetInfo.h"

namespace QUIB {
namespace CMD {

GetWibbetInfo::GetWibbetInfo(DWEX::Channel* channel)
    : COMMAND(channel, reinterpret_cast<DWEX::PACKET*>(m_requestBytes), reinterpret_cast<DWEX::PACKET*>(m_replyBytes),
              kReplySize, 0, true),
      m_requestBytes(), m_replyBytes()
{
    InitRequest(kRequestSize, kCommand);
}

} // namespace CMD
} // namespace QUIB

// QUIB::GetWibbetInfo: the check command.
#ifndef QUIBGETWIBBETINFO_H
#define QUIBGETWIBBETINFO_H

#include "QuibCommand.h"

namespace QUIB {
namespace CMD {

// The check command: a small request whose answer shows that the channel and the
// processor's command service work.
class GetWibbetInfo : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0124;
    static constexpr uint32_t kRequestSize = 8;
    static constexpr uint32_t kReplySize = 24;

    explicit GetWibbetInfo(DWEX::Channel* channel = nullptr);

private:
    uint8_t m_requestBytes[kRequestSize];
    uint8_t m_replyBytes[kReplySize];
};

} // namespace CMD
} // namespace QUIB

#endif

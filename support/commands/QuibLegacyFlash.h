// QUIB::LegacyFlash: the older flash command's pass-string query.
#ifndef QUIBLEGACYFLASH_H
#define QUIBLEGACYFLASH_H

#include "QuibCommand.h"

namespace QUIB {
namespace CMD {

// The older flash command; only its pass-string query is used.
class LegacyFlash : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0050;
    static constexpr uint32_t kRequestSize = 12;
    static constexpr uint32_t kReplySize = 189;
    static constexpr uint32_t kSubPassString = 4;
    static constexpr uint32_t kPassStringOffset = 66;

    explicit LegacyFlash(DWEX::Channel* channel = nullptr);

    void SetSubCommand(uint32_t subCommand);
    // The NUL-terminated text at the pass-string offset of the last reply, bounded by
    // what arrived.
    const char* PassString();

private:
    uint8_t m_requestBytes[kRequestSize];
    uint8_t m_replyBytes[kReplySize + 1];
};

} // namespace CMD
} // namespace QUIB

#endif

// QUIB::GetStatus: the processor's status command.
#ifndef QUIBGETSTATUS_H
#define QUIBGETSTATUS_H

#include "QuibCommand.h"

namespace QUIB {

// Status word of the firmware date in the status reply.
using DATE = uint32_t;

namespace CMD {

// The processor's status: firmware version and date, processor type, generation and
// security state.
class GetStatus : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0002;
    static constexpr uint32_t kRequestSize = 8;
    static constexpr uint32_t kReplySize = 100;

    explicit GetStatus(DWEX::Channel* channel = nullptr);

    // Fields of the last reply.
    uint32_t GetGeneration() const;
    uint8_t MajorVersion() const;
    uint8_t MinorVersion() const;
    DATE Date() const;
    // Day, month and full year from the packed date.
    int Day() const;
    int Month() const;
    int Year() const;
    uint8_t TypeCode() const;
    uint8_t SecurityStateByte() const;
    // Security state as the rest of the system reads it (3 on generation 4 and lower).
    int SecurityState() const;
    uint32_t PackedVersion() const;

private:
    uint8_t m_requestBytes[kRequestSize];
    uint8_t m_replyBytes[kReplySize];
};

} // namespace CMD
} // namespace QUIB

#endif

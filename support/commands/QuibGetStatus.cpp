// QUIB::GetStatus: the status request and the fields of its reply.
#include "QuibGetStatus.h"

namespace QUIB {
namespace CMD {

// Sends the status request and decodes version, date, type and security state straight from fixed
// reply offsets. The accessors do no checking: before any exchange the zeroed buffer reads as
// generation 1, so execute successfully first.
GetStatus::GetStatus(DWEX::Channel* channel)
    : COMMAND(channel, reinterpret_cast<DWEX::PACKET*>(m_requestBytes), reinterpret_cast<DWEX::PACKET*>(m_replyBytes),
              kReplySize, 0, true),
      m_requestBytes(), m_replyBytes()
{
    InitRequest(kRequestSize, kCommand);
}

uint32_t GetStatus::GetGeneration() const
{
    const uint8_t type = TypeCode();
    if (type < 4)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    const uint8_t generation = m_replyBytes[71];
    // Types above 5 carry their own generation byte, and 0 there counts as 3.
    return generation == 0 ? 3 : generation;
}

uint8_t GetStatus::MajorVersion() const
{
    return m_replyBytes[17];
}

uint8_t GetStatus::MinorVersion() const
{
    return m_replyBytes[16];
}

DATE GetStatus::Date() const
{
    return Reply()->Get32(18);
}

int GetStatus::Day() const
{
    return (Reply()->Get16(20) >> 1) & 0x1F;
}

int GetStatus::Month() const
{
    return (Reply()->Get16(20) >> 6) & 0x0F;
}

int GetStatus::Year() const
{
    // The halfword holds day, month and years since 1990: 0x88DE gives day 15, month 3 and 34 +
    // 1990 = 2024.
    return ((Reply()->Get16(20) >> 10) & 0x3F) + 1990;
}

uint8_t GetStatus::TypeCode() const
{
    return m_replyBytes[68];
}

uint8_t GetStatus::SecurityStateByte() const
{
    return m_replyBytes[72];
}

int GetStatus::SecurityState() const
{
    return GetGeneration() > 4 ? SecurityStateByte() : 3;
}

uint32_t GetStatus::PackedVersion() const
{
    // Generation 4, version 2.9 packs to 0x04020900.
    return GetGeneration() << 24 | static_cast<uint32_t>(MajorVersion()) << 16 |
           static_cast<uint32_t>(MinorVersion()) << 8;
}

} // namespace CMD
} // namespace QUIB

// DWEX::PACKET: header filling and little-endian field access.
#include "DwexPacket.h"

namespace DWEX {

void PACKET::SetHeader(uint16_t length, uint16_t sequence, uint16_t command, uint8_t serviceId, uint8_t flags)
{
    Length = length;
    Sequence = sequence;
    Command = command;
    ServiceId = serviceId;
    Flags = flags;
}

void PACKET::ClearPayload()
{
    // Length counts the header too, so SetHeader must have run first: a Length of 24 clears 16
    // bytes, while 8 or less clears nothing instead of wrapping the subtraction.
    if (Length > PACKET_HEADER_SIZE)
        memset(Payload(), 0, Length - PACKET_HEADER_SIZE);
}

uint16_t PACKET::Get16(uint32_t offset) const
{
    uint16_t v;
    // Copying bytes allows odd offsets. Offset 8 is the first payload byte, and the caller keeps
    // the field inside the buffer.
    memcpy(&v, Bytes() + offset, sizeof v);
    return v;
}

uint32_t PACKET::Get32(uint32_t offset) const
{
    uint32_t v;
    memcpy(&v, Bytes() + offset, sizeof v);
    return v;
}

void PACKET::Set16(uint32_t offset, uint16_t value)
{
    memcpy(Bytes() + offset, &value, sizeof value);
}

void PACKET::Set32(uint32_t offset, uint32_t value)
{
    memcpy(Bytes() + offset, &value, sizeof value);
}

} // namespace DWEX

// DWEX::PACKET: the host-channel packet header and its field access.
#ifndef DWEXPACKET_H
#define DWEXPACKET_H

#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packet header is little-endian on the wire");

namespace DWEX {

constexpr uint32_t PACKET_HEADER_SIZE = 8;
constexpr uint32_t PACKET_MAX_SIZE = 4096;
constexpr uint16_t COMMAND_CHANNEL_ERROR = 0xFFFF;
constexpr uint32_t CHANNEL_ERROR_ACCESS_DENIED = 0xFFFF0004u;
constexpr uint8_t FLAG_PROTECTED = 0x01;

// Header of one host-channel packet; the payload follows it in the same buffer.
#pragma pack(push, 1)
struct PACKET {
    uint16_t Length;
    uint16_t Sequence;
    uint16_t Command;
    uint8_t ServiceId;
    uint8_t Flags;

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* Payload() { return Bytes() + PACKET_HEADER_SIZE; }
    const uint8_t* Payload() const { return Bytes() + PACKET_HEADER_SIZE; }

    // Fills the header and zeroes nothing else.
    void SetHeader(uint16_t length, uint16_t sequence, uint16_t command, uint8_t serviceId, uint8_t flags);

    // Zeroes bytes 8 up to the length.
    void ClearPayload();

    // Little-endian field access at a byte offset from the start of the packet.
    uint16_t Get16(uint32_t offset) const;
    uint32_t Get32(uint32_t offset) const;
    void Set16(uint32_t offset, uint16_t value);
    void Set32(uint32_t offset, uint32_t value);
};
#pragma pack(pop)

static_assert(sizeof(PACKET) == PACKET_HEADER_SIZE, "packet header is 8 bytes");

} // namespace DWEX

#endif

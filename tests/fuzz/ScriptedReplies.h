#ifndef SCRIPTEDREPLIES_H
#define SCRIPTEDREPLIES_H

#include "FakeProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Fuzz input read as the processor's replies, one per exchange: a 16-bit size and
// that many bytes, copied over the reply buffer (cut to its capacity); the reply's
// sequence number is made to match. A size of 0xFFFF fails the exchange. When the
// input runs out every exchange fails, so no loop can outlast it.
class ScriptedReplies
{
public:
    ScriptedReplies(const uint8_t* data, size_t size) : m_data(data), m_size(size)
    {
        fake.resetResult = 110;
        fake.handler = [this](const std::vector<uint8_t>& request, uint8_t* reply, uint32_t capacity) {
            return next(request, reply, capacity);
        };
    }

    FakeProcessor fake;

private:
    int next(const std::vector<uint8_t>& request, uint8_t* reply, uint32_t capacity)
    {
        if (m_pos + 2 > m_size)
            return 5;
        const uint16_t n = static_cast<uint16_t>(m_data[m_pos] | m_data[m_pos + 1] << 8);
        m_pos += 2;
        if (n == 0xFFFF)
            return 110;
        size_t take = n;
        if (take > m_size - m_pos)
            take = m_size - m_pos;
        const size_t copy = take < capacity ? take : capacity;
        std::memcpy(reply, m_data + m_pos, copy);
        m_pos += take;
        if (capacity >= 4) {
            reply[2] = request[2];
            reply[3] = request[3];
        }
        // The channel guarantees a length field within the capacity.
        const uint32_t length = reply[0] | reply[1] << 8;
        if (length > capacity || length > copy)
            return 71;
        return 0;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

#endif

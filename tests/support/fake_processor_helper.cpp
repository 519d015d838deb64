/*
 * Replaces the command transport so that a test can see each request and script its reply.
 * Construction installs the two callbacks and destruction removes them. The callbacks find the
 * object through one global, so one FakeProcessor can be in use at a time.
 */
#include "FakeProcessor.h"

#include <cerrno>
#include <cstring>

namespace {

FakeProcessor* g_active = nullptr;

int fakeExchange(DWEX_CHANNEL*, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity, int32_t)
{
    // The low 14 bits hold the length; the top two are masked off before the copy.
    const uint32_t length = request->Length & 0x3FFF;
    std::vector<uint8_t> bytes(request->Bytes(), request->Bytes() + length);
    g_active->requests.push_back(bytes);
    std::memset(reply, 0, capacity);
    if (!g_active->handler)
        return EIO;
    return g_active->handler(bytes, reply->Bytes(), capacity);
}

int fakeReset(DWEX_CHANNEL*, uint32_t)
{
    ++g_active->resets;
    return g_active->resetResult;
}

} // namespace

FakeProcessor::FakeProcessor() : m_record(), m_channel(DWEX::Channel::Borrow(&m_record))
{
    g_active = this;
    const QUIB::COMMAND::Transport transport = {fakeExchange, fakeReset};
    QUIB::COMMAND::SetTransport(&transport);
}

FakeProcessor::~FakeProcessor()
{
    QUIB::COMMAND::SetTransport(nullptr);
    g_active = nullptr;
}

void FakeProcessor::answer(const std::vector<uint8_t>& request, uint8_t* reply, uint16_t length, uint32_t status)
{
    // The length goes low byte first: 0x0110 is stored as 0x10, 0x01.
    reply[0] = static_cast<uint8_t>(length);
    reply[1] = static_cast<uint8_t>(length >> 8);
    reply[2] = request[2];
    reply[3] = request[3];
    reply[4] = request[4];
    reply[5] = static_cast<uint8_t>(request[5] | 0x80);
    reply[6] = request[6];
    put32(reply, 8, status);
}

uint32_t FakeProcessor::get32(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Stays 0 when the four bytes do not fit: offset 8 needs at least 12 bytes.
    uint32_t v = 0;
    if (offset + 4 <= bytes.size())
        std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

void FakeProcessor::put32(uint8_t* bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes + offset, &value, 4);
}

#ifndef FAKEPROCESSOR_H
#define FAKEPROCESSOR_H

#include "DwexChannel.h"
#include "QuibCommand.h"

#include <cstdint>
#include <functional>
#include <vector>

// Stands in for the channel under the command objects: every request is recorded
// and answered by a test's handler, so reply handling runs without a device.
class FakeProcessor
{
public:
    // Fills reply (capacity bytes, zeroed) and answers the exchange result.
    using Handler = std::function<int(const std::vector<uint8_t>& request, uint8_t* reply, uint32_t capacity)>;

    FakeProcessor();
    ~FakeProcessor();
    FakeProcessor(const FakeProcessor&) = delete;
    FakeProcessor& operator=(const FakeProcessor&) = delete;

    DWEX::Channel& channel() { return m_channel; }

    Handler handler;
    // Result of every reset-and-verify.
    int resetResult = 0;

    std::vector<std::vector<uint8_t>> requests;
    int resets = 0;

    // Writes a reply header (length, the request's sequence) and a status word.
    static void answer(const std::vector<uint8_t>& request, uint8_t* reply, uint16_t length, uint32_t status);
    static uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset);
    static void put32(uint8_t* bytes, size_t offset, uint32_t value);

private:
    DWEX_CHANNEL m_record;
    DWEX::Channel m_channel;
};

#endif

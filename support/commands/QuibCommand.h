// QUIB::COMMAND: one numbered management command over a host channel.
#ifndef QUIBCOMMAND_H
#define QUIBCOMMAND_H

#include "DwexChannel.h"

#include <cstdint>

namespace QUIB {

// One numbered management command carried over a host channel, with one
// reset-and-verify and retry when the exchange fails on the way.
class COMMAND
{
public:
    // The channel layer's calls, replaceable so that reply handling can be driven
    // without a device (fuzzing, unit tests). Null entries restore the real ones.
    struct Transport {
        int (*exchange)(DWEX_CHANNEL* channel, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity,
                        int32_t timeoutMs);
        int (*resetAndVerify)(DWEX_CHANNEL* channel, uint32_t limitSeconds);
    };
    static void SetTransport(const Transport* transport);

    virtual ~COMMAND();
    COMMAND(const COMMAND&) = delete;
    COMMAND& operator=(const COMMAND&) = delete;

    bool ExecuteCommand(DWEX::Channel* channel, int timeout = 0);
    bool ExecuteCommand(int timeout = 0);
    virtual void CheckResponseForError();

    DWEX::Channel* Channel() const { return m_channel; }
    void SetChannel(DWEX::Channel* channel) { m_channel = channel; }
    int32_t TransactionStatus() const { return m_transactionStatus; }
    uint32_t CommandStatus() const { return m_commandStatus; }
    int32_t Timeout() const { return m_timeout; }
    void SetTimeout(int32_t timeout) { m_timeout = timeout; }
    bool AutoReset() const { return m_autoReset; }
    void SetAutoReset(bool on) { m_autoReset = on; }
    const DWEX::PACKET* Request() const { return m_request; }
    const DWEX::PACKET* Reply() const { return m_reply; }
    int32_t ReplyCapacity() const { return m_replyCapacity; }

protected:
    COMMAND(DWEX::Channel* channel, DWEX::PACKET* request, DWEX::PACKET* reply, int32_t replyCapacity,
            int32_t timeout, bool autoReset);

    // Sets up the request header and zeroes its payload.
    void InitRequest(uint16_t length, uint16_t command);

    // Refuses locally: the transaction status (and, after an exchange, the channel's
    // last status, so callers that read the channel never see success) become status.
    bool Refuse(int32_t status, bool afterExchange = false);

    // Bytes of the reply that arrived, as its length field gives them.
    uint32_t ReplyLength() const;

    DWEX::Channel* m_channel;
    DWEX::Channel* m_used = nullptr; // the channel of the latest exchange
    int32_t m_replyCapacity;
    DWEX::PACKET* m_request;
    DWEX::PACKET* m_reply;
    int32_t m_transactionStatus;
    uint32_t m_commandStatus;
    int32_t m_timeout;
    bool m_checkResponse;
    bool m_autoReset;
};

} // namespace QUIB

#endif

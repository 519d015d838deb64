// QUIB::COMMAND: the exchange, its one reset-and-retry and the replaceable transport.
#include "QuibCommand.h"

#include "yxsrv_WaitReport.h"

#include <cerrno>
#include <cstring>

namespace QUIB {

namespace {

// Runs one command exchange for the derived classes, which own the request and reply buffers and
// pass in pointers to them. ExecuteCommand checks its inputs, sends through the shared
// g_transport, may reset the channel and try once more, then reads the reply's status word.
// Success needs both the transaction status and the command status to be 0. Reply fields should be
// read only after that.
constexpr uint32_t kStatusOffset = 8;
constexpr uint32_t kResetLimitSeconds = 60;

const COMMAND::Transport kDevice = {DwexPacketExchangeSpecifyTimeout, DwexResetAndVerify};
COMMAND::Transport g_transport = kDevice;

} // namespace

void COMMAND::SetTransport(const Transport* transport)
{
    // Starting from the device calls means a replacement from an earlier call never lingers. The
    // table is shared by all commands and has no lock, so change it only while none is running.
    g_transport = kDevice;
    if (transport != nullptr) {
        if (transport->exchange != nullptr)
            g_transport.exchange = transport->exchange;
        if (transport->resetAndVerify != nullptr)
            g_transport.resetAndVerify = transport->resetAndVerify;
    }
}

// The transaction status starts as EILSEQ so that a command never executed does not look
// successful.
COMMAND::COMMAND(DWEX::Channel* channel, DWEX::PACKET* request, DWEX::PACKET* reply, int32_t replyCapacity,
                 int32_t timeout, bool autoReset)
    : m_channel(channel), m_replyCapacity(replyCapacity), m_request(request), m_reply(reply),
      m_transactionStatus(EILSEQ), m_commandStatus(0), m_timeout(timeout), m_checkResponse(true),
      m_autoReset(autoReset)
{
}

COMMAND::~COMMAND() = default;

void COMMAND::InitRequest(uint16_t length, uint16_t command)
{
    m_request->SetHeader(length, 0, command, 0, 0);
    m_request->ClearPayload();
}

bool COMMAND::Refuse(int32_t status, bool afterExchange)
{
    m_transactionStatus = status;
    DWEX::Channel* channel = m_used != nullptr ? m_used : m_channel;
    if (afterExchange && channel != nullptr)
        channel->SetLastStatus(status);
    return false;
}

uint32_t COMMAND::ReplyLength() const
{
    const uint32_t length = m_reply->Length;
    // The length field comes from the reply and may exceed the buffer: 5000 with a capacity of
    // 4096 gives 4096. Derived classes rely on this bound when they index the reply.
    return length < static_cast<uint32_t>(m_replyCapacity) ? length : static_cast<uint32_t>(m_replyCapacity);
}

bool COMMAND::ExecuteCommand(int timeout)
{
    return ExecuteCommand(m_channel, timeout);
}

bool COMMAND::ExecuteCommand(DWEX::Channel* channel, int timeout)
{
    if (channel == nullptr || m_request == nullptr || m_reply == nullptr ||
        m_replyCapacity < static_cast<int32_t>(DWEX::PACKET_HEADER_SIZE) || timeout < 0)
        return Refuse(EINVAL);
    DWEX_CHANNEL* handle = channel->Handle();
    if (handle == nullptr)
        return Refuse(EILSEQ);
    if (timeout == 0)
        timeout = m_timeout;
    m_used = channel;

    const auto exchange = [&] {
        // Clearing before each attempt keeps bytes of an earlier reply from being read as this
        // one's.
        std::memset(m_reply, 0, static_cast<size_t>(m_replyCapacity));
        DWEX::Channel::UpdateSequenceNumber(m_request);
        const int rc = g_transport.exchange(handle, m_request, m_reply, static_cast<uint32_t>(m_replyCapacity),
                                            timeout);
        channel->SetLastStatus(rc);
        return rc;
    };

    int rc = exchange();
    // ENOEXEC, ENODEV and EACCES are returned without a reset, as is any failure with m_autoReset
    // off.
    if (rc != 0 && rc != ENOEXEC && rc != ENODEV && rc != EACCES && m_autoReset) {
        const uint16_t command = m_request->Command;
        YXSRV_WAIT_REPORT("Command 0x%04X failed with %d; resetting the channel and checking it for up to %u "
                          "seconds before its second and last attempt", command, rc, kResetLimitSeconds);
        const int reset = g_transport.resetAndVerify(handle, kResetLimitSeconds);
        channel->SetLastStatus(reset);
        // If the reset fails, rc keeps the first exchange's error for the transaction status,
        // while the channel's last status holds the reset's error.
        if (reset == 0) {
            rc = exchange();
            YXSRV_WAIT_REPORT("Command 0x%04X, second attempt after the channel reset: %d", command, rc);
        } else {
            YXSRV_WAIT_REPORT("Command 0x%04X not sent again: the channel reset and check failed with %d", command,
                              reset);
        }
    }

    m_transactionStatus = rc;
    if (rc == 0) {
        // A reply too short to hold its status word must not read as success.
        if (m_checkResponse && ReplyLength() < kStatusOffset + 4)
            return Refuse(EPROTO, true);
        // Cleared first because CheckResponseForError is virtual and sets nothing when
        // m_checkResponse is off.
        m_commandStatus = 0;
        CheckResponseForError();
    }
    return m_transactionStatus == 0 && m_commandStatus == 0;
}

void COMMAND::CheckResponseForError()
{
    if (m_checkResponse)
        m_commandStatus = m_reply->Get32(kStatusOffset);
}

} // namespace QUIB

// DWEX::Channel: owning handle of one host channel record.
#ifndef DWEXCHANNEL_H
#define DWEXCHANNEL_H

#include "Dwex.h"

namespace DWEX {

// Owning handle of one host channel record.
class Channel
{
public:
    explicit Channel(CHANNELPURPOSE purpose = 0);
    // Wraps a record owned by someone else; Close() leaves it open.
    static Channel Borrow(DWEX_CHANNEL* record);
    ~Channel();
    Channel(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    Channel& operator=(Channel&&) = delete;

    int Close();
    // Opens a channel of the purpose into an empty handle, which then owns it.
    int Open(CHANNELPURPOSE purpose);
    static void UpdateSequenceNumber(PACKET* packet);

    DWEX_CHANNEL* Handle() const { return m_handle; }
    int LastStatus() const { return m_lastStatus; }
    void SetLastStatus(int status) { m_lastStatus = status; }
    bool Owns() const { return m_owns; }

private:
    Channel(DWEX_CHANNEL* record, bool owns);

    DWEX_CHANNEL* m_handle;
    int m_lastStatus;
    bool m_owns;
};

} // namespace DWEX

#endif

// DWEX::Channel: opening, borrowing and closing one host channel record.
#include "DwexChannel.h"

#include <cerrno>

namespace DWEX {

// A constructor cannot return an error, so the outcome of opening is kept for LastStatus(), which
// the caller has to check.
Channel::Channel(CHANNELPURPOSE purpose) : m_handle(nullptr), m_lastStatus(0), m_owns(true)
{
    m_lastStatus = DwexCreateSpecial(&m_handle, purpose);
}

Channel::Channel(DWEX_CHANNEL* record, bool owns) : m_handle(record), m_lastStatus(0), m_owns(owns) {}

Channel Channel::Borrow(DWEX_CHANNEL* record)
{
    return Channel(record, false);
}

// The source loses both record and ownership, so only the new handle can close the record.
Channel::Channel(Channel&& other) noexcept
    : m_handle(other.m_handle), m_lastStatus(other.m_lastStatus), m_owns(other.m_owns)
{
    other.m_handle = nullptr;
    other.m_owns = false;
}

Channel::~Channel()
{
    if (m_owns && m_handle != nullptr)
        DwexClose(m_handle);
}

// An empty handle closes with 0, and a borrowed one answers EOPNOTSUPP and stays usable. An owned
// handle is emptied whatever DwexClose returns, so a second Close() cannot pass the same record
// again.
int Channel::Close()
{
    if (m_handle == nullptr) {
        m_lastStatus = 0;
    } else if (!m_owns) {
        m_lastStatus = EOPNOTSUPP;
    } else {
        m_lastStatus = DwexClose(m_handle);
        m_handle = nullptr;
        m_owns = false;
    }
    return m_lastStatus;
}

int Channel::Open(CHANNELPURPOSE purpose)
{
    // A held record, owned or borrowed, is left untouched here.
    if (m_handle != nullptr)
        return m_lastStatus = EEXIST;
    m_lastStatus = DwexCreateSpecial(&m_handle, purpose);
    m_owns = m_handle != nullptr;
    return m_lastStatus;
}

void Channel::UpdateSequenceNumber(PACKET* packet)
{
    packet->Sequence = DwexNextSequenceNumber();
}

} // namespace DWEX

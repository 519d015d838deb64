// yxsrv::NetSocket: closing the descriptor.
#include "yxsrv_NetSocket.h"

#include <unistd.h>

namespace yxsrv {

NetSocket::~NetSocket()
{
    Close();
}

void NetSocket::Close()
{
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace yxsrv

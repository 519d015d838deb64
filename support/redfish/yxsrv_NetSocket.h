// yxsrv::NetSocket: a socket descriptor that closes itself.
#pragma once
// A socket descriptor that closes itself; -1 when closed.

namespace yxsrv {

class NetSocket {
public:
    NetSocket() = default;
    virtual ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    void Close();
    int Descriptor() const { return m_fd; }

protected:
    int m_fd = -1;
};

} // namespace yxsrv

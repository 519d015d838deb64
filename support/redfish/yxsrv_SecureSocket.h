// yxsrv::SecureSocket: the network transport's socket.
#pragma once
#include "yxsrv_NetSocket.h"

namespace yxsrv {

// The network transport's socket; it is never connected.
class SecureSocket : public NetSocket {
public:
    ~SecureSocket() override { Close(); }
};

} // namespace yxsrv

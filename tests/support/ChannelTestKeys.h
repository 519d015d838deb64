#ifndef CHANNELTESTKEYS_H
#define CHANNELTESTKEYS_H

#include "Dwex.h"
#include "DwexSec.h"

#include <mbedtls/gcm.h>

#include <cstring>

// Keys a secured channel record by hand, as a finished key agreement would: the
// same key both ways, the given send and receive IVs (counters included).
inline bool KeyChannelForTest(DWEX_CHANNEL* channel, const uint8_t key[32], const uint8_t sendIv[12],
                              const uint8_t recvIv[12])
{
    if (channel == nullptr || channel->securityContext == nullptr || channel->cipher == nullptr)
        return false;
    uint8_t* ctx = channel->securityContext;
    memcpy(ctx + DWEXSEC_CTX_KEY, key, 32);
    memcpy(ctx + DWEXSEC_CTX_SEND_IV, sendIv, 12);
    memcpy(ctx + DWEXSEC_CTX_RECV_IV, recvIv, 12);
    return mbedtls_gcm_setkey(static_cast<mbedtls_gcm_context*>(channel->cipher), MBEDTLS_CIPHER_ID_AES, key, 256) ==
           0;
}

#endif

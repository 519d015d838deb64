// Base64 encoding and decoding with the standard alphabet.
#include "Base64.h"

#include "UAlloc.h"

#include <cstring>
#include <mbedtls/base64.h>

// Converts between bytes and Base64 text in umalloc buffers, calling mbedtls twice each way: once
// without a buffer to learn the size, then again to fill one. If the second call fails, the buffer
// is freed and the result is null.
char* Base64Encode(const void* data, std::size_t length, const char* prefix)
{
    if (!data || !length)
        return nullptr;
    const auto* src = static_cast<const unsigned char*>(data);
    std::size_t need = 0;
    mbedtls_base64_encode(nullptr, 0, &need, src, length); // need counts the NUL
    if (!need)
        return nullptr;
    std::size_t pre = prefix ? std::strlen(prefix) : 0;
    // The terminator is part of need: 5 bytes give 8 characters, so need is 9.
    char* out = static_cast<char*>(umalloc(pre + need));
    if (pre)
        std::memcpy(out, prefix, pre);
    std::size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out) + pre, need, &written, src, length) != 0) {
        ufree(out);
        return nullptr;
    }
    out[pre + written] = '\0';
    return out;
}

unsigned char* Base64Decode(const char* text, std::size_t length, std::size_t* decodedLength)
{
    if (decodedLength)
        *decodedLength = 0;
    if (!text || !length)
        return nullptr;
    const auto* src = reinterpret_cast<const unsigned char*>(text);
    std::size_t need = 0;
    int rc = mbedtls_base64_decode(nullptr, 0, &need, src, length);
    // Valid text reports a buffer that is too small, since none was given; another code means it
    // cannot be decoded.
    if (rc != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL || !need)
        return nullptr;
    // The result is plain bytes without a terminator, so the caller depends on the count.
    auto* out = static_cast<unsigned char*>(umalloc(need));
    std::size_t got = 0;
    if (mbedtls_base64_decode(out, need, &got, src, length) != 0 || !got) {
        ufree(out);
        return nullptr;
    }
    if (decodedLength)
        *decodedLength = got;
    return out;
}

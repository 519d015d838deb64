// Base64 decoding of outside text; what decodes must survive a round trip.
#include "Base64.h"
#include "UAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t n = 0;
    unsigned char* bytes = Base64Decode(reinterpret_cast<const char*>(data), size, &n);
    // A refused input must also leave the length at 0.
    if (!bytes) {
        if (n)
            std::abort();
        return 0;
    }
    char* text = Base64Encode(bytes, n, "p:");
    if (!text || std::strncmp(text, "p:", 2) != 0)
        std::abort();
    // Decoding starts after the two prefix characters. Bytes are compared, not texts, so input
    // spelled differently from the encoder's output can still pass. An empty result must be
    // non-null too.
    std::size_t m = 0;
    unsigned char* again = Base64Decode(text + 2, std::strlen(text + 2), &m);
    if (!again || m != n || std::memcmp(again, bytes, n) != 0)
        std::abort();
    ufree(again);
    ufree(text);
    ufree(bytes);
    return 0;
}

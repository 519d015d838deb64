// A credentials file of any content: the loader must never crash or read past a
// line, and what it loads in encoded form must decode or be refused cleanly.
#include "DwexSec.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = WriteFuzzScratchFile(data, size);
    DWEX_CREDENTIALS loaded;
    if (DwexLoadCredentialsFromFile(&loaded, path.c_str()) != 0)
        return 0;
    if (loaded.pszUserName == nullptr || loaded.pszPassword == nullptr)
        std::abort();
    if (loaded.Type == DWEX_CRED_ENCODED) {
        char* user = DecodeCredentialData(loaded.pszUserName);
        char* password = DecodeCredentialData(loaded.pszPassword);
        // What decodes must encode and decode to the same text again.
        for (char* text : {user, password}) {
            if (text == nullptr || *text == '\0')
                continue;
            char* again = EncodeCredentialData(text);
            char* back = again != nullptr ? DecodeCredentialData(again) : nullptr;
            if (back == nullptr || std::strcmp(back, text) != 0)
                std::abort();
            FreeCredentialDataBuffer(back);
            FreeCredentialDataBuffer(again);
        }
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
    }
    DwexFreeLoadedCredentials(&loaded);
    return 0;
}

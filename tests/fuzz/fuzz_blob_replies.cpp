// Arbitrary replies to the blob store's whole read, listing and HTTP carriage:
// nothing may loop without end, copy past a buffer or report data it never got.
#include "DwexClock.h"
#include "MoxBlob.h"
#include "ScriptedReplies.h"

#include <cstdlib>

namespace {

void noSleep(int64_t) {}
int64_t zeroNow()
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DwexClock::setHooks(zeroNow, noSleep);
    ScriptedReplies replies(data + 1, size - 1);
    DWEX::Channel* ch = &replies.fake.channel();
    switch (data[0] % 3) {
    case 0: {
        Mox::BLOB::Bytes out;
        Mox::BLOB::HEADER header;
        const Mox::BLOB result = Mox::BLOB::Read(ch, "tmp", "key", out, &header);
        if (result.Code() != 0 && !out.empty())
            abort();
        if (out.size() > QUIB::CMD::BLOB::kMaxBlobSize)
            abort();
        break;
    }
    case 1: {
        Mox::BLOB::Names names;
        Mox::BLOB::List(ch, "tmp", names);
        for (const auto& n : names)
            if (n.size() > 4096)
                abort();
        break;
    }
    default: {
        static const char request[] = "GET /redfish/v1 HTTP/1.1\r\n\r\n";
        Mox::BLOB::Bytes out;
        const Mox::BLOB result = Mox::BLOB::Redfish(ch, request, sizeof request - 1, out);
        if (result.Code() != 0 && !out.empty())
            abort();
        break;
    }
    }
    DwexClock::setHooks(nullptr, nullptr);
    return 0;
}

// SMBIOS loader: any table file, then every accessor and record walk.
#include "yxsrv_SMBIOS.h"

#include "../support/SmbiosSweep.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Volatile, so the reads summed into it count as used and are not optimised away.
volatile std::size_t g_sink;
}

// Loads the input from a scratch file, sweeps the accessors, then walks the records by type and
// checks them against the loader's own count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = WriteFuzzScratchFile(data, size);

    yxsrv::SMBIOS s(false, path.c_str());
    // Valid must mean exactly this: 32 to 65535 bytes and at least one record.
    if (s.IsValid() != (size >= 32 && size <= 65535 && s.RecordCount() > 0))
        std::abort();
    std::size_t sink = SweepSmbiosAccessors(s);
    if (size >= 4) {
        // Copied rather than cast, since data need not be aligned for a 32-bit read.
        std::uint32_t sig;
        std::memcpy(&sig, data, 4);
        if (const std::uint8_t* e = s.GetReservedMemoryArea(sig))
            sink += e[0];
    }
    std::uint32_t seen = 0;
    for (int type = 0; type < 256; ++type) {
        for (yxsrv::SMBIOS::Record r : s.GetRecordListByType(type)) {
            ++seen;
            // Only asks that some record is found, so records sharing a handle pass.
            if (!s.GetRecordByHandle(r->Handle))
                std::abort();
        }
    }
    if (seen != s.RecordCount())
        std::abort(); // every counted record is reachable through its type
    for (std::uint16_t fw = 0; fw < 12; ++fw)
        sink += std::size_t(s.CountVersionRecordsByFirmwareType(fw));
    g_sink = sink;
    return 0;
}

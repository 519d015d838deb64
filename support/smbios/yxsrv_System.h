// yxsrv::System: platform questions of the support library.
#pragma once
#include "ustl_better_string.h"

#include <cstddef>
#include <cstdint>

namespace yxsrv {

// Platform questions of the support library.
class System {
public:
    // TPM state from the process's SMBIOS table (type 224).
    static bool IsTPMEnabled();
    static bool IsTPMInstalled();
    // Physical memory cannot be read on this platform.
    static bool ReadPhysicalMemory(std::uint64_t address, void* buffer, std::size_t length);
    static ustl::better_string<char> GetApplicationPath();
    static ustl::better_string<char> GetApplicationDirectory();
};

} // namespace yxsrv

// yxsrv::System: TPM state from the SMBIOS table, memory and application paths.
#include "yxsrv_System.h"

#include "yxsrv_SMBIOS.h"

namespace yxsrv {

bool System::IsTPMEnabled()
{
    return SMBios.IsTPMEnabled();
}

bool System::IsTPMInstalled()
{
    return SMBios.IsTPMInstalled();
}

bool System::ReadPhysicalMemory(std::uint64_t, void*, std::size_t)
{
    return false;
}

ustl::better_string<char> System::GetApplicationPath()
{
    return ustl::better_string<char>();
}

ustl::better_string<char> System::GetApplicationDirectory()
{
    return ustl::better_string<char>(".");
}

} // namespace yxsrv

/*
 * Runs through the fixed strings, the indexed CPLD values, the numbers and flags, the reserved
 * memory areas and finally the records of each type. Strings are measured with strlen, which reads
 * up to the terminator and needs a non-null pointer. Adding each result to one returned sum keeps
 * the reads in use.
 */
#pragma once
// Calls every SMBIOS accessor and reads what each hands out, so that the
// sanitizers see any read out of bounds. Answers a sum of what was read.
#include "yxsrv_SMBIOS.h"

#include <cstring>

inline std::size_t SweepSmbiosAccessors(yxsrv::SMBIOS& s)
{
    std::size_t sink = 0;
    for (const char* t : {s.GetBaseBoardManufacturer(), s.GetBaseBoardProduct(), s.GetBaseBoardVersionString(),
                          s.GetBaseBoardSerialNumber(), s.GetChassisManufacturer(), s.GetChassisSerialNumber(),
                          s.GetChassisAssetTag(), s.GetRomVendor(), s.GetRomFamily(), s.GetRomDate(),
                          s.GetSystemManufacturer(), s.GetSystemProductName(), s.GetSystemVersionString(),
                          s.GetSystemSerialNumber(), s.GetSystemSKU(), s.GetSystemFamily(), s.GetOemRomName(),
                          s.GetOemRomDate(), s.GetSystemId(), s.GetPowerPICVersionString(), s.GetBBDate()})
        sink += std::strlen(t);
    // Starts at -1 and runs to 7, so the index checks meet a negative number too.
    for (int n = -1; n < 8; ++n)
        sink += std::strlen(s.GetCPLDName(n)) + s.GetCPLDVersion(n);
    sink += s.GetPlatformIdString().size() + s.GetSPSVersionString().size() + s.GetRomVersionString().size();
    sink += s.GetRomMajorVersion() + s.GetRomMinorVersion() + s.GetEcMajorVersion() + s.GetEcMinorVersion();
    // Byte 15 is the last of the 16-byte UUID, so reading it touches the far end.
    sink += s.GetSystemUUID()[15] + s.GetTPMStatus() + s.GetTPMType() + s.IsTCMInstalled() + s.IsTPMHidden();
    sink += s.IsTPMEnabled() + s.IsTPMInstalled() + s.IsTPMDisabled() + s.IsTPMMeasuringOptionROMs();
    for (const std::uint8_t* e : s.GetReservedMemoryAreaList())
        sink += e[15];
    // A record type is one byte, so 0 to 255 covers every possible type, present in the table or
    // not.
    for (int type = 0; type < 256; ++type) {
        for (yxsrv::SMBIOS::Record r : s.GetRecordListByType(type)) {
            // String numbers count from 1; 0 and numbers beyond a record's strings must still give
            // a terminated string.
            for (int n = 0; n < 12; ++n)
                sink += std::strlen(s.GetString(r, n));
        }
    }
    return sink;
}

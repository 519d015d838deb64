// yxsrv::SMBIOS: reader of the host's SMBIOS structure table.
#pragma once
// Reader of the host's SMBIOS structure table. Every accessor checks its
// offsets against the record's formatted length and the table's end; a
// missing record or field answers empty, zero, false or null.
#include "ustl_better_string.h"
#include "ustl_vector.h"

#include <cstdint>
#include <mutex>

namespace yxsrv {

#pragma pack(push, 1)
struct SMBIOS_HEADER {
    std::uint8_t Type;
    std::uint8_t Length; // formatted area, header included
    std::uint16_t Handle;
};
#pragma pack(pop)

class SMBIOS {
public:
    typedef const SMBIOS_HEADER* Record;

    static const char EmptyString[1];
    static const std::uint8_t EmptyGUID[16];

    explicit SMBIOS(bool load = false);
    // Reads the table from tablePath instead of the host's table file.
    SMBIOS(bool load, const char* tablePath);
    ~SMBIOS();
    SMBIOS(const SMBIOS&) = delete;
    SMBIOS& operator=(const SMBIOS&) = delete;

    bool Load();
    bool LoadVMware();
    void CountRecordsAndCreateIndex();
    bool IsValid();

    Record _GetNextRecord(Record record) const;
    Record GetFirstRecordOfType(int type) const;
    Record GetRecordByType(int type, int n);
    int CountRecordsByType(int type);
    ustl::vector<Record> GetRecordListByType(int type);
    Record GetRecordByHandle(std::uint16_t handle);
    Record GetVersionRecordByFirmwareType(std::uint16_t firmwareType, int n);
    int CountVersionRecordsByFirmwareType(std::uint16_t firmwareType);
    ustl::vector<Record> GetVersionRecordListByFirmwareType(std::uint16_t firmwareType);
    const char* GetString(Record record, int n) const;

    std::uint32_t TableLength() const { return m_length; }
    std::uint32_t RecordCount() const { return m_count; }

    const char* GetBaseBoardManufacturer();
    const char* GetBaseBoardProduct();
    const char* GetBaseBoardVersionString();
    const char* GetBaseBoardSerialNumber();
    const char* GetChassisManufacturer();
    const char* GetChassisSerialNumber();
    const char* GetChassisAssetTag();
    const char* GetRomVendor();
    const char* GetRomFamily();
    const char* GetRomDate();
    std::uint8_t GetRomMajorVersion();
    std::uint8_t GetRomMinorVersion();
    std::uint8_t GetEcMajorVersion();
    std::uint8_t GetEcMinorVersion();
    const char* GetSystemManufacturer();
    const char* GetSystemProductName();
    const char* GetSystemVersionString();
    const char* GetSystemSerialNumber();
    const char* GetSystemSKU();
    const char* GetSystemFamily();
    const std::uint8_t* GetSystemUUID();
    const char* GetOemRomName();
    const char* GetOemRomDate();
    const char* GetSystemId();
    std::uint16_t GetPlatformId();
    ustl::better_string<char> GetPlatformIdString();
    const char* GetCPLDName(int n);
    std::uint16_t GetCPLDVersion(int n);
    const char* GetPowerPICVersionString();
    const char* GetBBDate();
    ustl::better_string<char> GetSPSVersionString();
    ustl::better_string<char> GetRomVersionString();
    std::uint8_t GetTPMStatus();
    bool IsTPMInstalled();
    bool IsTPMEnabled();
    bool IsTPMDisabled();
    bool IsTPMMeasuringOptionROMs();
    bool IsTPMHidden();
    std::uint8_t GetTPMType();
    bool IsTCMInstalled();
    // 16-byte entry whose first word is signature in either byte order.
    const std::uint8_t* GetReservedMemoryArea(std::uint32_t signature);
    ustl::vector<const std::uint8_t*> GetReservedMemoryAreaList();

private:
    Record RecordAt(std::size_t offset) const;
    bool HasByte(Record record, std::size_t offset) const;
    std::uint8_t Byte(Record record, std::size_t offset) const;
    const char* StringAt(Record record, std::size_t offset) const;
    const char* FirstString(int type, std::size_t offset);
    void Free();

    std::uint8_t* m_table;
    std::uint32_t m_length;
    std::uint32_t m_count;
    Record* m_index;
    const char* m_path;
    std::recursive_mutex m_lock;
};

// The process's table, loaded on its first query.
extern SMBIOS SMBios;

} // namespace yxsrv

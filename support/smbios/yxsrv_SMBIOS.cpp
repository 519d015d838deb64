// yxsrv::SMBIOS: loading the table and the checked accessors of its records.
#include "yxsrv_SMBIOS.h"

#include "UAlloc.h"
#include "yxsrv_System.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace yxsrv {

namespace {

// Keeps a heap copy of the SMBIOS structure table and answers queries by walking its records. A
// query goes through IsValid, which on first use calls Load to read the table file or scan the
// BIOS area, count the records and index the first one of each type. Lookups start from that index
// and step on with _GetNextRecord; the named getters add fixed type numbers and byte offsets.
// Records and fields are handed out as pointers into m_table, so they last only until Free runs. A
// failed load leaves m_count at 0, so the next query tries again.
const char kTablePath[] = "/vmfs/devices/char/mem/smbios";
// The table file starts with an entry point of this size; LoadVMware skips it and keeps what
// follows.
const std::size_t kEntryPointSize = 31;
const std::size_t kMinFileSize = 32;
const std::size_t kMaxFileSize = 65535;

const int kOemRomInfo = 193;
const int kOemSystemId = 195;
const int kOemVersion = 216;
const int kOemTpm = 224;
const int kOemReservedMemory = 229;

enum FirmwareType : std::uint16_t {
    kFwRom = 1,
    kFwBootBlock = 3,
    kFwPowerPic = 4,
    kFwCpld = 8,
    kFwSps = 9,
};

// Reads at most limit bytes; answers how many came.
std::size_t ReadAll(int fd, std::uint8_t* buffer, std::size_t limit)
{
    std::size_t got = 0;
    while (got < limit) {
        // read may deliver less than asked, so the loop runs until end of file or a full buffer.
        ssize_t n = read(fd, buffer + got, limit - got);
        // An error drops the bytes already read; LoadVMware then rejects the size 0 as too small.
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return got;
}

} // namespace


const char SMBIOS::EmptyString[1] = {'\0'};
const std::uint8_t SMBIOS::EmptyGUID[16] = {};

SMBIOS SMBios(false);

SMBIOS::SMBIOS(bool load) : SMBIOS(load, kTablePath)
{
}

// m_path keeps the pointer and not a copy, so the text behind tablePath must outlive this object.
// Null selects kTablePath.
SMBIOS::SMBIOS(bool load, const char* tablePath)
    : m_table(nullptr), m_length(0), m_count(0), m_index(nullptr), m_path(tablePath ? tablePath : kTablePath)
{
    if (load)
        Load();
}

SMBIOS::~SMBIOS()
{
    Free();
}

// Clearing the pointers and counts allows repeated calls and makes the next IsValid load again.
// Record, string and UUID pointers taken from the old table dangle afterwards.
void SMBIOS::Free()
{
    ufree(m_table);
    ufree(m_index);
    m_table = nullptr;
    m_index = nullptr;
    m_length = 0;
    m_count = 0;
}

bool SMBIOS::Load()
{
    // The mutex has to be recursive, because LoadVMware and CountRecordsAndCreateIndex lock it
    // again on the same thread.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A table with counted records is kept, so pointers already handed out stay good across
    // repeated calls.
    if (m_count)
        return true;
    LoadVMware();
    CountRecordsAndCreateIndex();
    return m_count > 0;
}

bool SMBIOS::LoadVMware()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Free();
    int fd = open(m_path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // One byte more than the largest size tells a file that is too big.
        auto* file = static_cast<std::uint8_t*>(umalloc(kMaxFileSize + 1));
        std::size_t size = ReadAll(fd, file, kMaxFileSize + 1);
        close(fd);
        // A 100-byte file gives a 69-byte table, and 32 bytes is the least that leaves one table
        // byte. Outside the range m_table stays null and the load fails.
        if (size >= kMinFileSize && size <= kMaxFileSize) {
            m_length = std::uint32_t(size - kEntryPointSize);
            m_table = static_cast<std::uint8_t*>(umalloc(m_length));
            std::memcpy(m_table, file + kEntryPointSize, m_length);
        }
        ufree(file);
        // Once the file could be opened it decides the result; the BIOS area is not tried after a
        // bad size.
        return m_table != nullptr;
    }

    // Without the table file, look for the entry point in the BIOS area.
    auto* area = static_cast<std::uint8_t*>(umalloc(0x10000));
    bool found = false;
    if (System::ReadPhysicalMemory(0xF0000, area, 0x10000)) {
        // The bound of 65532 keeps the four-byte compare inside the 64 KB buffer. The at + 30 test
        // stands before the second compare so that the whole entry point lies inside it too.
        for (std::size_t at = 0; at < 65532 && !found; ++at) {
            if (std::memcmp(area + at, "_SM_", 4) != 0 || at + 30 >= 0x10000 ||
                std::memcmp(area + at + 16, "_DMI_", 5) != 0)
                continue;
            // Length and address are little-endian: bytes 0x34 0x12 at 22 and 23 give the length
            // 0x1234.
            std::uint32_t length = std::uint32_t(area[at + 22] | (area[at + 23] << 8));
            std::uint32_t address = std::uint32_t(area[at + 24]) | (std::uint32_t(area[at + 25]) << 8) |
                                    (std::uint32_t(area[at + 26]) << 16) | (std::uint32_t(area[at + 27]) << 24);
            if (!length)
                break;
            m_table = static_cast<std::uint8_t*>(umalloc(length));
            if (System::ReadPhysicalMemory(address, m_table, length)) {
                m_length = length;
                found = true;
            } else {
                ufree(m_table);
                m_table = nullptr;
            }
            // The first matching entry point ends the search, even when its table could not be
            // read.
            break;
        }
    }
    ufree(area);
    return found;
}

// Needs a table from LoadVMware; without one it returns and leaves m_count as it is. It can be
// repeated on the same table, since the index block is reused and cleared.
void SMBIOS::CountRecordsAndCreateIndex()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_table)
        return;
    if (!m_index)
        m_index = static_cast<Record*>(ucalloc(256, sizeof(Record)));
    std::memset(m_index, 0, 256 * sizeof(Record));
    m_count = 0;
    for (Record r = RecordAt(0); r; r = _GetNextRecord(r)) {
        // Only the first record of a type is stored, so later duplicates are reached by walking on
        // from it. Type is a single byte, so 256 slots hold every value without a range check.
        if (!m_index[r->Type])
            m_index[r->Type] = r;
        ++m_count;
    }
}

bool SMBIOS::IsValid()
{
    return m_count || Load();
}

// A record whose header or formatted area does not fit ends the walk.
SMBIOS::Record SMBIOS::RecordAt(std::size_t offset) const
{
    // The offset test has to come before the subtraction, which is unsigned and would wrap for an
    // offset past the end.
    if (!m_table || offset >= m_length || m_length - offset < sizeof(SMBIOS_HEADER))
        return nullptr;
    std::uint8_t length = m_table[offset + 1];
    // A length under 4 would put the start of the strings inside the header itself.
    if (length < sizeof(SMBIOS_HEADER) || length > m_length - offset)
        return nullptr;
    return reinterpret_cast<Record>(m_table + offset);
}

// The strings follow the formatted area and end with two zero bytes, so the next record starts
// just after that pair. With Length 8 and the one string "AB", the zeros lie at 10 and 11 and the
// next record at 12. A record without strings has the pair directly at offset Length.
SMBIOS::Record SMBIOS::_GetNextRecord(Record record) const
{
    if (!record || !m_table)
        return nullptr;
    const auto* base = reinterpret_cast<const std::uint8_t*>(record);
    if (base < m_table || base >= m_table + m_length)
        return nullptr;
    std::size_t at = std::size_t(base - m_table) + record->Length;
    for (; at + 1 < m_length; ++at) {
        if (m_table[at] == 0 && m_table[at + 1] == 0)
            return RecordAt(at + 2);
    }
    return nullptr; // strings run past the end
}

// Does not load the table, so callers run IsValid first. Without an index it answers the first
// record whatever its type, so callers still compare Type.
SMBIOS::Record SMBIOS::GetFirstRecordOfType(int type) const
{
    if (type < 0 || type > 255)
        return nullptr;
    if (m_index)
        return m_index[type];
    return RecordAt(0);
}

SMBIOS::Record SMBIOS::GetRecordByType(int type, int n)
{
    if (n < 0 || !IsValid())
        return nullptr;
    for (Record r = GetFirstRecordOfType(type); r; r = _GetNextRecord(r)) {
        // n drops only on a record of the wanted type, because the type test comes first. With n =
        // 1 the first match lowers it to 0 and the second is returned.
        if (r->Type == type && n-- == 0)
            return r;
    }
    return nullptr;
}

int SMBIOS::CountRecordsByType(int type)
{
    if (!IsValid())
        return 0;
    int count = 0;
    for (Record r = GetFirstRecordOfType(type); r; r = _GetNextRecord(r)) {
        if (r->Type == type)
            ++count;
    }
    return count;
}

ustl::vector<SMBIOS::Record> SMBIOS::GetRecordListByType(int type)
{
    ustl::vector<Record> list;
    if (!IsValid())
        return list;
    for (Record r = GetFirstRecordOfType(type); r; r = _GetNextRecord(r)) {
        if (r->Type == type)
            list.push_back(r);
    }
    return list;
}

// Handles are not indexed, so this walks from the start of the table; with duplicate handles the
// first record wins.
SMBIOS::Record SMBIOS::GetRecordByHandle(std::uint16_t handle)
{
    if (!IsValid())
        return nullptr;
    for (Record r = RecordAt(0); r; r = _GetNextRecord(r)) {
        if (r->Handle == handle)
            return r;
    }
    return nullptr;
}

namespace {
// The firmware type is the little-endian word at bytes 4 and 5, hence the minimum length of 6.
bool IsFirmwareType(const SMBIOS_HEADER* r, std::uint16_t firmwareType)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(r);
    return r->Length >= 6 && std::uint16_t(b[4] | (b[5] << 8)) == firmwareType;
}
} // namespace

SMBIOS::Record SMBIOS::GetVersionRecordByFirmwareType(std::uint16_t firmwareType, int n)
{
    if (n < 0 || !IsValid())
        return nullptr;
    for (Record r = GetFirstRecordOfType(kOemVersion); r; r = _GetNextRecord(r)) {
        if (r->Type == kOemVersion && IsFirmwareType(r, firmwareType) && n-- == 0)
            return r;
    }
    return nullptr;
}

int SMBIOS::CountVersionRecordsByFirmwareType(std::uint16_t firmwareType)
{
    return int(GetVersionRecordListByFirmwareType(firmwareType).size());
}

ustl::vector<SMBIOS::Record> SMBIOS::GetVersionRecordListByFirmwareType(std::uint16_t firmwareType)
{
    ustl::vector<Record> list;
    if (!IsValid())
        return list;
    for (Record r = GetFirstRecordOfType(kOemVersion); r; r = _GetNextRecord(r)) {
        if (r->Type == kOemVersion && IsFirmwareType(r, firmwareType))
            list.push_back(r);
    }
    return list;
}

// String numbers start at 1, and 0 or less answers EmptyString. With Length 8 and the strings "AB"
// and "CD", n = 2 steps from offset 8 past the zero at 10 and returns the text at 11; n = 3 meets
// the closing zero and answers EmptyString. The result is never null.
const char* SMBIOS::GetString(Record record, int n) const
{
    if (!record || n <= 0 || !m_table)
        return EmptyString;
    const auto* base = reinterpret_cast<const std::uint8_t*>(record);
    if (base < m_table || base >= m_table + m_length)
        return EmptyString;
    std::size_t at = std::size_t(base - m_table) + record->Length;
    for (int i = 1; at < m_length; ++i) {
        if (m_table[at] == 0)
            return EmptyString; // end of the string set
        const void* end = std::memchr(m_table + at, 0, m_length - at);
        if (!end)
            return EmptyString; // unterminated at the table's end
        if (i == n)
            return reinterpret_cast<const char*>(m_table + at);
        at = std::size_t(static_cast<const std::uint8_t*>(end) - m_table) + 1;
    }
    return EmptyString;
}

bool SMBIOS::HasByte(Record record, std::size_t offset) const
{
    return record && offset < record->Length;
}

// A field beyond the record's length reads as 0, which callers cannot tell from a stored 0.
std::uint8_t SMBIOS::Byte(Record record, std::size_t offset) const
{
    return HasByte(record, offset) ? reinterpret_cast<const std::uint8_t*>(record)[offset] : 0;
}

// The byte at offset holds a string number and not text: a 2 there selects the record's second
// string.
const char* SMBIOS::StringAt(Record record, std::size_t offset) const
{
    if (!HasByte(record, offset))
        return EmptyString;
    return GetString(record, Byte(record, offset));
}

const char* SMBIOS::FirstString(int type, std::size_t offset)
{
    return StringAt(GetRecordByType(type, 0), offset);
}

namespace {
// Le16 and Be16 check nothing, so the caller must first make sure that Length is greater than
// offset + 1.
std::uint16_t Le16(const SMBIOS_HEADER* r, std::size_t offset)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(r);
    return std::uint16_t(b[offset] | (b[offset + 1] << 8));
}
std::uint16_t Be16(const SMBIOS_HEADER* r, std::size_t offset)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(r);
    return std::uint16_t((b[offset] << 8) | b[offset + 1]);
}
} // namespace

// Each call looks the record up afresh and uses the first one of its type; the second argument is
// the offset of the string number.
const char* SMBIOS::GetBaseBoardManufacturer() { return FirstString(2, 4); }
const char* SMBIOS::GetBaseBoardProduct() { return FirstString(2, 5); }
const char* SMBIOS::GetBaseBoardVersionString() { return FirstString(2, 6); }
const char* SMBIOS::GetBaseBoardSerialNumber() { return FirstString(2, 7); }
const char* SMBIOS::GetChassisManufacturer() { return FirstString(3, 4); }
const char* SMBIOS::GetChassisSerialNumber() { return FirstString(3, 7); }
const char* SMBIOS::GetChassisAssetTag() { return FirstString(3, 8); }
const char* SMBIOS::GetRomVendor() { return FirstString(0, 4); }
const char* SMBIOS::GetRomFamily() { return FirstString(0, 5); }
const char* SMBIOS::GetRomDate() { return FirstString(0, 8); }
std::uint8_t SMBIOS::GetRomMajorVersion() { return Byte(GetRecordByType(0, 0), 20); }
std::uint8_t SMBIOS::GetRomMinorVersion() { return Byte(GetRecordByType(0, 0), 21); }
std::uint8_t SMBIOS::GetEcMajorVersion() { return Byte(GetRecordByType(0, 0), 22); }
std::uint8_t SMBIOS::GetEcMinorVersion() { return Byte(GetRecordByType(0, 0), 23); }
const char* SMBIOS::GetSystemManufacturer() { return FirstString(1, 4); }
const char* SMBIOS::GetSystemProductName() { return FirstString(1, 5); }
const char* SMBIOS::GetSystemVersionString() { return FirstString(1, 6); }
const char* SMBIOS::GetSystemSerialNumber() { return FirstString(1, 7); }
const char* SMBIOS::GetSystemSKU() { return FirstString(1, 25); }
const char* SMBIOS::GetSystemFamily() { return FirstString(1, 26); }

const std::uint8_t* SMBIOS::GetSystemUUID()
{
    Record r = GetRecordByType(1, 0);
    // The UUID fills bytes 8 to 23, so a shorter record answers EmptyGUID instead of running into
    // the strings. The bytes come back in table order, without swapping.
    if (!r || r->Length < 8 + 16)
        return EmptyGUID;
    return reinterpret_cast<const std::uint8_t*>(r) + 8;
}

const char* SMBIOS::GetOemRomName()
{
    Record r = GetRecordByType(kOemRomInfo, 0);
    return r && r->Length >= 8 ? StringAt(r, 7) : EmptyString;
}

const char* SMBIOS::GetOemRomDate()
{
    Record r = GetRecordByType(kOemRomInfo, 0);
    return r && r->Length >= 9 ? StringAt(r, 8) : EmptyString;
}

const char* SMBIOS::GetSystemId() { return FirstString(kOemSystemId, 4); }

std::uint16_t SMBIOS::GetPlatformId()
{
    Record r = GetRecordByType(kOemSystemId, 0);
    return r && r->Length > 6 ? Le16(r, 5) : 0;
}

// An id of 0 also stands for a missing record or field and gives an empty string; 0x0A1B gives
// "!0A1B".
ustl::better_string<char> SMBIOS::GetPlatformIdString()
{
    std::uint16_t id = GetPlatformId();
    if (!id)
        return ustl::better_string<char>();
    return ustl::better_string<char>::Format("!%04X", unsigned(id));
}

// The nth CPLD version record wins. Failing that, n picks one of six string numbers at bytes 22 to
// 27 of the ROM information record, so n = 2 reads byte 24.
const char* SMBIOS::GetCPLDName(int n)
{
    if (n < 0)
        return EmptyString;
    if (Record r = GetVersionRecordByFirmwareType(kFwCpld, n))
        return StringAt(r, 6);
    Record r = GetRecordByType(kOemRomInfo, 0);
    if (n <= 5 && r && r->Length >= 28)
        return StringAt(r, 22 + std::size_t(n));
    return EmptyString;
}

std::uint16_t SMBIOS::GetCPLDVersion(int n)
{
    if (n < 0)
        return 0;
    // The version record stores the high byte first, while the fallback stores the low byte first.
    // Bytes 0x12 0x34 mean 0x1234 here and 0x3412 there, so the two reads cannot be merged.
    if (Record r = GetVersionRecordByFirmwareType(kFwCpld, n))
        return std::uint16_t((Byte(r, 10) << 8) | Byte(r, 11));
    Record r = GetRecordByType(kOemRomInfo, 0);
    if (n <= 5 && r && r->Length >= 28)
        return Le16(r, 10 + 2 * std::size_t(n));
    return 0;
}

// A matching version record decides the answer even if its string is empty; the ROM information
// record is used only when there is none.
const char* SMBIOS::GetPowerPICVersionString()
{
    if (Record r = GetVersionRecordByFirmwareType(kFwPowerPic, 0))
        return StringAt(r, 7);
    Record r = GetRecordByType(kOemRomInfo, 0);
    return r && r->Length > 9 ? StringAt(r, 9) : EmptyString;
}

const char* SMBIOS::GetBBDate()
{
    if (Record r = GetVersionRecordByFirmwareType(kFwBootBlock, 0))
        return StringAt(r, 7);
    return FirstString(kOemRomInfo, 6);
}

ustl::better_string<char> SMBIOS::GetSPSVersionString()
{
    Record r = GetVersionRecordByFirmwareType(kFwSps, 0);
    // The four big-endian words cover bytes 9 to 16, and Be16 relies on this test for its bounds.
    if (!r || r->Length < 17)
        return ustl::better_string<char>();
    return ustl::better_string<char>::Format("%04x.%04x.%04x.%04x", unsigned(Be16(r, 9)), unsigned(Be16(r, 11)),
                                             unsigned(Be16(r, 13)), unsigned(Be16(r, 15)));
}

ustl::better_string<char> SMBIOS::GetRomVersionString()
{
    if (Record r = GetVersionRecordByFirmwareType(kFwRom, 0)) {
        // "vX.YY " (a version followed by a date): the four characters after the 'v'.
        const char* s = StringAt(r, 7);
        // The tests run left to right and stop at a terminating zero, so a short string is not
        // read past its end. "v1.23 " followed by a date yields "1.23".
        if (s[0] == 'v' && s[1] && s[2] == '.' && s[3] && s[4] && s[5] == ' ')
            return ustl::better_string<char>(s + 1, std::size_t(4));
    }
    Record r = GetRecordByType(0, 0);
    if (r && r->Length >= 22) {
        std::uint8_t major = Byte(r, 20);
        // A major version of 0 or 255 is taken as not given and yields an empty string. Major 2
        // with minor 5 prints as "2.05".
        if (major >= 1 && major <= 254)
            return ustl::better_string<char>::Format("%d.%02d", int(major), int(Byte(r, 21)));
    }
    return ustl::better_string<char>();
}

std::uint8_t SMBIOS::GetTPMStatus() { return Byte(GetRecordByType(kOemTpm, 0), 4); }
// Either of the two low bits counts as installed. A status of 0x06 means installed, disabled and
// measuring option ROMs; a missing record reads as 0 and makes all these tests false.
bool SMBIOS::IsTPMInstalled() { return (GetTPMStatus() & 0x03) != 0; }
bool SMBIOS::IsTPMEnabled() { return (GetTPMStatus() & 0x01) != 0; }
bool SMBIOS::IsTPMDisabled() { return (GetTPMStatus() & 0x02) != 0; }
bool SMBIOS::IsTPMMeasuringOptionROMs() { return (GetTPMStatus() & 0x04) != 0; }
bool SMBIOS::IsTPMHidden() { return (GetTPMStatus() & 0x08) != 0; }

std::uint8_t SMBIOS::GetTPMType()
{
    Record r = GetRecordByType(kOemTpm, 0);
    // Only the low four bits hold the type, so 0x23 gives 3, the value IsTCMInstalled looks for.
    return r && r->Length > 6 ? std::uint8_t(Byte(r, 6) & 0x0F) : 0;
}

bool SMBIOS::IsTCMInstalled() { return GetTPMType() == 3; }

const std::uint8_t* SMBIOS::GetReservedMemoryArea(std::uint32_t signature)
{
    const std::uint32_t reversed = __builtin_bswap32(signature);
    for (const std::uint8_t* entry : GetReservedMemoryAreaList()) {
        std::uint32_t word;
        // Entries sit at arbitrary addresses within the table, so the word is copied out instead
        // of being read through a cast pointer.
        std::memcpy(&word, entry, sizeof word);
        if (word == signature || word == reversed)
            return entry;
    }
    return nullptr;
}

ustl::vector<const std::uint8_t*> SMBIOS::GetReservedMemoryAreaList()
{
    ustl::vector<const std::uint8_t*> list;
    for (Record r : GetRecordListByType(kOemReservedMemory)) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(r);
        // Only whole 16-byte entries after the header are listed. A record of length 40 yields
        // those at 4 and 20, and its last four bytes are ignored.
        for (std::size_t at = 4; at + 16 <= r->Length; at += 16)
            list.push_back(b + at);
    }
    return list;
}

} // namespace yxsrv

/*
 * Generates SMBIOS tables with a script, loads them from a scratch file and compares the parser's
 * answers with known values. The script also reports where each record lies, and the tests for
 * damaged input use those offsets to patch length bytes and strings or to work out how many
 * records survive a cut. A query on a table that did not load, or on a field its record is too
 * short to hold, must give an empty or zero answer. After damage, a sweep over the accessors
 * follows the specific checks or comes before them.
 */
#include "yxsrv_SMBIOS.h"

#include "ScratchDir.h"
#include "SmbiosSweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using yxsrv::SMBIOS;

namespace {

struct Layout {
    int type;
    unsigned handle;
    std::size_t offset; // in the file
    int length;
};

// Tables come from the testbed generator, then get cut or patched.
class SmbiosTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        path = dir + "/smbios";
    }

    // Generates a table; returns the file bytes and fills layout.
    std::string Generate(const std::string& options = "--preset tpm")
    {
        const char* src = std::getenv("VOB_SOURCE_DIR");
        std::string cmd = std::string("/usr/bin/python3 ") + (src ? src : ".") + "/testbed/smbiosgen.py " +
                          options + " --layout -o '" + path + "'";
        // A test may generate several tables, and offsets left from an earlier one would point
        // into the wrong file.
        layout.clear();
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return {};
        Layout l;
        // Each record is one line of four numbers, and reading stops at the first line that does
        // not fit.
        while (std::fscanf(p, "%d %u %zu %d", &l.type, &l.handle, &l.offset, &l.length) == 4)
            layout.push_back(l);
        // pclose waits for the generator, so the file is complete before it is read. A failure is
        // recorded without stopping the test.
        if (pclose(p) != 0)
            ADD_FAILURE() << "generator failed: " << cmd;
        return Read();
    }
    std::string Read() { return ReadFile(path); }
    void Write(const std::string& bytes) { ScratchDir::Write("smbios", bytes); }
    // Returns the first record of the type in table order. The reference points into layout and is
    // good only until the next Generate. A missing type throws, which GoogleTest reports as a
    // failure of the test.
    const Layout& Find(int type) const
    {
        for (const Layout& l : layout) {
            if (l.type == type)
                return l;
        }
        throw std::runtime_error("no record of that type");
    }

    std::string path;
    std::vector<Layout> layout;
};

TEST_F(SmbiosTest, AccessorsOnAGeneratedTable)
{
    Generate();
    SMBIOS s(false, path.c_str());
    ASSERT_TRUE(s.IsValid());
    // The parser must walk the table to its end and find as many records as the generator wrote.
    EXPECT_EQ(s.RecordCount(), layout.size());

    struct Case {
        const char* name;
        // The getters return either C strings or string objects, and wrapping them to return
        // std::string makes one comparison by content fit both.
        std::function<std::string()> get;
        const char* want;
    } cases[] = {
        {"board maker", [&] { return std::string(s.GetBaseBoardManufacturer()); }, "Zeta Board Co"},
        {"board product", [&] { return std::string(s.GetBaseBoardProduct()); }, "Board 7"},
        {"board version", [&] { return std::string(s.GetBaseBoardVersionString()); }, "Rev A"},
        {"board serial", [&] { return std::string(s.GetBaseBoardSerialNumber()); }, "BRD-123"},
        {"chassis maker", [&] { return std::string(s.GetChassisManufacturer()); }, "Zeta Chassis"},
        {"chassis serial", [&] { return std::string(s.GetChassisSerialNumber()); }, "CHS-9"},
        {"chassis tag", [&] { return std::string(s.GetChassisAssetTag()); }, "ASSET-5"},
        {"rom vendor", [&] { return std::string(s.GetRomVendor()); }, "Zeta Systems"},
        {"rom family", [&] { return std::string(s.GetRomFamily()); }, "Z46"},
        {"rom date", [&] { return std::string(s.GetRomDate()); }, "07/14/2026"},
        {"system maker", [&] { return std::string(s.GetSystemManufacturer()); }, "Zeta"},
        {"system product", [&] { return std::string(s.GetSystemProductName()); }, "Zeta Server Z9"},
        {"system version", [&] { return std::string(s.GetSystemVersionString()); }, "1.0"},
        {"system serial", [&] { return std::string(s.GetSystemSerialNumber()); }, "SRV0001"},
        {"system sku", [&] { return std::string(s.GetSystemSKU()); }, "SKU-42"},
        {"system family", [&] { return std::string(s.GetSystemFamily()); }, "Z9"},
        {"oem rom name", [&] { return std::string(s.GetOemRomName()); }, "Z46"},
        {"oem rom date", [&] { return std::string(s.GetOemRomDate()); }, "07/14/2026"},
        {"system id", [&] { return std::string(s.GetSystemId()); }, "$ZE01"},
        {"platform id", [&] { return std::string(s.GetPlatformIdString().c_str()); }, "!0241"},
        {"cpld 0 from version record", [&] { return std::string(s.GetCPLDName(0)); }, "System Programmable Logic Device"},
        {"cpld 1 from version record", [&] { return std::string(s.GetCPLDName(1)); }, "Backplane CPLD"},
        {"cpld 2 from rom info", [&] { return std::string(s.GetCPLDName(2)); }, "CPLD-2"},
        {"cpld 5 from rom info", [&] { return std::string(s.GetCPLDName(5)); }, "CPLD-5"},
        {"cpld 6 absent", [&] { return std::string(s.GetCPLDName(6)); }, ""},
        {"cpld -1 absent", [&] { return std::string(s.GetCPLDName(-1)); }, ""},
        {"power pic", [&] { return std::string(s.GetPowerPICVersionString()); }, "1.0.9"},
        {"boot block date", [&] { return std::string(s.GetBBDate()); }, "05/09/2026"},
        {"sps", [&] { return std::string(s.GetSPSVersionString().c_str()); }, "0004.0001.0012.0300"},
        {"rom version from 'v2.68 (date)'", [&] { return std::string(s.GetRomVersionString().c_str()); }, "2.68"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.get(), c.want) << c.name;

    EXPECT_EQ(s.GetRomMajorVersion(), 2);
    EXPECT_EQ(s.GetRomMinorVersion(), 68);
    EXPECT_EQ(s.GetEcMajorVersion(), 1);
    EXPECT_EQ(s.GetEcMinorVersion(), 17);
    EXPECT_EQ(s.GetPlatformId(), 0x0241);
    EXPECT_EQ(s.GetCPLDVersion(0), 0x002C);
    EXPECT_EQ(s.GetCPLDVersion(1), 0x0105);
    EXPECT_EQ(s.GetCPLDVersion(2), 0x0102);
    // Indexes outside the known range, above or below, give version 0, just as their names are
    // empty in the table above.
    EXPECT_EQ(s.GetCPLDVersion(6), 0);
    EXPECT_EQ(s.GetCPLDVersion(-1), 0);
    const std::uint8_t* uuid = s.GetSystemUUID();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uuid[i], 0x10 + i);
    EXPECT_EQ(s.GetTPMType(), 2);
    EXPECT_FALSE(s.IsTCMInstalled());
}

TEST_F(SmbiosTest, RecordLookups)
{
    Generate();
    SMBIOS s(false, path.c_str());
    // There are six version records, and two of them belong to firmware type 8, so index 2 in the
    // filtered lookup is one past the end.
    EXPECT_EQ(s.CountRecordsByType(216), 6);
    EXPECT_EQ(s.GetRecordListByType(216).size(), 6u);
    EXPECT_EQ(s.CountVersionRecordsByFirmwareType(8), 2);
    EXPECT_EQ(s.GetVersionRecordByFirmwareType(8, 2), nullptr);
    ASSERT_NE(s.GetRecordByHandle(0xD802), nullptr);
    EXPECT_EQ(s.GetRecordByHandle(0xD802)->Type, 216);
    EXPECT_EQ(s.GetRecordByHandle(0x4242), nullptr);
    // The index counts from 0 within the type, so index 1 is the second version record, the one
    // with handle 0xD801.
    EXPECT_EQ(s.GetRecordByType(216, 1), s.GetRecordByHandle(0xD801));
    EXPECT_EQ(s.GetRecordByType(216, -1), nullptr);
    EXPECT_EQ(s.GetRecordByType(42, 0), nullptr);
    // A record type is one byte. Cut to a byte, 256 would become 0 and find the BIOS record, so
    // the range has to be checked before narrowing.
    EXPECT_EQ(s.GetFirstRecordOfType(256), nullptr);
    EXPECT_EQ(s.GetFirstRecordOfType(-1), nullptr);

    SMBIOS::Record bios = s.GetRecordByType(0, 0);
    EXPECT_STREQ(s.GetString(bios, 1), "Zeta Systems");
    EXPECT_STREQ(s.GetString(bios, 3), "07/14/2026");
    // String numbers start at 1, and 0 means that the field has no string. These checks compare
    // pointers: the shared EmptyString itself must come back, not merely some empty text.
    EXPECT_EQ(s.GetString(bios, 0), SMBIOS::EmptyString);
    EXPECT_EQ(s.GetString(bios, 4), SMBIOS::EmptyString); // beyond its three strings
    EXPECT_EQ(s.GetString(nullptr, 1), SMBIOS::EmptyString);
    EXPECT_EQ(s.GetString(s.GetRecordByType(224, 0), 1), SMBIOS::EmptyString); // no strings at all

    // Either byte order of the signature finds the entry.
    auto word = [](const char* four) {
        std::uint32_t w;
        // Loads the four characters in memory order, so the reversed text yields the same word
        // with its bytes swapped.
        std::memcpy(&w, four, 4);
        return w;
    };
    auto list = s.GetReservedMemoryAreaList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(s.GetReservedMemoryArea(word("$ZAM")), list[0]);
    EXPECT_EQ(s.GetReservedMemoryArea(word("MAZ$")), list[0]);
    EXPECT_EQ(s.GetReservedMemoryArea(word("$SMB")), list[1]);
    EXPECT_EQ(s.GetReservedMemoryArea(word("BMS$")), list[1]);
    EXPECT_EQ(s.GetReservedMemoryArea(word("NONE")), nullptr);
}

TEST_F(SmbiosTest, TpmStates)
{
    // The rows show one bit per answer: 0x01 enabled, 0x02 disabled, 0x04 measuring and 0x08
    // hidden. Installed follows from either of the two lowest bits, so 0x0C counts as not
    // installed, and 0x07 is both enabled and disabled because the bits are reported
    // independently.
    struct Case {
        const char* options;
        std::uint8_t status;
        bool installed, enabled, disabled, measuring, hidden;
    } cases[] = {
        {"--preset tpm", 0x01, true, true, false, false, false},
        {"--preset tpm-disabled", 0x02, true, false, true, false, false},
        {"--preset no-tpm", 0x00, false, false, false, false, false},
        {"--tpm-status 0x0c", 0x0C, false, false, false, true, true},
        {"--tpm-status 0x07", 0x07, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        Generate(c.options);
        SMBIOS s(false, path.c_str());
        EXPECT_EQ(s.GetTPMStatus(), c.status) << c.options;
        EXPECT_EQ(s.IsTPMInstalled(), c.installed) << c.options;
        EXPECT_EQ(s.IsTPMEnabled(), c.enabled) << c.options;
        EXPECT_EQ(s.IsTPMDisabled(), c.disabled) << c.options;
        EXPECT_EQ(s.IsTPMMeasuringOptionROMs(), c.measuring) << c.options;
        EXPECT_EQ(s.IsTPMHidden(), c.hidden) << c.options;
    }
}

TEST_F(SmbiosTest, FileSizeBoundsAndRetry)
{
    std::string table = Generate();
    // A file of 31 bytes is a header with no table behind it, and 65535 is the largest size that
    // loads. There the table length is 65535 - 31 = 65504, padding included.
    struct Case {
        std::size_t size;
        bool loads;
    } cases[] = {{0, false}, {31, false}, {65535, true}, {65536, false}, {70000, false}};
    for (const Case& c : cases) {
        std::string bytes = table;
        bytes.resize(c.size, '\0'); // zero padding after the end record ends the walk
        Write(bytes);
        SMBIOS s(false, path.c_str());
        EXPECT_EQ(s.IsValid(), c.loads) << c.size;
        EXPECT_EQ(std::string(s.GetSystemSerialNumber()), c.loads ? "SRV0001" : "") << c.size;
        if (c.loads) {
            EXPECT_EQ(s.TableLength(), c.size - 31);
        }
    }

    // A failed load is tried again by the next query.
    unlink(path.c_str());
    // Built while the file is missing, this same object must pick the table up once it has been
    // written, without being constructed again.
    SMBIOS s(false, path.c_str());
    EXPECT_FALSE(s.IsTPMEnabled());
    EXPECT_STREQ(s.GetSystemFamily(), "");
    Write(table);
    EXPECT_TRUE(s.IsTPMEnabled());
    EXPECT_STREQ(s.GetSystemFamily(), "Z9");
}

TEST_F(SmbiosTest, TruncatedTablesStayInBounds)
{
    std::string table = Generate();
    // Starts at 32, the first size with a table byte behind the 31-byte header, and tries each
    // shorter form of the file.
    for (std::size_t cut = 32; cut < table.size(); ++cut) {
        Write(table.substr(0, cut));
        SMBIOS s(false, path.c_str());
        SweepSmbiosAccessors(s);
        // Only records whose header and formatted area lie before the cut count.
        std::size_t whole = 0;
        for (const Layout& l : layout) {
            if (l.offset + std::size_t(l.length) <= cut)
                ++whole;
        }
        EXPECT_LE(s.RecordCount(), whole) << cut;
        // A record whose formatted area is whole but whose strings are cut may or may not count,
        // so the parser can be at most one below the layout.
        EXPECT_GE(s.RecordCount() + 1, whole) << cut; // at most the cut record's strings are lost
    }
}

TEST_F(SmbiosTest, BadRecordLengths)
{
    std::string table = Generate();
    struct Case {
        const char* title;
        int type;
        int length;
        std::function<void(SMBIOS&)> check;
    } cases[] = {
        {"record shorter than its header ends the walk", 1, 3,
         [](SMBIOS& s) {
             // A record header takes four bytes, so length 3 cannot be stepped over. Only the BIOS
             // record comes before it, and what follows, the TPM record included, is out of reach.
             EXPECT_EQ(s.RecordCount(), 1u);
             EXPECT_STREQ(s.GetRomVendor(), "Zeta Systems");
             EXPECT_STREQ(s.GetSystemManufacturer(), "");
             EXPECT_FALSE(s.IsTPMEnabled());
         }},
        {"zero length ends the walk", 2, 0, [](SMBIOS& s) { EXPECT_EQ(s.RecordCount(), 2u); }},
        {"formatted area past the end", 229, 255,
         [](SMBIOS& s) {
             // The oversized record must not be used, but the TPM record is still found.
             EXPECT_TRUE(s.IsTPMEnabled());
             EXPECT_TRUE(s.GetReservedMemoryAreaList().empty());
         }},
        {"system record too short for uuid and sku", 1, 20,
         [](SMBIOS& s) {
             // The UUID takes bytes 8 to 23 of the record, so with length 20 it is only partly
             // inside and the empty one is returned instead of a mix with string bytes.
             EXPECT_EQ(s.GetSystemUUID(), SMBIOS::EmptyGUID);
             EXPECT_STREQ(s.GetSystemSKU(), "");
             EXPECT_STREQ(s.GetSystemFamily(), "");
         }},
        {"rom info too short for cpld fields", 193, 27,
         [](SMBIOS& s) {
             EXPECT_STREQ(s.GetCPLDName(3), "");
             EXPECT_EQ(s.GetCPLDVersion(3), 0);
             // Names 0 and 1 come from version records, so they survive the loss of the ROM info
             // fields that supply index 3.
             EXPECT_STREQ(s.GetCPLDName(0), "System Programmable Logic Device");
         }},
        {"system id record without platform id", 195, 6,
         [](SMBIOS& s) {
             EXPECT_EQ(s.GetPlatformId(), 0);
             EXPECT_TRUE(s.GetPlatformIdString().empty());
         }},
        {"tpm record without its type byte", 224, 6,
         [](SMBIOS& s) {
             // Length 6 still covers the status byte but not the type byte, so the two answers
             // must be guarded separately.
             EXPECT_TRUE(s.IsTPMEnabled());
             EXPECT_EQ(s.GetTPMType(), 0);
         }},
        {"tpm record without its status byte", 224, 4, [](SMBIOS& s) { EXPECT_FALSE(s.IsTPMInstalled()); }},
    };
    for (const Case& c : cases) {
        std::string bytes = table;
        // The length is the second byte of a record. Making it smaller also moves the place where
        // its strings are taken to begin, so the checks avoid that record's own string texts.
        bytes[Find(c.type).offset + 1] = char(c.length);
        Write(bytes);
        SMBIOS s(false, path.c_str());
        SCOPED_TRACE(c.title);
        // Makes sure a load has been attempted before the checks, some of which start with
        // RecordCount.
        s.IsValid();
        c.check(s);
        SweepSmbiosAccessors(s);
    }
}

TEST_F(SmbiosTest, RomVersionFallsBackToTheBiosRecord)
{
    std::string table = Generate();
    const Layout& rom = Find(216); // the first version record is the ROM's
    struct Case {
        // An equal length keeps the later strings and records at their offsets, so the layout
        // stays usable after the patch.
        const char* text; // same length as "v2.68 (07/14/2026)"
        std::uint8_t major;
        // The third row tells the two sources apart: its text still says 2.68, but the patched
        // major 9 with the record's minor 68 gives 9.68. The last two rows need a text that is not
        // in the expected form, or the major would not be consulted.
        const char* want;
    } cases[] = {
        {"v2.68 (07/14/2026)", 2, "2.68"},
        {"v2.6x8(07/14/2026)", 2, "2.68"},  // not the form: bytes 20 and 21 of the BIOS record
        {"2.68  (07/14/2026)", 9, "9.68"},
        {"v2.68_(07/14/2026)", 255, ""},     // major 255 is not a version
        {"v2.68_(07/14/2026)", 0, ""},
    };
    for (const Case& c : cases) {
        std::string bytes = table;
        std::size_t strings = rom.offset + std::size_t(rom.length);
        // The version is the record's second string, so it starts behind "System ROM" and its
        // terminating zero.
        std::size_t version = strings + std::strlen("System ROM") + 1;
        bytes.replace(version, std::strlen(c.text), c.text);
        bytes[Find(0).offset + 20] = char(c.major);
        Write(bytes);
        SMBIOS s(false, path.c_str());
        EXPECT_STREQ(s.GetRomVersionString().c_str(), c.want) << c.text << " major " << int(c.major);
    }
}

} // namespace

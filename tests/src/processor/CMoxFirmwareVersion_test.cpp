#include "CMoxFirmwareVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(MoxFirmwareVersion, TextsAndGate)
{
    struct Case {
        const char* text;
        bool parsed;
        int generation, major, minor;
        float version;
        RetCode gate;
    };
    const Case cases[] = {
        {"Mox 5 version 1.10 (05/01/2024)", true, 5, 1, 10, 1.1f, 0},
        {"Mox 4 version 2.30", true, 4, 2, 30, 2.3f, 0},  // the lowest accepted
        {"Mox 4 version 2.29", true, 4, 2, 29, 2.29f, 24}, // the highest refused
        {"Mox 4 version 3.00", true, 4, 3, 0, 3.0f, 0},
        {"Mox 4 version 10.05", true, 4, 10, 5, 10.05f, 0},
        {"Mox 4 version 1.99", true, 4, 1, 99, 1.99f, 24},
        {"boot: Mox 4 version 2.305", true, 4, 2, 30, 2.3f, 0}, // first match anywhere
        {"Mox 6 version 1.00", false, 0, 0, 0, 0, 0},
        {"mox 5 version 1.10", false, 0, 0, 0, 0, 0},
        {"Mox 5 version 1.1", false, 0, 0, 0, 0, 0},
        {"Mox 4 version 99999999999.30", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CMoxFirmwareVersion v;
        ASSERT_EQ(c.parsed, CMoxFirmwareVersion::parse(QString::fromUtf8(c.text), v)) << c.text;
        if (!c.parsed)
            continue;
        EXPECT_EQ(c.generation, v.generation) << c.text;
        EXPECT_EQ(c.major, v.major) << c.text;
        EXPECT_EQ(c.minor, v.minor) << c.text;
        EXPECT_FLOAT_EQ(c.version, v.version) << c.text;
        EXPECT_EQ(c.gate, v.gate()) << c.text;
    }
}

TEST(MoxFirmwareVersion, GenerationBelowFourIsRefused)
{
    CMoxFirmwareVersion v;
    v.generation = 3;
    v.major = 9;
    EXPECT_EQ(24, v.gate());
}

} // namespace

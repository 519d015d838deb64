/*
 * Tests the debug log through its environment variables, its level filter and the exact text it
 * writes. Logging stays off until _DebugPrintInitialize runs; the file is opened by the first
 * record, and _DebugPrintTerminate finishes it. This state belongs to the whole process, so the
 * fixture resets it around each test. A level value carries the level in its low four bits and
 * category bits above them, and each category has its own limit.
 */
#include "DebugPrint.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class DebugPrintTest : public ScratchDir {
protected:
    void SetUp() override
    {
        // Clears leftovers first, so that a log still active from earlier code cannot leak into
        // this test.
        Reset();
        ScratchDir::SetUp();
        log = dir + "/debug.log";
    }
    void TearDown() override
    {
        // Ends logging before the base class tears down the folder that holds the log.
        Reset();
        ScratchDir::TearDown();
    }
    static void Reset()
    {
        _DebugPrintTerminate();
        // A variable inherited from the shell would override the file or level a test passes in.
        for (const char* v : {"ZAMDEBUGLOG", "ZAMDEBUGLEVEL", "VOBDEBUGLOG", "VOBDEBUGLEVEL"})
            unsetenv(v);
    }
    static std::string Read(const std::string& path) { return ReadFile(path); }
    std::string log;
};

TEST_F(DebugPrintTest, StaysOffWithoutInitialize)
{
    setenv("ZAMDEBUGLOG", log.c_str(), 1);
    setenv("ZAMDEBUGLEVEL", "15", 1);
    for (int level : {0, 2, 8, 10, 15, 0x3F0F})
        EXPECT_FALSE(_DebugPrintEnabled(level)) << level;
    _DebugPrint("nothing %d\n", 1);
    _DebugPrintHexDump("abc", 3);
    EXPECT_NE(access(log.c_str(), F_OK), 0);
}

TEST_F(DebugPrintTest, NullLogNamesDisable)
{
    // Compared without regard to case. The variable wins over the usable path given to Initialize,
    // so no file may appear there.
    for (const char* name : {"NUL", "none", "Null", "/DEV/NULL"}) {
        setenv("ZAMDEBUGLOG", name, 1);
        _DebugPrintInitialize(nullptr, log.c_str(), nullptr);
        EXPECT_FALSE(_DebugPrintEnabled(2)) << name;
        _DebugPrint("hidden\n");
        _DebugPrintTerminate();
        EXPECT_NE(access(log.c_str(), F_OK), 0) << name;
    }
}

TEST_F(DebugPrintTest, LevelFromEnvironment)
{
    struct Case {
        const char* value; // null: variable absent
        // The highest level that still passes. Numbers keep their low four bits, so 20 (binary
        // 10100) becomes 4. Single letters work in either case; a longer word such as "Warn" or an
        // empty value leaves the default of 15.
        int max;
    } cases[] = {{nullptr, 15}, {"3", 3}, {"12", 12}, {"20", 4}, {"e", 2}, {"W", 4}, {"t", 6},
                 {"I", 8},      {"s", 10}, {"Warn", 15}, {"", 15}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZAMDEBUGLEVEL", c.value, 1);
        else
            unsetenv("ZAMDEBUGLEVEL");
        _DebugPrintInitialize(nullptr, log.c_str(), nullptr);
        EXPECT_TRUE(_DebugPrintEnabled(c.max)) << (c.value ? c.value : "absent");
        // Above 15 there is no level left to try, since 16 does not fit into four bits.
        if (c.max < 15) {
            EXPECT_FALSE(_DebugPrintEnabled(c.max + 1)) << (c.value ? c.value : "absent");
        }
        EXPECT_TRUE(_DebugPrintEnabled(0x3F00 | c.max)); // every category gets it
        _DebugPrintTerminate();
    }
}

TEST_F(DebugPrintTest, SetMaxLevelPerCategory)
{
    _DebugPrintInitialize(nullptr, log.c_str(), nullptr);
    // -1 sets all categories at once. For a single category the return value is its previous
    // limit, which is why the next call yields 3 and the last one 9.
    EXPECT_EQ(_DebugPrintSetMaxLevel(-1, 3), 0);
    // Level 4 in categories 0x0100 and 0x0400, just over the limit of 3.
    EXPECT_FALSE(_DebugPrintEnabled(0x0504));
    EXPECT_TRUE(_DebugPrintEnabled(0x0503));
    EXPECT_EQ(_DebugPrintSetMaxLevel(0x0200, 9), 3);
    EXPECT_TRUE(_DebugPrintEnabled(0x0209));
    EXPECT_FALSE(_DebugPrintEnabled(0x0109));
    EXPECT_EQ(_DebugPrintSetMaxLevel(0x0200, 0x1F), 9); // low 4 bits only
    EXPECT_TRUE(_DebugPrintEnabled(0x020F));
}

TEST_F(DebugPrintTest, RecordsAndBannerInOwnFile)
{
    _DebugPrintInitialize("VOB", log.c_str(), "Agent Trace");
    _DebugPrintDisableDebuggerOutput();
    ASSERT_TRUE(_DebugPrintEnabled(10));
    _DebugPrint("first %s\n", "line");
    // 18 bytes make one full row of 16 and a second row of 2 at offset 0010.
    _DebugPrintHexDump("0123456789abcdefXY", 18);
    std::string longText(2000, 'z');
    _DebugPrint("%s", longText.c_str());
    // Must come before the read, because it completes the last record with a line feed.
    _DebugPrintTerminate();

    std::string text = Read(log);
    const std::string rule(79, '-');
    // The date has the layout of asctime, which pads a one-digit day with a space; hence the class
    // [ \d] before the digit.
    std::regex banner("^" + rule + "\n\n\t\tAgent Trace\n\n\t\t\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n" +
                      rule + "\n\n");
    EXPECT_TRUE(std::regex_search(text, banner)) << text;
    const std::string stamp = "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ";
    // Own file: no application prefix.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n" + stamp + "first line\n"))) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\n" + stamp + "0000:  30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66  0123456789abcdef\n")));
    // A full row has 47 columns of hex and two spaces, 49 in all. "58 59" uses 5, so 44 spaces
    // follow, and 14 more fill the text column up to 16.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n" + stamp + "0010:  58 59 {44}XY {14}\n")));
    // The record text is cut at 1023 characters; Terminate adds the last line feed.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n" + stamp + "z{1023}\n$"))) << text.substr(text.size() - 40);
}

TEST_F(DebugPrintTest, EnvironmentNamesTheFile)
{
    std::string other = dir + "/from-env.log";
    setenv("ZAMDEBUGLOG", other.c_str(), 1);
    _DebugPrintInitialize(nullptr, log.c_str(), nullptr);
    _DebugPrint("to env\n");
    // Asked while the log is still open, to see which file was really chosen.
    EXPECT_STREQ(yxsrv::detail::DebugPrintOpenFileName(), other.c_str());
    _DebugPrintTerminate();
    EXPECT_NE(Read(other).find("to env\n"), std::string::npos);
    EXPECT_NE(access(log.c_str(), F_OK), 0);
}

TEST_F(DebugPrintTest, UnopenableFileIsReportedOnce)
{
    std::string bad = dir + "/no/such/dir/x.log";
    _DebugPrintInitialize(nullptr, bad.c_str(), nullptr);
    // Capturing starts after Initialize and still sees the message, so the failure surfaces at the
    // first record; the second record adds nothing.
    testing::internal::CaptureStderr();
    _DebugPrint("a\n");
    _DebugPrint("b\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Failed to open log file: " + bad + "\n");

    // A link planted at the name is not followed.
    std::string target = dir + "/target";
    std::string link = dir + "/link.log";
    // The target does not exist, so an open that followed the link would create it, and the check
    // below would find it.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    _DebugPrintInitialize(nullptr, link.c_str(), nullptr);
    testing::internal::CaptureStderr();
    _DebugPrint("c\n");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

} // namespace

/*
 * Covers the small utilities: line-wise text reading, file loading, wildcard search, temporary
 * files, Base64, GUID text, hex dumps and case conversion. The file tests work in the scratch
 * folder of their fixture, where Write creates an input and hands back its path. Buffers returned
 * as plain char pointers by the Base64 and text conversion functions belong to the caller and are
 * released with ufree. Failure shows as null, false or an empty result, and many tests check that
 * such a call leaves its outputs well defined.
 */
#include "Base64.h"
#include "TextUtil.h"
#include "UAlloc.h"
#include "yxsrv_FileData.h"
#include "yxsrv_FileUtil.h"
#include "yxsrv_Guid.h"
#include "yxsrv_TextFileReader.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// TEST_F takes the suite name from the fixture name, so the aliases give one fixture two
// separately named suites.
typedef ScratchDir TextFileReaderTest;
typedef ScratchDir FileUtilTest;

// Collects the lines until ReadLine returns null. A blank line comes back as "" and does not end
// the loop. A failed load yields a marker line, since an empty list is the correct result for an
// empty file.
std::vector<std::string> AllLines(const std::string& path)
{
    yxsrv::TextFileReader r;
    std::vector<std::string> out;
    if (!r.Load(path.c_str()))
        return {"<load failed>"};
    while (const char* line = r.ReadLine())
        out.push_back(line);
    return out;
}

TEST_F(TextFileReaderTest, ReadLine)
{
    struct Case {
        std::string text;
        // A line feed ends a line rather than separating two: "\n" is one empty line, and "a\nb"
        // still delivers its unfinished last line. All carriage returns before the line feed are
        // dropped, as in "x\r\r\n".
        std::vector<std::string> lines;
    } cases[] = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"", {}},
        {"\n", {""}},
        {"x\r\r\n", {"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AllLines(Write("t.txt", c.text)), c.lines) << c.text;

    yxsrv::TextFileReader r;
    EXPECT_EQ(r.ReadLine(), nullptr); // nothing loaded
    EXPECT_FALSE(r.Load((dir + "/missing").c_str()));
    EXPECT_FALSE(r.Load(nullptr));
    ASSERT_TRUE(r.Load(Write("u.txt", "keep\n").c_str()));
    r.Close();
    EXPECT_EQ(r.ReadLine(), nullptr);
}

TEST_F(TextFileReaderTest, RefusesFilesOver64MiB)
{
    std::string path = dir + "/big";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Sets the length to 67108865 bytes, one over the limit, without writing any data. Cut back to
    // exactly 0x4000000, the file must load.
    ASSERT_EQ(ftruncate(fileno(f), 0x4000000 + 1), 0);
    std::fclose(f);
    yxsrv::TextFileReader r;
    EXPECT_FALSE(r.Load(path.c_str()));
    ASSERT_EQ(truncate(path.c_str(), 0x4000000), 0);
    EXPECT_TRUE(r.Load(path.c_str()));
}

TEST(TextFileReaderSplit, Table)
{
    struct Case {
        const char* line;
        char sep;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"  user = two words  ", '=', true, "user", "two words"},
        {"key:value", ':', true, "key", "value"},
        {"key=a=b", '=', true, "key", "a=b"},
        {"\tk\t=\t", '=', true, "k", ""},
        {"   ", '=', false, nullptr, nullptr},
        {"", '=', false, nullptr, nullptr},
        {"no separator", '=', false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Split takes a writable char pointer, so each literal is copied first. It divides at the
        // first separator, so "key=a=b" keeps "a=b" as its value, and blanks around both parts are
        // trimmed.
        std::string buf(c.line);
        char* name = nullptr;
        char* value = nullptr;
        EXPECT_EQ(yxsrv::TextFileReader::Split(&buf[0], &name, &value, c.sep), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(name, c.name) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        }
    }
}

TEST_F(FileUtilTest, FileDataKeepsTwoZerosAfterTheBytes)
{
    yxsrv::FileData d;
    ASSERT_TRUE(d.Load(Write("a", "abc").c_str()));
    ASSERT_TRUE(d.LoadAndAppend(Write("b", "de").c_str()));
    ASSERT_EQ(d.size(), 5u);
    // Seven bytes: the five loaded ones and the two zeros that follow them without counting in
    // size().
    EXPECT_EQ(std::memcmp(d.data(), "abcde\0\0", 7), 0);
    EXPECT_FALSE(d.LoadAndAppend((dir + "/missing").c_str()));
    // A failed append leaves the earlier content in place.
    EXPECT_EQ(d.size(), 5u);
    ASSERT_TRUE(d.Load(Write("c", "").c_str()));
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(d.data()[0], 0);
    EXPECT_STREQ(d.Mode(), "rb");
}

TEST_F(FileUtilTest, GetFileListMatchesIgnoringCase)
{
    Write("Report.TXT", "");
    Write("notes.txt", "");
    Write("image.png", "");
    auto list = yxsrv::GetFileList((dir + "/*.txt").c_str());
    std::vector<std::string> names;
    for (const auto& s : list)
        names.push_back(s.c_str());
    // Makes the comparison independent of directory order; in byte order 'R' sorts before 'n'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{dir + "/Report.TXT", dir + "/notes.txt"}));
    EXPECT_STREQ(yxsrv::FindFirstMatchingFile((dir + "/IMAGE.*").c_str()).c_str(), (dir + "/image.png").c_str());
    EXPECT_TRUE(yxsrv::GetFileList("*.txt").empty()); // no directory part
    EXPECT_TRUE(yxsrv::GetFileList((dir + "/nothere/*").c_str()).empty());
    EXPECT_TRUE(yxsrv::FindFirstMatchingFile((dir + "/*.none").c_str()).empty());
    EXPECT_TRUE(FileExists((dir + "/notes.txt").c_str()));
    EXPECT_FALSE(FileExists((dir + "/nope").c_str()));
}

TEST_F(FileUtilTest, TempFileNamesAreFreshFiles)
{
    auto a = yxsrv::detail::GenerateTempFileNameIn(dir.c_str());
    auto b = yxsrv::detail::GenerateTempFileNameIn(dir.c_str());
    ASSERT_EQ(std::string(a.c_str()).rfind(dir + "/zam", 0), 0u);
    // The ten characters are the slash, "zam" and six generated ones.
    EXPECT_EQ(a.size(), dir.size() + 10);
    EXPECT_NE(a, b);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileUtilTest, TempFileFallbackIsUnpredictable)
{
    // A folder that takes no file: the name goes to the current directory,
    // numbered by the counter and still created by mkstemp.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The fallback creates files in the current directory, so this moves it into the scratch
    // folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string bad = dir + "/missing";
    auto a = yxsrv::detail::GenerateTempFileNameIn(bad.c_str());
    auto b = yxsrv::detail::GenerateTempFileNameIn(bad.c_str());
    // Restored before the length checks, because a failed ASSERT returns at once and would leave
    // later tests in the scratch folder.
    ASSERT_EQ(chdir(old), 0);
    std::string sa(a.c_str()), sb(b.c_str());
    ASSERT_EQ(sa.size(), 19u) << sa; // zam + 6 digits + 6 random + .tmp
    ASSERT_EQ(sb.size(), 19u) << sb;
    EXPECT_EQ(sa.substr(0, 3), "zam");
    EXPECT_EQ(sa.substr(15), ".tmp");
    // Characters 3 to 8 are the counter, which rises by one between two calls; characters 9 to 14
    // are the part mkstemp fills in.
    EXPECT_EQ(std::stol(sb.substr(3, 6)), std::stol(sa.substr(3, 6)) + 1);
    EXPECT_NE(sa.substr(9, 6), "XXXXXX");
    EXPECT_TRUE(FileExists((dir + "/" + sa).c_str()));
    EXPECT_TRUE(FileExists((dir + "/" + sb).c_str()));
}

TEST(Base64, RoundTripsAndRejects)
{
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const Case& c : cases) {
        char* enc = Base64Encode(c.bytes.data(), c.bytes.size(), nullptr);
        ASSERT_NE(enc, nullptr);
        EXPECT_STREQ(enc, c.text);
        std::size_t n = 0;
        unsigned char* dec = Base64Decode(enc, std::strlen(enc), &n);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), n), c.bytes);
        ufree(enc);
        ufree(dec);
    }
    // The prefix is put in front as it is; only "hi" is encoded.
    char* pre = Base64Encode("hi", 2, "Basic ");
    EXPECT_STREQ(pre, "Basic aGk=");
    ufree(pre);
    EXPECT_EQ(Base64Encode("", 0, "p"), nullptr);

    // Starts at a non-zero value so that the first rejected input proves the length is reset. The
    // inputs have a wrong length, a foreign character and nothing but padding.
    std::size_t n = 99;
    for (const char* bad : {"Zg=", "Z!==", "===="}) {
        EXPECT_EQ(Base64Decode(bad, std::strlen(bad), &n), nullptr) << bad;
        EXPECT_EQ(n, 0u);
    }
    // Empty input also gives null, so the pointer alone does not tell it from invalid text.
    EXPECT_EQ(Base64Decode("", 0, &n), nullptr);
    EXPECT_EQ(Base64Decode(nullptr, 4, &n), nullptr);
}

TEST(Guid, TextForms)
{
    _GUID g = {0x0123abcd, 0x00ef, 0xbeef, {0x01, 0x02, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};
    char buf[64];
    EXPECT_STREQ(yxsrv::GUIDtoStringA(g, buf, sizeof buf, false), "0123abcd-00ef-beef-0102-a0b1c2d3e4f5");
    EXPECT_STREQ(yxsrv::GUIDtoStringA(g, buf, sizeof buf, true), "{0123abcd-00ef-beef-0102-a0b1c2d3e4f5}");
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(std::strlen(buf), 38u);
    // Room for eight characters and the terminator: a short buffer gets cut but terminated text.
    // The wide form below counts its size in characters, so 5 leaves "{012".
    char small[9];
    EXPECT_STREQ(yxsrv::GUIDtoStringA(g, small, sizeof small, false), "0123abcd");
    EXPECT_STREQ(yxsrv::GUIDtoCStrA(g, true).c_str(), "{0123abcd-00ef-beef-0102-a0b1c2d3e4f5}");
    EXPECT_EQ(std::wstring(yxsrv::GUIDtoCStrW(g, false).c_str()), L"0123abcd-00ef-beef-0102-a0b1c2d3e4f5");
    wchar_t wsmall[5];
    EXPECT_EQ(std::wstring(yxsrv::GUIDtoStringW(g, wsmall, 5, true)), L"{012");
}

TEST(TextUtil, HexDump)
{
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<unsigned char>(0x41 + i);
    // An unprintable byte, which the text column must show as a dot.
    bytes[1] = 0x07;
    auto lines = yxsrv::HexDump(bytes, sizeof bytes, 0x100, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_STREQ(lines[0].c_str(), "0100:  41 07 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  A.CDEFGHIJKLMNOP");
    EXPECT_STREQ(lines[1].c_str(),
                 "0110:  51 52 53 54                                      QRST            ");
    // The caller's format replaces the offset column and receives the offset as an unsigned long
    // long. The second space before 41 comes from the dump, not from the format.
    auto custom = yxsrv::HexDump(bytes, 1, 0, "[%llu] ");
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(std::string(custom[0].c_str()).substr(0, 8), "[0]  41 ");
    EXPECT_TRUE(yxsrv::HexDump(nullptr, 5, 0, nullptr).empty());
}

TEST(TextUtil, CaseAndCopies)
{
    char s[] = "Get /Path-1";
    EXPECT_STREQ(strupr(s), "GET /PATH-1");
    // Both functions change the array in place and return it, so this one starts from the
    // upper-case text.
    EXPECT_STREQ(strlwr(s), "get /path-1");
    wchar_t w[] = L"MiXed";
    EXPECT_EQ(std::wstring(wcsupr(w)), L"MIXED");
    EXPECT_EQ(std::wstring(wcslwr(w)), L"mixed");
    EXPECT_EQ(strupr(nullptr), nullptr);
    // Null gives an allocated empty string here, unlike strupr, which hands null back; the result
    // still has to be freed.
    char* c = ASCIItoTSTR(nullptr);
    EXPECT_STREQ(c, "");
    ufree(c);
    c = UTF8toTSTR("abc");
    EXPECT_STREQ(c, "abc");
    ufree(c);
    EXPECT_TRUE(yxsrv::UTF8toCStrW("abc").empty());
}

} // namespace

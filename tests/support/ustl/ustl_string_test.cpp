/*
 * Tests ustl::better_string from storage up to text operations: capacity rules, linking to C
 * strings, editing, formatting, searching, comparing, replacing and conversion to and from bit
 * strings. A string made from a C string points at the caller's characters and has capacity 0; the
 * first change moves it to a buffer of its own. Many tests are tables in which each row is one
 * edge case, and a failing row prints its input.
 */
#include "ustl_better_string.h"

#include <gtest/gtest.h>

#include <string>

using ustl::better_string;
typedef better_string<char> str;

namespace {

TEST(BetterString, ReserveGrowthSizes)
{
    // n + 1 bytes rounded by the byte block's rule; the capacity excludes the NUL.
    struct Case {
        // Requesting 7 needs 8 bytes, which grow to 32 and leave a capacity of 31. Exact requests
        // for 62 and 63 need 63 and 64 bytes; both get 64, hence 63 twice.
        std::size_t n;
        bool exact;
        unsigned capacity;
    } cases[] = {
        {1, false, 15},  {6, false, 15},   {7, false, 31},    {14, false, 31},
        {15, false, 47}, {31, false, 63},  {63, false, 127},  {100, false, 127},
        {1, true, 15},   {14, true, 15},   {15, true, 31},    {30, true, 31},
        {31, true, 47},  {62, true, 63},   {63, true, 63},    {200, true, 200},
    };
    for (const Case& c : cases) {
        str s;
        s.reserve(c.n, c.exact);
        EXPECT_EQ(s.capacity(), c.capacity) << c.n << (c.exact ? " exact" : "");
        EXPECT_EQ(s.c_str()[0], '\0');
        // The slot just past the capacity belongs to the buffer and holds the terminator.
        EXPECT_EQ(s.c_str()[s.capacity()], '\0');
    }
    str s("abc");
    s.reserve(40);
    s.reserve(0); // frees and empties
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(s.c_str(), "");
}

TEST(BetterString, RepeatedAppendsReallocateLogarithmically)
{
    str s;
    int growths = 0;
    unsigned last = s.capacity();
    for (int i = 0; i < 100000; ++i) {
        s.append("x", 1);
        if (s.capacity() != last) {
            ++growths;
            last = s.capacity();
        }
    }
    EXPECT_EQ(s.size(), 100000u);
    // Doubling passes 100000 after about 17 steps, since 2^17 is 131072. Growing by 16 bytes at a
    // time would take about 6250 steps and fail here.
    EXPECT_LE(growths, 18);
}

TEST(BetterString, CStringsAreLinkedUntilChanged)
{
    static const char text[] = "hello";
    str s(text);
    EXPECT_EQ(s.c_str(), text);
    EXPECT_EQ(s.capacity(), 0u);
    // A copy does not share the link: it gets characters of its own, so it doesn't depend on the
    // lifetime of the original text.
    str copy(s);
    EXPECT_NE(copy.c_str(), text);
    EXPECT_STREQ(copy.c_str(), "hello");
    s += " world";
    EXPECT_NE(s.c_str(), text);
    EXPECT_STREQ(s.c_str(), "hello world");
    EXPECT_STREQ(text, "hello");

    str n(static_cast<const char*>(nullptr));
    EXPECT_STREQ(n.c_str(), "");
    n += static_cast<const char*>(nullptr);
    // A null pointer counts as empty text even with a count of 3, and none of these calls may
    // allocate, which the capacity of 0 confirms.
    n.append(nullptr, 3);
    n.append("abc", 0);
    EXPECT_TRUE(n.empty());
    EXPECT_EQ(n.capacity(), 0u);

    str w(text);
    w[0] = 'j'; // writable access copies first
    EXPECT_STREQ(w.c_str(), "jello");
    EXPECT_STREQ(text, "hello");
}

TEST(BetterString, ConstructionAndEditing)
{
    str whole("abcdefgh");
    EXPECT_STREQ(str(whole, 2, 3).c_str(), "cde");
    // The count is cut to the characters that remain, and a start beyond the end, as in the next
    // check, gives an empty string.
    EXPECT_STREQ(str(whole, 5, 0x7fffffff).c_str(), "fgh");
    EXPECT_STREQ(str(whole, 20, 2).c_str(), "");
    EXPECT_STREQ(str("xyzw", 2).c_str(), "xy");

    str e("0123456789");
    e.erase(8, 100);
    EXPECT_STREQ(e.c_str(), "01234567");
    // A position past the end changes nothing, whereas the erase at 8 above only had its count
    // cut.
    e.erase(50, 1);
    e.erase(0, 2);
    EXPECT_STREQ(e.c_str(), "234567");
    e.append(e.c_str() + 2, 2); // from its own characters
    EXPECT_STREQ(e.c_str(), "23456745");
    // The source is the tail "6745" of the string being overwritten, so the characters must
    // survive the move to the front.
    e.assign(e.c_str() + 4);
    EXPECT_STREQ(e.c_str(), "6745");
    EXPECT_STREQ((e + "!" + str("?")).c_str(), "6745!?");

    str r;
    r.resize(3);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2], '\0');
}

TEST(BetterString, FormatGrowsToTheWholeText)
{
    std::string longText(5000, 'q');
    str s = str::Format("<%s|%d>", longText.c_str(), 42);
    // The five extra characters are <, |, 4, 2 and >.
    EXPECT_EQ(s.size(), longText.size() + 5);
    EXPECT_EQ(std::string(s.c_str()), "<" + longText + "|42>");
    EXPECT_STREQ(ustl::WUFormatA("%05.1f-%x", 3.14159, 255).c_str(), "003.1-ff");
    EXPECT_STREQ(str::Format("%s", "").c_str(), "");

    better_string<wchar_t> w = better_string<wchar_t>::Format(L"%ls-%d", std::wstring(300, L'w').c_str(), 7);
    // 300 letters, the hyphen and the digit 7.
    EXPECT_EQ(w.size(), 302u);
}

TEST(BetterString, Find)
{
    str s("abcabc");
    const unsigned npos = 0x7fffffff;
    EXPECT_EQ(str::npos, npos);
    struct Case {
        const char* text;
        // The search starts at position and compares n characters of text. From index 2, "bc" is
        // found at 4; from 5 only one character is left, so it cannot match. An empty text is
        // never found, unlike in std::string, which would return the position.
        std::size_t position, n;
        unsigned want;
    } cases[] = {
        {"bc", 0, 2, 1}, {"bc", 2, 2, 4}, {"bc", 5, 2, npos}, {"", 0, 0, npos}, {nullptr, 0, 2, npos},
        {"abc", 6, 3, npos}, {"abcabcx", 0, 7, npos}, {"c", 5, 1, 5}, {"ca", 0, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.find(c.text, c.position, c.n), c.want) << (c.text ? c.text : "null") << " @" << c.position;
    EXPECT_EQ(s.find('c', 3), 5u);
    EXPECT_EQ(s.find('z'), npos);
    EXPECT_EQ(s.find('a', 6), npos);
    EXPECT_EQ(str().find("a"), npos);

    str p("/usr/lib:x");
    // Searches backwards for one of the n listed characters, with the start cut to the last index.
    // The colon is at 8 and the slashes at 0 and 4, so starting from 7 gives 4. The start itself
    // is examined too, as the search from 0 shows.
    EXPECT_EQ(p.find_last_of("/:", 100, 2), 8u);
    EXPECT_EQ(p.find_last_of("/:", 7, 2), 4u);
    EXPECT_EQ(p.find_last_of("/", 0, 1), 0u);
    EXPECT_EQ(p.find_last_of("#", 100, 1), npos);
    EXPECT_EQ(str().find_last_of("/", 0, 1), npos);
}

TEST(BetterString, CompareI)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Content-Type", "content-type", 0}, {"abc", "ABCD", -1}, {"ABCD", "abc", 1},
        {"abc", "abd", -1}, {"b", "A", 1}, {"", "", 0}, {"", "x", -1},
    };
    for (const Case& c : cases) {
        int r = str(c.a).comparei(c.b);
        // Reduces the result to -1, 0 or 1, because the table fixes only its sign, not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(str("x").comparei(static_cast<const char*>(nullptr)), 1);
}

TEST(BetterString, Replace)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        // The number of replacements made, which is also the return value. Matches do not overlap:
        // "aaaa" holds "aa" twice, not three times. An empty search text matches nothing, and a
        // null replacement deletes.
        std::size_t count;
        const char* want;
    } cases[] = {
        {"a\nb\n", "\n", "\r\n", 2, "a\r\nb\r\n"},
        {"aaa", "a", "aa", 3, "aaaaaa"}, // inserted text is not scanned again
        {"abab", "ab", "", 2, ""},
        {"aaaa", "aa", "b", 2, "bb"},
        {"xyz", "q", "r", 0, "xyz"},
        {"xyz", "", "r", 0, "xyz"},
        {"xyz", "xyz", nullptr, 1, ""},
    };
    for (const Case& c : cases) {
        str s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text;
        EXPECT_STREQ(s.c_str(), c.want) << c.text;
    }
}

TEST(BetterString, BitStrings)
{
    const std::uint32_t words[2] = {0x5u, 0x80000001u};
    str bits;
    // The highest word comes first, each with its top bit leading, so words[1] fills characters 0
    // to 31 and words[0] the rest.
    ustl::convert_to_bitstring(words, 2, bits);
    ASSERT_EQ(bits.size(), 64u);
    EXPECT_EQ(std::string(bits.c_str()).substr(0, 32), "10000000000000000000000000000001");
    EXPECT_EQ(std::string(bits.c_str()).substr(32), "00000000000000000000000000000101");

    // Starts at 7 so that a word the conversion fails to write would show up.
    std::uint32_t back[2] = {7, 7};
    ustl::convert_from_bitstring(bits, back, 2);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
    ustl::convert_from_bitstring(str("110"), back, 2); // short: the front counts as 0
    EXPECT_EQ(back[0], 6u);
    EXPECT_EQ(back[1], 0u);
}

} // namespace

// Case helpers, text copies and hex dumps.
#include "TextUtil.h"

#include "UAlloc.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>

// Works in place and hands back the pointer it was given. The test of p in the loop condition lets
// a null s skip the loop and come back as null.
char* strupr(char* s)
{
    // The cast keeps bytes from 0x80 up in the range toupper accepts; a negative char value would
    // lie outside it.
    for (char* p = s; p && *p; ++p)
        *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

char* strlwr(char* s)
{
    for (char* p = s; p && *p; ++p)
        *p = char(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

wchar_t* wcsupr(wchar_t* s)
{
    for (wchar_t* p = s; p && *p; ++p)
        *p = wchar_t(std::towupper(wint_t(*p)));
    return s;
}

wchar_t* wcslwr(wchar_t* s)
{
    for (wchar_t* p = s; p && *p; ++p)
        *p = wchar_t(std::towlower(wint_t(*p)));
    return s;
}

char* ASCIItoTSTR(const char* s)
{
    // A null s counts as length 0, and memcpy is then skipped, so only the terminator is written.
    std::size_t n = s ? std::strlen(s) : 0;
    char* copy = static_cast<char*>(umalloc(n + 1));
    if (n)
        std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

// The bytes are copied unchanged, so multi-byte UTF-8 sequences stay as they are.
char* UTF8toTSTR(const char* s)
{
    return ASCIItoTSTR(s);
}

namespace yxsrv {

ustl::better_string<wchar_t> UTF8toCStrW(const char*)
{
    return ustl::better_string<wchar_t>();
}

// Null data counts as length 0 and gives no lines. A short last line is padded to full width: 20
// bytes give two lines, the second with 4 hex pairs and 12 blank cells.
ustl::vector<ustl::better_string<char> > HexDump(const void* data, std::size_t length,
                                                unsigned long long startOffset, const char* offsetFormat)
{
    ustl::vector<ustl::better_string<char> > lines;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes)
        length = 0;
    if (!offsetFormat)
        offsetFormat = "%04llX: ";
    for (std::size_t at = 0; at < length; at += 16) {
        // The printed offset is startOffset plus the position in data, so with startOffset 0x100
        // the second line starts with "0110: ".
        ustl::better_string<char> line =
            ustl::better_string<char>::Format(offsetFormat, startOffset + at);
        char text[17];
        for (std::size_t i = 0; i < 16; ++i) {
            if (at + i < length) {
                // A dash before the ninth byte splits the row into two groups of eight.
                line.append(i == 8 ? "-" : " ", 1);
                unsigned char b = bytes[at + i];
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", b);
                line.append(hex, 2);
                text[i] = std::isprint(b) ? char(b) : '.';
            } else {
                // Three blanks replace the separator and two digits, which keeps the character
                // column aligned.
                line.append("   ", 3);
                text[i] = ' ';
            }
        }
        text[16] = '\0';
        line.append("  ", 2);
        line.append(text, 16);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace yxsrv

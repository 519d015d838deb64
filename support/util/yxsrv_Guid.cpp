// GUID text forms, narrow and wide.
#include "yxsrv_Guid.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace yxsrv {

namespace {
// The first and last fields take a brace or an empty string. Data1 to Data3 print as zero-padded
// numbers, so a Data1 of 1 becomes 00000001, and the Data4 bytes follow in array order.
const char kFormatA[] = "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s";
const wchar_t kFormatW[] = L"%ls%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%ls";
} // namespace

char* GUIDtoStringA(const _GUID& g, char* buffer, std::size_t size, bool braces)
{
    // A size of 0 leaves no room even for the terminator, so nothing is written and the pointer
    // goes back unchanged.
    if (!buffer || !size)
        return buffer;
    std::snprintf(buffer, size, kFormatA, braces ? "{" : "", unsigned(g.Data1), unsigned(g.Data2),
                  unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7], braces ? "}" : "");
    return buffer;
}

wchar_t* GUIDtoStringW(const _GUID& g, wchar_t* buffer, std::size_t size, bool braces)
{
    if (!buffer || !size)
        return buffer;
    // swprintf reports truncation by failing; the text is then cut short.
    wchar_t full[40];
    // The full text is 36 characters, or 38 with braces, so it fits in 40 with its terminator, and
    // the shortening is left to the copy below.
    std::swprintf(full, 40, kFormatW, braces ? L"{" : L"", unsigned(g.Data1), unsigned(g.Data2),
                  unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7], braces ? L"}" : L"");
    // wcsncpy adds no terminator when it fills its count, so the last place is set by hand. A size
    // of 9 without braces keeps just the eight digits of Data1.
    std::wcsncpy(buffer, full, size - 1);
    buffer[size - 1] = L'\0';
    return buffer;
}

ustl::better_string<char> GUIDtoCStrA(const _GUID& guid, bool braces)
{
    // Room for 38 characters and the terminator, so the text is never cut here.
    char buffer[40];
    GUIDtoStringA(guid, buffer, sizeof buffer, braces);
    return ustl::better_string<char>(buffer, std::strlen(buffer));
}

ustl::better_string<wchar_t> GUIDtoCStrW(const _GUID& guid, bool braces)
{
    wchar_t buffer[40];
    GUIDtoStringW(guid, buffer, 40, braces);
    return ustl::better_string<wchar_t>(buffer, std::wcslen(buffer));
}

} // namespace yxsrv

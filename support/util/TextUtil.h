// Case helpers, text copies and hex dumps of the support library.
#pragma once
// Case helpers, text copies and hex dumps of the support library. Copies
// come from umalloc; the caller frees them with ufree.
#include "ustl_better_string.h"
#include "ustl_vector.h"

#include <cstddef>

char* strupr(char* s);
char* strlwr(char* s);
wchar_t* wcsupr(wchar_t* s);
wchar_t* wcslwr(wchar_t* s);
// A new copy of s; a null s gives a new empty string.
char* ASCIItoTSTR(const char* s);
char* UTF8toTSTR(const char* s);

namespace yxsrv {

// Wide conversion is not offered on this platform: an empty wide string.
ustl::better_string<wchar_t> UTF8toCStrW(const char* s);

// Lines of 16 bytes: offset (offsetFormat takes one unsigned long long;
// "%04llX: " when null), the bytes in hex and as characters.
ustl::vector<ustl::better_string<char> > HexDump(const void* data, std::size_t length,
                                                unsigned long long startOffset, const char* offsetFormat);

} // namespace yxsrv

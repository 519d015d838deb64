// GUID record and its text forms.
#pragma once
// GUID record and its text forms.
#include "ustl_better_string.h"

#include <cstddef>
#include <cstdint>

struct _GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

namespace yxsrv {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, inside braces when
// asked; truncated to size characters including the NUL. Answers buffer.
char* GUIDtoStringA(const _GUID& guid, char* buffer, std::size_t size, bool braces);
wchar_t* GUIDtoStringW(const _GUID& guid, wchar_t* buffer, std::size_t size, bool braces);
ustl::better_string<char> GUIDtoCStrA(const _GUID& guid, bool braces);
ustl::better_string<wchar_t> GUIDtoCStrW(const _GUID& guid, bool braces);

} // namespace yxsrv

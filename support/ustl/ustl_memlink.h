// ustl::memlink: writable non-owning view of bytes.
#pragma once
// Writable non-owning view of bytes.
#include "ustl_cmemlink.h"

namespace ustl {

class memlink : public cmemlink {
public:
    typedef value_type* iterator;

    memlink() noexcept = default;
    memlink(void* p, size_type n) : cmemlink(p, n) {}

    using cmemlink::data;
    value_type* data() noexcept { return m_data; }
    using cmemlink::begin;
    using cmemlink::end;
    iterator begin() noexcept { return m_data; }
    iterator end() noexcept { return m_data + m_size; }
};

} // namespace ustl

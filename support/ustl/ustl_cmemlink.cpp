// ustl::cmemlink: linking bytes and the power-of-two growth rule.
#include "ustl_cmemlink.h"

#include <new>

namespace ustl {

// Finds the power of two strictly above a size from its highest set bit, so 5 gives 8 and 8 gives
// 16, and points a byte view at memory it does not own.
std::size_t NextPow2(std::size_t n)
{
    if (n == 0)
        return 1;
    unsigned bit = 0;
    for (std::size_t v = n; v > 1; v >>= 1)
        ++bit;
    if (bit > 30)
        return 0xFFFFFFFFu;
    return std::size_t(1) << (bit + 1);
}

cmemlink::cmemlink(const void* p, size_type n) : m_data(nullptr), m_size(0)
{
    link(p, n);
}

void cmemlink::link(const void* p, size_type n)
{
    if (!p && n)
        throw std::bad_alloc();
    m_data = static_cast<value_type*>(const_cast<void*>(p));
    m_size = n;
}

} // namespace ustl

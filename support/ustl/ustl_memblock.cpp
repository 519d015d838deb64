// ustl::memblock: capacity, resizing, insertion, erasure and copying of a byte block.
#include "ustl_memblock.h"

#include "UAlloc.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace ustl {

// Keeps a byte block in one of two states told apart by its capacity: zero means the bytes belong
// to someone else, anything above zero means a buffer that deallocate hands to ufree. Copies are
// made through assign, and growth passes through resize, reserve and GrowCapacity. Operations that
// rearrange bytes first call copy_link, so linked memory is not written. insert and erase then
// rotate ranges within the buffer.
memblock::memblock(size_type n) : m_capacity(0)
{
    resize(n, true);
}

memblock::memblock(const void* p, size_type n) : m_capacity(0)
{
    assign(p, n);
}

memblock::memblock(const memblock& other) : memlink(), m_capacity(0)
{
    assign(other.data(), other.size());
}

memblock::memblock(const cmemlink& other) : m_capacity(0)
{
    assign(other.data(), other.size());
}

memblock::memblock(const memlink& other) : m_capacity(0)
{
    assign(other.data(), other.size());
}

memblock::memblock(memblock&& other) noexcept : memlink(), m_capacity(0)
{
    swap(other);
}

memblock::~memblock()
{
    deallocate();
}

memblock& memblock::operator=(const memblock& other)
{
    if (this != &other)
        assign(other.data(), other.size());
    return *this;
}

memblock& memblock::operator=(memblock&& other) noexcept
{
    if (this != &other) {
        deallocate();
        swap(other);
    }
    return *this;
}

// Small sizes step through 16, 32, 48 and 64, while larger ones stay as they are. The tests are
// strict, so an exact 16 becomes 32, and an inexact 20 goes to 32 through NextPow2 and then to 48.
memblock::size_type memblock::GrowCapacity(size_type n, bool exact)
{
    size_type c = exact ? n : NextPow2(n);
    if (c < n) // NextPow2 saturates
        c = n;
    if (c < 16)
        c = 16;
    else if (c < 32)
        c = 32;
    else if (c < 48)
        c = 48;
    else if (c < 64)
        c = 64;
    return c;
}

void memblock::reserve(size_type n, bool exact)
{
    if (n <= m_capacity)
        return;
    if (!m_capacity && n < m_size) // keep every linked byte
        n = m_size;
    size_type c = GrowCapacity(n, exact);
    if (m_capacity) {
        m_data = static_cast<value_type*>(urealloc(m_data, c));
    } else {
        // Linked bytes cannot be reallocated, so they are copied into a new buffer and the link is
        // dropped.
        auto* p = static_cast<value_type*>(umalloc(c));
        if (m_size)
            std::memcpy(p, m_data, m_size);
        m_data = p;
    }
    m_capacity = c;
}

void memblock::resize(size_type n, bool exact)
{
    if (n > m_capacity)
        reserve(n, exact);
    m_size = n;
}

void memblock::assign(const void* p, size_type n)
{
    if (n && !p)
        throw std::bad_alloc();
    if (n > m_capacity && m_capacity && p >= m_data && p < m_data + m_capacity) {
        // Source lies in our own buffer, which may move.
        memblock tmp(p, n);
        // tmp already holds the copy; it takes the old buffer and frees it on return.
        swap(tmp);
        return;
    }
    resize(n, true);
    if (n)
        std::memmove(m_data, p, n);
}

void memblock::copy_link()
{
    if (m_capacity || !m_size)
        return;
    const value_type* old = m_data;
    size_type n = m_size;
    // An empty view makes reserve allocate without copying, so the bytes are copied just once
    // below.
    m_data = nullptr;
    m_size = 0;
    reserve(n, true);
    std::memcpy(m_data, old, n);
    m_size = n;
}

memblock::iterator memblock::insert(const_iterator position, size_type n)
{
    // The offset is taken first, because copy_link and resize may move the bytes away from
    // position.
    size_type at = position ? size_type(position - m_data) : 0;
    if (at > m_size)
        at = m_size;
    size_type old = m_size;
    if (m_size + n < m_size)
        throw std::bad_alloc();
    copy_link();
    resize(m_size + n, false);
    rotate_fast(m_data + at, m_data + old, m_data + old + n);
    return m_data + at;
}

memblock::iterator memblock::erase(const_iterator position, size_type n)
{
    size_type at = position ? size_type(position - m_data) : 0;
    if (at > m_size)
        at = m_size;
    n = std::min(n, m_size - at);
    copy_link();
    // The erased bytes go to the tail, where the smaller size cuts them off; an owned capacity
    // stays.
    rotate_fast(m_data + at, m_data + at + n, m_data + m_size);
    m_size -= n;
    return m_data + at;
}

// Takes ownership of p, which later goes to urealloc or ufree, and counts all n bytes as used.
void memblock::manage(void* p, size_type n)
{
    if (!p && n)
        throw std::bad_alloc();
    deallocate();
    m_data = static_cast<value_type*>(p);
    m_size = n;
    m_capacity = n;
}

void memblock::shrink_to_fit()
{
    if (!m_capacity)
        return;
    if (!m_size) {
        deallocate();
        return;
    }
    m_data = static_cast<value_type*>(urealloc(m_data, m_size));
    m_capacity = m_size;
}

// Forgets the bytes without freeing them; deallocate calls it after ufree.
void memblock::unlink() noexcept
{
    cmemlink::unlink();
    m_capacity = 0;
}

void memblock::deallocate() noexcept
{
    if (m_capacity)
        ufree(m_data);
    unlink();
}

void memblock::swap(memblock& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
}

void rotate_fast(void* first, void* middle, void* last)
{
    auto* f = static_cast<std::uint8_t*>(first);
    auto* m = static_cast<std::uint8_t*>(middle);
    auto* l = static_cast<std::uint8_t*>(last);
    std::size_t left = std::size_t(m - f);
    std::size_t right = std::size_t(l - m);
    if (!left || !right)
        return;
    // Only the shorter side is buffered. With 3 bytes before middle and 1 after, the single byte
    // is saved, the 3 move up by one and the byte goes to first.
    std::size_t small = std::min(left, right);
    auto* tmp = static_cast<std::uint8_t*>(umalloc(small));
    if (left <= right) {
        std::memcpy(tmp, f, left);
        std::memmove(f, m, right);
        std::memcpy(f + right, tmp, left);
    } else {
        std::memcpy(tmp, m, right);
        std::memmove(f + right, f, left);
        std::memcpy(f, tmp, right);
    }
    ufree(tmp);
}

void reverse(char* first, char* last)
{
    if (first && last)
        std::reverse(first, last);
}

} // namespace ustl

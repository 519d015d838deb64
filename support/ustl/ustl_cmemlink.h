// ustl::cmemlink: non-owning view of bytes.
#pragma once
// Non-owning view of bytes.
#include <cstddef>
#include <cstdint>

namespace ustl {

// The power of two strictly above n; saturates at 0xFFFFFFFF.
std::size_t NextPow2(std::size_t n);

class cmemlink {
public:
    typedef std::size_t size_type;
    typedef std::uint8_t value_type;
    typedef const value_type* const_iterator;

    cmemlink() noexcept : m_data(nullptr), m_size(0) {}
    // Throws std::bad_alloc for a null pointer with a non-zero size.
    cmemlink(const void* p, size_type n);

    void link(const void* p, size_type n);
    void unlink() noexcept
    {
        m_data = nullptr;
        m_size = 0;
    }

    const value_type* cdata() const noexcept { return m_data; }
    const value_type* data() const noexcept { return m_data; }
    size_type size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }

protected:
    value_type* m_data;
    size_type m_size;
};

} // namespace ustl

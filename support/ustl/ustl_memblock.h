// ustl::memblock: byte block that links foreign bytes or owns a buffer.
#pragma once
// Byte block that either links foreign bytes (capacity 0) or owns a buffer.
#include "ustl_memlink.h"

namespace ustl {

class memblock : public memlink {
public:
    memblock() noexcept : m_capacity(0) {}
    explicit memblock(size_type n);
    memblock(const void* p, size_type n);
    memblock(const memblock& other);
    memblock(const cmemlink& other);
    memblock(const memlink& other);
    memblock(memblock&& other) noexcept;
    ~memblock();

    memblock& operator=(const memblock& other);
    memblock& operator=(memblock&& other) noexcept;

    // Capacity that reserve(n, exact) gives a block that has to grow.
    static size_type GrowCapacity(size_type n, bool exact);

    size_type capacity() const noexcept { return m_capacity; }
    bool is_linked() const noexcept { return m_capacity == 0; }

    // Links foreign bytes; owned storage is freed first.
    void link(const void* p, size_type n)
    {
        deallocate();
        cmemlink::link(p, n);
    }
    void reserve(size_type n, bool exact = false);
    void resize(size_type n, bool exact = true);
    void assign(const void* p, size_type n);
    void assign(const cmemlink& other) { assign(other.data(), other.size()); }
    void copy_link();
    iterator insert(const_iterator position, size_type n);
    iterator erase(const_iterator position, size_type n);
    void clear() noexcept { m_size = 0; }
    void manage(void* p, size_type n);
    void shrink_to_fit();
    void unlink() noexcept;
    void deallocate() noexcept;
    void swap(memblock& other) noexcept;

private:
    size_type m_capacity;
};

// Swaps the adjacent ranges [first, middle) and [middle, last).
void rotate_fast(void* first, void* middle, void* last);
void reverse(char* first, char* last);

} // namespace ustl

// ustl::vector: vector of elements kept in a memblock.
#pragma once
// Vector of elements kept in a memblock; growth follows the block's rule.
#include "ustl_memblock.h"
#include "UAlloc.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace ustl {

// Stores typed elements in a memblock whose size is the element count times sizeof(T), so no
// separate count is kept. The block handles raw bytes only: this class constructs the elements and
// has to destroy them before the bytes are freed or dropped. Growth goes through reserve, which
// leaves relocation to the block for trivially copyable types and moves elements one by one for
// the rest. Pointers and iterators into the vector do not survive such a relocation.
template <typename T>
class vector {
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef T& reference;
    typedef const T& const_reference;
    typedef std::size_t size_type;

    vector() = default;
    explicit vector(size_type n) { resize(n); }
    vector(size_type n, const T& v) { resize(n, v); }
    vector(std::initializer_list<T> list)
    {
        // Reserving up front keeps the push_back calls below from allocating again.
        reserve(list.size(), true);
        for (const T& v : list)
            push_back(v);
    }
    vector(const vector& other)
    {
        reserve(other.size(), true);
        for (const T& v : other)
            push_back(v);
    }
    vector(vector&& other) noexcept { m_data.swap(other.m_data); }
    // Ends the elements only; the memblock destructor then frees the bytes.
    ~vector() { clear(); }

    vector& operator=(const vector& other)
    {
        if (this != &other) {
            // The copy is complete before anything here changes, so an exception leaves this
            // vector as it was. tmp then destroys the old elements.
            vector tmp(other);
            swap(tmp);
        }
        return *this;
    }
    vector& operator=(vector&& other) noexcept
    {
        if (this != &other) {
            // Elements go before their bytes, and other ends up with the empty block.
            clear();
            m_data.deallocate();
            m_data.swap(other.m_data);
        }
        return *this;
    }

    size_type size() const noexcept { return m_data.size() / sizeof(T); }
    // Rounds down: a 64-byte block holds 5 elements of 12 bytes.
    size_type capacity() const noexcept { return m_data.capacity() / sizeof(T); }
    bool empty() const noexcept { return m_data.size() == 0; }

    T* data() noexcept { return reinterpret_cast<T*>(m_data.data()); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(m_data.data()); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    T& operator[](size_type i) { return data()[i]; }
    const T& operator[](size_type i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    // Needs at least one element, as size() - 1 wraps round on an empty vector.
    T& back() { return data()[size() - 1]; }
    const T& back() const { return data()[size() - 1]; }

    // The underlying byte block (its capacity is in bytes).
    const memblock& block() const noexcept { return m_data; }

    void reserve(size_type n, bool exact = false)
    {
        // Keeps n * sizeof(T) from overflowing.
        if (n > size_type(-1) / sizeof(T))
            throw std::bad_alloc();
        size_type bytes = n * sizeof(T);
        if (bytes <= m_data.capacity())
            return;
        if (std::is_trivially_copyable<T>::value) {
            m_data.reserve(bytes, exact);
            return;
        }
        // Elements are moved into a new buffer; they may not survive a byte copy.
        size_type cap = memblock::GrowCapacity(bytes, exact);
        size_type count = size();
        T* fresh = static_cast<T*>(umalloc(cap));
        T* old = data();
        for (size_type i = 0; i < count; ++i) {
            new (fresh + i) T(std::move(old[i]));
            old[i].~T();
        }
        m_data.deallocate();
        // manage counts the whole buffer as used, so the size is set back from count, which was
        // saved because deallocate clears it.
        m_data.manage(fresh, cap);
        m_data.resize(count * sizeof(T));
    }

    void resize(size_type n) { resize_with(n, nullptr); }
    void resize(size_type n, const T& v) { resize_with(n, &v); }

    void clear() noexcept
    {
        destroy(begin(), end());
        m_data.clear();
    }

    void push_back(const T& v)
    {
        // Growing ends the old elements, so a v that lives in this vector is copied first. With
        // room left nothing moves and v stays valid.
        if (size() == capacity() && &v >= begin() && &v < end()) {
            T copy(v);
            emplace_back(std::move(copy));
        } else {
            emplace_back(v);
        }
    }
    void push_back(T&& v) { emplace_back(std::move(v)); }

    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        size_type n = size();
        // With 4-byte elements the capacity goes 4, 12, 16, 32: the fifth element needs 20 bytes,
        // which becomes 32 and then 48.
        if (n == capacity())
            reserve(n + 1, false);
        T* p = new (data() + n) T(std::forward<Args>(args)...);
        // The size grows only after construction, so a throwing constructor leaves the count
        // unchanged.
        m_data.resize((n + 1) * sizeof(T));
        return *p;
    }

    void pop_back()
    {
        if (empty())
            return;
        size_type n = size() - 1;
        data()[n].~T();
        m_data.resize(n * sizeof(T));
    }

    // Appends a copy and swaps it down: x at 1 in a b c gives a b c x, a b x c, a x b c. Offset
    // and copy are taken first, since growth may move what position and v refer to.
    iterator insert(const_iterator position, const T& v)
    {
        size_type at = size_type(position - begin());
        T copy(v);
        emplace_back(std::move(copy));
        for (size_type i = size() - 1; i > at; --i)
            std::swap(data()[i], data()[i - 1]);
        return begin() + at;
    }

    // Moves the tail down over the range and destroys the last n slots. Erasing [1, 3) from 5
    // elements moves 3 to 1 and 4 to 2, then destroys slots 3 and 4.
    iterator erase(const_iterator first, const_iterator last)
    {
        size_type at = size_type(first - begin());
        size_type n = size_type(last - first);
        size_type count = size();
        for (size_type i = at; i + n < count; ++i)
            data()[i] = std::move(data()[i + n]);
        destroy(begin() + (count - n), end());
        m_data.resize((count - n) * sizeof(T));
        return begin() + at;
    }
    iterator erase(const_iterator position) { return erase(position, position + 1); }

    void swap(vector& other) noexcept { m_data.swap(other.m_data); }

private:
    static void destroy(T* first, T* last) noexcept
    {
        for (; first < last; ++first)
            first->~T();
    }

    // Shrinking keeps the capacity. Growing reserves without the spare room of push_back and fills
    // with *v, or with value-initialised elements when v is null.
    void resize_with(size_type n, const T* v)
    {
        size_type count = size();
        if (n < count) {
            destroy(begin() + n, end());
            m_data.resize(n * sizeof(T));
            return;
        }
        if (n == count)
            return; // an empty vector has no storage to fill
        if (n > capacity()) {
            // reserve would end the element v points at. The copy lies outside the buffer, so the
            // nested call does not come back here.
            if (v && v >= begin() && v < end()) {
                T copy(*v);
                resize_with(n, &copy);
                return;
            }
            reserve(n, true);
        }
        if (!v && std::is_trivially_default_constructible<T>::value) {
            std::memset(static_cast<void*>(data() + count), 0, (n - count) * sizeof(T));
            m_data.resize(n * sizeof(T));
            return;
        }
        for (size_type i = count; i < n; ++i) {
            // T() value-initialises, so new characters and bytes are zero.
            if (v)
                new (data() + i) T(*v);
            else
                new (data() + i) T();
            // Counted one by one, so after a throwing constructor the size covers just the
            // elements built so far.
            m_data.resize((i + 1) * sizeof(T));
        }
    }

    memblock m_data;
};

} // namespace ustl

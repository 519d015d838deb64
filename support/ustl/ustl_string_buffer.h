// ustl::string_buffer: string storage that owns a buffer or links characters.
#pragma once
// String storage: owns a buffer (capacity > 0) or links foreign characters.
// Construction from a C string links it; the first change takes a copy.
#include "ustl_memblock.h"
#include "UAlloc.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

namespace ustl {

namespace detail {
// Stores text either as a borrowed pointer or as an owned buffer, with a capacity of zero marking
// the borrowed and the empty state. Editing methods call copy_link or reserve before they change
// characters, so borrowed text stays as it was. Capacity counts characters without the terminator,
// and edits put a zero behind the last character. Sizes past max_size end in std::bad_alloc.
inline std::size_t text_length(const char* s) { return s ? std::strlen(s) : 0; }
inline std::size_t text_length(const wchar_t* s) { return s ? std::wcslen(s) : 0; }
} // namespace detail

template <typename T>
class string_buffer {
public:
    typedef std::uint32_t size_type;
    typedef T value_type;
    typedef const T* const_iterator;

    // Largest size a string may take; beyond it the size type and the
    // not-found position would collide.
    static constexpr size_type max_size = 0x7ffffffe;

    string_buffer() noexcept : m_size(0), m_capacity(0), m_data(empty_text()) {}
    string_buffer(const T* s) : string_buffer() { link(s); }
    string_buffer(const T* s, std::size_t n) : string_buffer() { assign(s, n); }
    string_buffer(const T* first, const T* last) : string_buffer()
    {
        // A null first, or a range that does not run forward, gives an empty string.
        assign(first, first && last > first ? std::size_t(last - first) : 0);
    }
    string_buffer(const string_buffer& other) : string_buffer() { assign(other.m_data, other.m_size); }
    string_buffer(string_buffer&& other) noexcept : string_buffer() { swap(other); }
    // Substring: count 0x7fffffff means to the end.
    string_buffer(const string_buffer& other, std::size_t position, std::size_t count) : string_buffer()
    {
        if (position >= other.m_size)
            return;
        // With size 5, position 3 and count 10, left is 2 and two characters are copied.
        std::size_t left = other.m_size - position;
        assign(other.m_data + position, count < left ? count : left);
    }
    ~string_buffer() { release(); }

    string_buffer& operator=(const string_buffer& other)
    {
        if (this != &other)
            assign(other.m_data, other.m_size);
        return *this;
    }
    string_buffer& operator=(string_buffer&& other) noexcept
    {
        if (this != &other) {
            // Released first, so that other receives an empty string in the swap.
            release();
            swap(other);
        }
        return *this;
    }
    string_buffer& operator=(const T* s)
    {
        assign(s);
        return *this;
    }

    size_type size() const noexcept { return m_size; }
    size_type length() const noexcept { return m_size; }
    size_type capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    // Also true for an empty string that has no buffer.
    bool is_linked() const noexcept { return m_capacity == 0; }
    const T* c_str() const noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    // Writable access takes a private copy of linked characters first.
    T& operator[](std::size_t i)
    {
        copy_link();
        return m_data[i];
    }

    // Links the caller's characters without copying (null or empty: empty).
    void link(const T* s)
    {
        release();
        std::size_t n = detail::text_length(s);
        if (n > max_size)
            throw std::bad_alloc();
        // For empty text the pointer stays on empty_text, which release has just set.
        if (n) {
            m_data = const_cast<T*>(s);
            m_size = size_type(n);
        }
    }

    // Makes room for n characters plus a terminator. reserve(20) asks for 21, which grows to 48
    // elements and a capacity of 47; with exact it is 32 and 31. The text is kept, except that an
    // n of 0 drops it together with the buffer.
    void reserve(std::size_t n, bool exact = false)
    {
        if (n == 0) {
            release();
            return;
        }
        if (n <= m_capacity)
            return;
        if (!m_capacity && n < m_size) // keep every linked character
            n = m_size;
        if (n > max_size)
            throw std::bad_alloc();
        std::size_t alloc = memblock::GrowCapacity(n + 1, exact);
        // The limit still leaves room for n + 1, because n was checked against max_size above.
        if (alloc > std::size_t(max_size) + 1)
            alloc = std::size_t(max_size) + 1;
        T* p;
        if (m_capacity) {
            p = static_cast<T*>(urealloc(m_data, alloc * sizeof(T)));
        } else {
            p = static_cast<T*>(umalloc(alloc * sizeof(T)));
            if (m_size)
                std::memcpy(p, m_data, m_size * sizeof(T));
        }
        m_data = p;
        m_capacity = size_type(alloc - 1);
        // One zero ends the current text, the other fills the slot kept past the capacity.
        m_data[m_size] = T();
        m_data[m_capacity] = T();
    }

    // Characters added by growth are zero. Shrinking only moves the terminator and keeps an owned
    // buffer.
    void resize(std::size_t n)
    {
        if (n == 0) {
            // An owned buffer is kept for reuse, while linked text is merely let go, since its
            // first character is not ours to overwrite.
            if (m_capacity) {
                m_size = 0;
                m_data[0] = T();
            } else {
                release();
            }
            return;
        }
        copy_link();
        reserve(n);
        if (n > m_size)
            std::memset(static_cast<void*>(m_data + m_size), 0, (n - m_size) * sizeof(T));
        m_size = size_type(n);
        m_data[m_size] = T();
    }

    void clear() { resize(0); }

    // Turns linked text into an owned copy. An empty string is left alone, so it stays without a
    // buffer.
    void copy_link()
    {
        if (m_capacity || !m_size)
            return;
        const T* old = m_data;
        size_type n = m_size;
        // With the size at 0, reserve sees an empty string and copies nothing; the text is then
        // copied once from old.
        m_data = empty_text();
        m_size = 0;
        reserve(n);
        std::memcpy(m_data, old, n * sizeof(T));
        m_size = n;
        m_data[m_size] = T();
    }

    void assign(const T* s, std::size_t n)
    {
        if (!s || !n) {
            resize(0);
            return;
        }
        if (n > max_size)
            throw std::bad_alloc();
        if (m_capacity && n <= m_capacity) {
            // memmove, because s may overlap our own characters.
            std::memmove(m_data, s, n * sizeof(T));
        } else {
            // A fresh buffer, so that s may point into our own characters.
            string_buffer tmp;
            tmp.reserve(n, true);
            std::memcpy(tmp.m_data, s, n * sizeof(T));
            // tmp takes the old buffer and frees it once the copy is done.
            swap(tmp);
        }
        m_size = size_type(n);
        m_data[m_size] = T();
    }
    void assign(const T* s) { assign(s, detail::text_length(s)); }
    void assign(const string_buffer& other)
    {
        if (this != &other)
            assign(other.m_data, other.m_size);
    }

    void append(const T* s, std::size_t n)
    {
        if (!s || !n)
            return;
        // Subtracting from max_size avoids the overflow that adding a huge n to the size could
        // cause.
        if (n > std::size_t(max_size) - m_size)
            throw std::bad_alloc();
        std::size_t total = m_size + n;
        // The test covers linked text as well. tmp has a buffer of its own, so the nested call
        // goes on to the copy below.
        if (s >= m_data && s < m_data + m_size) {
            string_buffer tmp(s, n); // our own buffer may move
            append(tmp.m_data, tmp.m_size);
            return;
        }
        copy_link();
        // Inexact growth leaves spare room, so a run of appends does not allocate each time.
        reserve(total);
        std::memcpy(m_data + m_size, s, n * sizeof(T));
        m_size = size_type(total);
        m_data[m_size] = T();
    }
    void append(const T* s) { append(s, detail::text_length(s)); }
    void append(const string_buffer& other) { append(other.m_data, other.m_size); }

    // Position and count are clamped to the string.
    void erase(std::size_t position, std::size_t n)
    {
        if (position >= m_size || !n)
            return;
        if (n > m_size - position)
            n = m_size - position;
        copy_link();
        // Erasing 2 at position 1 of abcdef moves the 3 characters def down, giving adef.
        std::memmove(m_data + position, m_data + position + n, (m_size - position - n) * sizeof(T));
        m_size = size_type(m_size - n);
        if (m_size == 0 && !m_capacity)
            release();
        else
            m_data[m_size] = T();
    }

    // Compares element by element with T's own order. If one text is a prefix of the other the
    // shorter is less, so ab against abc gives -1. s must hold n readable characters.
    int compare(const T* s, std::size_t n) const
    {
        std::size_t len = m_size < n ? m_size : n;
        for (std::size_t i = 0; i < len; ++i) {
            if (m_data[i] != s[i])
                return m_data[i] < s[i] ? -1 : 1;
        }
        return m_size == n ? 0 : (m_size < n ? -1 : 1);
    }
    // A null s compares as empty text.
    int compare(const T* s) const { return compare(s ? s : empty_text(), detail::text_length(s)); }
    int compare(const string_buffer& other) const { return compare(other.m_data, other.m_size); }

    // Exchanges only the pointer and the counts, without allocating, which lets the noexcept moves
    // build on it.
    void swap(string_buffer& other) noexcept
    {
        size_type s = m_size, c = m_capacity;
        T* d = m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_data = other.m_data;
        other.m_size = s;
        other.m_capacity = c;
        other.m_data = d;
    }

protected:
    // One shared zero per T serves strings without a buffer, so m_data points at readable text
    // even then. The const is cast away only to fit m_data; nothing may be written here.
    static T* empty_text() noexcept
    {
        static const T text[1] = {T()};
        return const_cast<T*>(text);
    }

    // Frees an owned buffer only, leaves linked memory to its owner, and returns to the empty
    // state.
    void release() noexcept
    {
        if (m_capacity)
            ufree(m_data);
        m_size = 0;
        m_capacity = 0;
        m_data = empty_text();
    }

    size_type m_size;
    // Characters that fit besides the terminator; 0 means m_data is not ours to write or free.
    size_type m_capacity;
    T* m_data;
};

template <typename T>
inline bool operator==(const string_buffer<T>& a, const string_buffer<T>& b) { return a.compare(b) == 0; }
template <typename T>
inline bool operator==(const string_buffer<T>& a, const T* b) { return a.compare(b) == 0; }
template <typename T>
inline bool operator!=(const string_buffer<T>& a, const string_buffer<T>& b) { return a.compare(b) != 0; }
template <typename T>
inline bool operator!=(const string_buffer<T>& a, const T* b) { return a.compare(b) != 0; }
template <typename T>
inline bool operator<(const string_buffer<T>& a, const string_buffer<T>& b) { return a.compare(b) < 0; }

} // namespace ustl

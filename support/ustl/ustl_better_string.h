// ustl::better_string: the support library's string.
#pragma once
// The support library's string: printf-style formatting, searching with a
// fixed not-found position and case-insensitive comparison.
#include "ustl_string_buffer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

namespace ustl {

namespace detail {
// Builds a string on string_buffer with formatting, searching, case-insensitive comparison and
// replacement, for char and wchar_t alike. Overloads in detail hide the character type: fold
// lowers one character for comparei, and vformat gives FormatV the text length or -1. Format and
// the va_list constructor both end in FormatV, which formats into the string's own buffer and
// grows it until the text fits. Searches answer a position or npos, and Replace uses them to build
// its result in a second string that it swaps in.
inline int fold(char c) { return std::tolower(static_cast<unsigned char>(c)); }
inline wint_t fold(wchar_t c) { return std::towlower(static_cast<wint_t>(c)); }

// Formats into buffer (count characters including the NUL). Answers the
// length of the whole text, or -1 when it is unknown and more room may help.
inline int vformat(char* buffer, std::size_t count, const char* format, va_list args)
{
    return std::vsnprintf(buffer, count, format, args);
}
// vswprintf reports a text that does not fit as a negative value, not as the needed length, so
// FormatV has to find the room for wide text by growing.
inline int vformat(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args)
{
    int n = std::vswprintf(buffer, count, format, args);
    return n >= 0 ? n : -1;
}
} // namespace detail

template <typename T>
class better_string : public string_buffer<T> {
    typedef string_buffer<T> base;

public:
    typedef typename base::size_type size_type;
    static constexpr size_type npos = 0x7fffffff;

    better_string() noexcept = default;
    better_string(const T* s) : base(s) {}
    better_string(const T* s, std::size_t n) : base(s, n) {}
    better_string(const T* first, const T* last) : base(first, last) {}
    better_string(const better_string& other) : base(other) {}
    better_string(better_string&& other) noexcept : base(static_cast<base&&>(other)) {}
    better_string(const better_string& other, std::size_t position, std::size_t count = npos)
        : base(other, position, count)
    {
    }
    // A string of n NUL characters.
    explicit better_string(std::size_t n) { this->resize(n); }
    // This overload takes a va_list, not a length; the caller still owns args and calls va_end on
    // it.
    better_string(const T* format, va_list args) { FormatV(format, args); }

    better_string& operator=(const better_string& other)
    {
        base::operator=(other);
        return *this;
    }
    better_string& operator=(better_string&& other) noexcept
    {
        base::operator=(static_cast<base&&>(other));
        return *this;
    }
    better_string& operator=(const T* s)
    {
        this->assign(s);
        return *this;
    }

    static better_string Format(const T* format, ...)
    {
        better_string s;
        va_list args;
        va_start(args, format);
        s.FormatV(format, args);
        va_end(args);
        return s;
    }

private:
    // Formats into the current capacity, growing until the whole text fits.
    // The arguments must not point into this string.
    void FormatV(const T* format, va_list args)
    {
        if (!format) {
            this->resize(0);
            return;
        }
        this->copy_link();
        for (;;) {
            // Room counts the place for the NUL. A string without capacity passes a null buffer
            // with count 0, which for char just measures the text.
            std::size_t room = this->m_capacity ? std::size_t(this->m_capacity) + 1 : 0;
            // Formatting uses up a va_list, so each round works on a fresh copy.
            va_list copy;
            va_copy(copy, args);
            int n = room ? detail::vformat(this->m_data, room, format, copy)
                         : detail::vformat(nullptr, 0, format, copy);
            va_end(copy);
            if (n >= 0 && std::size_t(n) < room) {
                this->m_size = size_type(n);
                this->m_data[n] = T();
                return;
            }
            // A char text of 10 characters in an empty string sets want to 10 in the first round
            // and is written in the next. Wide text starts at 64 and then doubles the room. An
            // error that never clears ends in bad_alloc at max_size instead of looping forever.
            std::size_t want;
            if (n >= 0)
                want = std::size_t(n);
            else if (room && room - 1 >= base::max_size)
                throw std::bad_alloc(); // the text cannot be formatted
            else
                want = room ? room * 2 : 64;
            if (want > base::max_size)
                throw std::bad_alloc();
            this->m_size = 0; // nothing to keep while growing
            // An empty text has length 0 but still needs a buffer for its NUL; reserving 0 would
            // leave room at 0 and repeat the loop.
            this->reserve(want < 1 ? 1 : want);
        }
    }

public:
    size_type find(T c, std::size_t position = 0) const
    {
        for (std::size_t i = position; i < this->m_size; ++i) {
            if (this->m_data[i] == c)
                return size_type(i);
        }
        return npos;
    }

    size_type find(const T* text, std::size_t position, std::size_t n) const
    {
        // Testing position first keeps the unsigned subtraction from wrapping. An empty search
        // text is never found.
        if (!text || !n || position >= this->m_size || n > this->m_size - position)
            return npos;
        for (std::size_t i = position; i + n <= this->m_size; ++i) {
            if (std::memcmp(this->m_data + i, text, n * sizeof(T)) == 0)
                return size_type(i);
        }
        return npos;
    }
    size_type find(const T* text, std::size_t position = 0) const
    {
        return find(text, position, detail::text_length(text));
    }
    size_type find(const better_string& text, std::size_t position = 0) const
    {
        return find(text.data(), position, text.size());
    }

    size_type find_last_of(const T* set, std::size_t position, std::size_t n) const
    {
        if (!set || !n || !this->m_size)
            return npos;
        // Clamping to the last character lets the default npos mean the whole string; the empty
        // string has already returned, so size - 1 cannot wrap.
        std::size_t i = position < this->m_size - 1 ? position : this->m_size - 1;
        for (;; --i) {
            for (std::size_t k = 0; k < n; ++k) {
                if (this->m_data[i] == set[k])
                    return size_type(i);
            }
            // i is unsigned, so the loop has to leave at 0 before the decrement wraps.
            if (i == 0)
                return npos;
        }
    }
    size_type find_last_of(const T* set, std::size_t position = npos) const
    {
        return find_last_of(set, position, detail::text_length(set));
    }

    // The first differing folded character decides; if one text is a prefix of the other, the
    // shorter sorts first. "ABC" equals "abc", and "ab" against "ABC" gives -1.
    int comparei(const T* text, std::size_t n) const
    {
        std::size_t len = this->m_size < n ? this->m_size : n;
        for (std::size_t i = 0; i < len; ++i) {
            auto a = detail::fold(this->m_data[i]);
            auto b = detail::fold(text[i]);
            if (a != b)
                return a < b ? -1 : 1;
        }
        if (this->m_size == n)
            return 0;
        return this->m_size < n ? -1 : 1;
    }
    int comparei(const T* text) const
    {
        // A null text compares like an empty one.
        return text ? comparei(text, detail::text_length(text)) : comparei(this->empty_text(), 0);
    }
    int comparei(const better_string& text) const { return comparei(text.data(), text.size()); }

    // Replaces every occurrence of from, left to right, resuming after each
    // inserted replacement; answers the number of replacements.
    std::size_t Replace(const T* from, const T* to)
    {
        std::size_t fromLen = detail::text_length(from);
        std::size_t toLen = detail::text_length(to);
        if (!fromLen || fromLen > this->m_size)
            return 0;
        std::size_t count = 0;
        better_string out;
        std::size_t start = 0;
        // The search goes on in the unchanged original, so inserted text is not searched again:
        // replacing "a" with "aa" in "aba" gives "aabaa" and answers 2.
        for (std::size_t at = find(from, 0, fromLen); at != npos; at = find(from, at + fromLen, fromLen)) {
            if (!count)
                out.reserve(this->m_size);
            out.append(this->m_data + start, at - start);
            out.append(to, toLen);
            start = at + fromLen;
            ++count;
        }
        if (!count)
            return 0;
        out.append(this->m_data + start, this->m_size - start);
        // This string stays untouched until the swap, so from and to may point into it.
        this->swap(out);
        return count;
    }
    // The pointer overload measures both texts again, so the sizes stored in the arguments are not
    // used for the search itself.
    std::size_t Replace(const better_string& from, const better_string& to)
    {
        better_string f(from.data(), from.size()), t(to.data(), to.size());
        return Replace(f.c_str(), t.c_str());
    }

    better_string& operator+=(const better_string& other)
    {
        this->append(other.data(), other.size());
        return *this;
    }
    better_string& operator+=(const T* s)
    {
        this->append(s);
        return *this;
    }
};

template <typename T>
inline better_string<T> operator+(const better_string<T>& a, const better_string<T>& b)
{
    // Appending to a copy leaves both operands unchanged.
    better_string<T> r(a.data(), a.size());
    r += b;
    return r;
}
template <typename T>
inline better_string<T> operator+(const better_string<T>& a, const T* b)
{
    better_string<T> r(a.data(), a.size());
    r += b;
    return r;
}

// The text formatted printf-style.
better_string<char> WUFormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));

// count 32-bit words as '0'/'1' characters, bit 0 of the first word last.
void convert_to_bitstring(const std::uint32_t* words, std::size_t count, better_string<char>& text);
// Reads them back; characters missing at the front count as 0.
void convert_from_bitstring(const better_string<char>& text, std::uint32_t* words, std::size_t count);

} // namespace ustl

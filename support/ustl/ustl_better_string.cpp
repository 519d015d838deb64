// ustl::better_string: printf-style formatting and bit-string conversions.
#include "ustl_better_string.h"

namespace ustl {

// Formats text through better_string's va_list constructor and converts between 32-bit words and
// bit strings. Both conversions count bits from the end of the text, so they undo each other for
// equal word counts.
better_string<char> WUFormatA(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    better_string<char> s(format, args);
    va_end(args);
    return s;
}

void convert_to_bitstring(const std::uint32_t* words, std::size_t count, better_string<char>& text)
{
    text.resize(0);
    if (!words || !count)
        return;
    text.resize(count * 32);
    // For the single word 5, bits 0 and 2 set positions 31 and 29.
    std::size_t last = count * 32 - 1;
    for (std::size_t bit = 0; bit < count * 32; ++bit)
        text[last - bit] = (words[bit / 32] >> (bit % 32)) & 1u ? '1' : '0';
}

void convert_from_bitstring(const better_string<char>& text, std::uint32_t* words, std::size_t count)
{
    if (!words)
        return;
    for (std::size_t i = 0; i < count; ++i)
        words[i] = 0;
    std::size_t len = text.size();
    for (std::size_t bit = 0; bit < count * 32 && bit < len; ++bit) {
        if (text[len - 1 - bit] == '1')
            words[bit / 32] |= 1u << (bit % 32);
    }
}

} // namespace ustl

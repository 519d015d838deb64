// ustl::pair: two values.
#pragma once

namespace ustl {

// Holds two values of independent types in public fields; the default constructor
// value-initialises both, so numbers start at zero, and make_pair deduces the types from its
// arguments.
template <typename T1, typename T2>
struct pair {
    typedef T1 first_type;
    typedef T2 second_type;

    pair() : first(), second() {}
    pair(const T1& a, const T2& b) : first(a), second(b) {}

    T1 first;
    T2 second;
};

template <typename T1, typename T2>
inline pair<T1, T2> make_pair(const T1& a, const T2& b)
{
    return pair<T1, T2>(a, b);
}

} // namespace ustl

// yxsrv::HttpHeaders: adding, finding and merging header fields.
#include "yxsrv_HttpHeaders.h"

#include <strings.h>

namespace yxsrv {

namespace {
// Keeps header fields in the order they were added and looks them up by a linear, case-insensitive
// search. Adding and merging both rest on find_first, so the first field of a name is the one read
// or replaced.
bool SameName(const ustl::better_string<char>& a, const char* b)
{
    return a.comparei(b ? b : "") == 0;
}
} // namespace

void HttpHeaders::append(const char* name, const char* value)
{
    HttpHeader h;
    h.first.assign(name);
    h.second.assign(value);
    push_back(std::move(h));
}

void HttpHeaders::AddHeader(const char* name, const char* value, bool replace)
{
    if (value) {
        while (*value == ' ')
            ++value;
    }
    iterator it = find_first(name);
    if (it == end()) {
        append(name, value);
        return;
    }
    if (!replace)
        return;
    // Each cookie field carries its own value, so replacing would lose the earlier one. Without
    // replace, even a cookie is not added again.
    if (SameName(it->first, "Cookie") || SameName(it->first, "Set-Cookie")) {
        append(name, value);
        return;
    }
    it->second.assign(value);
}

HttpHeaders::iterator HttpHeaders::find_first(const char* name)
{
    for (iterator it = begin(); it != end(); ++it) {
        if (SameName(it->first, name))
            return it;
    }
    return end();
}

HttpHeaders::const_iterator HttpHeaders::find_first(const char* name) const
{
    for (const_iterator it = begin(); it != end(); ++it) {
        if (SameName(it->first, name))
            return it;
    }
    return end();
}

// Returns a copy of the first match. An absent field and one with an empty value look the same to
// the caller.
ustl::better_string<char> HttpHeaders::GetHeader(const char* name) const
{
    const_iterator it = find_first(name);
    if (it == end())
        return ustl::better_string<char>();
    return ustl::better_string<char>(it->second.data(), it->second.size());
}

void HttpHeaders::MergeHeaders(const HttpHeaders& other)
{
    // Adding cookies to the list being walked could invalidate the loop's iterators, so a
    // self-merge walks a copy.
    if (&other == this) {
        HttpHeaders copy(other);
        MergeHeaders(copy);
        return;
    }
    // The merged list wins: "A: 1" here and "A: 2" in other leave "A: 2" in its old place.
    for (const HttpHeader& h : other)
        AddHeader(h.first.c_str(), h.second.c_str(), true);
}

} // namespace yxsrv

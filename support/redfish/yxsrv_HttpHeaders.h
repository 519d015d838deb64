// yxsrv::HttpHeaders: ordered HTTP header list.
#pragma once
// Ordered HTTP header list; names compare case-insensitively and may repeat.
#include "ustl_better_string.h"
#include "ustl_pair.h"
#include "ustl_vector.h"

namespace yxsrv {

typedef ustl::pair<ustl::better_string<char>, ustl::better_string<char> > HttpHeader;

class HttpHeaders : public ustl::vector<HttpHeader> {
public:
    // Adds a pair at the end without looking for an existing one.
    void append(const char* name, const char* value);
    // Leading blanks of value are skipped. An existing name keeps its value
    // unless replace is set; "Cookie" and "Set-Cookie" are then added again.
    void AddHeader(const char* name, const char* value, bool replace);
    iterator find_first(const char* name);
    const_iterator find_first(const char* name) const;
    ustl::better_string<char> GetHeader(const char* name) const;
    void MergeHeaders(const HttpHeaders& other);
};

} // namespace yxsrv

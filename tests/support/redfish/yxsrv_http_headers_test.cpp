/*
 * Builds header lists through append, AddHeader and MergeHeaders and compares the resulting pairs,
 * in order and in stored spelling, with the expected ones. The tests fix three rules: names match
 * without regard to case, a replaced value stays at its old position, and cookie names may occur
 * more than once. A final test pins the starting values of a response.
 */
#include "yxsrv_HttpHeaders.h"
#include "yxsrv_HttpResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string> > Pairs;

// Copies both halves of a pair into std::string, so the comparisons in the tests go by content and
// an EXPECT_EQ failure prints readable pairs.
Pairs Dump(const yxsrv::HttpHeaders& h)
{
    Pairs out;
    for (const yxsrv::HttpHeader& p : h)
        out.emplace_back(p.first.c_str(), p.second.c_str());
    return out;
}

TEST(HttpHeaders, AddHeaderRules)
{
    struct Step {
        const char* name;
        const char* value;
        // With false, a name already present in any case blocks the addition. With true, the old
        // value is overwritten and the old spelling kept, but Cookie and Set-Cookie get a further
        // pair instead.
        bool replace;
    };
    struct Case {
        const char* title;
        std::vector<Step> steps;
        Pairs want;
    } cases[] = {
        {"leading blanks skipped", {{"Content-Type", "  application/json", false}},
         {{"Content-Type", "application/json"}}},
        {"no replace keeps the first", {{"Accept", "a", false}, {"accept", "b", false}}, {{"Accept", "a"}}},
        {"replace in place",
         {{"A", "1", false}, {"Content-Length", "5", false}, {"B", "2", false}, {"content-length", "9", true}},
         {{"A", "1"}, {"Content-Length", "9"}, {"B", "2"}}},
        {"whole names only", {{"Accept-Encoding", "identity", false}, {"Accept", "*/*", true}},
         {{"Accept-Encoding", "identity"}, {"Accept", "*/*"}}},
        {"set-cookie repeats", {{"Set-Cookie", "a=1", false}, {"set-cookie", "b=2", true}},
         {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}}},
        {"cookie repeats", {{"Cookie", "a=1", true}, {"COOKIE", "b=2", true}, {"Cookie", "c=3", false}},
         {{"Cookie", "a=1"}, {"COOKIE", "b=2"}}},
        {"null value is empty", {{"X", nullptr, false}}, {{"X", ""}}},
    };
    for (const Case& c : cases) {
        yxsrv::HttpHeaders h;
        for (const Step& s : c.steps)
            h.AddHeader(s.name, s.value, s.replace);
        EXPECT_EQ(Dump(h), c.want) << c.title;
    }
}

TEST(HttpHeaders, AppendThenReplaceLeavesOnePair)
{
    yxsrv::HttpHeaders h;
    h.append("X-Token", "first");
    h.append("X-Other", "o");
    h.AddHeader("x-token", "second", true);
    EXPECT_EQ(Dump(h), (Pairs{{"X-Token", "second"}, {"X-Other", "o"}}));

    yxsrv::HttpHeaders c;
    c.append("Set-Cookie", "first");
    c.AddHeader("Set-Cookie", "second", true);
    EXPECT_EQ(c.size(), 2u);
}

TEST(HttpHeaders, LookupAndMerge)
{
    yxsrv::HttpHeaders h;
    h.append("Content-Length", "12");
    // append does not look for an existing name, so two pairs now differ only in case, and lookups
    // must return the earlier one, 12.
    h.append("content-length", "99");
    EXPECT_STREQ(h.GetHeader("CONTENT-LENGTH").c_str(), "12");
    EXPECT_STREQ(h.GetHeader("Content").c_str(), "");
    EXPECT_EQ(h.find_first("missing"), h.end());
    EXPECT_EQ(h.find_first("content-LENGTH"), h.begin());

    yxsrv::HttpHeaders other;
    other.append("content-length", " 7");
    other.append("Cookie", "c=1");
    other.append("Host", "127.0.0.1");
    yxsrv::HttpHeaders merged;
    merged.append("Cookie", "c=0");
    merged.MergeHeaders(h);
    merged.MergeHeaders(other);
    // Content-Length goes from 12 to 99 to 7 in one slot, because merging replaces and skips the
    // leading blank, while the second Cookie is added.
    EXPECT_EQ(Dump(merged), (Pairs{{"Cookie", "c=0"}, {"Content-Length", "7"}, {"Cookie", "c=1"},
                                   {"Host", "127.0.0.1"}}));
    merged.MergeHeaders(merged); // merging with itself adds only the repeatable cookies
    EXPECT_EQ(merged.size(), 6u);
    merged.clear();
    EXPECT_TRUE(merged.empty());
}

TEST(HttpResponse, StartsEmpty)
{
    yxsrv::HttpResponse r;
    EXPECT_EQ(r.statusCode, 0);
    EXPECT_STREQ(r.body.c_str(), "");
    EXPECT_TRUE(r.headers.empty());
}

} // namespace

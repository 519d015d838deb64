/*
 * Runs literal HTTP/1.1 replies through LocalTransport::ParseHttpResponse and compares the return
 * code and the filled Response with a table. Cases() builds the rows, the suite instantiation
 * turns them into separately named tests, and one parameterized body checks them against a
 * Response that already holds old data. The parser is called on bytes in memory, so no transport
 * or client is set up. A further test covers a null buffer.
 */
#include "redfish_Errors.h"
#include "redfish_LocalTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using redfish::LocalTransport;
using redfish::Response;

struct ReplyCase {
    const char* name;
    // Passed to the parser with its size, so a row may hold NUL bytes.
    std::string text;
    // Expected both as the return value and in Response::result. Rows with -3 also expect status
    // 0, no text, no headers and no body.
    int result;
    int status;
    const char* statusText;
    // A list of pairs, because order and repeated names are part of the expectation.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

std::vector<ReplyCase> Cases()
{
    using namespace std::string_literals;
    // A reply needs at least one header line, but the closing empty line may be missing. Status
    // 100 and 999 pass; 099 and 1000 do not. The body runs to the end of the buffer whatever
    // Content-Length says: the 201 row declares 2 and keeps all 14 bytes, for which the s suffix
    // is needed to carry the text past its NUL.
    return {
        {"two headers, no empty line", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2", 0, 200, "OK", {{"A", "1"}, {"B", "2"}}, ""},
        {"status line only", "HTTP/1.1 200 OK\r\n", -3, 0, "", {}, ""},
        {"status line only, no break", "HTTP/1.1 200 OK", -3, 0, "", {}, ""},
        {"status 099", "HTTP/1.1 099 Low\r\nA: 1\r\n\r\n", -3, 0, "", {}, ""},
        {"status 1000", "HTTP/1.1 1000 High\r\nA: 1\r\n\r\n", -3, 0, "", {}, ""},
        {"status 999", "HTTP/1.1 999 Odd\r\nA: 1\r\n\r\n", 0, 999, "Odd", {{"A", "1"}}, ""},
        {"status 100", "HTTP/1.1 100 Continue\r\nA: 1\r\n\r\n", 0, 100, "Continue", {{"A", "1"}}, ""},
        {"no digits", "HTTP/1.1 OK\r\nA: 1\r\n\r\n", -3, 0, "", {}, ""},
        {"other version", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\n", -3, 0, "", {}, ""},
        {"short prefix", "HTTP/1.1", -3, 0, "", {}, ""},
        {"empty", "", -3, 0, "", {}, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nA: 1\r\nBroken\r\n\r\nbody", -3, 0, "", {}, ""},
        {"empty line right after status", "HTTP/1.1 200 OK\r\n\r\nbody", -3, 0, "", {}, ""},
        {"body after empty line, kept whole",
         "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{\"a\":1}\r\n\0tail"s, 0, 201, "Created",
         {{"Content-Length", "2"}}, "{\"a\":1}\r\n\0tail"s},
        {"empty body after empty line", "HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n", 0, 204, "No Content", {{"A", "1"}}, ""},
        {"bare LF and bare CR line ends", "HTTP/1.1 404 Not Found\nA: 1\rB:   2\n\nxy", 0, 404, "Not Found",
         {{"A", "1"}, {"B", "2"}}, "xy"},
        {"status without text", "HTTP/1.1 204\r\nA: 1\r\n\r\n", 0, 204, "", {{"A", "1"}}, ""},
        {"repeated name replaced in place, cookies kept",
         "HTTP/1.1 200 OK\r\nA: 1\r\nSet-Cookie: x=1\r\nB: 2\r\na: 3\r\nSet-Cookie: y=2\r\n\r\n", 0, 200, "OK",
         {{"A", "3"}, {"Set-Cookie", "x=1"}, {"B", "2"}, {"Set-Cookie", "y=2"}}, ""},
        {"value colon and empty value", "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://h/x\r\nE:\r\n\r\n", 0,
         308, "Permanent Redirect", {{"Location", "https://h/x"}, {"E", ""}}, ""},
    };
}

class ReplyParser : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyParser, Case)
{
    const ReplyCase& c = GetParam();
    Response r;
    // Whatever an earlier reply left must not survive the parse.
    r.statusCode = 555;
    r.statusText.assign("stale");
    r.headers.append("Stale", "1");
    r.body.assign("stale body");

    int rc = LocalTransport::ParseHttpResponse(c.text.data(), c.text.size(), &r);
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.result, r.result);
    EXPECT_EQ(c.status, r.statusCode);
    EXPECT_EQ(c.statusText, std::string(r.statusText.data(), r.statusText.size()));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : r.headers)
        got.emplace_back(std::string(h.first.data(), h.first.size()), std::string(h.second.data(), h.second.size()));
    EXPECT_EQ(c.headers, got);
    EXPECT_EQ(c.body, std::string(r.body.data(), r.body.size()));
    // Holds for refused replies too, so the body can be read as a C string.
    EXPECT_EQ('\0', r.body.data()[r.body.size()]);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyParser, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                             // Test names take letters, digits and underscores and must be unique,
                             // so two titles that differ in punctuation alone would collide.
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(ReplyParserNull, NullBytesAreMalformed)
{
    Response r;
    // The length is not zero, so the null pointer itself has to be caught before a byte is read.
    EXPECT_EQ(redfish::REDFISH_INVALID_DATA, LocalTransport::ParseHttpResponse(nullptr, 20, &r));
}

} // namespace

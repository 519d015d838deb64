/*
 * Feeds condition texts to CConditionParser and checks the token text that start returns, or the
 * error line it prints when it refuses the text and returns an empty string. The table kCases
 * drives the main test, which builds a new parser for each row, so no reading position carries
 * over. The other two tests fix how much text an error quotes and how current, lookAhead and
 * readNext behave at both ends of the text.
 */
#include "CConditionParser.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Each row fills either tokens or message, and leaves the other empty.
struct Case
{
    const char* condition;
    const char* tokens;  // expected token text, empty when the text is refused
    const char* message; // expected message line (prefix), empty when accepted
};

// Q is the separator between the parts of one comparison.
#define Q "|$|"

// A value in braces comes out in quotation marks with its blanks as %20, while a tab stays: {x y}
// gives "x%20y". Words without braces, such as c or 1, get no marks. AND and OR come out in
// capitals however they were written, but like keeps its letter case.
const Case kCases[] = {
    {"a={1}", "a" Q "=" Q "\"1\"", ""},
    {"  a = {1}  ", "a" Q "=" Q "\"1\"", ""},
    {"(a = {x y} and b > c)", "( a" Q "=" Q "\"x%20y\" AND b" Q ">" Q "c )", ""},
    {"a<>{1}", "a" Q "<>" Q "\"1\"", ""},
    {"a!={1}", "a" Q "!=" Q "\"1\"", ""},
    {"a<{1}", "a" Q "<" Q "\"1\"", ""},
    {"a<={1} OR a>={2} or a>{3}", "a" Q "<=" Q "\"1\" OR a" Q ">=" Q "\"2\" OR a" Q ">" Q "\"3\"", ""},
    {"a=={1}", "a" Q "==" Q "\"1\"", ""},
    {"name LIKE {x%}", "name" Q "LIKE" Q "\"x%\"", ""},
    {"name like {x%}", "name" Q "like" Q "\"x%\"", ""},
    {"((a={1}))", "( ( a" Q "=" Q "\"1\" ) )", ""},
    {"(a={1}) AnD\t(b=c)", "( a" Q "=" Q "\"1\" ) AND ( b" Q "=" Q "c )", ""},
    {"A.b_c = {it's \"q\" and or <}", "A.b_c" Q "=" Q "\"it's%20\"q\"%20and%20or%20<\"", ""},
    {"a={x\ty}", "a" Q "=" Q "\"x\ty\"", ""},
    {"a=1", "a" Q "=" Q "1", ""},
    {"   ", "", "Error parsing ident at \n"},
    {"={1}", "", "Error parsing ident at "},
    {"name lik {x}", "", "Error parsing operator at "},
    {"a {1}", "", "Error parsing operator at "},
    {"a={1}and b={2}", "", "Error parsing, expecting a space at "},
    {"a={1} and", "", "Error parsing, expecting a space at "},
    {"a={1} and(b={2})", "", "Error parsing, expecting a space at "},
    {"a={1} b={2}", "", "Error parsing string operator at a={1}\n"},
    {"a={1} an b={2}", "", "Error parsing string operator at "},
    {"(a={1}", "", "Error parsing, expecting a ) at "},
    {"a={1})", "", "Error parsing, additional parenthese  "},
    {"a={}", "", "Error parsing ident/value at "},
    {"a={1", "", "Error parsing ident/value at "},
    {"a={x{y}}", "", "Error parsing ident/value at "},
    {"a=", "", "Error parsing ident/value at "},
};

TEST(ConditionParser, TokenTextOrErrorMessage)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.condition);
        testing::internal::CaptureStdout();
        const QString tokens = CConditionParser(QString::fromUtf8(c.condition)).start();
        // Pushes out text still held in the stdio buffer while standard output is being captured.
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(QString::fromUtf8(c.tokens), tokens);
        if (*c.message) {
            // Position 0 means that the output starts with the message, so a row may leave out the
            // text quoted after it.
            EXPECT_EQ(0u, out.find(c.message)) << out;
            EXPECT_EQ('\n', out.back()) << "one line";
            EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
        } else {
            EXPECT_EQ("", out);
        }
    }
}

TEST(ConditionParser, ErrorQuotesTheTextReadSoFar)
{
    testing::internal::CaptureStdout();
    CConditionParser("x = {1} and y ? {2}").start();
    fflush(stdout);
    // The quotation ends with y, the last word read; the blank and the question mark after it are
    // left out.
    EXPECT_EQ("Error parsing operator at x = {1} and y\n", testing::internal::GetCapturedStdout());
}

TEST(ConditionParser, ReadingPrimitivesStopAtTheEnd)
{
    CConditionParser p(" ab ");
    // No character is current before the first read, and the outer blanks are not seen: the first
    // one ahead is a.
    EXPECT_EQ(QChar(0), p.current());
    EXPECT_EQ(QChar('a'), p.lookAhead(1));
    EXPECT_EQ(QChar('a'), p.readNext());
    EXPECT_EQ(QChar('b'), p.readNext());
    EXPECT_EQ(QChar(0), p.readNext());
    // Reading past the end gives 0 but does not move, so the last character stays current.
    EXPECT_EQ(QChar('b'), p.current());
    EXPECT_EQ(QChar(0), p.lookAhead(1));
}

} // namespace

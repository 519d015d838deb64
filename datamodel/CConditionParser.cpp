// CConditionParser: the condition grammar, its checks and the token text.
#include "CConditionParser.h"

#include "CParserException.h"

#include <cstdio>

namespace {

// ASCII only, so an accented letter ends a name. The dot lets a name such as table.column pass as
// one identifier. QChar(0), which lookAhead() gives past the end, fails here and in isBlank(), and
// that is what ends the loops built on them.
bool isIdentChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

CConditionParser::CConditionParser() = default;

CConditionParser::CConditionParser(const QString& condition) : m_condition(condition.trimmed()) {}

CConditionParser::~CConditionParser() = default;

// m_position is the index of the last character consumed and starts at -1, so lookAhead(1) is the
// next unread one. Outside the text the answer is QChar(0) instead of an out-of-range access.
QChar CConditionParser::lookAhead(int n) const
{
    const int at = m_position + n;
    if (at < 0 || at >= m_condition.size())
        return QChar(0);
    return m_condition.at(at);
}

QChar CConditionParser::readNext()
{
    if (m_position + 1 >= m_condition.size())
        return QChar(0);
    ++m_position;
    return m_condition.at(m_position);
}

QChar CConditionParser::current() const
{
    return lookAhead(0);
}

void CConditionParser::fail(const QString& text) const
{
    const QString read = m_position < 0 ? m_condition : m_condition.left(m_position);
    throw CParserException(text + read);
}

// Recursive descent without backtracking: the steps test lookAhead(1), consume and append to
// m_tokens. (a = {x y} and b > c) becomes ( a|$|=|$|"x%20y" AND b|$|>|$|c ). Position, tokens and
// parenthesis count are not reset, so one object serves for one start().
QString CConditionParser::start()
{
    try {
        for (;;) {
            while (LPARENTHSES() || SPACE()) {
            }
            condition();
            // Remembers whether a blank stands directly before the operator. A ) clears it, so "a
            // = b )" gets no second blank beside the token " )"; the blank in "(a = b) and" sets
            // it again.
            bool spaceBefore = false;
            for (;;) {
                if (RPARENTHSES())
                    spaceBefore = false;
                else if (SPACE())
                    spaceBefore = true;
                else
                    break;
            }
            if (spaceBefore)
                m_tokens += QLatin1Char(' ');
            if (!stringOperator())
                break;
            // Blanks are required on both sides of the operator: "(a = b)and c = d" and "a = b
            // and(c = d)" both end here.
            if (!spaceBefore || !isBlank(lookAhead(1)))
                fail("Error parsing, expecting a space at ");
            m_tokens += QLatin1Char(' ');
            SPACE();
        }
        // A surplus ) fails at once in RPARENTHSES(); an unclosed one, as in "(a = b", shows only
        // when the text has ended.
        if (m_openParentheses > 0)
            fail("Error parsing, expecting a ) at ");
        return m_tokens;
    } catch (const CParserException& e) {
        printf("%s\n", e.message().toLatin1().constData());
        return QString();
    }
}

void CConditionParser::condition()
{
    SPACE();
    lhs();
    SPACE();
    m_tokens += QLatin1String("|$|");
    operatar();
    m_tokens += QLatin1String("|$|");
    SPACE();
    rhs();
}

void CConditionParser::lhs()
{
    if (!ident())
        fail("Error parsing ident at ");
}

void CConditionParser::rhs()
{
    // value() may have consumed text before it fails, but it then stands before {, } or the end,
    // none of which ident() accepts. So {} and {a{b} reach fail() rather than pass half-read.
    if (!value() && !ident())
        fail("Error parsing ident/value at ");
}

void CConditionParser::operatar()
{
    // LT() and GT() refuse <=, <> and >= so that the longer forms get their turn. LIKE() comes
    // last because it consumes letters while it matches: after a partial match such as "lik"
    // nothing else could be tried.
    if (!(LT() || GT() || EQ() || LTE() || GTE() || NEQ() || LIKE()))
        fail("Error parsing operator at ");
}

// With caseInsensitive the text is lowered but word is not, so word must be given in lower case. A
// mismatch leaves the matched prefix consumed; the caller has to throw then, as stringOperator()
// does.
bool CConditionParser::readWord(const char* word, bool caseInsensitive)
{
    for (const char* w = word; *w; ++w) {
        const QChar next = lookAhead(1);
        const bool same = caseInsensitive ? next.toLower() == QLatin1Char(*w) : next == QLatin1Char(*w);
        if (!same)
            return false;
        readNext();
    }
    return true;
}

// False means that the text has ended; anything there but AND or OR throws. The token is upper
// case however the word was typed.
bool CConditionParser::stringOperator()
{
    const QChar next = lookAhead(1);
    if (next.isNull())
        return false;
    if (next.toLower() == QLatin1Char('a')) {
        if (!readWord("and", true))
            fail("Error parsing string operator at ");
        m_tokens += QLatin1String("AND");
        return true;
    }
    if (next.toLower() == QLatin1Char('o')) {
        if (!readWord("or", true))
            fail("Error parsing string operator at ");
        m_tokens += QLatin1String("OR");
        return true;
    }
    fail("Error parsing string operator at ");
}

// Takes the longest run, so a blank must stand before like: "alike {x}" reads alike as the name
// and then finds no operator.
bool CConditionParser::ident()
{
    bool any = false;
    while (isIdentChar(lookAhead(1))) {
        m_tokens += readNext();
        any = true;
    }
    return any;
}

// The quotes come from the two brace steps, the text between them from here; a tab is kept as it
// is. Braces do not nest.
bool CConditionParser::value()
{
    if (!LFLOWERB())
        return false;
    int characters = 0;
    for (;;) {
        const QChar next = lookAhead(1);
        if (next.isNull() || next == QLatin1Char('{') || next == QLatin1Char('}'))
            break;
        readNext();
        if (next == QLatin1Char(' '))
            m_tokens += QLatin1String("%20");
        else
            m_tokens += next;
        ++characters;
    }
    if (characters == 0)
        return false;
    return RFLOWERB();
}

bool CConditionParser::SPACE()
{
    bool any = false;
    while (isBlank(lookAhead(1))) {
        readNext();
        any = true;
    }
    return any;
}

bool CConditionParser::LPARENTHSES()
{
    if (lookAhead(1) != QLatin1Char('('))
        return false;
    readNext();
    ++m_openParentheses;
    m_tokens += QLatin1String("( ");
    return true;
}

bool CConditionParser::RPARENTHSES()
{
    if (lookAhead(1) != QLatin1Char(')'))
        return false;
    readNext();
    m_tokens += QLatin1String(" )");
    // Tested at each ) and not just at the end, so "a = b) and (c = d" fails although its
    // parentheses balance in number.
    if (--m_openParentheses < 0)
        fail("Error parsing, additional parenthese  ");
    return true;
}

bool CConditionParser::LFLOWERB()
{
    if (lookAhead(1) != QLatin1Char('{'))
        return false;
    readNext();
    m_tokens += QLatin1Char('"');
    return true;
}

bool CConditionParser::RFLOWERB()
{
    if (lookAhead(1) != QLatin1Char('}'))
        return false;
    readNext();
    m_tokens += QLatin1Char('"');
    return true;
}

bool CConditionParser::LT()
{
    if (lookAhead(1) != QLatin1Char('<') || lookAhead(2) == QLatin1Char('=') || lookAhead(2) == QLatin1Char('>'))
        return false;
    m_tokens += readNext();
    return true;
}

bool CConditionParser::GT()
{
    if (lookAhead(1) != QLatin1Char('>') || lookAhead(2) == QLatin1Char('='))
        return false;
    m_tokens += readNext();
    return true;
}

bool CConditionParser::EQ()
{
    if (lookAhead(1) != QLatin1Char('='))
        return false;
    m_tokens += readNext();
    if (lookAhead(1) == QLatin1Char('='))
        m_tokens += readNext();
    return true;
}

bool CConditionParser::readPair(char first, char second)
{
    if (lookAhead(1) != QLatin1Char(first) || lookAhead(2) != QLatin1Char(second))
        return false;
    m_tokens += readNext();
    m_tokens += readNext();
    return true;
}

bool CConditionParser::LTE()
{
    return readPair('<', '=');
}

bool CConditionParser::GTE()
{
    return readPair('>', '=');
}

bool CConditionParser::NEQ()
{
    return readPair('!', '=') || readPair('<', '>');
}

bool CConditionParser::LIKE()
{
    for (const char letter : {'l', 'i', 'k', 'e'}) {
        const QChar next = lookAhead(1);
        if (next.toLower() != QLatin1Char(letter))
            return false;
        m_tokens += readNext();
    }
    return true;
}

// CConditionParser: checks a search condition and turns it into query tokens.
#ifndef CCONDITIONPARSER_H
#define CCONDITIONPARSER_H

#include <QChar>
#include <QString>

// Checks a search condition such as (a = {x y} and b > c) and turns it into
// the token text the query builder reads: comparisons as lhs|$|op|$|rhs, brace
// values in double quotes with spaces as %20, "( ", " )", " AND ", " OR ".
class CConditionParser
{
public:
    CConditionParser();
    explicit CConditionParser(const QString& condition);
    virtual ~CConditionParser();

    // The token text, or an empty text after printing the syntax error.
    QString start();

    void condition();
    void lhs();
    void rhs();
    void operatar();
    bool stringOperator();
    bool ident();
    bool value();
    bool SPACE();
    bool LPARENTHSES();
    bool RPARENTHSES();
    bool LFLOWERB();
    bool RFLOWERB();
    bool LT();
    bool GT();
    bool EQ();
    bool LTE();
    bool GTE();
    bool NEQ();
    bool LIKE();

    QChar readNext();
    QChar current() const;
    QChar lookAhead(int n) const;

private:
    [[noreturn]] void fail(const QString& text) const;
    bool readWord(const char* word, bool caseInsensitive);
    bool readPair(char first, char second);

    int m_position = -1;
    int m_openParentheses = 0;
    QString m_tokens;
    QString m_condition;
};

#endif

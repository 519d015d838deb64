// CParserException: a syntax error of a search condition.
#ifndef CPARSEREXCEPTION_H
#define CPARSEREXCEPTION_H

#include <QString>
#include <exception>

// Syntax error of a condition text; never leaves CConditionParser::start().
class CParserException : public std::exception
{
public:
    explicit CParserException(const QString& message);

    QString message() const;

private:
    QString m_message;
};

#endif

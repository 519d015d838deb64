// CParserException: a syntax error of a search condition.
#include "CParserException.h"

CParserException::CParserException(const QString& message) : m_message(message) {}

QString CParserException::message() const
{
    return m_message;
}

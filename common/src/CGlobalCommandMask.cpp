// Masking of passwords in command text before it reaches a log.
#include "CGlobal.h"

#include "VOBConstants.h"

QString CGlobal::maskCommandPasswords(const QString& commandText)
{
    // Tokens are cut exactly as the command-line parser cuts them, so whatever
    // the parser would take as the password is what gets masked.
    QStringList tokens = commandText.split(QLatin1Char(' '));
    static const QString name = QStringLiteral("MOXPASSWORD");
    for (QString& token : tokens) {
        const int equals = token.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        if (token.leftRef(equals).compare(name, Qt::CaseInsensitive) == 0)
            token = token.left(equals + 1) + REPLACINGSTRING;
    }
    return tokens.join(QLatin1Char(' '));
}

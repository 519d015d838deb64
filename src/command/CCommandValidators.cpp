// The checks of each command's parameters, by family, and the parameter records they give.
#include "CCommand.h"

#include "CGlobal.h"

#include <QDir>
#include <QFileInfo>

namespace {

// One blank-separated piece of the parameter text, cut at "=": a third or
// later part is dropped.
struct Token
{
    QString name;
    QString value;
    // Tells "name=" (true, with an empty value) from a bare "name" (false).
    bool hasValue = false;
};

Token splitToken(const QString& piece)
{
    // split() gives at least one part even for an empty piece, so at(0) is valid. "A=B=C" gives
    // the name A and the value B.
    const QStringList parts = piece.split(QLatin1Char('='));
    Token token;
    token.name = parts.at(0);
    if (parts.size() > 1) {
        token.value = parts.at(1);
        token.hasValue = true;
    }
    return token;
}

// Empty pieces are kept: two blanks in a row give an empty token, and an
// empty text gives one.
QList<Token> tokens(const QString& text)
{
    QList<Token> result;
    for (const QString& piece : text.split(QLatin1Char(' ')))
        result.append(splitToken(piece));
    return result;
}

void logInfo(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, message);
}

const QString kUser = QStringLiteral("MOXUSERNAME");
const QString kPassword = QStringLiteral("MOXPASSWORD");

} // namespace

bool CCommand::validateParametersNoParam()
{
    // The text is not trimmed, so a single blank already counts as a parameter and is refused.
    if (!m_parameterText.isEmpty())
        return false;
    addParamToCommand();
    return true;
}

// Records each allowed name in upper case with its value, unchecked: "force" gives FORCE with an
// empty value, "force=1" gives FORCE with "1". An unknown name does not end the loop, but the
// command record is then left incomplete.
bool CCommand::validateParametersFromList(QStringList allowedNames)
{
    bool refused = false;
    for (const Token& token : tokens(m_parameterText)) {
        const QString name = token.name.toUpper();
        // The empty token from a doubled or trailing blank matches no allowed name, so such a text
        // is refused.
        if (!allowedNames.contains(name, Qt::CaseInsensitive)) {
            refused = true;
            continue;
        }
        createAndAppendParameters(name, token.value);
    }
    if (refused)
        return false;
    addParamToCommand();
    return true;
}

bool CCommand::validateParametersWordList(const QStringList& allowedNames)
{
    // Without this branch an empty text would become one empty token, and the list check would
    // refuse a command given without parameters.
    if (m_parameterText.isEmpty()) {
        addParamToCommand();
        return true;
    }
    return validateParametersFromList(allowedNames);
}

bool CCommand::validateParametersHelpCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersRegisterCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersDeregisterCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersIsSelfUpdateCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersImportConfigFromWYNCommand() { return validateParametersNoParam(); }
bool CCommand::validateParametersClearMOXCredsCommand() { return validateParametersNoParam(); }

bool CCommand::validateParametersStatusCommand()
{
    return validateParametersWordList({QStringLiteral("serversettings"), kUser, kPassword});
}

bool CCommand::validateParametersStageCommand()
{
    return validateParametersWordList({QStringLiteral("simulate"), kUser, kPassword});
}

bool CCommand::validateParametersInstallCommand()
{
    return validateParametersWordList({QStringLiteral("simulate"), QStringLiteral("offlinehighsecurity"),
                                       QStringLiteral("noautoverify"), kUser, kPassword});
}

bool CCommand::validateParametersInstallrebootCommand()
{
    return validateParametersWordList({QStringLiteral("noautoverify"), kUser, kPassword});
}

bool CCommand::validateParametersClearStagingCommand() { return validateParametersWordList({kUser, kPassword}); }
bool CCommand::validateParametersStopCommand() { return validateParametersWordList({kUser, kPassword}); }
bool CCommand::validateParametersStartCommand() { return validateParametersWordList({kUser, kPassword}); }

bool CCommand::validateParametersActivateCommand()
{
    return validateParametersWordList({QStringLiteral("force"), kUser, kPassword});
}

bool CCommand::validateParametersVerifyCommand()
{
    return validateParametersWordList({QStringLiteral("force"), kUser, kPassword});
}

// Looks each name up in the user table filled by initialize(), then lets the rule of its id judge
// the value. An unknown name is only remembered, so the values after it are still checked and
// reported; a missing or refused value ends the check at once.
bool CCommand::validateParametersSetCommand()
{
    bool refused = false;
    for (const Token& token : tokens(m_parameterText)) {
        const QString name = token.name.toUpper();
        // The lookup is case-sensitive on the upper-cased name, so the keys of the table have to
        // be in upper case.
        const auto found = m_userSetParams.constFind(name);
        if (found == m_userSetParams.constEnd()) {
            refused = true;
            continue;
        }
        if (!token.hasValue)
            return false;
        // Has to be set before createAndAppendParameters(), which writes it into the record as
        // "parameter_index".
        m_parameterIndex = found.value();
        // A copy, because the rule may rewrite the value and the normal form is what gets
        // recorded.
        QString value = token.value;
        if (!validateValuesSetCommandParam(m_parameterIndex, value, false))
            return false;
        createAndAppendParameters(name, value.trimmed());
    }
    if (refused)
        return false;
    addParamToCommand();
    return true;
}

bool CCommand::validateParametersImportConfigCommand()
{
    // The whole text is the path and is not cut into tokens, so a file name may hold blanks and
    // "=".
    const QString path = m_parameterText.trimmed();
    if (path.isEmpty() || !checkFileExists(path))
        return false;
    createAndAppendParameters(QStringLiteral("FILENAME"), path);
    addParamToCommand();
    return true;
}

// Makes sure the folder of the target file exists, creating it if needed. An empty path is
// accepted and recorded as an empty FILENAME.
bool CCommand::validateParametersExportConfigCommand()
{
    const QString path = m_parameterText.trimmed();
    if (!path.isEmpty() && !checkDirExists(path)) {
        const QString folder = QFileInfo(path).absolutePath();
        logInfo(__LINE__, QStringLiteral("Absolute path of the file is %1").arg(folder));
        // mkpath() also creates missing parent folders.
        if (!QDir().mkpath(folder)) {
            logInfo(__LINE__, QStringLiteral("Could not create the provided location"));
            return false;
        }
        logInfo(__LINE__, QStringLiteral("Successfully created the location provided"));
    }
    createAndAppendParameters(QStringLiteral("FILENAME"), path);
    addParamToCommand();
    return true;
}

bool CCommand::validateParametersVersionCommand()
{
    if (!m_parameterText.isEmpty()) {
        if (m_parameterText.compare(QStringLiteral("short"), Qt::CaseInsensitive) != 0)
            return false;
        // Recorded as typed, unlike the names in the other checks: "Short" stays "Short".
        createAndAppendParameters(m_parameterText, QString());
    }
    addParamToCommand();
    return true;
}

bool CCommand::validateReturnCodeParameters(const char* validatorName)
{
    // This runs before any name is checked, so the text may hold whatever the user typed; hence
    // the masking.
    logInfo(__LINE__, QStringLiteral("Inside %1 rest of the command %2")
                          .arg(QLatin1String(validatorName), CGlobal::maskCommandPasswords(m_parameterText)));
    bool refused = false;
    for (const Token& token : tokens(m_parameterText)) {
        const QString name = token.name.toUpper();
        logInfo(__LINE__, QStringLiteral("Parameter name %1").arg(name));
        // The value needs its "=" but is not checked to be a number; "VOBRETURNCODE=" is accepted
        // with an empty value.
        if (name == QLatin1String("VOBRETURNCODE")) {
            if (!token.hasValue)
                return false;
            logInfo(__LINE__, QStringLiteral("Parameter value %1").arg(token.value));
            createAndAppendParameters(name, token.value.trimmed());
        } else if (!m_parameterText.isEmpty()) {
            refused = true;
        }
    }
    if (refused)
        return false;
    addParamToCommand();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand()
{
    return validateReturnCodeParameters("validateParametersInstallFinishCommand");
}

bool CCommand::validateParametersMoxQueuedUpdateCommand()
{
    return validateReturnCodeParameters("validateParametersMoxQueuedUpdateCommand");
}

// Needs at least one known word: an empty text gives an empty token, which ends in the last branch
// and is refused. Unlike the list check, this one stops at the first bad token.
bool CCommand::validateParametersConfigureCommand()
{
    for (const Token& token : tokens(m_parameterText)) {
        const QString name = token.name.toUpper();
        if (name == QLatin1String("OPTIONS")) {
            // One of the two words anywhere in the value is enough, so "BIOS,LOCALSTORAGE" passes
            // and is recorded whole.
            if (!token.hasValue || !(token.value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive) ||
                                     token.value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive)))
                return false;
            createAndAppendParameters(name, token.value.trimmed());
        } else if (name == QLatin1String("SERVERSETTINGS") || name == QLatin1String("STAGE")) {
            // These two are plain switches; a value typed after them is dropped, so "STAGE=1" is
            // recorded as STAGE with an empty value.
            createAndAppendParameters(name, QString());
        } else {
            return false;
        }
    }
    addParamToCommand();
    return true;
}

// Each token must be "dir=" and an existing path, and is recorded under IMPORTKEYS, so
// dir=/data/keys gives IMPORTKEYS with /data/keys. Several tokens give several records. As the
// text is cut at blanks, a path holding one cannot be given.
bool CCommand::validateParametersImportKeysCommand()
{
    for (const Token& token : tokens(m_parameterText)) {
        if (token.name.compare(QLatin1String("dir"), Qt::CaseInsensitive) != 0 || !token.hasValue ||
            !checkFileExists(token.value))
            return false;
        createAndAppendParameters(QStringLiteral("IMPORTKEYS"), token.value);
    }
    addParamToCommand();
    return true;
}

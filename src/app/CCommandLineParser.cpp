// The command table and the parse of one on-demand command text.
#include "CCommandLineParser.h"

#include "CCommand.h"
#include "CGlobal.h"

#include <QStringList>

namespace {

// Splits a command text into a command word and a parameter text, maps the word to a numeric id
// and hands all three to a CCommand, which decides whether the parameters are acceptable.
// parseCommandLine turns away empty text and passes the rest to parseSingleCommand, which looks
// the word up in the hash that initialize fills from the constant table. getCommandHIntent gives
// out the record of the command object that parsing created, so a parse has to come first.
// commandIdOf is static and walks the constant table itself, so it works without a parser object.
struct CommandWord
{
    const char* word;
    int id;
};

// Words must stand here in upper case, because the typed word is upper-cased and then compared
// exactly. Ids may repeat (HELP and ? are both 1) and have gaps, so an id is not a position in the
// table.
const CommandWord kCommandWords[] = {
    {"HELP", 1},          {"?", 1},           {"STATUS", 2},        {"STAGE", 3},
    {"DEPLOY", 4},        {"DEPLOYREBOOT", 5}, {"SET", 6},           {"IMPORTCONFIG", 7},
    {"EXPORTCONFIG", 8},  {"REGISTER", 9},    {"DEREGISTER", 10},   {"CLEARSTAGING", 11},
    {"ACTIVATE", 12},     {"STOP", 13},       {"START", 14},        {"VERSION", 15},
    {"DEPLOYFINISH", 16}, {"VERIFY", 17},     {"ISSELFUPDATE", 19}, {"CONFIGURE", 20},
    {"IMPORTKEYS", 22},   {"IMPORTCONFIGFROMWYN", 23}, {"CLEARMOXCREDS", 26},
};

// The command word of a command text: its first blank-separated part after the leading "-" or "/".
QString commandWordOf(const QString& commandText)
{
    // "-deploy now" gives "-deploy", then "deploy", then "DEPLOY". The first character is dropped
    // unseen, so callers check for "-" or "/" beforehand.
    return commandText.section(QLatin1Char(' '), 0, 0).mid(1).trimmed().toUpper();
}

void logRecord(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, __FILE__, line, message);
}

} // namespace

CCommandLineParser::CCommandLineParser(CHOXInterface& hox) : m_hox(hox)
{
    initialize();
}

CCommandLineParser::~CCommandLineParser()
{
    m_commands.clear();
}

void CCommandLineParser::initialize()
{
    m_commands.clear();
    for (const CommandWord& entry : kCommandWords)
        m_commands.insert(QString::fromLatin1(entry.word), entry.id);
}

bool CCommandLineParser::parseCommandLine(QString commandText)
{
    logRecord(CLogger::DEBUG, __LINE__,
              QStringLiteral("Command without EXE name: %1").arg(CGlobal::maskCommandPasswords(commandText)));
    if (commandText.isEmpty()) {
        logRecord(CLogger::INFO, __LINE__, QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandText);
}

bool CCommandLineParser::parseSingleCommand(QString commandText)
{
    bool accepted = false;
    if (!commandText.startsWith(QLatin1Char('-')) && !commandText.startsWith(QLatin1Char('/'))) {
        logRecord(CLogger::INFO, __LINE__,
                  QStringLiteral("Command %1 is invalid").arg(CGlobal::maskCommandPasswords(commandText)));
    } else {
        const QString word = commandWordOf(commandText);
        // Everything after the first blank stays together: "-SET a b" leaves "a b" for the command
        // to take apart.
        const QString parameterText = commandText.section(QLatin1Char(' '), 1).trimmed();
        const auto found = m_commands.constFind(word);
        if (found == m_commands.constEnd()) {
            logRecord(CLogger::INFO, __LINE__,
                      QStringLiteral("Command %1 is invalid").arg(CGlobal::maskCommandPasswords(word)));
        } else {
            // One command object serves repeated parses: the first known word creates it, later
            // ones initialize it again with the new id, word and parameters.
            if (!m_command)
                m_command = std::make_unique<CCommand>(found.value(), word, parameterText, m_hox);
            else
                m_command->initialize(found.value(), word, parameterText);
            accepted = m_command->validateParameterAndValues();
        }
    }
    if (!accepted)
        logRecord(CLogger::INFO, __LINE__, QStringLiteral("at the end of the parseSingleCommand status is false"));
    return accepted;
}

int CCommandLineParser::commandIdOf(const QString& commandText)
{
    // Without this test "DEPLOY" would lose its first letter and be looked up as "EPLOY". The
    // result 0 is unambiguous because no table entry uses it.
    if (!commandText.startsWith(QLatin1Char('-')) && !commandText.startsWith(QLatin1Char('/')))
        return 0;
    const QString word = commandWordOf(commandText);
    for (const CommandWord& entry : kCommandWords)
        if (word == QLatin1String(entry.word))
            return entry.id;
    return 0;
}

QSharedPointer<CHIntent> CCommandLineParser::getCommandHIntent()
{
    if (!m_command)
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> record = m_command->commandHIntent();
    // A record without "command_name" is treated like no record, so callers have only a null
    // pointer to test for.
    if (!record || !record->hasMember(QStringLiteral("command_name")))
        return QSharedPointer<CHIntent>();
    return record;
}

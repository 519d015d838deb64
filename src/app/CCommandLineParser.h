// CCommandLineParser: the on-demand command line into one command.
#ifndef CCOMMANDLINEPARSER_H
#define CCOMMANDLINEPARSER_H

#include "CHIntent.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <memory>

class CCommand;
class CHOXInterface;

// Turns the command text of one on-demand run into one parsed command: the
// command word names the command id, the command checks its parameters.
class CCommandLineParser
{
public:
    explicit CCommandLineParser(CHOXInterface& hox);
    ~CCommandLineParser();

    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    // Fills the table of the 23 command words.
    void initialize();
    bool parseCommandLine(QString commandText);
    bool parseSingleCommand(QString commandText);
    // The record of the parsed command once its parameters were accepted; null otherwise.
    QSharedPointer<CHIntent> getCommandHIntent();
    // The id the command word of commandText names, 0 for none; the parameters are not looked at.
    static int commandIdOf(const QString& commandText);

private:
    CHOXInterface& m_hox;
    std::unique_ptr<CCommand> m_command;
    QHash<QString, int> m_commands;
};

#endif

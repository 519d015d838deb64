// HELP: the banner and the help file, unchanged and never logged.
#include "CHelpCommandExecutor.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QCoreApplication>

// Prints a heading and then the contents of the help file found in the program's own directory.
// execute returns 0 after printing the text and 1 when the file cannot be read; the heading has
// already been printed by then.
CHelpCommandExecutor::CHelpCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox)
    : CCommandExecutor(serviceMode, quiet, hox)
{
}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

bool CHelpCommandExecutor::isCommandAllowed()
{
    return true;
}

int CHelpCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    printUserMessage(QStringLiteral("VOB on-demand commands:"), true, true, information, 0);
    QString text;
    // The path starts from the program's directory, so the caller's working directory does not
    // matter.
    if (!CGlobal::readFromFile(text, QCoreApplication::applicationDirPath() + QLatin1Char('/') + HELP_FILE_NAME)) {
        printUserMessage(QStringLiteral("Failed to read the %1 content").arg(HELP_FILE_NAME), true, true, information, 0);
        return 1;
    }
    printUserMessage(text, false, true, consoleOnly, 0);
    return 0;
}

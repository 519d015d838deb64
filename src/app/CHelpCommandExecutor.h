// CHelpCommandExecutor: HELP.
#ifndef CHELPCOMMANDEXECUTOR_H
#define CHELPCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

// HELP: prints the help text that ships beside the program.
class CHelpCommandExecutor : public CCommandExecutor
{
public:
    CHelpCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox);
    ~CHelpCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;
};

#endif

// CIsSelfUpdateCommandExecutor: ISSELFUPDATE.
#ifndef CISSELFUPDATECOMMANDEXECUTOR_H
#define CISSELFUPDATECOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

class CHOXInterface;

// ISSELFUPDATE: prints "yes" or "no" for the agent's self-update flag. The
// printed word is the answer; the result is 1 either way.
class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox);
    ~CIsSelfUpdateCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;
};

#endif

// CClearMOXCredsCommandExecutor: CLEARMOXCREDS.
#ifndef CCLEARMOXCREDSCOMMANDEXECUTOR_H
#define CCLEARMOXCREDSCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

class CHOXAdapter;
class CHOXInterface;

// CLEARMOXCREDS: the stored processor credentials and their key file
// removed, except while a stage, deploy or activation is running.
class CClearMOXCredsCommandExecutor : public CCommandExecutor
{
public:
    CClearMOXCredsCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter);
    ~CClearMOXCredsCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

private:
    CHOXAdapter& m_adapter;
};

#endif

// CErrorCommandExecutor: a result code reported as the request's outcome.
#ifndef CERRORCOMMANDEXECUTOR_H
#define CERRORCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

class CHOXAdapter;

// Reports one result code as the outcome of the current request.
class CErrorCommandExecutor : public CCommandExecutor
{
public:
    CErrorCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter, RetCode code);
    ~CErrorCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

private:
    CHOXInterface& m_hox;
    // Held for the request it reports on; nothing here calls it.
    [[maybe_unused]] CHOXAdapter& m_adapter;
    RetCode m_code;
};

#endif

// CRegisterProviderCommandExecutor: the provider registered anew.
#ifndef CREGISTERPROVIDERCOMMANDEXECUTOR_H
#define CREGISTERPROVIDERCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

class CHOXAdapter;
class CHOXInterface;

// A deploy graph's child that registers the agent's provider and namespaces
// on the processor again from the start.
class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool serviceMode, bool quiet, CHOXAdapter& adapter, CHOXInterface& hox);
    ~CRegisterProviderCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

private:
    CHOXAdapter& m_adapter;
    [[maybe_unused]] CHOXInterface& m_interface;
};

#endif

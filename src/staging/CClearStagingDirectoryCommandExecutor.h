// CClearStagingDirectoryCommandExecutor: the staging folder emptied.
#ifndef CCLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H
#define CCLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHOXInterface.h"

// Empties the staging folder, keeping the folder itself, in the request
// states its two flags admit. Every read and write goes through its own copy
// of the interface, made at construction.
class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    CClearStagingDirectoryCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool allowWhenStaged,
                                          bool allowInAnyState);
    ~CClearStagingDirectoryCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool allowsWhenStaged() const { return m_allowWhenStaged; }
    bool allowsInAnyState() const { return m_allowInAnyState; }
    CHOXInterface& interfaceCopy() { return m_interface; }

private:
    CHOXInterface m_interface;
    bool m_allowWhenStaged;
    bool m_allowInAnyState;
};

#endif

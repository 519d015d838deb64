// CStopCommandExecutor: STOP.
#ifndef CSTOPCOMMANDEXECUTOR_H
#define CSTOPCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CYXToolsServiceManager.h"

class CHOXAdapter;
class CHOXInterface;

// Asks the agent's service to stop, unless a deploy step it must finish is
// running, and waits for it to go; the signal is sent under the REST lock so
// that no other agent process is inside a request when it arrives.
class CStopCommandExecutor : public CCommandExecutor
{
public:
    CStopCommandExecutor(bool serviceMode, bool quiet, CYXToolsServiceManagerSharedPtr manager, CHOXAdapter& adapter,
                         CHOXInterface& hox);
    ~CStopCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    const CYXToolsServiceManagerSharedPtr& serviceManager() const { return m_manager; }

private:
    // ServiceState, the record and the audit event of a stopped service.
    int finish(const QString& mode);

    CYXToolsServiceManagerSharedPtr m_manager;
    CHOXAdapter& m_adapter;
    CHOXInterface& m_interface;
    bool m_processorUsable = false;
};

#endif

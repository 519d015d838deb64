// CLockSharingProcess: a child process whose run holds the run's deployment lock, or a lock of its own.
#ifndef CLOCKSHARINGPROCESS_H
#define CLOCKSHARINGPROCESS_H

#include "CChildProcess.h"

// Installers and the deployment manager go on when the agent that started
// them is killed, and no second run may start beside them. The lock
// (CDeploymentRunLock) is kept by a small holder process between the agent
// and the program: it waits for the program and ends as it ended. The program
// itself gets no copy, so what it starts in turn (a daemon left behind) never
// holds the lock. Every other child gets no copy of it either.
class CLockSharingProcess : public CChildProcess
{
public:
    explicit CLockSharingProcess(bool shareLock);
    // A run's own lock in place of the deployment lock (-1: none), its holder
    // named so in a process listing.
    CLockSharingProcess(int lockFd, const char* holderName);

protected:
    // In the child, before the program replaces it.
    void setupChildProcess() override;

private:
    int m_lockFd;
    const char* m_holderName = "deploylock";
};

#endif

// CLockSharingProcess: a child process whose run holds the run's deployment lock.
#ifndef CLOCKSHARINGPROCESS_H
#define CLOCKSHARINGPROCESS_H

#include <QProcess>

// Installers and the deployment manager go on when the agent that started
// them is killed, and no second run may start beside them. The lock
// (CDeploymentRunLock) is kept by a small holder process between the agent
// and the program: it waits for the program and ends as it ended. The program
// itself gets no copy, so what it starts in turn (a daemon left behind) never
// holds the lock. Every other child gets no copy of it either.
class CLockSharingProcess : public QProcess
{
public:
    explicit CLockSharingProcess(bool shareLock);

protected:
    // In the child, before the program replaces it.
    void setupChildProcess() override;

private:
    int m_lockFd;
};

#endif

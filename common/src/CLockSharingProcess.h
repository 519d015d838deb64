// CLockSharingProcess: a child process that holds the run's deployment lock with it.
#ifndef CLOCKSHARINGPROCESS_H
#define CLOCKSHARINGPROCESS_H

#include <QProcess>

// Installers and the deployment manager go on when the agent that started
// them is killed; they keep the deployment lock (CDeploymentRunLock) until
// they end, so that no second run starts beside them. Every other child gets
// no copy of it.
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

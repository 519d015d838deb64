// CLockSharingProcess: the deployment lock's descriptor kept open across the child's exec.
#include "CLockSharingProcess.h"

#include "CDeploymentRunLock.h"

#include <fcntl.h>

CLockSharingProcess::CLockSharingProcess(bool shareLock)
    : m_lockFd(shareLock ? CDeploymentRunLock::descriptor() : -1)
{
}

void CLockSharingProcess::setupChildProcess()
{
    if (m_lockFd < 0)
        return;
    // Only async-signal-safe calls here: the child of a fork runs it.
    const int flags = ::fcntl(m_lockFd, F_GETFD);
    if (flags != -1)
        ::fcntl(m_lockFd, F_SETFD, flags & ~FD_CLOEXEC);
}

// CChildProcess: a program still running is killed and waited for before its object goes.
#include "CChildProcess.h"

CChildProcess::~CChildProcess()
{
    end();
}

void CChildProcess::end()
{
    if (state() == QProcess::NotRunning)
        return;
    kill();
    // Nothing outlasts SIGKILL but a process held in the kernel, which no
    // limit here would free: wait for it to be reaped.
    waitForFinished(-1);
}

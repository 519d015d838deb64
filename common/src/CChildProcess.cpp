// CChildProcess: a program still running is killed and waited for before its object goes.
#include "CChildProcess.h"

namespace {
// One wait for a killed program to be reaped.
const int kReapStepMs = 1000;
} // namespace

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
    // limit here would free: it is waited for until reaped, a step at a time.
    while (!waitForFinished(kReapStepMs) && state() != QProcess::NotRunning)
        kill();
}

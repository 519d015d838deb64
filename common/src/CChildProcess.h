// CChildProcess: the process object of a child program, which never goes while its program runs.
#ifndef CCHILDPROCESS_H
#define CCHILDPROCESS_H

#include <QProcess>

// A program that still runs when its object goes (its time limit passed, a
// run given up) is killed and reaped first. Qt then has nothing to tell the
// console about it, and no child is left for nobody to wait for.
class CChildProcess : public QProcess
{
public:
    CChildProcess() = default;
    ~CChildProcess() override;

    // Kills the program when it still runs and waits until it has ended.
    void end();
};

#endif

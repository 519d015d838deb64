#ifndef RUNPYTHON_H
#define RUNPYTHON_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// Runs a Python script with input on its standard input; exit code -1 when it
// could not start or did not finish in time.
struct PythonRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline PythonRun runPython(const char* script, const QByteArray& input)
{
    PythonRun run;
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script});
    if (!python.waitForStarted(10000))
        return run;
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000))
        return run;
    run.exitCode = python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
    run.out = python.readAllStandardOutput();
    run.err = python.readAllStandardError();
    return run;
}

#endif

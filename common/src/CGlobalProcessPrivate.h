// The child-process runners and record macros the CGlobal sources that start programs share.
#ifndef CGLOBALPROCESSPRIVATE_H
#define CGLOBALPROCESSPRIVATE_H

#include "CGlobal.h"
#include "CLogger.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#define HOST_INFO(message) CGlobal::log(CLogger::INFO, __FILE__, __LINE__, (message))
#define HOST_ERROR(message) CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, (message))

namespace cglobal_process {

// The agent's own environment with PATH replaced by the fixed search path.
QProcessEnvironment childEnvironment();

enum class OutputTarget { Inherit, Discard, File };

// Runs a program without a shell and waits for it without limit; returns the
// raw wait status, -1 when it could not be run, or the shell's 127 status
// when the program is not on the search path.
int spawnAndWait(const QString& program, const QList<QByteArray>& arguments, OutputTarget target,
                 const QString& outputFile = QString());

// The two records and the decoding every status-only runner shares.
int decodeAndLog(int rawStatus, bool log);

QList<QByteArray> argumentBytes(const QStringList& arguments);

enum class RunEnd { NotStarted, TimedOut, Finished };

struct ChildRun {
    ChildRun(const QString& dir, const QString& name, const QStringList& args, int limit)
        : workingDir(dir), program(name), arguments(args), finishLimit(limit)
    {
    }

    QString workingDir;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment = childEnvironment();
    bool mergeChannels = false;
    bool writeInput = false;
    QByteArray input;
    int startLimit = 30000;
    int finishLimit = -1;
    bool logTimeout = false;
    // A lock descriptor the child holds while it runs, through a holder
    // process of this name (-1: none).
    int sharedLock = -1;
    const char* holderName = "deploylock";

    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
};

// One child on a pipe: start, optional input line, wait; the process object
// kills a child still running when it goes out of scope.
RunEnd runChild(ChildRun& run);

// Captured run under the rules of execCmdWithOutput: 30 s to finish, success
// only with exit status 0 and some output.
bool captureWithStatusZero(const QString& program, const QStringList& arguments, const QString& described,
                           QByteArray& output);

} // namespace cglobal_process

#endif

#ifndef RECORDINGEXECUTOR_H
#define RECORDINGEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHIntent.h"

#include <QList>
#include <QSharedPointer>

// A child executor that counts its runs, keeps the records it is handed and
// answers with the result it is told.
class RecordingExecutor : public CCommandExecutor
{
public:
    explicit RecordingExecutor(CHOXInterface& hox, int result = 0) : CCommandExecutor(true, true, hox), result(result) {}
    int execute() override
    {
        ++runs;
        return result;
    }
    void setParameterList(QList<QSharedPointer<CHIntent>> parameters) override { records = parameters; }

    QList<QSharedPointer<CHIntent>> records;
    int runs = 0;
    int result;
};

#endif

// CCommandExecutor: the base of every command executor.
#ifndef CCOMMANDEXECUTOR_H
#define CCOMMANDEXECUTOR_H

#include "CHIntent.h"
#include "RetCode.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHOXInterface;

// Base of every command executor: how the application and parent executors
// run it, how it talks to the operator, and how it reports a request's state
// and message ids into the agent's settings namespace.
class CCommandExecutor
{
public:
    enum MsgType { information = 0, error = 1, warning = 2, consoleOnly = 3 };

    virtual ~CCommandExecutor();

    virtual int execute() = 0;
    // Only the SET executor keeps parameter records that may be replaced.
    virtual void setParameterList(QList<QSharedPointer<CHIntent>> parameters);
    virtual void printUserMessage(QString message, bool simplify, bool newline, MsgType type, int auditCode);
    // Every executor brings its own gate; the base has none to offer.
    virtual bool isCommandAllowed();

    int setStatusAndMessageID(QString state, RetCode code, QList<RetCode> additionalCodes, bool keepActivatedClean,
                              QStringList unused, QList<QStringList> additionalArgs,
                              QString deploymentManagerMessageId);
    int setAdditionalMessageID(QList<RetCode> codes);
    void setGranularMessage(RetCode code, QString args, bool splitArgs);
    QList<QSharedPointer<CHIntent>> getAdditionalMessageIdsPtr(QList<RetCode> codes, QList<QStringList> args,
                                                               QString deploymentManagerMessageId);

    bool serviceModeFlag() const { return serviceMode; }
    bool quietFlag() const { return quiet; }
    CHOXInterface* interfacePointer() const { return hoxInterface; }

protected:
    CCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox);

    bool serviceMode;
    bool quiet;
    CHOXInterface* hoxInterface;

private:
    // The mirroring step shared by the two writers of the additional ids.
    int mirrorToAppliance();
};

#endif

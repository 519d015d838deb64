// The face of the audit trail that the logger's writer uses.
#ifndef CAUDITLOGINTERFACE_H
#define CAUDITLOGINTERFACE_H

#include <QObject>
#include <QString>

// What the logger's writer needs of the audit trail. The audit trail itself
// lives with the agent (it speaks to the management processor); the shared
// library only sees this face, so programs without it link no health-log code.
class CAuditLogInterface : public QObject
{
public:
    ~CAuditLogInterface() override = default;

    // True once the health-log set-up has succeeded.
    virtual bool isReady() const = 0;
    // Sends buffered log text as installation records of a code type (1, 7, 8).
    virtual bool writeLogger(QString text, int codeType) = 0;
    // One audit event; destinations 1 system log, 2 health log.
    virtual bool write(QString message, int resultCode, const QString& prefix, bool withResult,
                       int destinations, int logTo) = 0;
};

#endif

// CYXToolsServiceManager: the operating-system service manager's interface.
#ifndef CYXTOOLSSERVICEMANAGER_H
#define CYXTOOLSSERVICEMANAGER_H

#include "RetCode.h"

#include <QSharedPointer>
#include <QString>

// How the agent's operating-system service is installed, started, stopped and
// observed. Owners hold a manager through a shared pointer made from the
// concrete type, whose deleter destroys it, so no destructor is declared here.
class CYXToolsServiceManager
{
public:
    virtual RetCode getServiceStatus() = 0;
    virtual RetCode startService() = 0;
    virtual RetCode stopService() = 0;
    virtual RetCode installService(QString programPath) = 0;
    virtual RetCode unInstallService() = 0;
};

typedef QSharedPointer<CYXToolsServiceManager> CYXToolsServiceManagerSharedPtr;

#endif

// CHighSecurityOfflineDeployCommandExecutor: the high-security offline DEPLOY.
#ifndef CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H
#define CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "InstallSetEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

class CHOXInterface;

// DEPLOY with "offlinehighsecurity": the packages an install set on the
// processor's virtual floppy names, copied from the offline bundle and
// walked in order. Nothing is written to the processor.
class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    CHighSecurityOfflineDeployCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool offline);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    static void getComponentListFromInstallSet(QString installSetPath, QList<InstallSetEntry>& entries);
    static void deployComponent(QString directory, QString fileName, QStringList parameters);

private:
    bool m_offline;
};

#endif

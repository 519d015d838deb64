// CImportKeysCommandExecutor: IMPORTKEYS.
#ifndef CIMPORTKEYSCOMMANDEXECUTOR_H
#define CIMPORTKEYSCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHOXInterface.h"
#include "CHIntent.h"
#include "CSecurityUtilityLinux.h"

#include <QSharedPointer>
#include <QString>

// Imports the public keys of one folder named on the command line into rpm's key
// ring and records them as known signers; refused while an installation runs.
class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                               QSharedPointer<CSecurityUtilityLinux> verifier, HIntentList parameters);
    ~CImportKeysCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    QString keyLocation() const { return m_keyLocation; }
    QSharedPointer<CSecurityUtilityLinux> verifier() const { return m_verifier; }

private:
    CHOXInterface& m_interface;
    HIntentList m_parameters;
    QSharedPointer<CSecurityUtilityLinux> m_verifier;
    QString m_keyLocation;
};

#endif

// The import-keys command: the key folder from the command line, the installation gate, the import.
#include "CImportKeysCommandExecutor.h"

#include "CNamespaceAccess.h"
#include "VOBConstants.h"

// Carries out the key import in two steps that share m_keyLocation. execute first calls
// isCommandAllowed, which takes the folder from the parameters and refuses while the request
// status is Installing; only then does the verifier import the keys. The verifier is shared with
// the caller and is used without a null test, so it must be set.
CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                       QSharedPointer<CSecurityUtilityLinux> verifier,
                                                       HIntentList parameters)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_parameters(parameters),
      m_verifier(verifier)
{
}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    bool found = false;
    for (const QSharedPointer<CHIntent>& record : m_parameters) {
        if (!record)
            continue;
        bool ok = false;
        const QString value = record->gs(QStringLiteral("parameter_value"), ok);
        // Empty values are skipped and a later one replaces an earlier one, so of "/a" and "/b"
        // the folder "/b" is kept.
        if (ok && !value.isEmpty()) {
            m_keyLocation = value;
            found = true;
        }
    }
    const QString state =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0) {
        printUserMessage(QStringLiteral("The Import of public keys has failed since the status is Installing."), true,
                         true, information, 0);
        return false;
    }
    return found;
}

int CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        printUserMessage(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."),
                         true, true, information, 0);
        return 1;
    }
    // Relies on the gate above having stored the folder. The verifier's code is also the command's
    // result, with 0 as success.
    const RetCode result = m_verifier->importPublicKeys(m_keyLocation, true);
    printUserMessage(result == 0 ? QStringLiteral("The Import of the public keys has been successfully done.")
                                 : QStringLiteral("The Import of public keys has failed. Check Logs for more details."),
                     true, true, information, 0);
    return result;
}

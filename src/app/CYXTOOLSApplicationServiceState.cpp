// The application object's service state in the agent namespace, and the service's start-up tidying.
#include "CYXTOOLSApplication.h"

#include "CNamespaceAccess.h"
#include "VOBConstants.h"

int CYXTOOLSApplication::setServiceState(QString state)
{
    // The stored credentials may have changed since the last pass.
    m_hoxAdapter.readMoxCredentials();
    const QString member = QStringLiteral("ServiceState");
    // A missing member throws; the service loop's handlers catch it.
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString current = ns.getString(m_hoxInterface, YXTOOLS_NS, member);
    if (current.compare(state, Qt::CaseInsensitive) == 0)
        return 0;
    return ns.setString(m_hoxInterface, YXTOOLS_NS, member, state);
}

void CYXTOOLSApplication::removeCredentialLeftovers()
{
    m_hoxAdapter.removeStoreLeftovers();
}

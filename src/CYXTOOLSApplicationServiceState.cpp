// The application object's service state in the agent namespace.
#include "CYXTOOLSApplication.h"

#include "VOBConstants.h"

int CYXTOOLSApplication::setServiceState(QString state)
{
    // The stored credentials may have changed since the last pass.
    m_hoxAdapter.readMoxCredentials();
    const QString member = QStringLiteral("ServiceState");
    // A missing member throws; the service loop's handlers catch it.
    const QString current = m_hoxInterface.getString(YXTOOLS_NS, member);
    if (current.compare(state, Qt::CaseInsensitive) == 0)
        return 0;
    return m_hoxInterface.setString(YXTOOLS_NS, member, state);
}

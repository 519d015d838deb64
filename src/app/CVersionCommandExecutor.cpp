// VERSION: the version text, long or short.
#include "CVersionCommandExecutor.h"

// Prints the version text, with or without the product name, as chosen by a flag fixed at
// construction.
const QString CVersionCommandExecutor::kProductName = QStringLiteral("Integrated Vob Tools");
const QString CVersionCommandExecutor::kVersion = QStringLiteral("2.4.0.0 \"33\"");

CVersionCommandExecutor::CVersionCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool shortForm)
    : CCommandExecutor(serviceMode, quiet, hox), m_shortForm(shortForm)
{
}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

bool CVersionCommandExecutor::isCommandAllowed()
{
    return true;
}

int CVersionCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    const QString text = m_shortForm ? kVersion : QStringLiteral("%1 version %2").arg(kProductName, kVersion);
    printUserMessage(text, true, true, information, 0);
    return 0;
}

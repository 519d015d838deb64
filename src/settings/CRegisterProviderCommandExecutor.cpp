// The register-provider child: a full registration, whatever this process did before.
#include "CRegisterProviderCommandExecutor.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool serviceMode, bool quiet, CHOXAdapter& adapter,
                                                                   CHOXInterface& hox)
    : CCommandExecutor(serviceMode, quiet, hox), m_adapter(adapter), m_interface(hox)
{
}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

bool CRegisterProviderCommandExecutor::isCommandAllowed()
{
    return true;
}

int CRegisterProviderCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    CGlobal::log(CLogger::INFO, "src/registerprovidercommandexecutor", __LINE__,
                 QStringLiteral("Performing provider registration"));
    // A failure part-way throws; the graph's owner handles it.
    return m_adapter.initializeYXVOBNS(true);
}

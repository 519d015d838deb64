// The register executor: its gate, the install and the start of the service, the staging folder.
#include "CRegisterCommandExecutor.h"

#include "CNamespaceAccess.h"
#include "CYXTOOLSApplication.h"
#include "ServiceCommandSupport.h"
#include "VOBConstants.h"

#include <QFileInfo>

using namespace ServiceCommand;

namespace {
// Registers the agent as a service and reports the outcome to the operator and the audit log. A
// run first finds out whether the processor can be used, since the gate, the mode and the staging
// folder all depend on it. It then installs the service if it is not registered yet, starts it
// through the start executor unless only an install was asked for, and finally sees to the staging
// folder. Here 0 is success and 14 a refusal by the gate.
const char kSource[] = "src/registercommandexecutor";
const int kAfterInstallMs = 5000;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}
} // namespace

// The manager is checked on construction because execute() calls it without a null test. The
// adapter and the interface are held by reference and must outlive the executor.
CRegisterCommandExecutor::CRegisterCommandExecutor(bool serviceMode, bool quiet,
                                                   CYXToolsServiceManagerSharedPtr manager,
                                                   QSharedPointer<CCommandExecutor> start, QString programPath,
                                                   CHOXAdapter& adapter, CHOXInterface& hox, bool installInAnyMode,
                                                   bool installOnly)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_manager(manager),
      m_start(start),
      m_programPath(programPath),
      m_adapter(adapter),
      m_interface(hox),
      m_installInAnyMode(installInAnyMode),
      m_installOnly(installOnly)
{
    requireManager(m_manager);
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // The flag is false until execute() sets it, so a call made before that passes without reading
    // any state.
    if (!m_processorUsable)
        return true;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (stateAllows(state, selfUpdate, false))
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(state), true,
                     true, information, 0);
    return false;
}

int CRegisterCommandExecutor::execute()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // Must come before the gate, which reads this flag.
    m_processorUsable = ns.MoxversionAndUDCcheck(m_adapter) == 0;
    if (!isCommandAllowed())
        return 14;
    info(__LINE__, QStringLiteral("Mox Accessibility = %1").arg(m_processorUsable ? 1 : 0));
    const QString mode =
        m_processorUsable ? ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("Mode")) : QString();

    int result = 0;
    bool start = false;
    // Without a usable processor the mode is unknown and the install goes ahead. Otherwise the
    // mode has to contain "auto" in any case, as "AutoDeploy" does; with another mode nothing is
    // installed or started and the result stays 0.
    if (m_installInAnyMode || !m_processorUsable || mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        const RetCode status = m_manager->getServiceStatus();
        // Either state shows that the service exists, so the install is skipped, but the start
        // executor still runs unless only an install was asked for.
        if (status == Running || status == Stopped) {
            printUserMessage(QStringLiteral("Service already registered"), true, true, information, 0);
            start = !m_installOnly;
        } else {
            result = m_manager->installService(m_programPath);
            // The wait of 5 seconds follows a failed install as well; the start comes only after
            // it.
            CYXTOOLSApplication::timeToWait(kAfterInstallMs);
            info(__LINE__, QStringLiteral("installService status is = %1").arg(result));
            start = result == 0 && !m_installOnly;
        }
    }
    if (start) {
        // The start's code replaces the install's 0, so a service that was installed but did not
        // start counts as a failed registration.
        result = m_start->execute();
        info(__LINE__, QStringLiteral("start command retCode is = %1").arg(result));
    }

    if (result != 0) {
        printUserMessage(QStringLiteral("Registration failed"), true, true, error, 7);
        audit(QStringLiteral("VOB service registration failed"));
    } else {
        printUserMessage(QStringLiteral("Registration successful"), true, true, information, 7);
        audit(QStringLiteral("VOB service is registered successfully"));
    }
    // The folder's name can only be read from a usable processor. This step runs after a failed
    // registration too and does not change the result.
    if (m_processorUsable)
        prepareStaging();
    return result;
}

void CRegisterCommandExecutor::prepareStaging()
{
    const QString folder =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
    // exists() follows links, so a link with a missing target looks absent. The extra link test
    // keeps a folder from being made in that case.
    const QFileInfo entry(folder);
    // The name comes from the processor: a folder is made only where the
    // staging check allows one; a refusal is logged there and passed over.
    if (!entry.exists() && !entry.isSymLink())
        CGlobal::prepareStagingFolder(folder);
}

// The executor factory: graphs by command id, options and the backup export.
#include "CCommandExecutorFactory.h"

#include "CGlobal.h"
#include "CClearMOXCredsCommandExecutor.h"
#include "CClearStagingDirectoryCommandExecutor.h"
#include "CDeregisterCommandExecutor.h"
#include "CHelpCommandExecutor.h"
#include "CHighSecurityOfflineDeployCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CRegisterCommandExecutor.h"
#include "CStartCommandExecutor.h"
#include "CStopCommandExecutor.h"
#include "CYXToolsLinuxServiceManager.h"
#include "CTindraStatusCommandExecutor.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

namespace {
// Turns a command id and its parameter records into a ready executor, together with the helpers
// that executor needs. create() is the single switch: simple commands are built on the spot,
// larger graphs by build methods, and deploy commands divert to task-queue versions when that mode
// is on. Most cases only construct, but the deploy cases also write the Verify member while
// building. An unknown id throws, whereas the task-queue update outside its mode returns false.
const int kHelp = 1;
const int kRegister = 9;
const int kDeregister = 10;
const int kStatus = 2;
const int kStage = 3;
const int kClearStaging = 11;
const int kActivate = 12;
const int kStop = 13;
const int kStart = 14;
const int kImportKeys = 22;
const int kDeploy = 4;
const int kDeployReboot = 5;
const int kDeployFinish = 16;
const int kVersion = 15;
const int kIsSelfUpdate = 19;
const int kConfigure = 20;
const int kTaskQueueUpdate = 25;
const int kSet = 6;
const int kExportConfig = 8;
const int kClearMoxCreds = 26;
const int kVerify = 17;
const int kRecovery = 18;
const int kImportConfig = 7;
const int kImportFromWyn = 23;
const int kSchedule = 21;

// Marked as not returning, which lets the catch block and the default case in create() end without
// a value.
[[noreturn]] void unsupported()
{
    throw std::runtime_error("Failed to initialize command execution object; unsupported command");
}

bool nameIs(const QSharedPointer<CHIntent>& record, const char* token)
{
    return CCommandExecutorFactory::parameterNamed(record, token);
}

} // namespace

QString CCommandExecutorFactory::programPath()
{
    // Qt can tell the program's path only once an application object exists; without one the path
    // is empty.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

CCommandExecutorFactory::CCommandExecutorFactory(CHOXAdapter& adapter, CHOXInterface& hox, bool serviceMode,
                                                 bool applianceTaskSettings, bool quiet, bool taskQueueMode)
    : m_adapter(adapter),
      m_hox(hox),
      m_serviceMode(serviceMode),
      m_applianceTaskSettings(applianceTaskSettings),
      m_quiet(quiet),
      m_taskQueueMode(taskQueueMode)
{
}

CCommandExecutorFactory::~CCommandExecutorFactory() = default;

// A true result means out holds the executor. Callers must handle both a false result and the
// exception for unsupported commands; the id is checked before parameters are looked at.
bool CCommandExecutorFactory::create(int commandId, QList<QSharedPointer<CHIntent>> parameters,
                                     QSharedPointer<CCommandExecutor>& out)
{
    // An id without a row names no command: refused before anything is
    // built or written.
    switch (commandId) {
    case kHelp:
        out = QSharedPointer<CCommandExecutor>(new CHelpCommandExecutor(m_serviceMode, m_quiet, m_hox));
        return true;
    case kStatus: {
        // Where the namespace access cannot tell the mode, neither STATUS
        // executor is built.
        bool tindra = false;
        try {
            // The mode is asked anew for each STATUS command. Only a runtime_error is turned into
            // the unsupported-command error; other exceptions pass through unchanged.
            tindra = CNamespaceAccess::current().isTindraMode(m_hox);
        } catch (const std::runtime_error&) {
            unsupported();
        }
        if (!tindra) {
            out = buildStatus(parameters);
            return true;
        }
        bool serverSettings = false;
        // The option may stand anywhere among the records, unlike "force" for the activate
        // command, which counts only in first place.
        for (const auto& record : parameters)
            serverSettings = serverSettings || nameIs(record, "serversettings");
        out = QSharedPointer<CCommandExecutor>(new CTindraStatusCommandExecutor(
            m_serviceMode, m_quiet, m_hox, m_applianceTaskSettings, serverSettings, m_adapter));
        return true;
    }
    case kStage:
        out = buildStage();
        return true;
    case kClearStaging:
        // The command itself never clears in the states a deploy is using.
        out = QSharedPointer<CCommandExecutor>(
            new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_quiet, m_hox, false, false));
        return true;
    case kActivate: {
        // Confirmation is asked for unless the first record is "force"; an empty list therefore
        // confirms, and the emptiness test must come first because first() needs an element.
        const bool confirm = parameters.isEmpty() || !nameIs(parameters.first(), "force");
        out = QSharedPointer<CCommandExecutor>(
            new CRebootCommandExecutor(m_serviceMode, m_quiet, m_hox, confirm, m_taskQueueMode));
        return true;
    }
    case kRegister: {
        // One manager per graph, shared by every executor in it.
        const CYXToolsServiceManagerSharedPtr manager(new CYXToolsLinuxServiceManager(m_hox));
        const QSharedPointer<CCommandExecutor> start(
            new CStartCommandExecutor(m_serviceMode, m_quiet, manager, m_adapter, m_hox, m_taskQueueMode));
        out = QSharedPointer<CCommandExecutor>(new CRegisterCommandExecutor(
            m_serviceMode, m_quiet, manager, start, programPath(), m_adapter, m_hox, false, false));
        return true;
    }
    case kDeregister: {
        const CYXToolsServiceManagerSharedPtr manager(new CYXToolsLinuxServiceManager(m_hox));
        // The stop executor gets the same manager as the deregister executor around it, so both
        // steps act through one object.
        const QSharedPointer<CCommandExecutor> stop(
            new CStopCommandExecutor(m_serviceMode, m_quiet, manager, m_adapter, m_hox));
        out = QSharedPointer<CCommandExecutor>(
            new CDeregisterCommandExecutor(m_serviceMode, m_quiet, manager, stop, m_adapter, m_hox, true));
        return true;
    }
    case kStop:
        out = QSharedPointer<CCommandExecutor>(new CStopCommandExecutor(
            m_serviceMode, m_quiet, CYXToolsServiceManagerSharedPtr(new CYXToolsLinuxServiceManager(m_hox)),
            m_adapter, m_hox));
        return true;
    case kStart:
        out = QSharedPointer<CCommandExecutor>(new CStartCommandExecutor(
            m_serviceMode, m_quiet, CYXToolsServiceManagerSharedPtr(new CYXToolsLinuxServiceManager(m_hox)),
            m_adapter, m_hox, m_taskQueueMode));
        return true;
    case kImportKeys:
        out = createImportKeysCommandExecutor(parameters);
        return true;
    case kDeploy:
    case kDeployReboot: {
        bool noAutoVerify = false;
        bool offlineHighSecurity = false;
        // getOptions() takes a changeable list, so it is given a copy and the caller's parameters
        // go on to the later steps as they came.
        QList<QSharedPointer<CHIntent>> records = parameters;
        getOptions(records, noAutoVerify, offlineHighSecurity);
        // The high-security offline deploy goes ahead of the mode choice and
        // writes no Verify.
        if (commandId == kDeploy && offlineHighSecurity) {
            // Applies to the plain deploy only; the deploy-with-reboot id carrying the same option
            // continues below.
            out = QSharedPointer<CCommandExecutor>(
                new CHighSecurityOfflineDeployCommandExecutor(m_serviceMode, m_quiet, m_hox, m_applianceTaskSettings));
            return true;
        }
        // Placed before the mode choice so that both the task-queue and the legacy deploy find the
        // member written. This happens during creation, before the executor runs.
        writeVerifyMember(commandId, parameters);
        if (m_taskQueueMode)
            return createTaskQueueDeploy(commandId, parameters, out);
        // Only the two ids of this case label get here, so anything other than the plain deploy is
        // the reboot variant.
        out = commandId == kDeploy ? createDeployCommandExecutorLegacy() : buildDeployReboot();
        return true;
    }
    case kDeployFinish:
        // The finish step follows the same mode choice as the deploy but writes no Verify member.
        if (m_taskQueueMode)
            return createTaskQueueDeploy(commandId, parameters, out);
        out = buildDeployFinish(parameters);
        return true;
    case kSet:
        out = buildSetGraph(parameters);
        return true;
    case kExportConfig:
        out = buildExportConfig(parameters);
        return true;
    case kClearMoxCreds:
        out = QSharedPointer<CCommandExecutor>(new CClearMOXCredsCommandExecutor(m_serviceMode, m_quiet, m_hox, m_adapter));
        return true;
    case kVerify:
        out = buildVerify(parameters);
        return true;
    case kImportConfig:
        out = buildImportConfig(parameters);
        return true;
    case kImportFromWyn:
        out = buildImportFromWyn(parameters);
        return true;
    case kRecovery:
        out = buildRecovery(parameters);
        return true;
    case kVersion:
        out = buildVersion(parameters);
        return true;
    case kIsSelfUpdate:
        out = buildIsSelfUpdate();
        return true;
    case kConfigure:
        out = buildConfigure(parameters);
        return true;
    case kSchedule:
        out = buildSchedule(parameters);
        return true;
    case kTaskQueueUpdate:
        // Outside task-queue mode this known id is declined with false and out is left untouched,
        // rather than being thrown as unsupported.
        if (!m_taskQueueMode)
            return false;
        return createTaskQueueDeploy(commandId, parameters, out);
    default:
        unsupported();
    }
}

// Makes a record shaped like a parsed FILENAME parameter, so that a file chosen by the program can
// be passed on like one given by the user.
QSharedPointer<CHIntent> CCommandExecutorFactory::backupFileRecord(const QString& fileName)
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->amm(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    // An absolute name is kept; any other is placed in the engine's temporary folder. With that
    // folder at /tmp/run1, "cfg.dat" becomes /tmp/run1/cfg.dat, while /var/cfg.dat stays as it is.
    const QString path = QDir::isAbsolutePath(fileName)
                             ? fileName
                             : CGlobal::g_engineTmpDir.canonicalPath() + QLatin1Char('/') + fileName;
    record->amm(QStringLiteral("parameter_value"), path);
    return record;
}


// Only ever sets the flags to true, so the caller must start them at false. Records with other
// names are ignored, and a repeated option changes nothing.
void CCommandExecutorFactory::getOptions(QList<QSharedPointer<CHIntent>>& parameters, bool& noAutoVerify,
                                         bool& offlineHighSecurity)
{
    for (const QSharedPointer<CHIntent>& record : parameters) {
        if (nameIs(record, "noautoverify"))
            noAutoVerify = true;
        else if (nameIs(record, "offlinehighsecurity"))
            offlineHighSecurity = true;
    }
}

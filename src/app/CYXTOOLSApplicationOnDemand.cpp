// One command per run: argument clean-up, the gates, credentials and the command's executor.
#include "CYXTOOLSApplication.h"

#include "CCommandExecutorFactory.h"
#include "CCommandLineParser.h"
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QFile>

namespace {
// Takes a single command from its raw arguments to an exit code. The cleaned arguments are parsed,
// Mox credentials are taken out of the parameters and given to the adapter, and then the recovery
// marker and the update mode decide whether the command may run and on which road. What passes is
// run by an executor from the factory. The command id and the result are shared with a closure
// that every return goes through, and m_credentialsNotStored carries a failed save to the final
// result.
const char kSource[] = "src/yxtoolsapplication";
const QString kRecoveryMarker = QStringLiteral("/usr/local/vob/vob_recovery.dat");
const int kSet = 6;
const int kDeployReboot = 5;
const int kActivate = 12;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

void tell(int line, const QString& message)
{
    info(line, message);
    CGlobal::printOnConsole(message, true);
}

// Compares whole elements: "serversettings" matches in any case, a longer word containing it does
// not.
bool hasWholeElement(const QStringList& list, const char* token)
{
    for (const QString& element : list)
        if (element.compare(QLatin1String(token), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A null record, or one without a name, matches nothing, so list elements can be passed unchecked.
bool nameIs(const QSharedPointer<CHIntent>& record, const char* name)
{
    bool ok = false;
    const QString text = record ? record->gs(QStringLiteral("parameter_name"), ok) : QString();
    return ok && text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}
} // namespace

// Removes the credential records from the list, so the executor does not receive them as
// parameters. Without a user name the adapter reads its own credentials, and a password given
// alone is not used.
void CYXTOOLSApplication::handleMOXCredentials(int commandId, QSharedPointer<CHIntent> command,
                                               QList<QSharedPointer<CHIntent>>& parameters)
{
    Q_UNUSED(command);
    QString user;
    QString password;
    // erase returns the following element, so the iterator advances by hand only when nothing was
    // removed. With duplicates the last value wins, and an unreadable one resets it to empty.
    for (auto it = parameters.begin(); it != parameters.end();) {
        const bool isUser = nameIs(*it, "MOXUSERNAME");
        if (isUser || nameIs(*it, "MOXPASSWORD")) {
            bool ok = false;
            const QString value = (*it)->gs(QStringLiteral("parameter_value"), ok);
            (isUser ? user : password) = ok ? value : QString();
            it = parameters.erase(it);
        } else {
            ++it;
        }
    }

    if (user.isEmpty()) {
        m_hoxAdapter.readMoxCredentials();
        return;
    }
    // Only a typed password is trimmed; one from the command line is used as given.
    if (password.isEmpty())
        password = CGlobal::getPassword(QStringLiteral("Provide Mox password for Mox username: ")).trimmed();
    // Set before the access check below, so that check tests the supplied pair.
    m_hoxAdapter.setMoxCredentials(user, password);

    if (commandId != kSet)
        return;
    QString message;
    // Nothing is stored on such a system, yet the flag stays clear, so the SET is not failed for
    // it.
    if (!m_isBry10OrHigher) {
        message = QStringLiteral("Credentials not required on this system.");
    } else if (!m_hoxAdapter.isMOXAccessible()) {
        message = QStringLiteral("Mox cannot be accessed with the username and password supplied.");
        // executeOnDemandMode reads this flag after the executor has run and turns a 0 or 33 into
        // 1.
        m_credentialsNotStored = true;
    } else if (m_hoxAdapter.saveMoxCredentials(user, password) == 0) {
        message = QStringLiteral(
            "Successfully saved Mox credentials. Use the command vob -clearmoxcreds to clear stored Mox credentials.");
    } else {
        message = QStringLiteral("Error while saving credentials to database.");
        m_credentialsNotStored = true;
    }
    tell(__LINE__, message);
}

// One "--silent" is removed but every exact "-installer". As an example, "-Installer" sets
// installerSeen and still reaches the parser. commandIdOfArguments uses this method too, so both
// see the same cleaned text.
QStringList CYXTOOLSApplication::commandArguments(QStringList arguments, bool& installerSeen)
{
    // Detected in any case, removed only as written.
    if (hasWholeElement(arguments, "--silent"))
        arguments.removeOne(QStringLiteral("--silent"));
    installerSeen = hasWholeElement(arguments, "-installer");
    if (installerSeen)
        arguments.removeAll(QStringLiteral("-installer"));
    return arguments;
}

int CYXTOOLSApplication::executeOnDemandMode()
{
    info(__LINE__, QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(m_hoxInterface);

    // Stays 0 until the index is read, so early failures also delete the session on the way out.
    int id = 0;
    int result = 1;
    // Every path after the parse ends here.
    auto finish = [&]() {
        // The captures are by reference, so id and result are read as they stand at the return.
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postLogsToKYD();
        // Id 16 passes the gates below like these three, but its session is deleted.
        if (id != 1 && id != 15 && id != 26)
            callDeleteSession();
        return result;
    };

    QStringList arguments;
    getArgumentsOnLinux(arguments);
    // removeFirst needs a non-empty list.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    bool installer = false;
    arguments = commandArguments(arguments, installer);
    // The text may hold a Mox password, so it goes through the masking before it is logged.
    if (installer)
        info(__LINE__, QStringLiteral("Detected Installer parameter, truncating it to %1")
                           .arg(CGlobal::maskCommandPasswords(arguments.join(QLatin1Char(' ')))));

    if (!parser.parseCommandLine(arguments.join(QLatin1Char(' ')))) {
        tell(__LINE__, QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use vob /help to get "
                                      "available commands and syntax."));
        return finish();
    }
    QSharedPointer<CHIntent> command = parser.getCommandHIntent();
    if (!command) {
        tell(__LINE__, QStringLiteral("Command not supported"));
        return finish();
    }
    bool ok = false;
    const int commandId = command->gi(QStringLiteral("command_index"), ok);
    if (!ok) {
        CGlobal::printOnConsole(QStringLiteral("Command not supported"), true);
        info(__LINE__, QStringLiteral("Failed to retrieve command index"));
        return finish();
    }
    id = commandId;
    info(__LINE__, QStringLiteral("Executing command %1").arg(id));

    QList<QSharedPointer<CHIntent>> parameters;
    // A command without this holder goes on with an empty parameter list.
    const QSharedPointer<CHIntent> holder = command->gh(QStringLiteral("parameters"), ok);
    if (ok && holder)
        parameters = holder->ghl(QStringLiteral("parameter"), ok);
    // Comes before the gates because the provider work there already uses the adapter.
    handleMOXCredentials(id, command, parameters);

    const bool bypass = hasWholeElement(arguments, "offlinehighsecurity") || hasWholeElement(arguments, "serversettings");
    // 16 is the id recoverInitialisation runs itself, so holding it at the marker would put one
    // recovery in front of another.
    const bool ungated = id == 1 || id == 15 || id == 16 || id == 26;
    if (!ungated && !bypass && QFile::exists(kRecoveryMarker)) {
        // The initialisation finishes a deployment: not beside another run that changes it.
        const CDeploymentRunLock lock;
        // Both refusals leave result at 1. The lock object lives only for this block, not for the
        // command that follows.
        if (CGlobal::isYXVOBServiceRunning() || !lock.held()) {
            tell(__LINE__, QStringLiteral("VOB initialization is in progress, please retry the command later."));
            return finish();
        }
        // The command runs only after a 0. Any other recovery code is not passed on; the caller
        // gets 1.
        if (recoverInitialisation() != 0)
            return finish();
    }

    bool taskQueueMode = false;
    // Ids 9 and 10 are held by the marker above but skip the provider, sync and mode work.
    if (ungated || id == 9 || id == 10 || bypass) {
        result = 1;
    } else {
        CNamespaceAccess& ns = CNamespaceAccess::current();
        // The order matters: a backup is restored, a provider of another version is replaced, and
        // only then are the values synced that the mode check uses. Both results are ignored
        // because 1 also means there was nothing to do.
        restoreProvider(false, m_hoxInterface, m_hoxAdapter, m_applianceTaskSettings);
        migrateProvider(false);
        ns.syncFromHOX(m_hoxInterface, true, true, true, true);
        logOSDetailsAndMoxDetails();

        const int mode = ns.checkUpdateMode(m_hoxInterface);
        info(__LINE__, QStringLiteral("Mode of update is detected as %1.").arg(mode));
        const bool stageOrDeploy = id == 3 || id == 4 || id == 5;
        bool refused = false;
        if (mode == 83 || mode == 84 || mode == 85) {
            ns.syncOStoYXTools(m_hoxInterface, true);
            const QString requestor = ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
            // Must come after the sync and the reading of the requestor; the other two modes keep
            // what they have.
            if (mode == 83 && requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0)
                ns.clearNonTindraMode(m_hoxInterface);
            taskQueueMode = true;
        } else if (mode == 86) {
            ns.syncOStoYXTools(m_hoxInterface, true);
            taskQueueMode = true;
        } else if (mode == 81 && stageOrDeploy) {
            // In mode 81 a stage or deploy (ids 3 to 5) ends here with 27, while another command,
            // such as 17, syncs and takes the task-queue road.
            tell(__LINE__,
                 QStringLiteral("No action needed, firmware deployment request and Mox task queue both are empty."));
            refused = true;
        } else if (mode == 81) {
            ns.syncOStoYXTools(m_hoxInterface, true);
            taskQueueMode = true;
        } else if (mode == 82 && stageOrDeploy) {
            // The log and the console get different texts, so tell cannot be used.
            info(__LINE__, QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
            CGlobal::printOnConsole(QStringLiteral("Firmware update request is not supported"), true);
            refused = true;
        } else if (mode == 82) {
            ns.syncOStoYXTools(m_hoxInterface, false);
        }
        if (m_applianceTaskSettings)
            ns.syncTaskSettingsFromXJ(m_hoxInterface);
        // Returned for a refused request, and also when the factory creates no executor after this
        // block. On the ungated road that failure gives 1.
        result = 27;
        if (refused)
            return finish();
        // On the baseline road a stage or deploy first closes what a killed one
        // left, and a command that reboots completes a killed activation.
        if (!taskQueueMode && (id == kDeployReboot || id == kActivate)) {
            // True means the recovery already did the command's work and has set result, so the
            // command must not run again.
            if (completeInterruptedActivation(id, result))
                return finish();
        } else if (stageOrDeploy && !taskQueueMode) {
            // Its result is ignored: the stage or deploy goes on either way. Id 5 does not come
            // here, since the branch above closes its leftovers.
            recoverInterruptedRequest(false);
        }
    }

    info(__LINE__, QStringLiteral("Recover Successful"));
    CCommandExecutorFactory factory(m_hoxAdapter, m_hoxInterface, false, m_applianceTaskSettings, false, taskQueueMode);
    QSharedPointer<CCommandExecutor> executor;
    if (factory.create(id, parameters, executor)) {
        info(__LINE__, QStringLiteral("Object creation successfull, executing the command %1").arg(id));
        result = executor->execute();
        // The SET was asked to store the account: a run that could not must
        // not end as a success, whatever the other parameters gave.
        if (m_credentialsNotStored && (result == 0 || result == 33))
            result = 1;
    } else {
        info(__LINE__, QStringLiteral("Object creation failed for command command %1").arg(id));
    }
    return finish();
}

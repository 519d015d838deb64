// CInstallCommandExecutor: deploy and activation results, the boot time, the service for the verification, the offline pause and the status file.
#include "CInstallCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CVerifyCommandExecutor.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsReport.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

namespace {
// Moves results between the deployment manager's report, the stored system inventory and the user.
// The two update methods read the inventory, let a CYXRYXAdapter change it and store it again; the
// others save the boot time, register the verification service, hold an offline run open and write
// the status file. They are static and keep no state between calls, passing data through the
// settings store and through message, which the caller shows. registerServiceForVerification
// depends on the request state having been written before it is called.
const char kSource[] = "src/installcommandexecutor";

void record(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}

bool is(const QString& value, const char* word)
{
    return value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}
} // namespace

// Returns the adapter's outcome, which postRYXExecute branches on, even when storing the inventory
// fails; that failure is told through message. failedComponents is filled when the report named
// some and is otherwise left alone.
int CInstallCommandExecutor::updateDeployResults(QString stagingDirectory, bool offline, CHOXInterface& hox,
                                                 CHOXAdapter& adapter, QString& message,
                                                 QStringList& failedComponents)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const bool debranded = CYXRYXAdapter::isRYXDebranded(stagingDirectory);
    CYXRYXAdapter context(stagingDirectory, stagingDirectory, hox, adapter, offline, debranded);

    // A direct deploy publishes only what the report says.
    CYXToolsSystemInventoryNS inventory;
    // Remembers a failed read so that nothing is stored later: the inventory would then hold just
    // this report's data and overwrite the fuller stored one. The outcome is still worked out.
    bool readFailed = false;
    if (!ns.getBool(hox, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy")))
        readFailed = ns.getYXToolsSystemInventoryNS(hox, inventory) != 0;
    const int outcome = context.updateDeployResults(inventory);
    record(CLogger::INFO, __LINE__, QStringLiteral("Return code from RYX %1\n").arg(outcome));

    const QString failedMember = QStringLiteral("FailedComponents");
    // The failed names travel back through the parameter. The member is removed before the store
    // below, so it does not become part of the saved inventory.
    if (inventory.hasMember(failedMember)) {
        bool ok = false;
        failedComponents = inventory.getStringListMember(failedMember, ok);
        inventory.removeMember(failedMember);
    }
    // A direct deploy whose report lists no components leaves the flag out;
    // every later state write reads it.
    if (!inventory.hasMember(QStringLiteral("HasFailedDependencies")))
        inventory.amm(QStringLiteral("HasFailedDependencies"), false);
    if (!readFailed) {
        // Outcome 1 means that the results could not be worked into the inventory, so it is not
        // stored and the saved one stays as it was.
        if (outcome == 1) {
            message = QStringLiteral("Failed to update deploy results");
            record(CLogger::ERROR, __LINE__, QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (ns.setYXToolsSystemInventoryNS(hox, inventory) != 0) {
            message = QStringLiteral("Failed to update deploy results");
            record(CLogger::ERROR, __LINE__,
                   QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    // The logger is a global pointer that may be null, so posting the logs is skipped without one.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
    return outcome;
}

// Read, change and store, stopping at the first nonzero code and returning it. message is set when
// the read fails; later failures show in the return value.
int CInstallCommandExecutor::updateActivationResults(QString stagingDirectory, CHOXInterface& hox,
                                                     CHOXAdapter& adapter, QString& message)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    CYXRYXAdapter context(stagingDirectory, stagingDirectory, hox, adapter, false, false);
    CYXToolsSystemInventoryNS inventory;
    int result = ns.getYXToolsSystemInventoryNS(hox, inventory);
    if (result != 0) {
        message = QStringLiteral("Failed to update activation results");
        record(CLogger::ERROR, __LINE__, QStringLiteral("Failed to read the System Inventory name space\n"));
        return result;
    }
    // Returning early on failure keeps a half-updated inventory from being stored.
    result = context.updateActivationResults(inventory, false);
    if (result != 0)
        return result;
    result = ns.setYXToolsSystemInventoryNS(hox, inventory);
    if (result != 0)
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    return result;
}

void CInstallCommandExecutor::setLastRebootTime(CHOXInterface& hox)
{
    // The same clock the verification compares with.
    const QDateTime bootTime = CVerifyCommandExecutor::currentBootTime();
    // The text is fourteen digits from year down to second, so later times also compare greater as
    // text. An invalid time is stored as empty text, which replaces any earlier value.
    const QString text = bootTime.isValid() ? bootTime.toString(QStringLiteral("yyyyMMddhhmmss")) : QString();
    record(CLogger::INFO, __LINE__, QStringLiteral("Last boot uptime detected as %1. Saving it in HOX\n").arg(text));
    CNamespaceAccess::current().setString(hox, YXTOOLS_NS, QStringLiteral("LastBootUptime"), text);
}

// Registers the service when three stored values agree: an on-demand mode, automatic verification
// and a state that still awaits activation. Otherwise message and the child are left untouched.
void CInstallCommandExecutor::registerServiceForVerification(CHOXInterface& hox, QString& message,
                                                             QSharedPointer<CCommandExecutor> registerChild)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString verify = ns.getString(hox, YXTOOLS_NS, QStringLiteral("Verify"));
    record(CLogger::INFO, __LINE__, QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = ns.getString(hox, YXTOOLS_NS, QStringLiteral("Mode"));
    const QString state = ns.getString(hox, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    record(CLogger::INFO, __LINE__, QStringLiteral("status is :%1 \n").arg(state));
    // The mode needs to contain "ondemand" somewhere, while the other two must match as whole
    // words, all in any letter case. "autoVerify" with "Activating" passes; with "Activated" there
    // is nothing left to verify and the method returns.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) || !is(verify, "autoVerify")
        || !(is(state, "InstalledPendingReboot") || is(state, "Activating")))
        return;
    message = QStringLiteral("Registering VOB service for autoVerification");
    // The child signals success with 0, unlike the verify child's 33. Any other result leaves
    // message announcing the attempt and skips the success log.
    if (registerChild->execute() == 0)
        record(CLogger::INFO, __LINE__, QStringLiteral("Successfully installed the service"));
}

// Each call builds a new object for the same file name, so a record written through one can be
// removed through another.
CWorkingFolderRecord CInstallCommandExecutor::owedRegistration()
{
    return CWorkingFolderRecord(QStringLiteral("activation_register.dat"));
}

// Blocks the calling thread for the stored number of seconds; zero or a negative value means no
// wait.
void CInstallCommandExecutor::waitForOffline(CHOXInterface& hox)
{
    const int seconds = CNamespaceAccess::current().getInteger(hox, YXTOOLS_SETTINGS_NS, QStringLiteral("WaitTimeInSeconds"));
    record(CLogger::INFO, __LINE__,
           QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    // In pieces, so that a large setting cannot overflow the milliseconds.
    for (qint64 left = seconds > 0 ? qint64(seconds) * 1000 : 0; left > 0;) {
        // 3000000 seconds are 3000000000 ms, more than an int holds: the first piece sleeps
        // 2147483647 ms and the second the remaining 852516353 ms.
        const int piece = int(qMin<qint64>(left, INT_MAX));
        CGlobal::sleep(piece);
        left -= piece;
    }
}

QString CInstallCommandExecutor::statusFilePath()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("logs/vob_deploy_results.txt"));
}

// Writes the report to the status file and leaves the text for the user in message. Nothing is
// returned, so a report that could not be written does not affect the deploy.
void CInstallCommandExecutor::printStatusToFile(CHOXInterface& hox, CHOXAdapter& adapter, QString& message)
{
    const QString path = statusFilePath();
    // The log folder may not be there yet; the report never makes it.
    QDir().mkpath(QFileInfo(path).path());
    {
        // The inner block destroys the report before the file is looked for, so whatever it does
        // on destruction is finished by then.
        CYXToolsReport report(hox, adapter, path, true);
        report.printResults(false);
    }
    // The path is mentioned when the file exists; otherwise the user is pointed to the status
    // command alone.
    message = QFile::exists(path) ? QStringLiteral("For more details use vob -status command or review %1").arg(path)
                                  : QStringLiteral("For more details use vob -status command");
}

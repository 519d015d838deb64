// CVerifyCommandExecutor: the staged-file checks, the verify run and the request's final state.
#include "CVerifyCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>

namespace {
const char kSource[] = "src/verifycommandexecutor";
// A successful verification returns this code, not 0. In this file 0 means success only for the
// calls whose return value is compared with it.
const RetCode kSuccess = 33;
const RetCode kActivationFailed = 73;
const RetCode kActivationFailedDetail = 74;
const RetCode kMissingFiles = 75;
const RetCode kLaunchVerify = 117;
const RetCode kVerifyStagedFiles = 119;

void record(CLogger::LogType type, int line, const QString& message, int category = 0)
{
    CGlobal::log(type, kSource, line, message, category);
}
} // namespace

// Collects the results of all checks first and decides afterwards, so one failed check does not
// skip the others. Whatever the outcome, finishVerification() closes the run.
int CVerifyCommandExecutor::verifyDeployment(const QString& stagingDirectory, const QDateTime& bootTime,
                                             bool& debranded)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // A folder the agent may not trust counts as missing: nothing in it is run.
    const bool dirExists = QDir(stagingDirectory).exists() && CGlobal::checkStagingFolder(stagingDirectory).isEmpty();
    // Also handed back to execute(), which passes it on to the log gathering.
    debranded = CYXRYXAdapter::isRYXDebranded(stagingDirectory);
    CYXRYXAdapter context(stagingDirectory, stagingDirectory, m_hoxInterface, m_hoxAdapter, false, debranded);

    // Starts as a failure, so an inventory that cannot be read counts like a component that does
    // not match. Only compareComponents() can turn it into 0.
    RetCode componentsResult = 1;
    CYXToolsSystemInventoryNS inventory;
    if (ns.getYXToolsSystemInventoryNS(m_hoxInterface, inventory) == 0) {
        // After a completed self-update, the component named in VOBCompName is left out of the
        // comparison.
        QStringList exclusions;
        if (ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"))
                .compare(QLatin1String("Completed"), Qt::CaseInsensitive)
            == 0)
            exclusions << ns.getString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
        componentsResult = context.compareComponents(inventory, exclusions);
    }
    setGranularMessage(kVerifyStagedFiles, QString(), true);
    const bool filesMissing = context.compareYXRYXFiles();
    const RetCode versionResult = context.checkYXRYXVersion();

    int result = 0;
    // One failed check is enough: with the folder present, no files missing and a version result
    // of 0, a componentsResult of 1 still ends in "ActivateFailed".
    if (!dirExists || filesMissing || versionResult != 0 || componentsResult != 0) {
        record(CLogger::WARN, __LINE__, QStringLiteral("Activation failed due to missing RYX files\n"));
        const int written = setStatusAndMessageID(QStringLiteral("ActivateFailed"), kMissingFiles, {}, false, {}, {},
                                                  QString());
        // An error in writing the state takes precedence over the reason for the failure: if the
        // write returns 5, the result is 5; if it returns 0, the result is 75.
        result = written != 0 ? written : kMissingFiles;
    } else {
        record(CLogger::INFO, __LINE__, QStringLiteral("Required RYX files and components are present\n"));
        if (!debranded) {
            // The older deployment manager has no verify run.
            result = markActivated(context, true);
        } else {
            setGranularMessage(kLaunchVerify, QString(), true);
            HIntentList remaining;
            // A result other than 0 means failure, and the components in the remaining list are
            // then named in the detail message.
            if (context.verify(remaining) == 0) {
                result = markActivated(context, false);
            } else {
                QStringList names;
                bool ok = false;
                // Null entries are skipped, so the list of names can be shorter than the list of
                // components, or even empty.
                for (const HSharedPtr& component : remaining)
                    if (component)
                        names << component->gs(QStringLiteral("filename"), ok);
                record(CLogger::WARN, __LINE__,
                       QStringLiteral("Activation failed because some installed component versions have not been "
                                      "effected \n"));
                const int written =
                    setStatusAndMessageID(QStringLiteral("ActivateFailed"), kActivationFailed,
                                          {kActivationFailedDetail}, false, {}, {{names.join(QLatin1Char(','))}},
                                          QString());
                // The user is told of the failed verification only once the state is written;
                // otherwise the write error is returned without this message.
                if (written == 0)
                    printUserMessage(QStringLiteral("Verification failed"), true, true, information, 0);
                result = written != 0 ? written : kActivationFailed;
            }
        }
    }
    // Also runs after a failed verification, so the gate refuses a further verify command once
    // "noVerify" is written.
    finishVerification(bootTime);
    return result;
}

// Only the last write, of status and message ID, decides the return value. Failures of the state
// write and of the inventory steps before it do not stop the method.
int CVerifyCommandExecutor::markActivated(CYXRYXAdapter& context, bool markAll)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    if (ns.setString(m_hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), QStringLiteral("Activated"))
        == 0)
        record(CLogger::INFO, __LINE__, QStringLiteral("State successfully set to %1").arg(QStringLiteral("Activated")),
               7);
    // Read afresh, changed by updateActivationResults() and written back only when that call
    // returned 0, so a failed update does not reach the stored inventory.
    CYXToolsSystemInventoryNS inventory;
    if (ns.getYXToolsSystemInventoryNS(m_hoxInterface, inventory) != 0) {
        printUserMessage(QStringLiteral("Failed to update activation results"), true, true, information, 0);
        record(CLogger::ERROR, __LINE__, QStringLiteral("Failed to read the System Inventory name space\n"));
    } else if (context.updateActivationResults(inventory, markAll) == 0
               && ns.setYXToolsSystemInventoryNS(m_hoxInterface, CYXToolsSystemInventoryNS(inventory)) != 0) {
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
    const int written = setStatusAndMessageID(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString());
    if (written != 0)
        return written;
    printUserMessage(QStringLiteral("Verification successful"), true, true, information, 0);
    return kSuccess;
}

// Closes the Verify field first. The record of its old value goes only when "noVerify" was
// written; after a failed write the field still reads "verifying", and the next run needs the
// record.
void CVerifyCommandExecutor::finishVerification(const QDateTime& bootTime)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    if (ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0) {
        record(CLogger::INFO, __LINE__, QStringLiteral("successfully set verify field to noverify\n"));
        replacedVerify().remove();
    }
    // The boot time just verified becomes the base for the next comparison, so the same reboot is
    // not detected twice. A null time, as after a deploy without reboot detection, is stored as an
    // empty string.
    ns.setString(m_hoxInterface, YXTOOLS_NS, QStringLiteral("LastBootUptime"),
                 bootTime.isValid() ? bootTime.toString(QStringLiteral("yyyyMMddhhmmss")) : QString());
}

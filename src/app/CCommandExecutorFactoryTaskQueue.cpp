// The factory's graphs of direct task-queue mode and the deploy ids' Verify member.
#include "CCommandExecutorFactory.h"

#include "CClearStagingDirectoryCommandExecutor.h"
#include "CGlobal.h"
#include "CMOXQueuedUpdateExecutor.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CSecurityUtilityLinux.h"
#include "VOBConstants.h"

namespace {

// Builds the queued-update graphs of direct task-queue mode and records the automatic verification
// choice for the deploy ids. The graphs differ only in whether a reboot is allowed, whether they
// run offline and which return-code text they carry. Writing the Verify member is a separate step
// that builds nothing, and its rules for reading the parameters differ for each id.
const int kDeploy = 4;
const int kDeployReboot = 5;
const int kSchedule = 21;

bool named(const QSharedPointer<CHIntent>& record, const char* token)
{
    bool ok = false;
    return record && record->gs(QStringLiteral("parameter_name"), ok).compare(QLatin1String(token), Qt::CaseInsensitive) == 0 &&
           ok;
}

} // namespace

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildTaskQueueGraph(bool rebootAllowed, bool offline,
                                                                              const QString& returnCodeText)
{
    const QSharedPointer<CSecurityUtility> verifier(new CSecurityUtilityLinux());
    const QSharedPointer<CCommandExecutor> clearStaging(
        new CClearStagingDirectoryCommandExecutor(m_serviceMode, m_quiet, m_hox, true, m_taskQueueMode));
    // The confirm flag is false, so this reboot child is built like DEPLOYREBOOT's; whether a
    // reboot is allowed goes to the root through rebootAllowed.
    const QSharedPointer<CCommandExecutor> reboot(
        new CRebootCommandExecutor(m_serviceMode, m_quiet, m_hox, false, m_taskQueueMode));
    return QSharedPointer<CCommandExecutor>(new CMOXQueuedUpdateExecutor(m_serviceMode, m_quiet, m_hox, m_adapter,
                                                                         clearStaging, reboot, verifier,
                                                                         rebootAllowed, offline, returnCodeText));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeployCommandExecutorTindra()
{
    return buildTaskQueueGraph(false, m_applianceTaskSettings, QString());
}

// Any id other than 4 and 5 lands in the default branch and still gets a graph and true, so the
// caller must pass only the ids meant for this mode.
bool CCommandExecutorFactory::createTaskQueueDeploy(int commandId, const QList<QSharedPointer<CHIntent>>& parameters,
                                                    QSharedPointer<CCommandExecutor>& out)
{
    switch (commandId) {
    case kDeploy:
        out = createDeployCommandExecutorTindra();
        return true;
    case kDeployReboot:
        // Unlike id 4, this one allows the reboot and is not offline, even with the appliance flag
        // set.
        out = buildTaskQueueGraph(true, false, QString());
        return true;
    default:
        // Deploy-finish (16) and the task-queue update (25) carry the return-code text.
        out = buildTaskQueueGraph(false, false, returnCodeTextOf(parameters, commandId == 16 ? QStringLiteral("1")
                                                                                          : QString()));
        return true;
    }
}

QString CCommandExecutorFactory::returnCodeTextOf(const QList<QSharedPointer<CHIntent>>& parameters,
                                                  const QString& fallback)
{
    // Only the first record is examined: a "vobreturncode" in second place yields the fallback,
    // which is "1" for id 16.
    if (parameters.isEmpty() || !named(parameters.first(), "vobreturncode"))
        return fallback;
    bool ok = false;
    // A value " 3 " comes back as "3". A blank value comes back empty rather than as the fallback.
    return parameters.first()->gs(QStringLiteral("parameter_value"), ok).trimmed();
}

// The records "force", "noautoverify" show the difference: id 4 searches the whole list and writes
// noAutoVerify, id 5 looks at the first record and writes nothing, and id 21 writes nothing
// because the list is not empty.
void CCommandExecutorFactory::writeVerifyMember(int commandId, const QList<QSharedPointer<CHIntent>>& parameters)
{
    QString value;
    QString shown;
    // value is what gets stored; shown and newline shape only the log line, so lower-casing shown
    // does not touch the member.
    bool newline = true;
    if (commandId == kDeploy) {
        bool noAutoVerify = false;
        for (const QSharedPointer<CHIntent>& record : parameters)
            noAutoVerify = noAutoVerify || named(record, "noautoverify");
        value = noAutoVerify ? QStringLiteral("noAutoVerify") : QStringLiteral("autoVerify");
        shown = value;
    } else if (commandId == kDeployReboot) {
        if (parameters.isEmpty())
            value = QStringLiteral("autoVerify");
        else if (named(parameters.first(), "noautoverify"))
            value = QStringLiteral("noAutoVerify");
        else
            return;
        shown = value.toLower();
        newline = m_taskQueueMode;
    } else if (commandId == kSchedule) {
        if (!parameters.isEmpty())
            return;
        value = QStringLiteral("autoVerify");
        shown = value.toLower();
    } else {
        return;
    }
    // A result of 0 counts as success. On any other result nothing is logged or returned, so the
    // caller goes on without knowing.
    if (CNamespaceAccess::current().setString(m_hox, YXTOOLS_NS, QStringLiteral("Verify"), value) == 0)
        CGlobal::log(CLogger::INFO, "src/commandexecutorfactory", __LINE__,
                     QStringLiteral("successfully set verify field to %1").arg(shown) +
                         (newline ? QStringLiteral("\n") : QString()));
}

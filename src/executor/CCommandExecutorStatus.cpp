// The executor base: request state, message ids and their mirror to the appliance.
#include "CCommandExecutor.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

namespace {
const char kSource[] = "src/commandexecutor";
// The full length of the additional list, counting the leading records and the blank ones.
const int kAdditionalRecords = 10;
const RetCode kFailedDependency = 108;
const RetCode kRequestChanged = 16;
const RetCode kStateNotWritten = 1;

// The codes the exit status reads as success.
bool readsAsSuccess(RetCode code)
{
    return code == 0 || code == 33;
}

void info(int line, const QString& message, int category = 0)
{
    CGlobal::log(CLogger::INFO, kSource, line, message, category);
}

QString fullMessageId(RetCode code)
{
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    return id;
}

// MessageArgs is left out altogether when there are no arguments, instead of being written as an
// empty list.
QSharedPointer<CHIntent> messageRecord(const QString& id, const QStringList& args)
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->amm(QStringLiteral("MessageID"), id);
    if (!args.isEmpty())
        record->amm(QStringLiteral("MessageArgs"), args);
    return record;
}

// Decides by state whether failed dependencies are added to a report. Activated counts only while
// keepActivatedClean is false; the other three states count regardless of it.
bool pullsFailedDependencies(const QString& state, bool keepActivatedClean)
{
    for (const char* word : {"InstallFailed", "InstalledPendingReboot", "ActivateFailed"})
        if (state.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return !keepActivatedClean && state.compare(QLatin1String("Activated"), Qt::CaseInsensitive) == 0;
}
} // namespace

// Builds a list of ten records: the two optional leading ids, then the codes, then blanks. With
// one leading id and two codes, seven blanks follow. The arguments are matched to the codes by
// index, so the leading records do not shift them.
QList<QSharedPointer<CHIntent>> CCommandExecutor::getAdditionalMessageIdsPtr(QList<RetCode> codes,
                                                                             QList<QStringList> args,
                                                                             QString deploymentManagerMessageId)
{
    QList<QSharedPointer<CHIntent>> records;
    if (!CHOXAdapter::Moxmsgid.isEmpty())
        records.append(messageRecord(CHOXAdapter::Moxmsgid, QStringList()));
    if (!deploymentManagerMessageId.isEmpty()) {
        info(__LINE__, QStringLiteral("RYXadditionalMessageID = %1").arg(deploymentManagerMessageId));
        records.append(messageRecord(deploymentManagerMessageId, QStringList()));
    }
    // Taken after the leading records are in: with both present, eight places remain, and codes
    // beyond the eighth are dropped.
    const int places = kAdditionalRecords - records.size();
    for (int i = 0; i < places; ++i) {
        if (i < codes.size()) {
            const QString id = fullMessageId(codes.at(i));
            info(__LINE__, QStringLiteral("additionalMessageID = %1").arg(id));
            records.append(messageRecord(id, i < args.size() ? args.at(i) : QStringList()));
        } else {
            // Blank records carry an empty MessageID and keep the list at its fixed length.
            records.append(messageRecord(QString(), QStringList()));
        }
    }
    return records;
}

// Passes the settings on after they were written and returns the sync's code. A changed request is
// also told to the operator through printUserMessage; other failures are only logged.
int CCommandExecutor::mirrorToAppliance()
{
    const RetCode result = CNamespaceAccess::current().syncYXToolstoOS(*hoxInterface, false, false);
    if (result == 0)
        return 0;
    if (result == kRequestChanged) {
        printUserMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
                         true, true, error, 0);
        return kRequestChanged;
    }
    CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                 QStringLiteral("Failed to sync data from VOB namespace to XJ namespace\n"));
    return result;
}

// Writes the message id, then the state, then the additional ids and the mode, and mirrors them
// all at the end. Once id and state are written, the return value is the mirror's result and not
// the reported code: reporting 108 returns 0 if the sync succeeds.
int CCommandExecutor::setStatusAndMessageID(QString state, RetCode code, QList<RetCode> additionalCodes,
                                            bool keepActivatedClean, QStringList, QList<QStringList> additionalArgs,
                                            QString deploymentManagerMessageId)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString name = convertRetCodeToMessageID(code);
    info(__LINE__, QStringLiteral("retCode=%1").arg(code));
    info(__LINE__, QStringLiteral("messageID=%1").arg(name));
    info(__LINE__, QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));

    // Cleared before the name is checked, so old additional ids go even when the code has no
    // message name and nothing else is written.
    ns.clearAdditionalMessageIDNS(*hoxInterface, true);
    if (name.isEmpty())
        return code;

    RetCode written = ns.setString(*hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), name);
    // The state is written only after its message id went through, and written keeps the first
    // failure.
    if (written == 0)
        written = ns.setString(*hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), state);
    if (written != 0) {
        info(__LINE__, QStringLiteral("Failed to set state & message\n"));
        // A success code would tell the caller the state was reported.
        if (!readsAsSuccess(code))
            return code;
        // A failed write whose own code is 0 or 33 would read as success, so it becomes 1. With
        // code 0 and a write error of 5, the caller gets 5; with code 108 it gets 108 from the
        // branch above.
        return readsAsSuccess(written) ? kStateNotWritten : written;
    }
    info(__LINE__, QStringLiteral("State successfully set to %1").arg(state), 7);
    info(__LINE__, QStringLiteral("MessageID successfully set to %1").arg(name), 7);

    if (pullsFailedDependencies(state, keepActivatedClean) &&
        ns.getBool(*hoxInterface, YXTOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("HasFailedDependencies"))) {
        QStringList names;
        for (const QSharedPointer<CHIntent>& entry :
             ns.getHIntentList(*hoxInterface, YXTOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("FailedDependencyComponents"))) {
            bool ok = false;
            // A null entry leaves ok false, so it adds no name.
            const QString file = entry ? entry->gs(QStringLiteral("ComponentFileName"), ok) : QString();
            if (ok)
                names.append(file);
        }
        // The arguments go by position, so the code's own place is filled first.
        while (additionalArgs.size() < additionalCodes.size())
            additionalArgs.append(QStringList());
        // Inserted before the code is appended, while the size still equals the new code's index.
        // With two codes and one argument list, the padding makes two lists, the names go to index
        // 2, and 108 becomes the code at index 2. The names form a single argument, such as
        // "a.bin,b.bin".
        additionalArgs.insert(additionalCodes.size(), names.isEmpty() ? QStringList() : QStringList(names.join(',')));
        additionalCodes.append(kFailedDependency);
    }

    // With neither codes nor a deployment manager id the list stays as cleared above. The result
    // of this write is logged and does not change what is returned.
    if (!additionalCodes.isEmpty() || !deploymentManagerMessageId.isEmpty()) {
        const RetCode written =
            ns.setHIntentList(*hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"),
                              getAdditionalMessageIdsPtr(additionalCodes, additionalArgs, deploymentManagerMessageId));
        info(__LINE__,
             QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(convertRetCodeToMessageID(written)));
    }

    // These comparisons are case-sensitive, unlike those in pullsFailedDependencies. Staging in
    // service mode gives 67, Installing outside it gives 68, and a state not named here leaves the
    // mode untouched.
    RetCode modeCode = 0;
    if (state == QLatin1String("Staging"))
        modeCode = serviceMode ? 67 : 66;
    else if (state == QLatin1String("Installing") || state == QLatin1String("Activated"))
        modeCode = serviceMode ? 69 : 68;
    if (modeCode != 0)
        ns.setString(*hoxInterface, YXTOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                     convertRetCodeToMessageID(modeCode));

    // Comes last so that the values written above are in place when the settings are synced.
    return mirrorToAppliance();
}

// Writes additional ids without touching the main message or the state. An empty list returns 1
// before anything is written, and no record made from these codes carries arguments.
int CCommandExecutor::setAdditionalMessageID(QList<RetCode> codes)
{
    if (codes.isEmpty())
        return 1;
    if (CNamespaceAccess::current().setHIntentList(*hoxInterface, YXTOOLS_SETTINGS_NS,
                                                   QStringLiteral("AdditionalMessageIDs"),
                                                   getAdditionalMessageIdsPtr(codes, {}, QString())) != 0) {
        info(__LINE__, QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return mirrorToAppliance();
}

// Replaces the earlier additional ids with one progress message. It does not call
// mirrorToAppliance() itself, and a failure to publish is only logged, so the caller does not
// learn of it.
void CCommandExecutor::setGranularMessage(RetCode code, QString args, bool splitArgs)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    info(__LINE__, QStringLiteral("Clearing previous Additional Message ID's from VOB Settings \n"));
    ns.clearAdditionalMessageIDNS(*hoxInterface, false);
    const QString id = fullMessageId(code);
    const RetCode published = ns.SetAdditionalMessageID(*hoxInterface, id, args, splitArgs);
    info(__LINE__, QStringLiteral("Granular status update  is : %1").arg(id), 7);
    if (!args.isEmpty())
        info(__LINE__, QStringLiteral("Granular status Args are : %1").arg(args), 7);
    if (published != 0)
        info(__LINE__, QStringLiteral("Unable to set granular message \n"));
}

// STATUS in task-queue mode: the report, the expanded queue and repository, the inventory section.
#include "CTindraStatusCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CYXToolsReport.h"
#include "VOBConstants.h"

namespace {
const char* const kCount = "Members@odata.count";

// The members of an expanded collection, or none when its count is below 1.
QList<HSharedPtr> expandedMembers(CHOXAdapter& adapter, const QString& query, const char* logText)
{
    HSharedPtr document(new CHIntent());
    // A failed read leaves no count, which ends the read like an empty one.
    CNamespaceAccess::current().executeRawGetCommand(adapter, query, document);
    bool ok = false;
    // The flag and the count are tested together, so a reply without a usable count and a reply
    // that counts 0 both give an empty list and the callers' loops do not run.
    const int count = document ? document->gi(QString::fromUtf8(kCount), ok) : 0;
    if (!ok || count < 1)
        return {};
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QString::fromUtf8(logText).arg(count));
    return document->ghl(MEMBERS_TAG, ok);
}

// Decides whether an update takes effect without a reboot. Case is ignored, and every other text,
// the empty one included, counts as not immediate: "immediately" gives true, "AfterReboot" gives
// false.
bool immediately(const QString& activates)
{
    return activates.compare(QLatin1String("Immediately"), Qt::CaseInsensitive) == 0;
}
} // namespace

// The interface and the adapter are kept as references, so both must outlive the executor.
CTindraStatusCommandExecutor::CTindraStatusCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                                           bool applianceTaskSettings, bool serverSettingsOnly,
                                                           CHOXAdapter& adapter)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_applianceTaskSettings(applianceTaskSettings),
      m_serverSettingsOnly(serverSettingsOnly),
      m_adapter(adapter)
{
}

CTindraStatusCommandExecutor::~CTindraStatusCommandExecutor() = default;

bool CTindraStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

// The order is fixed: the task queue is read first because it creates the records, the repository
// read only completes those records, and the printing needs both. The result is 0 even when a read
// yields nothing; the summary then shows counts of 0.
int CTindraStatusCommandExecutor::execute()
{
    {
        // The inner block ends the report object's life before the queue is read.
        CYXToolsReport report(m_interface, m_adapter, QString(), false);
        report.printResults(m_applianceTaskSettings);
    }
    getExpandedUpdateTask();
    getExpandedComponentInfo();
    printResultOnConsole();
    return 0;
}

// Makes one record for each ApplyUpdate entry, stored under its file name, and tallies who can
// install it. The counters and the name list only grow, so the method is meant to run once per
// executor.
void CTindraStatusCommandExecutor::getExpandedUpdateTask()
{
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("In CTindraStatusCommandExecutor::getExpandedUpdateTask()"));
    bool ok = false;
    for (const HSharedPtr& entry : expandedMembers(m_adapter, EXPANDED_MOX_TASK_QUEUE_QUERY,
                                                   "Number of entries in the task queue is %1")) {
        // Entries with another command are not component updates; they are neither counted nor
        // listed.
        if (!entry ||
            entry->gs(QStringLiteral("Command"), ok).compare(QLatin1String("ApplyUpdate"), Qt::CaseInsensitive) != 0)
            continue;
        ++m_queuedCount;
        HSharedPtr record(new CHIntent());
        const QString fileName = entry->gs(QStringLiteral("Filename"), ok);
        // The list keeps the queue's order and repeats a name that is queued twice, while
        // m_records holds one record per name, the last one inserted.
        m_fileNames.append(fileName);
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Component name is %1").arg(fileName));
        record->amm(QStringLiteral("State"), entry->gs(QStringLiteral("State"), ok));
        entry->changeBasicToList(QStringLiteral("UpdatableBy"));
        const QStringList updatableBy = entry->gsl(QStringLiteral("UpdatableBy"), ok);
        record->amm(QStringLiteral("UpdatableBy"), updatableBy.join(QLatin1Char(',')));
        // The three tallies are independent because an entry can name several updaters. One that
        // lists RuntimeAgent and Uefi raises both counters, so their sum can exceed m_queuedCount.
        // These matches are case-sensitive, unlike the one on Command.
        if (updatableBy.contains(QStringLiteral("RuntimeAgent")))
            ++m_agentCount;
        if (updatableBy.contains(QStringLiteral("Uefi")))
            ++m_uefiCount;
        if (updatableBy.contains(QStringLiteral("Bmc")))
            ++m_processorCount;
        record->amm(QStringLiteral("Name"), entry->gs(QStringLiteral("Name"), ok));
        m_records.insert(fileName, record);
    }
}

// Joins the repository to the queue by file name. It must run after getExpandedUpdateTask, since
// with m_records empty each component would be logged as not queued and skipped.
void CTindraStatusCommandExecutor::getExpandedComponentInfo()
{
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("In CTindraStatusCommandExecutor::getExpandedComponentInfo()"));
    bool ok = false;
    for (const HSharedPtr& entry : expandedMembers(m_adapter, EXPANDED_MOX_COMPONENT_QUEUE_QUERY,
                                                   "Number of entries in the component repository is %1")) {
        if (!entry)
            continue;
        const QString fileName = entry->gs(QStringLiteral("Filename"), ok);
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Component name is %1").arg(fileName));
        // For a name that is not in the map, value() gives a null pointer and adds nothing to the
        // map.
        const HSharedPtr record = m_records.value(fileName);
        if (!record) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Component %1 of the repository is not in the task queue").arg(fileName));
            continue;
        }
        record->amm(QStringLiteral("Version"), entry->gs(QStringLiteral("Version"), ok));
        record->amm(QStringLiteral("Criticality"), entry->gs(QStringLiteral("Criticality"), ok));
        // The record's Activates member does not hold the repository's text but the answer printed
        // as RebootRequired: "Immediately" becomes "no", "AfterReboot" becomes "yes".
        const bool now = immediately(entry->gs(QStringLiteral("Activates"), ok));
        record->amm(QStringLiteral("Activates"), now ? QStringLiteral("no") : QStringLiteral("yes"));
        // One queued component that is not immediate sets the overall answer, and later ones
        // cannot clear it. Components outside the queue never get this far.
        if (m_rebootRequired == 0 && !now)
            m_rebootRequired = 1;
        // The pointer shares its object with the map, so the members added above are already
        // visible there; this stores the same pointer again.
        m_records.insert(fileName, record);
    }
}

void CTindraStatusCommandExecutor::printResultOnConsole()
{
    const auto field = [](const QString& label, const QString& value) {
        CGlobal::printOnConsole(CYXToolsReport::formatLine(label, value), true);
    };
    const QString dashes(20, QLatin1Char('-'));
    CGlobal::printOnConsole(QStringLiteral("\n%1").arg(dashes), true);
    CGlobal::printOnConsole(QStringLiteral("[ INVENTORY REPORT ]"), true);
    CGlobal::printOnConsole(QStringLiteral("%1\n").arg(dashes), true);
    field(QStringLiteral("ComponentCountInMoxTaskQueue"), QString::number(m_queuedCount));
    field(QStringLiteral("VOBUpdateableComponents"), QString::number(m_agentCount));
    field(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_uefiCount));
    field(QStringLiteral("MoxUpdateableComponents"), QString::number(m_processorCount));
    field(QStringLiteral("RebootRequiredAfterDeploy"), m_rebootRequired ? QStringLiteral("yes") : QStringLiteral("no"));
    bool ok = false;
    int n = 0;
    for (const QString& fileName : m_fileNames) {
        // Each listed name was given a record by getExpandedUpdateTask, so the pointer is set. A
        // component that the repository did not return has no Version, Criticality or Activates in
        // its record.
        const HSharedPtr record = m_records.value(fileName);
        const auto member = [&](const char* name) { return record->gs(QString::fromUtf8(name), ok); };
        CGlobal::printOnConsole(QStringLiteral("\nComponent %1)\n").arg(++n), true);
        field(QStringLiteral("ComponentFileName"), fileName);
        field(QStringLiteral("ComponentName"), member("Name"));
        field(QStringLiteral("RebootRequired"), member("Activates"));
        field(QStringLiteral("VersionInMoxTaskQueue"), member("Version"));
        field(QStringLiteral("State"), member("State"));
        field(QStringLiteral("Criticality"), member("Criticality"));
        field(QStringLiteral("UpdatableBy"), member("UpdatableBy"));
    }
}

// The status report's fields, their display order and the report sequence.
#include "CYXToolsReport.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "RetCode.h"
#include "VOBConstants.h"

#include <QDateTime>

namespace {
// Builds the status report in two phases and then decides whether an inventory report follows.
// readStatusFields() gathers namespace values into m_content under their display labels, and
// displayStatusFields() prints them in a fixed order by looking up the same labels, so a label
// must match in both. printResults() runs the two in that order and uses the request state kept by
// the first to choose the inventory format. Tindra mode has its own task text, leaves out the
// baseline lines and ends before the inventory.
const char* const kTindraTaskStatus = "To get the Mox Queued Update Deploy status, refer the Inventory Report";

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString textOrNA(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("N/A") : value;
}

// The schedule's status text against the processor's clock.
QString scheduleStatusText(const QString& status, const QString& scheduled, const QString& now)
{
    // Only a waiting schedule is compared with the clock; other statuses are shown as stored.
    if (!same(status, "Waiting"))
        return status;
    const QDateTime at = QDateTime::fromString(scheduled, Qt::ISODate);
    const QDateTime current = QDateTime::fromString(now, Qt::ISODate);
    // Without both times there are no minutes to tell, and a made-up 0
    // would read as a schedule about to run.
    if (!at.isValid() || !current.isValid())
        return status;
    // Positive while the schedule lies ahead, negative once it has passed.
    const qint64 seconds = current.secsTo(at);
    // Part minutes are dropped on both sides of zero: 1845 seconds ahead gives 30, while 30
    // seconds ahead and 30 seconds late both give 0.
    const qint64 minutes = seconds / 60; // C++ division truncates toward zero
    if (minutes > 0)
        return QStringLiteral("%1 (%2 minutes remaining until deployment)").arg(status).arg(minutes);
    const qint64 late = -minutes;
    // Because of the truncation the window runs up to 959 seconds: 930 seconds late gives 15 and
    // still counts as due, 960 gives 16 and is missed. A schedule less than a minute ahead also
    // lands here, with 0 minutes.
    if (late <= 15)
        return QStringLiteral("%1 (%2 minutes have passed since the scheduled time, schedule will be executed in next "
                              "polling interval)")
            .arg(status)
            .arg(late);
    // "Missed" replaces the stored "Waiting" in the shown text only; nothing is written back.
    return QStringLiteral("%1 (More than 15 minutes have passed since the scheduled time, schedule could not be "
                          "honored)")
        .arg(QStringLiteral("Missed"));
}
} // namespace

// Must run before displayStatusFields() and before m_requestState is used. Fields that do not
// apply are left out of m_content, and the display tests some of them by presence or by an empty
// value.
void CYXToolsReport::readStatusFields(bool applianceMode)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    bool ok = false;
    const QString requestStatus = ns.getString(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool tindra = ns.isTindraMode(m_iface);
    QString taskStatus;
    if (tindra) {
        taskStatus = QString::fromUtf8(kTindraTaskStatus);
    } else {
        QString bios;
        QString storage;
        // Task settings are read in appliance mode only; otherwise both states stay empty and
        // appear as N/A.
        if (applianceMode) {
            for (const auto& entry :
                 ns.getHIntentList(m_iface, YXTOOLS_TASKSETTINGS_NS, QStringLiteral("TaskSettings"))) {
                const QSharedPointer<CHIntent> properties = entry ? entry->gh(QStringLiteral("Properties"), ok) : QSharedPointer<CHIntent>();
                const QSharedPointer<CHIntent> baseline =
                    properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : QSharedPointer<CHIntent>();
                const QSharedPointer<CHIntent> results =
                    properties ? properties->gh(QStringLiteral("TaskResults"), ok) : QSharedPointer<CHIntent>();
                // Both halves are needed: the baseline tells which task the entry is for, the
                // results tell its state. A later entry of the same type overwrites an earlier
                // one.
                if (!baseline || !results)
                    continue;
                const QString type = baseline->gs(QStringLiteral("Type"), ok);
                if (!ok)
                    continue;
                if (same(type, "BIOS"))
                    bios = results->gs(QStringLiteral("TaskState"), ok);
                else if (same(type, "STORAGE"))
                    storage = results->gs(QStringLiteral("TaskState"), ok);
            }
        }
        // The two-argument arg() fills both places in one pass, so a percent sign in the first
        // state is not taken for a placeholder. BIOS "Pending", no storage and request status
        // "Staged" give "Bios:Pending; LocalStorage:N/A; Deploy:Staged".
        taskStatus = QStringLiteral("Bios:%1; LocalStorage:%2; ").arg(textOrNA(bios), textOrNA(storage));
        taskStatus += QStringLiteral("Deploy:%1").arg(requestStatus);
    }

    // Kept beyond this method, since printResults() picks the inventory format from it.
    m_requestState = requestStatus;
    const QString requestor = ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("OperationRequestor"));
    m_content->amm(QStringLiteral("Task Status"), taskStatus);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("State = %1 Update Manager = %2").arg(m_requestState, requestor));

    // The stored requestor and the shown name differ. displayStatusFields() tests for the shown
    // name to decide on the URL and deploy type lines, so the two places must change together.
    if (same(requestor, "YXLumet")) {
        m_content->amm(QStringLiteral("System Update Manager"), QStringLiteral("Zam Lumet"));
        const QString uri = ns.getString(m_iface, OS_SETTINGS_NS, QStringLiteral("ApplianceUri"));
        if (!uri.isEmpty())
            m_content->amm(QStringLiteral("Update Manager URL"), uri);
        m_content->amm(QStringLiteral("Deploy Type"), ns.getString(m_iface, OS_SETTINGS_NS, QStringLiteral("InstallType")));
    } else {
        m_content->amm(QStringLiteral("System Update Manager"), requestor);
    }
    m_content->amm(QStringLiteral("Staging Directory"),
                   ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("StagingDirectory")));
    QString baseline = ns.getString(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    // Works in place and has to precede the next line, so that m_content holds only the masked
    // URI.
    CGlobal::maskUsernameAndPassword(baseline);
    m_content->amm(QStringLiteral("Baseline URI"), baseline);
    const QString version = ns.getString(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"));
    m_content->amm(QStringLiteral("Baseline Version"), version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
    m_content->amm(QStringLiteral("Mode of Operation"), ns.getString(m_iface, YXTOOLS_NS, QStringLiteral("Mode")));
    m_content->amm(QStringLiteral("Polling Interval In Minutes"),
                   ns.getInteger(m_iface, YXTOOLS_NS, QStringLiteral("PollingIntervalInMinutes")));

    const QSharedPointer<CHIntent> options =
        ns.getHIntent(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"));
    if (options) {
        bool rewrite = options->gb(QStringLiteral("Rewrite"), ok);
        bool downgrade = options->gb(QStringLiteral("Downgrade"), ok);
        // Either flag alone is enough. With neither set the member is left out rather than stored
        // as "No".
        if (rewrite || downgrade)
            m_content->amm(QStringLiteral("Force Deploy"), QStringLiteral("Yes"));
    }
    const QSharedPointer<CHIntent> optional =
        ns.getHIntent(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("OptionalComponents"));
    if (optional) {
        QStringList names;
        // Names follow the order of OPTIONAL_COMPONENTS, not that of the stored object. An object
        // with no flag set gives "None"; without an object there is no member at all.
        for (const QString& name : OPTIONAL_COMPONENTS)
            if (optional->gb(name, ok))
                names << name;
        m_content->amm(QStringLiteral("Optional Components"),
                       names.isEmpty() ? QStringLiteral("None") : names.join(QLatin1Char(',')));
    }
    const QSharedPointer<CHIntent> schedule = ns.getHIntent(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("Schedule"));
    if (schedule) {
        const QString at = schedule->gs(QStringLiteral("DateTime"), ok);
        // A schedule without a time adds none of the three schedule fields, and the display uses
        // the scheduled time as the sign that they exist.
        if (!at.isEmpty()) {
            m_content->amm(QStringLiteral("Scheduled Time in UTC"),
                           QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(at));
            const QString now = ns.getMoxCurrentTime(m_iface);
            m_content->amm(QStringLiteral("Current Mox Time in UTC"), now);
            m_content->amm(QStringLiteral("Scheduled Status"),
                           scheduleStatusText(schedule->gs(QStringLiteral("ScheduleStatus"), ok), at, now));
        }
    }
    const bool queuedUpdates = ns.getBool(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("EnableMoxQueuedUpdates"));
    m_content->amm(QStringLiteral("EnableMoxQueuedUpdates"), queuedUpdates);

    const RetCode updateMode = ns.getUpdateMode(m_iface);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Update mode = %1").arg(updateMode));
    // Both ends are included, so 83 and 88 take their text from the message registry while 82 and
    // 89 go to the mode-and-state lookup.
    if (updateMode >= 83 && updateMode <= 88) {
        const QString name = convertRetCodeToMessageID(updateMode);
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Message code = %1").arg(name));
        m_content->amm(QStringLiteral("User Action Needed"), getResolutionForMessageID(name, false, false));
    } else {
        QString text;
        // A false result is the one that comes with text to show; on true the field is left out.
        if (!getUserActionNeededFromModeAndState(applianceMode, text))
            m_content->amm(QStringLiteral("User Action Needed"), text);
    }

    // These comparisons respect case, unlike same(). The running operation is looked up only in
    // these three states, and not with queued updates or in appliance mode.
    if (!queuedUpdates && !applianceMode &&
        (m_requestState == QLatin1String("Staging") || m_requestState == QLatin1String("Installing") ||
         m_requestState == QLatin1String("Activating"))) {
        const QList<QSharedPointer<CHIntent>> additional =
            ns.getHIntentList(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"));
        // Only the first entry is shown, even when the list holds more.
        const QSharedPointer<CHIntent> first = additional.isEmpty() ? nullptr : additional.first();
        const QString id = first ? first->gs(QStringLiteral("MessageID"), ok) : QString();
        if (!id.isEmpty()) {
            QString prefix;
            QString name;
            splitMessageId(id, prefix, name);
            // The message belonging to code 33 is not shown as an operation status, so the field
            // stays absent and its line is skipped.
            if (name != convertRetCodeToMessageID(33)) {
                bool haveArgs = false;
                QStringList args = first->gsl(QStringLiteral("MessageArgs"), haveArgs);
                // Keeps the last three arguments of a longer list: with five, mid(2) leaves the
                // third, fourth and fifth. Lists of three or fewer stay whole.
                if (name.contains(QLatin1String("ComponentDeploymentInProgress")) && args.size() > 3)
                    args = args.mid(args.size() - 3);
                QString text = getResolutionForMessageID(name, true, !isOwnRegistry(prefix));
                if (haveArgs)
                    for (const QString& arg : args)
                        text = text.arg(arg);
                m_content->amm(QStringLiteral("Current Operation Status"), text);
            }
        }
    }

    QString security = QStringLiteral("None");
    // On a failed read the field is left out, so the preset "None" is not presented as the
    // processor's answer.
    if (ns.getSecurityStatus(m_adapter, security) == 0)
        m_content->amm(QStringLiteral("Mox Security Mode"), security);
}

void CYXToolsReport::displayStatusFields()
{
    bool ok = false;
    const auto show = [this](const char* label) { displayOneLineComponentReport(QString::fromUtf8(label)); };
    show("System Update Manager");
    // Compares the display name that readStatusFields() stored, not the requestor from the
    // namespace.
    if (same(m_content->gs(QStringLiteral("System Update Manager"), ok), "Zam Lumet")) {
        show("Update Manager URL");
        show("Deploy Type");
    }
    show("Task Status");
    show("Staging Directory");
    // The baseline fields are collected in every mode but printed only outside Tindra mode.
    if (!CNamespaceAccess::current().isTindraMode(m_iface)) {
        show("Baseline URI");
        show("Baseline Version");
    }
    show("Mode of Operation");
    show("Polling Interval In Minutes");
    show("Force Deploy");
    show("Optional Components");
    if (!m_content->gs(QStringLiteral("Scheduled Time in UTC"), ok).isEmpty()) {
        show("Scheduled Status");
        show("Scheduled Time in UTC");
        if (!m_content->gs(QStringLiteral("Current Mox Time in UTC"), ok).isEmpty())
            show("Current Mox Time in UTC");
    }
    show("EnableMoxQueuedUpdates");
    show("User Action Needed");
    // The field exists only when an operation message was found, so it is tested by presence.
    if (m_content->hasMember(QStringLiteral("Current Operation Status")))
        show("Current Operation Status");
    show("Mox Security Mode");
}

void CYXToolsReport::printResults(bool applianceMode)
{
    readStatusFields(applianceMode);
    displayStatusFields();
    if (CNamespaceAccess::current().isTindraMode(m_iface)) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Tindra Mode : Fetch Mox task queue directly"));
        return;
    }
    const QStringList ids = additionalMessageIds();
    QString retryId;
    CGlobal::getRedfishMessageID(70, retryId);
    const QString& state = m_requestState;
    // Separates a plain schedule from one that carries the retry message for code 70; it matters
    // only in the "Scheduled" state.
    const bool retryPending = ids.contains(retryId, Qt::CaseInsensitive);
    FormatType format;
    // The order of the branches matters: "Scheduled" without the retry message gets the staging
    // report here, and with it falls to the next branch, which prints nothing more. States named
    // in neither branch, an empty one included, get the deployment format.
    if (same(state, "Staged") || same(state, "Installing") || (same(state, "Scheduled") && !retryPending)) {
        format = StagingFormat;
    } else if (same(state, "Idle") || same(state, "Pending") || same(state, "Staging") || same(state, "StageFailed") ||
               same(state, "Scheduled") || same(state, "ScheduleFailed")) {
        return;
    } else {
        format = DeploymentFormat;
    }
    // Reading comes first, and its result decides whether there is anything to display.
    if (readInventoryReport(format))
        displayInventoryReport(format);
}

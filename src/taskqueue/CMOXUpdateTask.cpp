// Task-queue entries: the item and component records, the result PATCH, the
// component download and the texts of the queue's enumerations.
#include "CMOXUpdateTask.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"

#include <QVariant>

namespace {

// Translates between the processor's task queue replies and the flat records the executor reads.
// An entry is fetched through the adapter and copied member by member, and then the component it
// refers to is fetched and attached under "component". The copy helpers check type and presence,
// so a value that is absent or of the wrong kind usually leaves its member out of the record.
// State, activation and criticality texts become numbers through ordered tables, with 0 for
// unknown text. Calls that need the adapter return 1 when there is none.
const char kSource[] = "src/moxupdatetask";

// The member's value as text: texts as they are, numbers and booleans in
// their text form; objects and lists have none.
bool isNumber(int type)
{
    return type == QVariant::Int || type == QVariant::UInt || type == QVariant::LongLong ||
           type == QVariant::ULongLong || type == QVariant::Double;
}

// False for a missing member, an object or a list, and out then keeps its old value. Numbers and
// booleans are accepted because a processor may send them where a text is expected.
bool textOf(const CHIntent& reply, const QString& key, QString& out)
{
    if (!reply.hasMember(key))
        return false;
    const int type = reply.type(key);
    if (type != QVariant::String && type != QVariant::Bool && !isNumber(type))
        return false;
    bool ok = false;
    out = reply.gs(key, ok);
    return ok;
}

// An absent or empty text adds no member, so readers can take presence to mean that there is a
// value. The prefix is added after that test, so a prefix alone is never stored.
void copyText(const CHIntent& reply, const QString& key, CHIntent& to, const QString& member,
              const QString& prefix = QString())
{
    QString text;
    if (textOf(reply, key, text) && !text.isEmpty())
        to.amm(member, prefix + text);
}

// A single text counts as a one-element list; only a non-empty list of texts is kept.
bool listOf(const CHIntent& reply, const QString& key, QStringList& out)
{
    if (!reply.hasMember(key))
        return false;
    bool ok = false;
    if (reply.type(key) == QVariant::String) {
        out = QStringList(reply.gs(key, ok));
        return ok;
    }
    if (reply.type(key) != QVariant::StringList)
        return false;
    out = reply.gsl(key, ok);
    return ok && !out.isEmpty();
}

// Integers, integral numbers and decimal texts; 64 bits wide.
bool integerOf(const CHIntent& reply, const QString& key, qlonglong& out)
{
    if (!reply.hasMember(key))
        return false;
    bool ok = false;
    if (isNumber(reply.type(key)))
        out = reply.gll(key, ok);
    else if (reply.type(key) == QVariant::String)
        out = reply.gs(key, ok).trimmed().toLongLong(&ok, 10);
    return ok;
}

// Only a real boolean counts. The text "true" is refused, and the record then has no such member.
bool booleanOf(const CHIntent& reply, const QString& key, bool& out)
{
    if (!reply.hasMember(key) || reply.type(key) != QVariant::Bool)
        return false;
    bool ok = false;
    out = reply.gb(key, ok);
    return ok;
}

void copyChild(const CHIntent& reply, const QString& key, CHIntent& to, const QString& member)
{
    bool ok = false;
    const HSharedPtr child = reply.gh(key, ok);
    // The record gets its own clone, so it does not share the child object with the reply.
    if (ok && child)
        to.amm(member, QSharedPointer<CHIntent>(child->clone()));
}

// Counts from 1 and ignores letter case; 0 is kept for text that is not in the list. The callers
// cast this number straight to their enums.
int indexOf(const QString& text, std::initializer_list<const char*> texts)
{
    int value = 1;
    for (const char* t : texts) {
        if (text.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return value;
        ++value;
    }
    return 0;
}

// The order is the numbering: Pending is 1 and Exception is 5. The three tables must follow the
// enums in the header, and a new entry also has to be added to the matching lookup call and range
// check below.
const char* const kStates[] = {"Pending", "InProgress", "Complete", "Expired", "Exception"};
const char* const kActivates[] = {"Immediately", "AfterReboot", "AfterDeviceReset", "AfterHardPowerCycle"};
const char* const kCriticalities[] = {"Optional", "Recommended", "Critical"};

} // namespace

// Starts without an adapter, so requests made through such an object return 1 without reaching the
// processor.
CMOXUpdateTask::CMOXUpdateTask() : m_adapter(nullptr), m_ownsAdapter(true)
{
    initialize();
}

// The adapter stays the property of the caller and must outlive this object, because the
// destructor does not delete it.
CMOXUpdateTask::CMOXUpdateTask(CHOXAdapter* adapter) : m_adapter(adapter), m_ownsAdapter(false)
{
    initialize();
}

CMOXUpdateTask::~CMOXUpdateTask()
{
    if (m_ownsAdapter && m_adapter) {
        delete m_adapter;
        m_adapter = nullptr;
    }
}

void CMOXUpdateTask::initialize() {}

// Adds members to the item and never removes any, so the item should be new. The one link fills
// two members: "/x/7" becomes the id "T/x/7" and the uri "/x/7", the latter usable for further
// requests.
void CMOXUpdateTask::fillItemRecord(const CHIntent& reply, CHIntent& item)
{
    copyText(reply, QStringLiteral("@odata.id"), item, QStringLiteral("id"), QStringLiteral("T"));
    copyText(reply, QStringLiteral("Name"), item, QStringLiteral("name"));
    copyText(reply, QStringLiteral("Filename"), item, QStringLiteral("Filename"));
    QString state;
    // A state text outside the table is stored as 0, which the executor treats like a state it
    // cannot read. An empty or missing text stores nothing.
    if (textOf(reply, QStringLiteral("State"), state) && !state.isEmpty())
        item.amm(QStringLiteral("state"), static_cast<int>(getaTaskStateFromString(state)));
    QStringList list;
    if (listOf(reply, QStringLiteral("UpdatableBy"), list))
        item.amm(QStringLiteral("updatableby"), list);
    copyText(reply, QStringLiteral("Command"), item, QStringLiteral("command"));
    copyText(reply, QStringLiteral("@odata.id"), item, QStringLiteral("uri"));
    copyText(reply, QStringLiteral("Created"), item, QStringLiteral("date"));
    copyText(reply, QStringLiteral("StartAfter"), item, QStringLiteral("scheduledatetime"));
    copyText(reply, QStringLiteral("ResultLog"), item, QStringLiteral("resultlog"));
    copyChild(reply, QStringLiteral("Result"), item, QStringLiteral("result"));
    copyText(reply, QStringLiteral("CurrentTime"), item, QStringLiteral("CurrentTime"));
    // StartAfter is stored a second time under its own name, because withinSchedule looks for it
    // there and not under "scheduledatetime".
    copyText(reply, QStringLiteral("StartAfter"), item, QStringLiteral("StartAfter"));
    copyText(reply, QStringLiteral("Expire"), item, QStringLiteral("Expire"));
    // How long a Wait entry waits, in seconds.
    copyText(reply, QStringLiteral("WaitTimeSeconds"), item, QStringLiteral("waittimeseconds"));
}

// Works like fillItemRecord for the component, with "C" as the id prefix. Numbers, booleans and
// lists keep their type in the record instead of becoming text.
void CMOXUpdateTask::fillComponentRecord(const CHIntent& reply, CHIntent& component)
{
    copyText(reply, QStringLiteral("@odata.id"), component, QStringLiteral("id"), QStringLiteral("C"));
    copyText(reply, QStringLiteral("Name"), component, QStringLiteral("name"));
    copyText(reply, QStringLiteral("Filename"), component, QStringLiteral("filename"));
    copyText(reply, QStringLiteral("Version"), component, QStringLiteral("version"));
    bool locked = false;
    if (booleanOf(reply, QStringLiteral("Locked"), locked))
        component.amm(QStringLiteral("locked"), locked);
    copyText(reply, QStringLiteral("ComponentType"), component, QStringLiteral("componenttype"));
    copyText(reply, QStringLiteral("ComponentUri"), component, QStringLiteral("componenturi"));
    QString text;
    if (textOf(reply, QStringLiteral("Activates"), text) && !text.isEmpty())
        component.amm(QStringLiteral("activates"), static_cast<int>(geteActivateFromString(text)));
    QStringList list;
    if (listOf(reply, QStringLiteral("UpdatableBy"), list)) {
        // The record uses the agent's own names for the performers: Bmc becomes MOX and
        // RuntimeAgent becomes RYX/VOB, and other names stay as they are. The item's own list is
        // not translated, so code that reads both must know both spellings.
        for (QString& entry : list) {
            if (entry.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0)
                entry = QStringLiteral("MOX");
            else if (entry.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0)
                entry = QStringLiteral("RYX/VOB");
        }
        component.amm(QStringLiteral("updatableby"), list);
    }
    if (textOf(reply, QStringLiteral("Criticality"), text) && !text.isEmpty())
        component.amm(QStringLiteral("citicality"), static_cast<int>(getCriticalityFromString(text)));
    qlonglong size = 0;
    // 64 bits wide, so files of 2 GB and more keep their size. A size that cannot be read leaves
    // the member out instead of storing 0.
    if (integerOf(reply, QStringLiteral("SizeBytes"), size))
        component.amm(QStringLiteral("sizebytes"), size);
    copyText(reply, QStringLiteral("DeviceClass"), component, QStringLiteral("deviceguid"));
    if (listOf(reply, QStringLiteral("Targets"), list))
        component.amm(QStringLiteral("targetguids"), list);
    QString parameters;
    if (!textOf(reply, QStringLiteral("ExecutionParameters"), parameters))
        parameters.clear();
    // Unlike the other texts this one is stored even when empty, so the member is present in every
    // filled component record.
    component.amm(QStringLiteral("executionparameters"), parameters);
    copyText(reply, QStringLiteral("Configuration"), component, QStringLiteral("configuration"));
    // The file's SHA-256 digest in hex, where the processor gives one.
    copyText(reply, QStringLiteral("Sha256"), component, QStringLiteral("sha256"));
}

// Fetches an entry and, when it names one, its component. Returns 0 on success, 1 without an
// adapter, and otherwise the code of the request that failed. It can block for several retry
// pauses while the component is unavailable.
RetCode CMOXUpdateTask::getUpdateTaskQueueItem(QString uri, QSharedPointer<CHIntent>& item)
{
    // Replaced before anything can fail, so the caller gets a valid record and no leftovers from
    // an earlier poll. Other holders of the previous record keep it unchanged.
    item.reset(new CHIntent());
    if (!m_adapter)
        return 1;
    QSharedPointer<CHIntent> reply;
    const RetCode result = m_adapter->executeRawGetCommand(uri, reply);
    if (result != 0 || !reply)
        return result;
    CGlobal::log(CLogger::DEBUG, kSource, __LINE__, QStringLiteral("Content of : %1").arg(uri));
    CGlobal::log(CLogger::DEBUG, kSource, __LINE__, reply->toJsonFromHIntent());
    fillItemRecord(*reply, *item);

    QString componentUri;
    // Entries without a component, such as a reset or a wait, are complete at this point.
    if (!textOf(*reply, QStringLiteral("Component"), componentUri) || componentUri.isEmpty())
        return 0;
    RetCode last = 0;
    // A component may not be readable yet when its entry already is, so the request is repeated a
    // limited number of times.
    for (int attempt = 1; attempt <= kComponentAttempts; ++attempt) {
        QSharedPointer<CHIntent> component(new CHIntent());
        // A new record for each attempt means that nothing from a failed one can reach the item.
        last = getComponentData(componentUri, component);
        if (last == 0) {
            item->amm(QStringLiteral("component"), component);
            return 0;
        }
        // The pause comes before the log line, so the waited time it reports, attempt times pause,
        // includes the pause just made. It also follows the last attempt, before the error is
        // returned.
        CGlobal::sleep(kComponentRetryMs);
        CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                     QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                         .arg(componentUri)
                         .arg(attempt)
                         .arg(attempt * kComponentRetryMs / 1000));
    }
    // The item already holds the entry's own members here and lacks only "component". The caller
    // has to check the code before relying on the component.
    return last;
}

// Makes a single request and fills the record passed in; the retries are up to
// getUpdateTaskQueueItem. When the request fails, the record is left untouched.
RetCode CMOXUpdateTask::getComponentData(QString uri, QSharedPointer<CHIntent> component)
{
    if (!m_adapter || !component)
        return 1;
    QSharedPointer<CHIntent> reply;
    const RetCode result = m_adapter->executeRawGetCommand(uri, reply);
    if (result != 0 || !reply)
        return result;
    fillComponentRecord(*reply, *component);
    return 0;
}

// Sends the body as a PATCH and returns the adapter's code unchanged. A missing body is refused
// with 1 before any request is made.
RetCode CMOXUpdateTask::updateUpdateTaskQUeueItem(QString uri, QSharedPointer<CHIntent> body)
{
    if (!m_adapter || !body)
        return 1;
    return m_adapter->executeRawPatchCommand(body, uri, false);
}

// An empty source or destination gives 1 without a request; otherwise the adapter's own code is
// returned.
RetCode CMOXUpdateTask::downloadComponent(QString source, QString destination)
{
    if (source.isEmpty() || destination.isEmpty() || !m_adapter)
        return 1;
    return m_adapter->executeDownloadCommand(source, destination, false);
}

// Letter case does not matter: "inprogress" gives 2, and a text outside the table gives 0.
CMOXUpdateTask::eTaskState CMOXUpdateTask::getaTaskStateFromString(QString text)
{
    return static_cast<eTaskState>(
        indexOf(text, {kStates[0], kStates[1], kStates[2], kStates[3], kStates[4]}));
}

CMOXUpdateTask::eActivates CMOXUpdateTask::geteActivateFromString(QString text)
{
    return static_cast<eActivates>(indexOf(text, {kActivates[0], kActivates[1], kActivates[2], kActivates[3]}));
}

CMOXUpdateTask::eCriticality CMOXUpdateTask::getCriticalityFromString(QString text)
{
    return static_cast<eCriticality>(indexOf(text, {kCriticalities[0], kCriticalities[1], kCriticalities[2]}));
}

// The table starts at 0 and the states at 1, hence the subtraction. The range check keeps 0 and
// values above 5 from reading outside the table and gives "Unknown" for them.
QString CMOXUpdateTask::getStringFromTaskState(eTaskState state)
{
    const int v = static_cast<int>(state);
    return v >= 1 && v <= 5 ? QString::fromLatin1(kStates[v - 1]) : QStringLiteral("Unknown");
}

// Reverses geteActivateFromString: 2 gives "AfterReboot", and the 0 of an unrecognised text comes
// back as "unknown".
QString CMOXUpdateTask::getStringFromeActivates(eActivates value)
{
    const int v = static_cast<int>(value);
    return v >= 1 && v <= 4 ? QString::fromLatin1(kActivates[v - 1]) : QStringLiteral("unknown");
}

QString CMOXUpdateTask::getStringFromeCriticality(eCriticality value)
{
    const int v = static_cast<int>(value);
    return v >= 1 && v <= 3 ? QString::fromLatin1(kCriticalities[v - 1]) : QStringLiteral("unknown");
}

int CMOXUpdateTask::deleteUpdateTaskQueue()
{
    return 1;
}

int CMOXUpdateTask::deleteUpdateTaskQueueItem()
{
    return 1;
}

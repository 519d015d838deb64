// CHOXInterface: construction, loading the namespaces into the cache and the typed getters.
#include "CHOXInterface.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "VOBConstants.h"

#include <stdexcept>

// Loads namespaces from the adapter into cached documents and answers typed reads from them. A
// getter first calls initialize, which skips the fetch if the namespace is marked as loaded, then
// picks the document through cacheOf. Scalar getters check the stored type and throw on a
// mismatch, while object and list getters return something empty instead. unInitialize clears a
// mark so that the next read fetches again.
CHOXInterface::CHOXInterface(CHOXAdapter& adapter, bool applianceTaskSettings)
    : m_xjTaskSettingsMode(applianceTaskSettings),
      m_adapter(adapter)
{
}

CHOXInterface::~CHOXInterface() = default;

// ==== Loading ====

RetCode CHOXInterface::initialize(QString ns)
{
    // Code 19 from the read leads to initYXToolsNS, whose result replaces it: 19 followed by 0
    // counts as a normal load, and the messaging call is not made. The settings and system
    // inventory branches work the same way.
    if (ns == YXTOOLS_NS && !m_agentLoaded) {
        RetCode result = m_adapter.getYXToolsNS(m_agent);
        if (result == 19)
            result = m_adapter.initYXToolsNS(m_agent);
        if (result != 0)
            m_adapter.MoxversionAndUDCcheckMessaging();
        m_agentLoaded = true;
        return 0;
    }
    if (ns == YXTOOLS_SETTINGS_NS && !m_settingsLoaded) {
        RetCode result = m_adapter.getYXToolsSettingsNS(m_settings);
        if (result == 19)
            result = m_adapter.initYXToolsSettingsNS(m_settings);
        if (result != 0)
            m_adapter.MoxversionAndUDCcheckMessaging();
        m_settingsLoaded = true;
        return 0;
    }
    if (ns == YXTOOLS_TASKSETTINGS_NS && !m_taskSettingsLoaded) {
        syncTaskSettingsFromXJ();
        // Code 19 has no special path here: every non-zero result goes to the messaging call.
        if (m_adapter.getTaskSettingsNS(m_taskSettings) != 0)
            m_adapter.MoxversionAndUDCcheckMessaging();
        m_taskSettingsLoaded = true;
        return 0;
    }
    if (ns == YXTOOLS_SYSTEM_INVENTORY_NS && !m_systemInventoryLoaded) {
        RetCode result = m_adapter.getYXToolsSystemInventoryNS(m_systemInventory);
        if (result == 19)
            result = m_adapter.initYXToolsSystemInventoryNS(m_systemInventory);
        if (result != 0)
            m_adapter.MoxversionAndUDCcheckMessaging();
        m_systemInventoryLoaded = true;
        return 0;
    }
    if (ns == OS_SETTINGS_NS && !m_osSettingsLoaded) {
        const RetCode result = m_adapter.getOperatingSystemSettingsNS(m_osSettings);
        // Marked as loaded even when the read failed. The first call returns the error, later ones
        // return 0 without asking again, and m_osSettingsExist remembers the outcome.
        m_osSettingsLoaded = true;
        m_osSettingsExist = result == 0;
        return result;
    }
    if (ns == OS_XJTASKSETTINGS_NS && !m_xjTaskSettingsLoaded) {
        const RetCode result = m_adapter.getXJTaskSettingsNS(m_xjTaskSettings);
        // Here a failure leaves the mark unset, so the next call tries the read again.
        if (result != 0)
            return result;
        m_xjTaskSettingsLoaded = true;
        return 0;
    }
    // The queue has no loaded mark and is fetched anew on each call, so a getter that names it
    // sees its current state.
    if (ns == MOX_TASK_QUEUE)
        return m_adapter.getMOXTaskQueueNS(m_taskQueue);
    // Reached by namespaces already loaded and also by unknown names. An unknown name therefore
    // passes as success, and cacheOf then answers it with null.
    return 0;
}

// Only the marks are cleared; the old document stays until the next load. The two task settings
// namespaces are not handled here and keep their marks.
void CHOXInterface::unInitialize(QString ns)
{
    if (ns == YXTOOLS_NS) {
        m_agentLoaded = false;
    } else if (ns == YXTOOLS_SETTINGS_NS) {
        m_settingsLoaded = false;
    } else if (ns == YXTOOLS_SYSTEM_INVENTORY_NS) {
        m_systemInventoryLoaded = false;
    } else if (ns == OS_SETTINGS_NS) {
        m_osSettingsLoaded = false;
        m_osSettingsExist = false;
    }
}

// Returns a pointer into this object, valid only as long as the object lives, and loads nothing
// itself. With writable set the task queue is refused, so null means either an unknown name or a
// document that may not be changed.
CHIntent* CHOXInterface::cacheOf(const QString& ns, bool writable)
{
    if (ns == YXTOOLS_NS)
        return &m_agent;
    if (ns == YXTOOLS_SETTINGS_NS)
        return &m_settings;
    if (ns == YXTOOLS_SYSTEM_INVENTORY_NS)
        return &m_systemInventory;
    if (ns == OS_SETTINGS_NS)
        return &m_osSettings;
    if (ns == OS_XJTASKSETTINGS_NS)
        return &m_xjTaskSettings;
    if (ns == YXTOOLS_TASKSETTINGS_NS)
        return &m_taskSettings;
    if (!writable && ns == MOX_TASK_QUEUE)
        return &m_taskQueue;
    return nullptr;
}

// Copies the cache as it stands, without calling initialize: a namespace not loaded before gives
// whatever the document holds at that moment.
CHIntent CHOXInterface::selectNSObject(QString ns)
{
    const CHIntent* cache = cacheOf(ns, false);
    return cache ? CHIntent(*cache) : CHIntent();
}

namespace {

// Types are compared exactly, with no conversion: a member stored as LongLong makes getNumber
// throw, because that asks for Double. Callers of the scalar getters must be ready for
// std::runtime_error.
void requireType(const CHIntent& document, const QString& member, QVariant::Type type)
{
    if (member.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Field %1 is missing while reading from Mox").arg(member).toUtf8().toStdString());
    if (document.type(member) != int(type))
        throw std::runtime_error(
            QStringLiteral("Type mismatch when reading field %1 from Mox").arg(member).toUtf8().toStdString());
}

} // namespace

void CHOXInterface::verifyType(CHIntent& document, QString member, QVariant::Type type)
{
    requireType(document, member, type);
}

// A failed load and an absent member both give false.
bool CHOXInterface::hasMember(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return false;
    const CHIntent* cache = cacheOf(ns, false);
    return cache && cache->hasMember(member);
}

// ==== Typed getters ====
// Scalars are read from the cache itself: a read changes nothing, so no copy
// is needed. Objects and lists are handed out as copies.

namespace {

// The empty document is static so that the returned reference stays valid after the call. Reads of
// an unknown namespace end up on it.
const CHIntent& orEmpty(const CHIntent* cache)
{
    static const CHIntent empty;
    return cache ? *cache : empty;
}

} // namespace

// A load that returns an error gives a null string, whereas a wrong type throws. As the type is
// checked first, the ok flag of the read is not looked at; the other scalar getters follow the
// same pattern.
QString CHOXInterface::getString(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return QString();
    const CHIntent& document = orEmpty(cacheOf(ns, false));
    requireType(document, member, QVariant::String);
    bool ok = false;
    return document.gs(member, ok);
}

int CHOXInterface::getInteger(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return 0;
    const CHIntent& document = orEmpty(cacheOf(ns, false));
    requireType(document, member, QVariant::LongLong);
    bool ok = false;
    return document.gi(member, ok);
}

double CHOXInterface::getNumber(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return 0.0;
    const CHIntent& document = orEmpty(cacheOf(ns, false));
    requireType(document, member, QVariant::Double);
    bool ok = false;
    return document.gd(member, ok);
}

bool CHOXInterface::getBool(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return false;
    const CHIntent& document = orEmpty(cacheOf(ns, false));
    requireType(document, member, QVariant::Bool);
    bool ok = false;
    return document.gb(member, ok);
}

// Unlike the scalar getters, this makes no type check: a member that cannot be read as an object
// gives a null pointer. The caller may change the clone without affecting the cache.
HSharedPtr CHOXInterface::getHIntent(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return HSharedPtr();
    bool ok = false;
    const HSharedPtr found = orEmpty(cacheOf(ns, false)).gh(member, ok);
    if (!ok || found.isNull())
        return HSharedPtr();
    HSharedPtr copy(found->clone());
    // Detaches the clone, so that it keeps no tie to a parent in the cached document.
    copy->setParent(nullptr);
    return copy;
}

// Null elements are left out, so positions can shift: a stored list of three with a null in the
// middle comes back as two. Each remaining element is cloned, which keeps the cache out of the
// caller's reach.
HIntentList CHOXInterface::getHIntentList(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return HIntentList();
    bool ok = false;
    HIntentList copies;
    for (const HSharedPtr& element : orEmpty(cacheOf(ns, false)).ghl(member, ok)) {
        if (element.isNull())
            continue;
        HSharedPtr copy(element->clone());
        copy->setParent(nullptr);
        copies.append(copy);
    }
    return copies;
}

// No type check is made, and a failed load gives an empty list, so a caller cannot tell that from
// a list stored empty.
QStringList CHOXInterface::getStringList(QString ns, QString member)
{
    if (initialize(ns) != 0)
        return QStringList();
    bool ok = false;
    return orEmpty(cacheOf(ns, false)).gsl(member, ok);
}

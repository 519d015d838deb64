// CHOXInterface: typed setters with their write-through, and the whole-document accessors.
#include "CHOXInterface.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "VOBConstants.h"

#include <memory>

// ==== Write-through ====

RetCode CHOXInterface::writeThrough(const QString& ns, const QString& member, MemberType type)
{
    // Picks the adapter call by namespace. The inventory and the appliance's task settings are
    // sent whole, so member and type go unused for them. The last line takes any name not matched
    // above, which is why callers first make sure that cacheOf knows the namespace.
    if (ns == YXTOOLS_NS)
        return m_adapter.patchYXToolsNS(m_agent, member, type);
    if (ns == YXTOOLS_SETTINGS_NS)
        return m_adapter.patchYXToolsSettingsNS(m_settings, member, type);
    if (ns == YXTOOLS_SYSTEM_INVENTORY_NS)
        return m_adapter.putYXToolsSystemInventoryNS(m_systemInventory);
    if (ns == OS_SETTINGS_NS)
        return m_adapter.patchOperatingSystemSettingsNS(m_osSettings, member, type);
    if (ns == OS_XJTASKSETTINGS_NS)
        return m_adapter.patchXJTaskSettingsNS(m_xjTaskSettings);
    return m_adapter.patchTaskSettingsNS(m_taskSettings, member, type);
}

template <typename Store>
RetCode CHOXInterface::storeAndWrite(const QString& ns, const QString& member, MemberType type, Store store)
{
    // Must not be null here: setScalar, setHIntent and setHIntentList check the same lookup before
    // they call.
    CHIntent* cache = cacheOf(ns, true);
    // What the cache held, so that a write the processor refused is not kept
    // as if it were there (a later identical set is then sent again).
    const std::unique_ptr<CHIntent> before(cache->clone());
    // A store that is refused returns 1 before any request is sent.
    if (!store(*cache)) {
        // The member holds a value of another type, which the document keeps.
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Unable to store %1 in the %2 namespace").arg(member, ns));
        return 1;
    }
    // The adapter sends from the cached document, so the new value has to be in the cache before
    // the write, and has to be taken out again if the write fails.
    const RetCode result = writeThrough(ns, member, type);
    if (result != 0)
        *cache = *before;
    return result;
}

namespace {

// One overload per scalar type, so that setScalar compares with the getter that fits its value:
// text here, then integer, double and boolean.
bool same(const CHIntent& cache, const QString& member, const QString& value)
{
    bool ok = false;
    return cache.gs(member, ok) == value;
}
bool same(const CHIntent& cache, const QString& member, int value)
{
    bool ok = false;
    return cache.gi(member, ok) == value;
}
bool same(const CHIntent& cache, const QString& member, double value)
{
    bool ok = false;
    // An exact comparison: a double that differs only in its last bit counts as a change and is
    // sent.
    return cache.gd(member, ok) == value;
}
bool same(const CHIntent& cache, const QString& member, bool value)
{
    bool ok = false;
    return cache.gb(member, ok) == value;
}

} // namespace

template <typename Value>
RetCode CHOXInterface::setScalar(const QString& ns, const QString& member, const Value& value, MemberType type)
{
    // Shared path of the four scalar setters: load if needed, compare, then store and write. A
    // failed load is returned before the cache is touched.
    const RetCode loaded = initialize(ns);
    if (loaded != 0)
        return loaded;
    const CHIntent* cache = cacheOf(ns, true);
    // Returning 0 here means no request was made, either because the value is already held or
    // because the namespace has no writable cache.
    if (!cache || same(*cache, member, value))
        return 0;
    return storeAndWrite(ns, member, type, [&](CHIntent& d) { return d.amm(member, value); });
}

RetCode CHOXInterface::setString(QString ns, QString member, QString value)
{
    return setScalar(ns, member, value, MEMBER_STRING);
}

RetCode CHOXInterface::setInteger(QString ns, QString member, int value)
{
    return setScalar(ns, member, value, MEMBER_INTEGER);
}

RetCode CHOXInterface::setNumber(QString ns, QString member, double value)
{
    return setScalar(ns, member, value, MEMBER_NUMBER);
}

RetCode CHOXInterface::setBool(QString ns, QString member, bool value)
{
    return setScalar(ns, member, value, MEMBER_BOOL);
}

RetCode CHOXInterface::setHIntent(QString ns, QString member, HSharedPtr value)
{
    // Unlike the scalar setters there is no comparison with the cached value, so each call sends a
    // request even if the object is the same.
    const RetCode loaded = initialize(ns);
    if (loaded != 0 || !cacheOf(ns, true))
        return loaded;
    return storeAndWrite(ns, member, MEMBER_OBJECT, [&](CHIntent& d) { return d.amm(member, value, true); });
}

RetCode CHOXInterface::setHIntentList(QString ns, QString member, HIntentList value)
{
    const RetCode loaded = initialize(ns);
    if (loaded != 0 || !cacheOf(ns, true))
        return loaded;
    return storeAndWrite(ns, member, MEMBER_OBJECT_LIST, [&](CHIntent& d) { return d.amm(member, value, true); });
}

// ==== Whole documents ====

CYXToolsNS CHOXInterface::getYXToolsNS()
{
    // The whole-document getters return copies. Changes a caller makes reach the processor only
    // when the document is handed to a setter.
    initialize(YXTOOLS_NS);
    return m_agent;
}

CYXToolsSettingsNS CHOXInterface::getYXToolsSettingsNS()
{
    initialize(YXTOOLS_SETTINGS_NS);
    return m_settings;
}

COperatingSystemSettingsNS CHOXInterface::getOperatingSystemSettingsNS()
{
    // The document is returned even if the processor has none; checkOSSettingsExists tells the two
    // cases apart.
    initialize(OS_SETTINGS_NS);
    return m_osSettings;
}

CXJTaskSettingsNS CHOXInterface::getXJTaskSettingsNS()
{
    initialize(OS_XJTASKSETTINGS_NS);
    return m_xjTaskSettings;
}

CTaskSettingsNS CHOXInterface::getTaskSettingsNS()
{
    initialize(YXTOOLS_TASKSETTINGS_NS);
    return m_taskSettings;
}

int CHOXInterface::getYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& out)
{
    initialize(YXTOOLS_SYSTEM_INVENTORY_NS);
    // When the inventory is not loaded, out keeps what the caller had in it.
    if (!m_systemInventoryLoaded)
        return 1;
    out = m_systemInventory;
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Reading from the System Inventory HOX"));
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
    return 0;
}

// Counterpart of storeAndWrite for whole documents. The setters below do not load first: the new
// document replaces whatever the cache holds, and that content comes back if the write is refused.
// The write is a member pointer because the adapter has a separate method for each document type.
template <typename Document>
RetCode CHOXInterface::replaceAndWrite(Document& cache, const Document& document,
                                       RetCode (CHOXAdapter::*write)(Document&))
{
    const Document before(cache);
    cache = document;
    const RetCode result = (m_adapter.*write)(cache);
    if (result != 0)
        cache = before;
    return result;
}

RetCode CHOXInterface::setYXToolsNS(CYXToolsNS document)
{
    return replaceAndWrite(m_agent, document, &CHOXAdapter::putYXToolsNS);
}

RetCode CHOXInterface::setYXToolsSettingsNS(CYXToolsSettingsNS document)
{
    return replaceAndWrite(m_settings, document, &CHOXAdapter::putYXToolsSettingsNS);
}

RetCode CHOXInterface::setYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS document)
{
    return replaceAndWrite(m_systemInventory, document, &CHOXAdapter::putYXToolsSystemInventoryNS);
}

RetCode CHOXInterface::setXJTaskSettingsNS(CXJTaskSettingsNS document)
{
    // Goes out through the same patch call that writeThrough uses for this namespace, where the
    // other setters here use a put.
    return replaceAndWrite(m_xjTaskSettings, document, &CHOXAdapter::patchXJTaskSettingsNS);
}

RetCode CHOXInterface::setTaskSettingsNS(CTaskSettingsNS document)
{
    return replaceAndWrite(m_taskSettings, document, &CHOXAdapter::putTaskSettingsNS);
}

RetCode CHOXInterface::clearYXToolsSystemInventoryNS()
{
    // Clearing means writing a default-constructed document. If the processor refuses it, the
    // cache shows the previous inventory again.
    return replaceAndWrite(m_systemInventory, CYXToolsSystemInventoryNS(), &CHOXAdapter::putYXToolsSystemInventoryNS);
}

QString CHOXInterface::getYXVOBProviderType()
{
    initialize(YXTOOLS_NS);
    bool ok = false;
    // Reads with an ok flag, so a missing type gives an empty string where getString would throw.
    const QString type = m_agent.gs(ODATA_TYPE, ok);
    return ok ? type : QString();
}

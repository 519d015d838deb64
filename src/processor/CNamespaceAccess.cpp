// The default namespace access: forwards to the cache's and the adapter's own calls.
#include "CNamespaceAccess.h"

#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

namespace {
// Passes namespace and provider calls on to the CHOXInterface or CHOXAdapter that the caller hands
// in, and keeps no data between calls. Which object receives a call is decided by one pointer for
// the whole program, read through current() and changed through install(). As the methods are
// virtual, an installed subclass can replace some calls and inherit the forwarding for the rest. A
// few methods do more than forward: one drops a result, one copies a document and one fills in
// fixed arguments.
CNamespaceAccess g_default;
// Never null: it starts at the default object, and install() turns a null argument back into that
// object. current() can therefore dereference it without a test.
CNamespaceAccess* g_current = &g_default;
} // namespace

// The class has no data members, so there is nothing to release.
CNamespaceAccess::~CNamespaceAccess() = default;

// Ask for the object at each use instead of keeping the reference; a kept one still names the old
// object after install().
CNamespaceAccess& CNamespaceAccess::current()
{
    return *g_current;
}

// Takes no ownership. The caller keeps the object alive while it is installed and calls
// install(nullptr) before destroying it.
void CNamespaceAccess::install(CNamespaceAccess* access)
{
    g_current = access != nullptr ? access : &g_default;
}

QString CNamespaceAccess::getString(CHOXInterface& hox, const QString& ns, const QString& member)
{
    return hox.getString(ns, member);
}

bool CNamespaceAccess::getBool(CHOXInterface& hox, const QString& ns, const QString& member)
{
    return hox.getBool(ns, member);
}

QSharedPointer<CHIntent> CNamespaceAccess::getHIntent(CHOXInterface& hox, const QString& ns, const QString& member)
{
    return hox.getHIntent(ns, member);
}

QList<QSharedPointer<CHIntent>> CNamespaceAccess::getHIntentList(CHOXInterface& hox, const QString& ns,
                                                                 const QString& member)
{
    return hox.getHIntentList(ns, member);
}

RetCode CNamespaceAccess::setString(CHOXInterface& hox, const QString& ns, const QString& member,
                                    const QString& value)
{
    return hox.setString(ns, member, value);
}

RetCode CNamespaceAccess::setBool(CHOXInterface& hox, const QString& ns, const QString& member, bool value)
{
    return hox.setBool(ns, member, value);
}

RetCode CNamespaceAccess::setInteger(CHOXInterface& hox, const QString& ns, const QString& member, int value)
{
    return hox.setInteger(ns, member, value);
}

RetCode CNamespaceAccess::setHIntentList(CHOXInterface& hox, const QString& ns, const QString& member,
                                         const QList<QSharedPointer<CHIntent>>& value)
{
    return hox.setHIntentList(ns, member, value);
}

int CNamespaceAccess::getInteger(CHOXInterface& hox, const QString& ns, const QString& member)
{
    return hox.getInteger(ns, member);
}

bool CNamespaceAccess::hasMember(CHOXInterface& hox, const QString& ns, const QString& member)
{
    return hox.hasMember(ns, member);
}

void CNamespaceAccess::unInitialize(CHOXInterface& hox, const QString& ns)
{
    hox.unInitialize(ns);
}

RetCode CNamespaceAccess::setHIntent(CHOXInterface& hox, const QString& ns, const QString& member,
                                     const QSharedPointer<CHIntent>& value)
{
    return hox.setHIntent(ns, member, value);
}

RetCode CNamespaceAccess::clearYXToolsSystemInventoryNS(CHOXInterface& hox)
{
    return hox.clearYXToolsSystemInventoryNS();
}

RetCode CNamespaceAccess::setYXToolsSystemInventoryNS(CHOXInterface& hox, const CYXToolsSystemInventoryNS& document)
{
    return hox.setYXToolsSystemInventoryNS(document);
}

int CNamespaceAccess::validateXJNameSpace(CHOXInterface& hox)
{
    return hox.validateXJNameSpace();
}

RetCode CNamespaceAccess::gatherOfflineLogs(CHOXInterface& hox, const QString& directory, const QString& operation)
{
    return hox.gatherOfflineLogs(directory, operation);
}

// With alsoAppliance set, the list is also removed from the appliance's baseline document,
// provided that the requestor is one of the two accepted there.
RetCode CNamespaceAccess::clearAdditionalMessageIDNS(CHOXInterface& hox, bool alsoAppliance)
{
    return hox.clearAdditionalMessageIDNS(alsoAppliance);
}

// The result may come from storing the list or from the sync that follows; 16 means that the
// appliance's state no longer matched the cached one.
RetCode CNamespaceAccess::SetAdditionalMessageID(CHOXInterface& hox, const QString& messageId, const QString& args,
                                                 bool split)
{
    return hox.SetAdditionalMessageID(messageId, args, split);
}

// On matching states messageOnly selects the short PATCH, and firmwareBaseline then has no effect.
// On a mismatch the full state is written whatever messageOnly says, and firmwareBaseline chooses
// the way.
RetCode CNamespaceAccess::syncYXToolstoOS(CHOXInterface& hox, bool messageOnly, bool firmwareBaseline)
{
    return hox.syncYXToolstoOS(messageOnly, firmwareBaseline);
}

RetCode CNamespaceAccess::syncFromHOX(CHOXInterface& hox, bool agent, bool os, bool taskQueue, bool requestor)
{
    return hox.syncFromHOX(agent, os, taskQueue, requestor);
}

void CNamespaceAccess::syncOStoYXTools(CHOXInterface& hox, bool queued)
{
    hox.syncOStoYXTools(queued);
}

// The result is dropped: an invalid document or an unreadable task list shows up only as a warning
// in the log, and the caller goes on.
void CNamespaceAccess::syncTaskSettingsFromXJ(CHOXInterface& hox)
{
    hox.syncTaskSettingsFromXJ();
}

int CNamespaceAccess::checkUpdateMode(CHOXInterface& hox)
{
    return hox.checkUpdateMode();
}

bool CNamespaceAccess::isTindraMode(CHOXInterface& hox)
{
    return hox.isTindraMode();
}

void CNamespaceAccess::clearNonTindraMode(CHOXInterface& hox)
{
    hox.clearNonTindraMode();
}

QString CNamespaceAccess::getYXVOBProviderType(CHOXInterface& hox)
{
    return hox.getYXVOBProviderType();
}

int CNamespaceAccess::getUpdateMode(CHOXInterface& hox)
{
    return hox.getUpdateMode();
}

QString CNamespaceAccess::getScheduleTime(CHOXInterface& hox)
{
    return hox.getScheduleTime();
}

QString CNamespaceAccess::getScheduleStatus(CHOXInterface& hox)
{
    return hox.getScheduleStatus();
}

RetCode CNamespaceAccess::MoxversionAndUDCcheck(CHOXAdapter& adapter)
{
    return adapter.MoxversionAndUDCcheck();
}

bool CNamespaceAccess::doesYXVOBNameSpaceExists(CHOXAdapter& adapter)
{
    return adapter.doesYXVOBNameSpaceExists();
}

RetCode CNamespaceAccess::deregisterYXToolsNS(CHOXAdapter& adapter)
{
    return adapter.deregisterYXToolsNS();
}

RetCode CNamespaceAccess::initYXToolsNS(CHOXAdapter& adapter, CYXToolsNS& ns)
{
    return adapter.initYXToolsNS(ns);
}

RetCode CNamespaceAccess::initYXToolsSettingsNS(CHOXAdapter& adapter, CYXToolsSettingsNS& ns)
{
    return adapter.initYXToolsSettingsNS(ns);
}

// An installed object sees only calls made through this class. The timestamps in CHOXInterface's
// write-back come from its own getMoxCurrentTime and are not affected.
QString CNamespaceAccess::getMoxCurrentTime(CHOXInterface& hox)
{
    return hox.getMoxCurrentTime();
}

bool CNamespaceAccess::isScheduleRequest(CHOXInterface& hox)
{
    return hox.isScheduleRequest();
}

int CNamespaceAccess::getScheduleState(CHOXInterface& hox)
{
    return hox.getScheduleState();
}

void CNamespaceAccess::setScheduleState(CHOXInterface& hox, int state)
{
    hox.setScheduleState(state);
}

QString CNamespaceAccess::getScheduleOption(CHOXInterface& hox)
{
    return hox.getScheduleOption();
}

// The pointer itself is passed by reference, so the call can replace it; test it for null
// afterwards, as rewriteBaselineInstallState does.
RetCode CNamespaceAccess::executeRawGetCommand(CHOXAdapter& adapter, const QString& uri,
                                               QSharedPointer<CHIntent>& out)
{
    return adapter.executeRawGetCommand(uri, out);
}

RetCode CNamespaceAccess::getSecurityStatus(CHOXAdapter& adapter, QString& state)
{
    return adapter.getSecurityStatus(state);
}

QSharedPointer<CHIntent> CNamespaceAccess::getOperatingSystemSettings(CHOXInterface& hox)
{
    // Each call builds a new CHIntent, so the pointer is never null, and adding or removing
    // members on it leaves the cached document as it was.
    return QSharedPointer<CHIntent>(new CHIntent(hox.getOperatingSystemSettingsNS()));
}

// The index only has to lie within the task list; the whole list is written whichever valid index
// is given.
RetCode CNamespaceAccess::syncTaskSettingsToXJ(CHOXInterface& hox, int index)
{
    return hox.syncTaskSettingsToXJ(index);
}

bool CNamespaceAccess::isBry10OrHigher(CHOXAdapter& adapter)
{
    return adapter.isBry10OrHigher();
}

RetCode CNamespaceAccess::runBlobCommand(CHOXAdapter& adapter, const QString& command, QByteArray& response)
{
    // The method and the empty request document are fixed here, so callers choose only the command
    // text.
    return adapter.performHOXcalls(REST_YXGOOEY, command, response, CHIntent());
}

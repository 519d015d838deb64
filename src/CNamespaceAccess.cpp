// The default namespace access: the calls the cache does not answer yet.
#include "CNamespaceAccess.h"

#include <stdexcept>

namespace {
// Gives callers one replaceable object for reading, writing and synchronising namespace settings.
// current() hands out the installed object, which is the default one until install() replaces it.
// The accessors defined here end in notAvailable(), which throws std::runtime_error, so a caller
// gets an exception rather than an invented value or return code.
CNamespaceAccess g_default;
// Never null: install() turns null into the address of g_default, so current() dereferences it
// without a test. It is a plain pointer without a lock, so install() belongs before other threads
// call current().
CNamespaceAccess* g_current = &g_default;

// Being [[noreturn]], it lets the accessors with a return type end here without a return
// statement. For getString the text ends in "in this build: getString".
[[noreturn]] void notAvailable(const char* call)
{
    throw std::runtime_error(std::string("Namespace access is not available in this build: ") + call);
}
} // namespace

CNamespaceAccess::~CNamespaceAccess() = default;

CNamespaceAccess& CNamespaceAccess::current()
{
    return *g_current;
}

// Keeps the pointer without copying or owning the object, so the caller must keep it alive until
// another install() takes its place. Passing null restores the default.
void CNamespaceAccess::install(CNamespaceAccess* access)
{
    g_current = access != nullptr ? access : &g_default;
}

QString CNamespaceAccess::getString(CHOXInterface&, const QString&, const QString&)
{
    notAvailable("getString");
}

bool CNamespaceAccess::getBool(CHOXInterface&, const QString&, const QString&)
{
    notAvailable("getBool");
}

QSharedPointer<CHIntent> CNamespaceAccess::getHIntent(CHOXInterface&, const QString&, const QString&)
{
    notAvailable("getHIntent");
}

QList<QSharedPointer<CHIntent>> CNamespaceAccess::getHIntentList(CHOXInterface&, const QString&, const QString&)
{
    notAvailable("getHIntentList");
}

RetCode CNamespaceAccess::setString(CHOXInterface&, const QString&, const QString&, const QString&)
{
    notAvailable("setString");
}

RetCode CNamespaceAccess::setBool(CHOXInterface&, const QString&, const QString&, bool)
{
    notAvailable("setBool");
}

RetCode CNamespaceAccess::setHIntentList(CHOXInterface&, const QString&, const QString&,
                                         const QList<QSharedPointer<CHIntent>>&)
{
    notAvailable("setHIntentList");
}

void CNamespaceAccess::unInitialize(CHOXInterface&, const QString&)
{
    notAvailable("unInitialize");
}

RetCode CNamespaceAccess::clearAdditionalMessageIDNS(CHOXInterface&, bool)
{
    notAvailable("clearAdditionalMessageIDNS");
}

RetCode CNamespaceAccess::SetAdditionalMessageID(CHOXInterface&, const QString&, const QString&, bool)
{
    notAvailable("SetAdditionalMessageID");
}

RetCode CNamespaceAccess::syncYXToolstoOS(CHOXInterface&, bool, bool)
{
    notAvailable("syncYXToolstoOS");
}

RetCode CNamespaceAccess::syncFromHOX(CHOXInterface&, bool, bool, bool, bool)
{
    notAvailable("syncFromHOX");
}

void CNamespaceAccess::syncOStoYXTools(CHOXInterface&, bool)
{
    notAvailable("syncOStoYXTools");
}

void CNamespaceAccess::syncTaskSettingsFromXJ(CHOXInterface&)
{
    notAvailable("syncTaskSettingsFromXJ");
}

int CNamespaceAccess::checkUpdateMode(CHOXInterface&)
{
    notAvailable("checkUpdateMode");
}

bool CNamespaceAccess::isTindraMode(CHOXInterface&)
{
    notAvailable("isTindraMode");
}

void CNamespaceAccess::clearNonTindraMode(CHOXInterface&)
{
    notAvailable("clearNonTindraMode");
}

QString CNamespaceAccess::getYXVOBProviderType(CHOXInterface&)
{
    notAvailable("getYXVOBProviderType");
}

bool CNamespaceAccess::doesYXVOBNameSpaceExists(CHOXAdapter&)
{
    notAvailable("doesYXVOBNameSpaceExists");
}

RetCode CNamespaceAccess::deregisterYXToolsNS(CHOXAdapter&)
{
    notAvailable("deregisterYXToolsNS");
}

// Throws before the CYXToolsNS argument is touched, so the caller's object stays as it was.
RetCode CNamespaceAccess::initYXToolsNS(CHOXAdapter&, CYXToolsNS&)
{
    notAvailable("initYXToolsNS");
}

RetCode CNamespaceAccess::initYXToolsSettingsNS(CHOXAdapter&, CYXToolsSettingsNS&)
{
    notAvailable("initYXToolsSettingsNS");
}

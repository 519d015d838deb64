// CNamespaceAccess: the namespace and provider calls of executors and run modes.
#ifndef CNAMESPACEACCESS_H
#define CNAMESPACEACCESS_H

#include "CHIntent.h"
#include "RetCode.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>

// Puts a replaceable layer of virtual calls between the code that drives the work and the
// namespace cache and adapter. A caller fetches the object from current() and passes in the
// CHOXInterface or CHOXAdapter to work on, so one object can serve several of them. Calls that
// take a CHOXInterface go to the cache, and calls that take a CHOXAdapter go to the provider. A
// replacement derives from the class, overrides the calls it needs and is put in force with
// install().
class CHOXAdapter;
class CHOXInterface;
// A forward declaration is enough even for getYXToolsNS, which returns this type by value. The
// complete type is needed where such a method is defined or called.
class CYXToolsNS;
class CYXToolsSettingsNS;
class CYXToolsSystemInventoryNS;

// The namespace-cache and provider calls that the executors and the
// application's run modes make, gathered in one place. The default object
// forwards to the cache and the adapter; tests install their own.
class CNamespaceAccess
{
public:
    // Virtual, so that a derived object can be deleted through a pointer to this class.
    virtual ~CNamespaceAccess();

    // The result carries no success flag, unlike the document reads with an ok argument.
    virtual QString getString(CHOXInterface& hox, const QString& ns, const QString& member);
    virtual bool getBool(CHOXInterface& hox, const QString& ns, const QString& member);
    virtual int getInteger(CHOXInterface& hox, const QString& ns, const QString& member);
    virtual bool hasMember(CHOXInterface& hox, const QString& ns, const QString& member);
    virtual QSharedPointer<CHIntent> getHIntent(CHOXInterface& hox, const QString& ns, const QString& member);
    virtual QList<QSharedPointer<CHIntent>> getHIntentList(CHOXInterface& hox, const QString& ns,
                                                           const QString& member);
    virtual RetCode setString(CHOXInterface& hox, const QString& ns, const QString& member, const QString& value);
    virtual RetCode setBool(CHOXInterface& hox, const QString& ns, const QString& member, bool value);
    virtual RetCode setInteger(CHOXInterface& hox, const QString& ns, const QString& member, int value);
    virtual RetCode setHIntentList(CHOXInterface& hox, const QString& ns, const QString& member,
                                   const QList<QSharedPointer<CHIntent>>& value);
    virtual void unInitialize(CHOXInterface& hox, const QString& ns);
    virtual RetCode setHIntent(CHOXInterface& hox, const QString& ns, const QString& member,
                               const QSharedPointer<CHIntent>& value);
    virtual RetCode clearYXToolsSystemInventoryNS(CHOXInterface& hox);
    virtual RetCode setYXToolsSystemInventoryNS(CHOXInterface& hox, const CYXToolsSystemInventoryNS& document);
    virtual int validateXJNameSpace(CHOXInterface& hox);
    virtual RetCode gatherOfflineLogs(CHOXInterface& hox, const QString& directory, const QString& operation);

    // With alsoAppliance false only the agent's settings are changed.
    virtual RetCode clearAdditionalMessageIDNS(CHOXInterface& hox, bool alsoAppliance);
    // split cuts args at each comma, so text that contains commas of its own must be passed with
    // split false.
    virtual RetCode SetAdditionalMessageID(CHOXInterface& hox, const QString& messageId, const QString& args,
                                           bool split);
    // Gives 0 when the states match, even if the mirror write was refused, and also when the
    // request has another requestor. 1 means the appliance's settings could not be read, 16 a
    // state mismatch; a failed write of the agent's status returns its own code.
    virtual RetCode syncYXToolstoOS(CHOXInterface& hox, bool messageOnly, bool firmwareBaseline);
    // Four flags of the same type stand side by side, so the compiler does not notice a swapped
    // pair; an override must keep their order.
    virtual RetCode syncFromHOX(CHOXInterface& hox, bool agent, bool os, bool taskQueue, bool requestor);
    virtual void syncOStoYXTools(CHOXInterface& hox, bool queued);
    // Returns nothing, so callers cannot tell a failed sync from a successful one.
    virtual void syncTaskSettingsFromXJ(CHOXInterface& hox);
    virtual int checkUpdateMode(CHOXInterface& hox);
    virtual bool isTindraMode(CHOXInterface& hox);
    virtual void clearNonTindraMode(CHOXInterface& hox);
    virtual QString getYXVOBProviderType(CHOXInterface& hox);
    virtual int getUpdateMode(CHOXInterface& hox);
    virtual QString getScheduleTime(CHOXInterface& hox);
    virtual QString getScheduleStatus(CHOXInterface& hox);
    // The processor's clock as ISO 8601 text; empty when it cannot be read.
    virtual QString getMoxCurrentTime(CHOXInterface& hox);
    virtual bool isScheduleRequest(CHOXInterface& hox);
    virtual int getScheduleState(CHOXInterface& hox);
    virtual void setScheduleState(CHOXInterface& hox, int state);
    virtual QString getScheduleOption(CHOXInterface& hox);

    virtual RetCode MoxversionAndUDCcheck(CHOXAdapter& adapter);
    // The pointer may be replaced or null after the call, so check both the code and the pointer.
    virtual RetCode executeRawGetCommand(CHOXAdapter& adapter, const QString& uri, QSharedPointer<CHIntent>& out);
    virtual RetCode getSecurityStatus(CHOXAdapter& adapter, QString& state);

    virtual bool doesYXVOBNameSpaceExists(CHOXAdapter& adapter);
    virtual RetCode deregisterYXToolsNS(CHOXAdapter& adapter);
    virtual RetCode initYXToolsNS(CHOXAdapter& adapter, CYXToolsNS& ns);
    virtual RetCode initYXToolsSettingsNS(CHOXAdapter& adapter, CYXToolsSettingsNS& ns);

    // Whole documents of the settings commands (CNamespaceAccessDocuments.cpp).
    virtual CYXToolsNS getYXToolsNS(CHOXInterface& hox);
    virtual CYXToolsSettingsNS getYXToolsSettingsNS(CHOXInterface& hox);
    virtual RetCode setYXToolsNS(CHOXInterface& hox, const CYXToolsNS& document);
    virtual RetCode setYXToolsSettingsNS(CHOXInterface& hox, const CYXToolsSettingsNS& document);
    // Delivers the document through out and a number as the result, where the two reads above
    // return the document itself.
    virtual int getYXToolsSystemInventoryNS(CHOXInterface& hox, CYXToolsSystemInventoryNS& out);
    virtual bool isMoxTaskQueueNonEmpty(CHOXInterface& hox);
    // A copy of the cached operating-system settings document.
    virtual QSharedPointer<CHIntent> getOperatingSystemSettings(CHOXInterface& hox);
    // Gives 1 when the agent's task document is invalid or the index is outside its list;
    // otherwise the result of the write.
    virtual RetCode syncTaskSettingsToXJ(CHOXInterface& hox, int index);
    virtual bool isBry10OrHigher(CHOXAdapter& adapter);
    // A blob-store command text ("yxgooey") through the request path.
    virtual RetCode runBlobCommand(CHOXAdapter& adapter, const QString& command, QByteArray& response);

    // The object in force; install(nullptr) restores the default.
    static CNamespaceAccess& current();
    // The object is borrowed, not owned, and must outlive its time in force.
    static void install(CNamespaceAccess* access);
};

#endif

// The run context's calls to the management processor: defaults and the replaceable hooks.
#include "CRyxRestAccess.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"


namespace {

// The default functions turn member calls into the plain function pointers that Hooks holds: the
// object comes in as the first parameter, and the result, or an exception thrown on the way,
// passes through unchanged.
bool defaultGetBool(CHOXInterface& interface, const QString& nameSpace, const QString& member)
{
    return interface.getBool(nameSpace, member);
}

HSharedPtr defaultGetHIntent(CHOXInterface& interface, const QString& nameSpace, const QString& member)
{
    return interface.getHIntent(nameSpace, member);
}

QString defaultGetString(CHOXInterface& interface, const QString& nameSpace, const QString& member)
{
    return interface.getString(nameSpace, member);
}

RetCode defaultSetAdditionalMessageID(CHOXInterface& interface, const QString& messageId, const QString& arguments,
                                      bool split)
{
    return interface.SetAdditionalMessageID(messageId, arguments, split);
}

void defaultGetMoxCredentials(CHOXAdapter& adapter, QString& user, QString& password)
{
    adapter.getMoxCredentials(user, password);
}

int defaultTpmCheck(CHOXAdapter& adapter)
{
    return adapter.tpmCheck();
}

RetCode defaultGetSecurityStatus(CHOXAdapter& adapter, QString& state)
{
    return adapter.getSecurityStatus(state);
}

// The entries are matched to the members of Hooks by position, so their order must follow the
// struct. A member added there without an entry here would be null, and the forwarding methods
// below call without a null check.
const CRyxRestAccess::Hooks kDefaults = {defaultGetBool,          defaultGetHIntent, defaultGetString,
                                         defaultSetAdditionalMessageID, defaultGetMoxCredentials,
                                         defaultTpmCheck,         defaultGetSecurityStatus};

} // namespace

// Starts as a copy of the defaults, so the calls work before setHooks() is ever used. No member is
// null at any time: setHooks() and resetHooks() keep to that as well.
CRyxRestAccess::Hooks CRyxRestAccess::s_hooks = kDefaults;

// Replaces the whole set, member by member. A null member returns to its default, not to a hook
// set earlier: a set with only tpmCheck filled installs that one and puts the other six back to
// their defaults.
void CRyxRestAccess::setHooks(const Hooks& hooks)
{
    s_hooks.getBool = hooks.getBool ? hooks.getBool : kDefaults.getBool;
    s_hooks.getHIntent = hooks.getHIntent ? hooks.getHIntent : kDefaults.getHIntent;
    s_hooks.getString = hooks.getString ? hooks.getString : kDefaults.getString;
    s_hooks.setAdditionalMessageID =
        hooks.setAdditionalMessageID ? hooks.setAdditionalMessageID : kDefaults.setAdditionalMessageID;
    s_hooks.getMoxCredentials = hooks.getMoxCredentials ? hooks.getMoxCredentials : kDefaults.getMoxCredentials;
    s_hooks.tpmCheck = hooks.tpmCheck ? hooks.tpmCheck : kDefaults.tpmCheck;
    s_hooks.getSecurityStatus = hooks.getSecurityStatus ? hooks.getSecurityStatus : kDefaults.getSecurityStatus;
}

// The hooks are static and outlast the caller that set them, so a replaced set stays in force for
// the whole process until this call.
void CRyxRestAccess::resetHooks()
{
    s_hooks = kDefaults;
}

// This and the methods below only forward through s_hooks; they rely on its members being
// non-null.
bool CRyxRestAccess::getBool(CHOXInterface& interface, const QString& nameSpace, const QString& member)
{
    return s_hooks.getBool(interface, nameSpace, member);
}

HSharedPtr CRyxRestAccess::getHIntent(CHOXInterface& interface, const QString& nameSpace, const QString& member)
{
    return s_hooks.getHIntent(interface, nameSpace, member);
}

QString CRyxRestAccess::getString(CHOXInterface& interface, const QString& nameSpace, const QString& member)
{
    return s_hooks.getString(interface, nameSpace, member);
}

RetCode CRyxRestAccess::setAdditionalMessageID(CHOXInterface& interface, const QString& messageId,
                                               const QString& arguments, bool split)
{
    return s_hooks.setAdditionalMessageID(interface, messageId, arguments, split);
}

void CRyxRestAccess::getMoxCredentials(CHOXAdapter& adapter, QString& user, QString& password)
{
    s_hooks.getMoxCredentials(adapter, user, password);
}

int CRyxRestAccess::tpmCheck(CHOXAdapter& adapter)
{
    return s_hooks.tpmCheck(adapter);
}

RetCode CRyxRestAccess::getSecurityStatus(CHOXAdapter& adapter, QString& state)
{
    return s_hooks.getSecurityStatus(adapter, state);
}

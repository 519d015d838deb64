// CRyxRestAccess: the processor calls of the deployment-manager run context.
#ifndef CRYXRESTACCESS_H
#define CRYXRESTACCESS_H

#include "CHIntent.h"
#include "RetCode.h"

#include <QString>

class CHOXAdapter;
class CHOXInterface;

// What the deployment-manager run context and its progress thread ask of the
// management processor, in one place: namespace members, stored credentials,
// the TPM and security state, and progress messages. Each call goes through a
// replaceable function, so that tests answer without a processor; by default
// the namespace cache's typed access and the REST client answer.
class CRyxRestAccess
{
public:
    CRyxRestAccess() = delete;

    struct Hooks {
        // A member of the settings or agent namespace; throws std::runtime_error
        // ("Unable to read %1 from %2 name space") when it cannot be read.
        bool (*getBool)(CHOXInterface& interface, const QString& nameSpace, const QString& member);
        HSharedPtr (*getHIntent)(CHOXInterface& interface, const QString& nameSpace, const QString& member);
        QString (*getString)(CHOXInterface& interface, const QString& nameSpace, const QString& member);
        RetCode (*setAdditionalMessageID)(CHOXInterface& interface, const QString& messageId,
                                          const QString& arguments, bool split);
        void (*getMoxCredentials)(CHOXAdapter& adapter, QString& user, QString& password);
        int (*tpmCheck)(CHOXAdapter& adapter);
        RetCode (*getSecurityStatus)(CHOXAdapter& adapter, QString& state);
    };

    // The hooks in use; a null member of the given set keeps the default.
    static void setHooks(const Hooks& hooks);
    static void resetHooks();

    static bool getBool(CHOXInterface& interface, const QString& nameSpace, const QString& member);
    static HSharedPtr getHIntent(CHOXInterface& interface, const QString& nameSpace, const QString& member);
    static QString getString(CHOXInterface& interface, const QString& nameSpace, const QString& member);
    static RetCode setAdditionalMessageID(CHOXInterface& interface, const QString& messageId,
                                          const QString& arguments, bool split);
    static void getMoxCredentials(CHOXAdapter& adapter, QString& user, QString& password);
    static int tpmCheck(CHOXAdapter& adapter);
    static RetCode getSecurityStatus(CHOXAdapter& adapter, QString& state);

private:
    static Hooks s_hooks;
};

#endif

// CHOXAdapter: the REST client of the management processor.
#ifndef CHOXADAPTER_H
#define CHOXADAPTER_H

#include "CHIntent.h"
#include "MemberType.h"
#include "RetCode.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <memory>

class CCryptoInterface;
class CMOXTaskQueueNS;
class COperatingSystemSettingsNS;
class CRedfishLib;
class CTaskSettingsNS;
class CXJTaskSettingsNS;
class CYXToolsNS;
class CYXToolsSettingsNS;
class CYXToolsSystemInventoryNS;

// The agent's one client of the management processor's REST service. Every
// request goes through the request path: one cross-process lock, up to three
// attempts, and the processor's message id of a failed request kept in
// Moxmsgid. The resource table is filled once, by the constructor.
class CHOXAdapter
{
public:
    CHOXAdapter(QString appDir, bool applianceTaskSettings, bool bry10OrHigher);
    // The program's directory, against which the files beside it resolve.
    QString appDirectory() const { return m_appdir; }
    ~CHOXAdapter();

    CHOXAdapter(const CHOXAdapter&) = delete;
    CHOXAdapter& operator=(const CHOXAdapter&) = delete;

    // ==== Request path (CHOXAdapterRequest.cpp) ====
    RetCode performHOXcalls(QString op, QString uri, QByteArray& response, CHIntent payload);
    RetCode runRedfishLib(QString op, QString uri, QByteArray& response, QString payload);
    RetCode performHOXcallsForGZip(QString op, QString uri, QByteArray& response, char* data, int length);
    RetCode funcHOXGet(QString uri, QSharedPointer<CHIntent>& out, bool flag);
    RetCode executeRawGetCommand(QString uri, QSharedPointer<CHIntent>& out);
    RetCode executeRawPatchCommand(QSharedPointer<CHIntent> body, QString uri, bool flag);
    RetCode executeRawPutCommand(QSharedPointer<CHIntent> body, QString uri, bool flag);
    // Writes only into a staging folder that passes CGlobal::checkStagingFolder.
    RetCode executeDownloadCommand(QString source, QString destination, bool flag);
    int lockYXREST();
    int unlockYXREST();
    bool isBry10OrHigher();
    // Path of the request lock file; empty when no working folder is known.
    static QString lockFilePath();

    // The processor's "MessageId" of the latest failed request that named one.
    static QString Moxmsgid;

    // ==== Credentials of the run (CHOXAdapterCredentials.cpp) ====
    void setMoxCredentials(QString user, QString password);
    void getMoxCredentials(QString& user, QString& password);

    // ==== Stored credentials and keys (CHOXAdapterStore.cpp) ====
    int saveMoxCredentials(QString user, QString password);
    int readMoxCredentials();
    int removeMoxCredentials();
    int removeMoxCredentialsFromDB();
    int loadKeysAndCredentials(bool withCredentials);
    int initializeKeys();
    int updateMoxCredentialsToDB(QString passPhrase, QString userName, QString password, int providerType);
    // Removes what a save killed half-way left of its fresh key file; 1 when
    // the store could not be locked. Saves and removals do it themselves.
    int removeStoreLeftovers();
    // The steps of making fresh keys; tests make one fail to see the store
    // left as it was. Null: no step fails.
    enum StoreStep { StepGenerateKeys, StepWriteKeyFile, StepUpdateRow, StepReplaceKeyFile };
    typedef bool (*StoreFaultFn)(StoreStep step);
    static void setStoreFault(StoreFaultFn fault);

    // ==== Processor checks (CHOXAdapterChecks.cpp) ====
    RetCode getMoxFirmwareVersion(int& generation, float& version);
    // 0, 24 (firmware too old) or the version query's failure.
    RetCode MoxversionAndUDCcheck();
    // Always throws std::runtime_error with the user text that fits.
    [[noreturn]] void MoxversionAndUDCcheckMessaging();
    RetCode getSecurityStatus(QString& state);
    int tpmCheck();
    QString getMoxTime();
    bool isMOXAccessible();

    // ==== Virtual media (CHOXAdapterVirtualMedia.cpp) ====
    RetCode getVirtualMediaPath(QString& path, QString mediaType);
    RetCode getVirtualMediaPathRedfish(QString& path, QString mediaType);
    int isMediaMounted(QString mediaType);
    // 28 when the processor refuses for want of free connections.
    RetCode mountISOViaMOX(QString imageUrl, QString mediaType);
    RetCode disMountISO(QString mediaType);

    // ==== Namespace access (CHOXAdapterNamespaces.cpp) ====
    // A 404 of an agent namespace registers the provider and reads once more;
    // registration may throw std::runtime_error.
    RetCode get(QString ns, CHIntent& out, QString sub);
    RetCode putPatch(CHIntent* body, QString ns, QString op, QString sub);
    bool copySingleMemberFromHIntent(CHIntent& source, CHIntent& target, QString member, MemberType type);
    RetCode getHIntentFromJSONFile(QString path, CHIntent& out);
    RetCode getYXToolsNS(CYXToolsNS& document);
    RetCode getYXToolsSettingsNS(CYXToolsSettingsNS& document);
    RetCode getYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& document);
    RetCode getOperatingSystemSettingsNS(COperatingSystemSettingsNS& document);
    RetCode getXJTaskSettingsNS(CXJTaskSettingsNS& document);
    RetCode getTaskSettingsNS(CTaskSettingsNS& document);
    RetCode getMOXTaskQueueNS(CMOXTaskQueueNS& document);
    bool doesYXVOBNameSpaceExists();
    RetCode putYXToolsNS(CYXToolsNS& document);
    RetCode putYXToolsSettingsNS(CYXToolsSettingsNS& document);
    RetCode putYXToolsTasksettingsNS(CTaskSettingsNS& document);
    RetCode putTaskSettingsNS(CTaskSettingsNS& document);
    RetCode putYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& document);
    RetCode patchXJTaskSettingsNS(CXJTaskSettingsNS& document);
    RetCode patchYXToolsNS(CYXToolsNS& document, QString member, MemberType type);
    RetCode patchYXToolsSettingsNS(CYXToolsSettingsNS& document, QString member, MemberType type);
    RetCode patchTaskSettingsNS(CTaskSettingsNS& document, QString member, MemberType type);
    RetCode patchOperatingSystemSettingsNS(COperatingSystemSettingsNS& document, QString member, MemberType type);
    RetCode initYXToolsNS(CYXToolsNS& document);
    RetCode initYXToolsSettingsNS(CYXToolsSettingsNS& document);
    RetCode initYXToolsTasksettingsNS(CTaskSettingsNS& document);
    RetCode initYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& document);

    // ==== Provider registration (CHOXAdapterRegistration.cpp) ====
    // 0, or throws std::runtime_error.
    RetCode initializeYXVOBNS(bool overwrite);
    RetCode registerYXToolsNS();
    RetCode registerMessageCatalog();
    RetCode registerSchemas();
    // Deletes only the agent's own provider; 71 when there is none.
    RetCode deregisterYXToolsNS();
    void initMsgCtgAndSchema();
    RetCode getHOXLinksForYXToolsAndOSSettings(QString& providerLink, QString& agentLink, QString& type,
                                               QString& osSettingsLink);

    // ==== REST session (CHOXAdapterSession.cpp) ====
    // Ends the run's REST login session, if there is one, and closes its channel:
    // 0; 1 when there is no REST client yet or its log-out failed.
    RetCode deleteSession();

private:
    // ==== Namespace access helpers (CHOXAdapterNamespaces.cpp) ====
    QString namespaceUri(const QString& ns, const QString& sub, bool withTaskQueue) const;
    RetCode patchSingleMember(CHIntent& document, const QString& member, MemberType type, const QString& ns,
                              const QString& sub);
    // Fills document from a defaults file beside the program.
    RetCode readDefaults(const QString& file, CHIntent& document);

    // ==== Registration helpers (CHOXAdapterRegistration.cpp) ====
    // Creates one namespace with its defaults; without overwrite a namespace
    // that already holds a document keeps it.
    template <typename Document>
    RetCode createNamespace(bool overwrite, const QString& ns, RetCode (CHOXAdapter::*init)(Document&));
    [[noreturn]] void undoRegistration(int sequence);
    RetCode uploadGZip(const QString& file, const QStringList& uris);
    // The Providers walk; a non-empty acceptedTypes keeps only agent roots of those types.
    RetCode findProviderLinks(const QStringList& acceptedTypes, QString& providerLink, QString& agentLink,
                              QString& type, QString& osSettingsLink);
    QStringList agentProviderTypes();

    void initYXRESTLock();
    void uninitYXRESTLock();
    // Creates the Redfish library object when none is ready.
    void ensureRedfishLib();
    // Fresh keys in two steps: a new key file beside the old one, then the
    // row and the key file replaced together.
    int prepareFreshKeys(QString& freshKeyFile, QString& passPhrase);
    int commitFreshKeys(const QString& freshKeyFile, const QString& passPhrase, const QString& user,
                        const QString& cipher);
    static StoreFaultFn s_storeFault;
    // Keeps the "MessageId" of a failed request's error body.
    void captureMoxMessageId(const QString& op, const QString& uri, const QByteArray& response);

protected:
    // Declared in this order; see the constructor for their values.
    QString m_encodedusername;
    QString m_encodedpassword;
    QString m_appdir;
    QString m_yxtoolsuri;
    QString m_ossettingsuri;
    QString m_virtualmediapath;
    bool m_virtualmediapathfound;
    bool m_registered;
    bool m_bry10orhigher;
    QString m_providersuri;
    QString m_managersuri;
    QString m_registryurien;
    QString m_registryurijp;
    QString m_yxtoolsschemaurien;
    QString m_settingsschemaurien;
    QString m_tasksettingsschemaurien;
    QString m_systeminventoryschemaurien;
    QString m_yxtoolsschemaurijp;
    QString m_settingsschemaurijp;
    QString m_tasksettingsschemaurijp;
    QString m_systeminventoryschemaurijp;
    QString m_datetimeuri;
    QString m_providerfile;
    QString m_registryfileen;
    QString m_registryfilejp;
    QString m_yxtoolsschemafile;
    QString m_settingsschemafile;
    QString m_tasksettingsschemafile;
    QString m_systeminventoryschemafile;
    QString m_oemword;
    QString m_settingsdefaultsfile;
    std::unique_ptr<CCryptoInterface> m_cryptointerface;
    std::unique_ptr<CRedfishLib> m_redfishlib;
    bool m_redfishlibready;
    QString m_aeskeyfile;
    int m_restlockfd;
    // Virtual-media device path by media type (upper case), once found.
    QHash<QString, QString> m_virtualmediapaths;
};

#endif

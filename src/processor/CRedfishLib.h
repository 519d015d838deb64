// CRedfishLib: the in-process Redfish client behind the REST client.
#ifndef CREDFISHLIB_H
#define CREDFISHLIB_H

#include "RetCode.h"
#include "redfish_Client.h"
#include "redfish_Response.h"
#include "yxsrv_HttpHeaders.h"

#include <QByteArray>
#include <QString>

#include <functional>

class CMoxFirmwareVersion;
namespace DWEX {
class Channel;
}

// The agent's in-process client of the management processor's REST service:
// operation words become HTTP transactions (carried through the blob store on
// the server "local:"), repository downloads and blob-store commands; each
// reply's status, or the client's own failure, becomes a RetCode. Requests
// that change something carry the provider header. Not for two threads at once.
class CRedfishLib
{
public:
    CRedfishLib(QString user, QString password, bool isBry10OrHigher);
    ~CRedfishLib();

    CRedfishLib(const CRedfishLib&) = delete;
    CRedfishLib& operator=(const CRedfishLib&) = delete;

    // ==== Login and requests ====
    int login();
    // Ends the login session now; the destructor then finds none to end. The
    // client's result.
    int logout();
    // Takes the pair for later logins only when both are non-empty.
    void setMoxCredentials(QString user, QString password);
    RetCode executeRedfishCall(QString op, QString link, QString content, QByteArray& out, int retry);
    RetCode executeGet(QString link);
    RetCode executeUpdate(QString method, QString link, QString content);
    RetCode executeDelete(QString link);
    RetCode executeDownloadComp(QString source, QString destination);
    RetCode executeUpdateGZip(QString link, char* data, int length, bool isBry10OrHigher);
    RetCode validateOutput(QString op, int status, QByteArray body);
    RetCode convertLibyxsrvRedfishCodeToRetCode(int clientResult);

    // ==== Processor and host checks (CRedfishLibChecks.cpp) ====
    // 0 with the version read from the processor; 1 when its text is empty or unreadable.
    int getMoxFirmwareVersion(int& generation, float& version);
    int getMoxFirmwareVersion(CMoxFirmwareVersion& version);
    // 0 when state holds a known security state afterwards.
    int getMoxSecurityState(QString& state);
    // 0 when the host's TPM is enabled, else 1.
    int getTPMState();

    // ==== Blob store (CRedfishLibBlob.cpp) ====
    // Runs one blob command text on a channel of its own; 0 or 1.
    RetCode executeBlobOperation(QString command, QByteArray& out);
    bool getParameters(QString command, QString& nameSpace, QString& key, QString& file);
    RetCode executeListingBlobNamespace(DWEX::Channel& channel, QString command, QByteArray& response);
    RetCode executeDeleteBlobNamespace(DWEX::Channel& channel, QString command);
    RetCode executeReadingFromBlob(DWEX::Channel& channel, QString command);
    // A file that can't be opened or wholly read is 1, before the blob is created.
    RetCode executeWritingToBlob(DWEX::Channel& channel, QString command);

    // Tests and fuzzers hand the client a transport of their own in place of
    // the server "local:"; an empty function restores "local:".
    typedef std::function<redfish::Transport*(redfish::Client*)> TransportFactory;
    static void setTransportFactory(TransportFactory factory);

private:
    // A client whose transport may come from the factory.
    class Client : public redfish::Client
    {
    public:
        int selectLocalServer();
    };

    // What the failed transaction leaves in the log; the content only by its shape.
    void logTransactionFailure(bool getWording, const QString& method, const QString& link,
                               const QByteArray* content);

    Client m_client;
    redfish::Response m_reply;
    yxsrv::HttpHeaders m_providerheaders;
    QString m_username;
    QString m_password;
    bool m_bry10orhigher;

    static TransportFactory s_transportFactory;
};

#endif

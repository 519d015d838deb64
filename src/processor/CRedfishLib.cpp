// CRedfishLib: login, the operation words, the HTTP transactions and the result mapping.
#include "CRedfishLib.h"

#include "CGlobal.h"
#include "MoxCommands.h"
#include "redfish_Errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {

// Sends Redfish requests to the management processor through m_client and reduces each outcome to
// a RetCode. executeRedfishCall picks the method for an operation word; the HTTP ones leave status
// and body in m_reply, which validateOutput then maps, while failures of the client itself go
// through convertLibyxsrvRedfishCodeToRetCode. Codes that point to a lost or refused login lead to
// a reset, a new login and at most one repeat. Since m_client and m_reply are shared by the
// requests, a result has to be taken from them before the next transaction starts.
const char kProviderHeader[] = "X-QVRN-HOX-PROVIDER-ID";
const char kProviderValue[] = "VOB-PROVIDER";

void logInfo(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}

void logError(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}

// Bytes up to the first NUL, as the processor's texts end there.
QByteArray upToNul(const char* data, std::size_t size)
{
    // The search is bounded by size, so data needs no terminator: the five bytes "ab\0cd" give
    // "ab", and bytes without a NUL are taken whole.
    const void* nul = std::memchr(data, '\0', size);
    return QByteArray(data, nul ? int(static_cast<const char*>(nul) - data) : int(size));
}

// A request body as the log may show it: bundle URLs in bodies may carry a
// user name and password, so only the body's shape is told.
QString describeContent(const QString& method, const QString& link, const QByteArray& content)
{
    // Stays empty when the content is no JSON object, so an array or unreadable text shows as
    // "[]". A PATCH of {"A":1,"B":2} is told as members [A, B] and 13 bytes, without the values.
    QStringList members;
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    if (doc.isObject())
        members = doc.object().keys();
    return QStringLiteral("%1 %2, top-level members [%3], %4 bytes")
        .arg(method, link, members.join(QStringLiteral(", ")))
        .arg(content.size());
}

QString systemText(int error)
{
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

// What an operator needs to tell a full disk from a processor that has no such file.
QString downloadFailureText(const Mox::RepoFailure& why, const QString& destination)
{
    // The checks run in order and the first cause found wins, so a local file error is told even
    // if a status is set as well.
    if (why.fileError != 0)
        return QStringLiteral("the local file %1 could not be written: %2").arg(destination, systemText(why.fileError));
    // Positive values are read as errno numbers and get the system's text; negative ones have no
    // such text and are told as bare numbers below.
    if (why.transactionStatus > 0)
        return QStringLiteral("the exchange with the processor failed: %1").arg(systemText(why.transactionStatus));
    if (why.transactionStatus != 0)
        return QStringLiteral("the exchange with the processor failed with status %1").arg(why.transactionStatus);
    if (why.commandStatus != 0)
        return QStringLiteral("the processor refused the transfer with status %1").arg(why.commandStatus);
    if (why.badReply)
        return QStringLiteral("the processor's reply holds no readable chunk");
    return QStringLiteral("not known");
}

} // namespace

// Shared by all CRedfishLib objects; while it is empty, selectLocalServer uses "local:".
CRedfishLib::TransportFactory CRedfishLib::s_transportFactory;

// Takes effect at the next selectLocalServer, so it has to be set before the object is built to
// serve the login in the constructor.
void CRedfishLib::setTransportFactory(TransportFactory factory)
{
    s_transportFactory = std::move(factory);
}

int CRedfishLib::Client::selectLocalServer()
{
    // The factory is asked only while the client holds no transport, so a repeated login does not
    // build a second one over the first.
    if (s_transportFactory && GetTransport() == nullptr)
        return AdoptTransport(s_transportFactory(this));
    return SetServerName("local:");
}

// Logs in at once. A failed login is only logged and the object stays usable, since
// executeRedfishCall can log in again when a request's result calls for it.
CRedfishLib::CRedfishLib(QString user, QString password, bool isBry10OrHigher)
    : m_username(std::move(user)), m_password(std::move(password)), m_bry10orhigher(isBry10OrHigher)
{
    // Filled once and then passed by executeUpdate and executeDelete; executeGet sends no provider
    // header.
    m_providerheaders.AddHeader(kProviderHeader, kProviderValue, true);
    const int rc = login();
    if (rc != 0)
        logError(__FILE__, __LINE__, QStringLiteral("Unable to login to Mox %1").arg(rc));
}

CRedfishLib::~CRedfishLib()
{
    m_client.Logout();
}

int CRedfishLib::logout()
{
    return m_client.Logout();
}

int CRedfishLib::login()
{
    int rc;
    // Only when both are empty does the login go without credentials; a user name with an empty
    // password still takes the Login path.
    if (m_username.isEmpty() && m_password.isEmpty()) {
        rc = m_client.selectLocalServer();
    } else {
        logInfo(__FILE__, __LINE__, QStringLiteral("Passing available Mox credentials to login"));
        // The server is selected first so that Login has one to talk to; the value returned is
        // Login's own.
        m_client.selectLocalServer();
        rc = m_client.Login(m_username.toUtf8().constData(), m_password.toUtf8().constData());
    }
    logInfo(__FILE__, __LINE__, QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(rc));
    return rc;
}

void CRedfishLib::setMoxCredentials(QString user, QString password)
{
    // One empty value leaves the stored pair as it was, so a new name is never combined with an
    // old password. Nothing logs in here; the new pair counts from the next login().
    if (user.isEmpty() || password.isEmpty())
        return;
    m_username = std::move(user);
    m_password = std::move(password);
}

// Callers start with retry 0; the method passes 1 to itself for the repeat. For HTTP words, out
// receives the reply's body even when the status is an error, so the caller can read the
// processor's explanation.
RetCode CRedfishLib::executeRedfishCall(QString op, QString link, QString content, QByteArray& out, int retry)
{
    logInfo(__FILE__, __LINE__,
            QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2").arg(op, link));
    const auto is = [&op](const QString& word) { return op.compare(word, Qt::CaseInsensitive) == 0; };

    RetCode result;
    // Cleared for the two words that bypass m_client's transactions. Otherwise the code below
    // would judge them by LastResult and m_reply, which belong to some earlier request.
    bool http = true;
    if (is(QStringLiteral("rawget"))) {
        result = executeGet(link);
    } else if (is(QStringLiteral("rawpost"))) {
        result = executeUpdate(QStringLiteral("POST"), link, content);
    } else if (is(QStringLiteral("rawpatch"))) {
        result = executeUpdate(QStringLiteral("PATCH"), link, content);
    } else if (is(QStringLiteral("rawput"))) {
        result = executeUpdate(QStringLiteral("PUT"), link, content);
    } else if (is(QStringLiteral("rawdelete"))) {
        result = executeDelete(link);
    } else if (is(QStringLiteral("downloadcomp"))) {
        http = false;
        result = executeDownloadComp(link, content);
    } else if (is(QStringLiteral("yxgooey"))) {
        http = false;
        result = executeBlobOperation(link, out);
    } else {
        logError(__FILE__, __LINE__,
                 QStringLiteral("The provided operation does not correspond to any of the existing calls"));
        // Leaves before the login handling: no request was sent, and out is unchanged.
        return 1;
    }

    if (http) {
        const int clientResult = m_client.LastResult();
        // An HTTP error is still a full reply, so its status decides. For a 404 the execute method
        // returned 1, which becomes 71 here. Other client failures brought no usable reply and
        // keep their converted code.
        if (clientResult == redfish::REDFISH_OK || clientResult == redfish::REDFISH_HTTP_ERROR) {
            out = upToNul(m_reply.body.data(), m_reply.body.size());
            result = validateOutput(op, m_reply.statusCode, out);
        }
    }

    // 122 means the client was denied access. Trying again makes sense only with a full pair of
    // credentials, whereas 21 (HTTP 401) and 121 (no driver) lead to a new login in either case.
    const bool credentialsHeld = !m_username.isEmpty() && !m_password.isEmpty();
    if (result == 21 || result == 121 || (result == 122 && credentialsHeld)) {
        logInfo(__FILE__, __LINE__,
                QStringLiteral("Request answered %1; logging in to Mox again%2")
                    .arg(result)
                    .arg(retry > 0 ? QStringLiteral(" (the request was already repeated once)")
                                   : QStringLiteral(", then repeating the request once")));
        // The reset has to come before login(), so that the new session does not build on the
        // state of the one that failed.
        m_client.Reset();
        if (login() != 0) {
            logError(__FILE__, __LINE__, QStringLiteral("Unable to login to Mox"));
            // The code of the request is returned, not that of the login, so the caller learns why
            // its own call failed.
            return result;
        }
        // Stops the recursion after one repeat. With two 401 replies in a row the second call
        // still logs in, which serves later requests, and then returns 21.
        if (retry > 0)
            return result;
        // The repeat may fail before any reply arrives and then leaves out alone; without this the
        // body of the first, refused reply would pass for its answer.
        out.clear();
        return executeRedfishCall(op, link, content, out, 1);
    }
    return result;
}

// 0 says only that the transaction succeeded for the client; the HTTP status in m_reply is mapped
// afterwards by executeRedfishCall.
RetCode CRedfishLib::executeGet(QString link)
{
    const QByteArray path = link.toUtf8();
    const int rc = m_client.Transaction("GET", path.constData(), nullptr, nullptr, 0, &m_reply);
    if (rc == 0)
        return 0;
    logTransactionFailure(true, QStringLiteral("GET"), link, nullptr);
    return convertLibyxsrvRedfishCodeToRetCode(rc);
}

RetCode CRedfishLib::executeUpdate(QString method, QString link, QString content)
{
    const QByteArray path = link.toUtf8();
    const QByteArray verb = method.toUtf8();
    const QByteArray utf8 = content.toUtf8();
    // The body ends at its first NUL, and the length sent is that of the cut text.
    const QByteArray body = upToNul(utf8.constData(), std::size_t(utf8.size()));
    // An empty QByteArray still returns a non-null constData(), so "no body" has to be passed as
    // nullptr explicitly.
    const int rc = m_client.Transaction(verb.constData(), path.constData(), &m_providerheaders,
                                        body.isEmpty() ? nullptr : body.constData(), std::size_t(body.size()),
                                        &m_reply);
    if (rc == 0)
        return 0;
    logTransactionFailure(false, method, link, &body);
    return convertLibyxsrvRedfishCodeToRetCode(rc);
}

// Works as executeUpdate does, provider header included, but has no body to send or to describe in
// the log.
RetCode CRedfishLib::executeDelete(QString link)
{
    const QByteArray path = link.toUtf8();
    const int rc = m_client.Transaction("DELETE", path.constData(), &m_providerheaders, nullptr, 0, &m_reply);
    if (rc == 0)
        return 0;
    logTransactionFailure(false, QStringLiteral("DELETE"), link, nullptr);
    return convertLibyxsrvRedfishCodeToRetCode(rc);
}

// Sends a body that is already compressed, so its length comes from the caller and is not cut at a
// NUL, which gzip data may well contain. It maps the status itself and does not take part in the
// re-login and repeat of executeRedfishCall.
RetCode CRedfishLib::executeUpdateGZip(QString link, char* data, int length, bool isBry10OrHigher)
{
    Q_UNUSED(isBry10OrHigher);
    // A list of its own, because the encoding headers added to m_providerheaders would go out with
    // later plain requests too.
    yxsrv::HttpHeaders headers;
    headers.append(kProviderHeader, kProviderValue);
    headers.append("Content-Encoding", "gzip");
    headers.append("Content-Type", "application/json");
    const QByteArray path = link.toUtf8();
    // A null pointer or a length of zero or less is sent as no body; this also keeps a negative
    // length from turning into a huge size_t.
    const bool hasBody = data != nullptr && length > 0;
    const int rc = m_client.Transaction("PUT", path.constData(), &headers, hasBody ? data : nullptr,
                                        hasBody ? std::size_t(length) : 0, &m_reply);
    if (rc == 0)
        return validateOutput(QStringLiteral("rawput"), m_reply.statusCode,
                              upToNul(m_reply.body.data(), m_reply.body.size()));
    logTransactionFailure(false, QStringLiteral("PUT"), link, nullptr);
    return convertLibyxsrvRedfishCodeToRetCode(rc);
}

void CRedfishLib::logTransactionFailure(bool getWording, const QString& method, const QString& link,
                                        const QByteArray* content)
{
    // Reads the result back from the client, so it has to run before another transaction replaces
    // it.
    const int rc = m_client.LastResult();
    const QString name = QString::fromUtf8(redfish::GetErrorMessage(rc));
    if (getWording)
        logError(__FILE__, __LINE__,
                 QStringLiteral("Error value from Transaction is : %1 and error name is %2").arg(rc).arg(name));
    else
        logError(__FILE__, __LINE__,
                 QStringLiteral("Error value from Transaction is : %1 and error name is is %2").arg(rc).arg(name));
    if (content != nullptr)
        logInfo(__FILE__, __LINE__,
                QStringLiteral("Content provided for the Transaction is : %1").arg(describeContent(method, link, *content)));
    // Only this result says that the processor answered with an error status; for other failures
    // m_reply has nothing to tell about the request.
    if (rc == redfish::REDFISH_HTTP_ERROR) {
        logError(__FILE__, __LINE__, QStringLiteral("HTTP status: %1").arg(m_reply.statusCode));
        logInfo(__FILE__, __LINE__,
                QStringLiteral("HTTP status output is: %1").arg(QString::fromUtf8(m_reply.statusText.c_str())));
    }
}

// The operation matters in two places: the words that are not HTTP give 0 whatever the status, and
// a rawget is also judged by its body.
RetCode CRedfishLib::validateOutput(QString op, int status, QByteArray body)
{
    logInfo(__FILE__, __LINE__,
            QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2").arg(op).arg(status));
    RetCode result;
    if (op.compare(QStringLiteral("yxgooey"), Qt::CaseInsensitive) == 0 ||
        op.compare(QStringLiteral("downloadcomp"), Qt::CaseInsensitive) == 0) {
        result = 0;
    } else {
        switch (status) {
        case 200:
            // A successful read has to bring a JSON object: a rawget with an empty body or "[]"
            // gives 22, one with {"a":1} gives 0. A rawpost answered 200 gives 0 with any body.
            result = op.compare(QStringLiteral("rawget"), Qt::CaseInsensitive) == 0 && !body.contains('{') ? 22 : 0;
            break;
        case 201: result = 0; break;
        case 412: result = 16; break;
        case 500: result = 17; break;
        // No Content has its own non-zero code, so a caller that tests only for 0 would take a 204
        // for a failure.
        case 204: result = 19; break;
        case 400: result = 20; break;
        // This is the code that makes executeRedfishCall log in again.
        case 401: result = 21; break;
        case 404: result = 71; break;
        case 415: result = 96; break;
        // Statuses without a case end here, successful ones such as 202 included.
        default: result = 31; break;
        }
    }
    logInfo(__FILE__, __LINE__, QStringLiteral("Return value from validateOutput() is %1").arg(result));
    return result;
}

// 121 and 122 are kept apart because executeRedfishCall reacts to them with a new login. An HTTP
// error falls to the default 1, which executeRedfishCall replaces by the code for the status.
RetCode CRedfishLib::convertLibyxsrvRedfishCodeToRetCode(int clientResult)
{
    switch (clientResult) {
    case redfish::REDFISH_OK: return 0;
    case redfish::REDFISH_NO_DRIVER: return 121;
    case redfish::REDFISH_ACCESS_DENIED: return 122;
    default: return 1;
    }
}

RetCode CRedfishLib::executeDownloadComp(QString source, QString destination)
{
    logInfo(__FILE__, __LINE__,
            QStringLiteral("Component to be downloaded is %1 and destLocation is %2").arg(source, destination));
    const QByteArray name = source.toUtf8();
    // The destination is a local path and takes the platform's file name encoding, while the
    // component's name goes out as UTF-8.
    const QByteArray local = QFile::encodeName(destination);
    Mox::RepoFailure why;
    // A non-zero return means failure; why then supplies the cause for the log, while the caller
    // sees only 1.
    if (Mox::GetFileFromRepo(nullptr, name.constData(), local.constData(), &why)) {
        logError(__FILE__, __LINE__, QStringLiteral("Error while downloading component %1 from repository").arg(source));
        logError(__FILE__, __LINE__,
                 QStringLiteral("Cause of the failed download of %1: %2").arg(source, downloadFailureText(why, destination)));
        return 1;
    }
    return 0;
}

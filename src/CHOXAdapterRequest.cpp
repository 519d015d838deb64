// CHOXAdapter: the request path with its cross-process lock, attempts and error capture.
#include "CHOXAdapter.h"

#include "CGlobal.h"
#include "CRedfishLib.h"
#include "VOBConstants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Filled by captureMoxMessageId from a failed reply. A successful request does not reset it, so
// after a success it may still hold the ID of an earlier failure. It is static, so adapters in
// this process share it.
QString CHOXAdapter::Moxmsgid;

namespace {

// Counts tries in total, not retries after the first. The pause follows each result that is not
// final, so three such results sleep 3 x 2000 ms = 6 seconds, with the request lock held.
const int kAttempts = 3;
const int kRetrySleepMs = 2000;

// 0 is success; the other four are failures that runRedfishLib hands back at once, because another
// attempt is not made for them.
bool isFinal(RetCode result)
{
    return result == 0 || result == 19 || result == 21 || result == 121 || result == 122;
}

// The reply from its first "{" up to its first NUL; null when it holds no "{".
QByteArray jsonPart(const QByteArray& reply)
{
    // The cut at the NUL comes before the search for the brace, so a "{" behind the NUL does not
    // count: ok{"a":1}\0{x gives {"a":1}, while ok\0{x gives null.
    const int nul = reply.indexOf('\0');
    const QByteArray text = nul < 0 ? reply : reply.left(nul);
    const int brace = text.indexOf('{');
    return brace < 0 ? QByteArray() : text.mid(brace);
}

// A plain file name: no folder part, not "." or "..".
bool isPlainFileName(const QString& name)
{
    // The NUL test matters because a name handed on as a C string would end there and differ from
    // the one checked here.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('\0'));
}

} // namespace

// ==== The request lock ====

QString CHOXAdapter::lockFilePath()
{
    // The lock lives in the root-only working folder, not in the shared /tmp.
    const QString dir = CGlobal::g_engineTmpDir.path();
    // A relative path would resolve against the current folder, so two processes started in
    // different places would lock different files. The empty string tells initYXRESTLock that
    // there is no usable path.
    if (dir.isEmpty() || QDir::isRelativePath(dir))
        return QString();
    return QDir(dir).absoluteFilePath(QStringLiteral("moxrest.lock"));
}

// Opens the file but takes no lock; lockYXREST does that per request. Failures are only logged:
// the descriptor is then -1 and later requests return 1. Pair a further call with uninitYXRESTLock
// first, since the descriptor is overwritten here.
void CHOXAdapter::initYXRESTLock()
{
    const QString path = lockFilePath();
    if (path.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to get temp path"));
        return;
    }
    const QString dir = CGlobal::g_engineTmpDir.absolutePath();
    if (!QDir().mkpath(dir))
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Unable to create the tmp directory %1").arg(dir));
    // No O_EXCL, because finding the file already there is normal: the processes must share it.
    // O_CLOEXEC matters because a flock belongs to the open file, so a program started from here
    // that inherited the descriptor could keep the lock held after this process closed it.
    m_restlockfd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (m_restlockfd < 0)
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to create %1 file").arg(path));
}

void CHOXAdapter::uninitYXRESTLock()
{
    // Resetting to -1 makes a second call harmless; closing the old number again could hit a
    // descriptor that has since been reused. Closing also drops a lock still held through it.
    if (m_restlockfd != -1) {
        ::close(m_restlockfd);
        m_restlockfd = -1;
    }
}

// Returns 0 with the lock held, 1 without it. The lock belongs to the open file and is not
// counted: locking again through the same descriptor succeeds at once, and a single unlock frees
// it, so calls must not be nested.
int CHOXAdapter::lockYXREST()
{
    if (m_restlockfd == -1)
        return 1;
    // The first try does not block, so that a wait can be logged before it starts.
    int rc = ::flock(m_restlockfd, LOCK_EX | LOCK_NB);
    if (rc == 0)
        return 0;
    // EWOULDBLOCK means another holder and EINTR a signal; both go on to the blocking wait. Other
    // errors would not go away by waiting.
    if (errno != EWOULDBLOCK && errno != EINTR)
        return 1;
    // Another agent process is in a request; its attempts may take minutes.
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("Waiting for moxrest.lock: another agent process is sending a request"));
    QElapsedTimer waited;
    waited.start();
    // The wait has no time limit. A signal merely interrupts flock, so the call is repeated until
    // it gives the lock or a real error.
    do {
        rc = ::flock(m_restlockfd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Got moxrest.lock after %1 seconds").arg(waited.elapsed() / 1000));
    return rc == 0 ? 0 : 1;
}

int CHOXAdapter::unlockYXREST()
{
    if (m_restlockfd == -1)
        return 1;
    return ::flock(m_restlockfd, LOCK_UN) == 0 ? 0 : 1;
}

// ==== One locked request ====

void CHOXAdapter::ensureRedfishLib()
{
    // Both callers hold the request lock here. The credentials are fetched once, and the library
    // object built from them serves later requests while the flag stays set.
    if (m_redfishlibready)
        return;
    QString user, password;
    getMoxCredentials(user, password);
    m_redfishlib.reset(new CRedfishLib(user, password, m_bry10orhigher));
    m_redfishlibready = true;
}

// The lock is held over the whole series of attempts and pauses, so no other process can slip a
// request in between. A lock that can't be had returns 1 before anything is sent; otherwise the
// last attempt's result is returned.
RetCode CHOXAdapter::runRedfishLib(QString op, QString uri, QByteArray& response, QString payload)
{
    if (lockYXREST() != 0) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to lock moxrest.lock"));
        return 1;
    }
    ensureRedfishLib();
    RetCode result = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = m_redfishlib->executeRedfishCall(op, uri, payload, response, 0);
        if (isFinal(result))
            break;
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        CGlobal::sleep(kRetrySleepMs);
    }
    unlockYXREST();
    return result;
}

RetCode CHOXAdapter::performHOXcalls(QString op, QString uri, QByteArray& response, CHIntent payload)
{
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Performing %1 onto %2").arg(op, uri));
    const QString json = payload.toJsonFromHIntent();
    const RetCode result = runRedfishLib(op, uri, response, json);
    // The reply of a failed call is still needed here, for it may carry the processor's error
    // details.
    if (result != 0)
        captureMoxMessageId(op, uri, response);
    return result;
}

// Walks from the "error" object to the first entry of its extended information and takes the
// message ID there. Where a step is missing, Moxmsgid keeps its former value.
void CHOXAdapter::captureMoxMessageId(const QString& op, const QString& uri, const QByteArray& response)
{
    // The operating-system settings are the appliance's: their failed reads say nothing of ours.
    if (op.compare(REST_GET, Qt::CaseInsensitive) == 0 && uri.contains(OS_SETTINGS_NS, Qt::CaseInsensitive))
        return;
    const QByteArray text = jsonPart(response);
    if (text.isNull())
        return;
    const QSharedPointer<CHIntent> doc = CHIntent::toHIntentFromJson(QString::fromUtf8(text));
    if (doc.isNull())
        return;
    bool ok = false;
    const QSharedPointer<CHIntent> error = doc->gh(QStringLiteral("error"), ok);
    if (!ok || error.isNull())
        return;
    const HIntentList details = error->ghl(MSG_EXTENSION_INFO, ok);
    if (!ok || details.isEmpty() || details.first().isNull()) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("No error details in response"));
        return;
    }
    const QString id = details.first()->gs(MSGID, ok);
    if (ok)
        Moxmsgid = id;
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Mox Error Msg ID is %1").arg(id));
}

RetCode CHOXAdapter::performHOXcallsForGZip(QString op, QString uri, QByteArray& response, char* data, int length)
{
    Q_UNUSED(response);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Performing %1 onto %2").arg(op, uri));
    if (lockYXREST() != 0) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to lock moxrest.lock"));
        return 1;
    }
    ensureRedfishLib();
    // A single attempt, unlike runRedfishLib, and no message ID is captured on failure. The
    // response argument is left untouched, and op only reaches the log.
    const RetCode result = m_redfishlib->executeUpdateGZip(uri, data, length, m_bry10orhigher);
    unlockYXREST();
    return result;
}

// ==== Wrappers ====

RetCode CHOXAdapter::funcHOXGet(QString uri, QSharedPointer<CHIntent>& out, bool flag)
{
    Q_UNUSED(flag);
    QByteArray reply;
    const RetCode result = performHOXcalls(REST_GET, uri, reply, CHIntent());
    if (result != 0)
        return result;
    const QByteArray text = jsonPart(reply);
    // A successful call whose body holds no JSON object still returns 1, and out is then
    // unchanged.
    if (text.isNull())
        return 1;
    // Text that does not parse leaves out null, replacing what the caller passed in, so test the
    // result before using out.
    out = CHIntent::toHIntentFromJson(QString::fromUtf8(text));
    return out.isNull() ? 1 : 0;
}

RetCode CHOXAdapter::executeRawGetCommand(QString uri, QSharedPointer<CHIntent>& out)
{
    return funcHOXGet(uri, out, false);
}

RetCode CHOXAdapter::executeRawPatchCommand(QSharedPointer<CHIntent> body, QString uri, bool flag)
{
    Q_UNUSED(flag);
    QByteArray reply;
    // The body is dereferenced unchecked, so callers must pass a non-null one. The reply is
    // dropped; after a failure its message ID is what remains, in Moxmsgid.
    return performHOXcalls(REST_PATCH, uri, reply, *body);
}

RetCode CHOXAdapter::executeRawPutCommand(QSharedPointer<CHIntent> body, QString uri, bool flag)
{
    Q_UNUSED(flag);
    QByteArray reply;
    return performHOXcalls(REST_PUT, uri, reply, *body);
}

RetCode CHOXAdapter::executeDownloadCommand(QString source, QString destination, bool flag)
{
    Q_UNUSED(flag);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("Performing component download from %1 to path %2").arg(source, destination));
    // The processor names the component; it may only land, under a plain
    // name, in a staging folder that root alone can change. The caller checks
    // the file against the repository's size and digest; the host's installer
    // checks the component's own signatures.
    const int slash = destination.lastIndexOf(QLatin1Char('/'));
    // "/stage/a.bin" splits into "/stage" and "a.bin"; "/stage/" leaves an empty name, which is
    // refused below.
    const QString folder = slash < 0 ? QString() : destination.left(slash);
    const QString name = slash < 0 ? destination : destination.mid(slash + 1);
    QString why;
    if (!isPlainFileName(name))
        why = QStringLiteral("the file name is not a plain name");
    else
        why = CGlobal::checkStagingFolder(folder);
    if (!why.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The download destination %1 is refused: %2").arg(destination, why));
        return 1;
    }
    QByteArray unused;
    // The destination travels in the payload argument. Calling runRedfishLib directly gives the
    // same lock and attempts but leaves Moxmsgid alone.
    return runRedfishLib(REST_DOWNLOADCOMP, source, unused, destination);
}

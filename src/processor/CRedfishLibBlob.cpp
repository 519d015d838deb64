// CRedfishLib: blob command texts run against the processor's blob store.
#include "CRedfishLib.h"

#include "CBlobCommand.h"
#include "CGlobal.h"
#include "DwexChannel.h"
#include "MoxBlob.h"

#include <QFile>

namespace {

// Runs one blob command text against the processor's blob store and returns 0 or 1.
// executeBlobOperation sets up the channel layer, opens and pings a channel, and hands it to the
// method that fits the command's kind; that method splits the text with getParameters and makes
// the store calls. Listing fills the response, reading writes a local file and writing takes one
// as its source. The channel belongs to executeBlobOperation, so the other methods use it without
// closing it.
void logError(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}

// The store's codes that every operation names the same way.
bool logCommonFailure(uint32_t code, const QString& nameSpace)
{
    // True means the failure is already logged, so listing and deleting add their own text only on
    // false. Reading and writing log their codes themselves.
    if (code == Mox::BLOB::kBadArgument) {
        logError(__FILE__, __LINE__, QStringLiteral("Invalid namespace: %1").arg(nameSpace));
        return true;
    }
    if (code == Mox::BLOB::kExchangeFailed) {
        logError(__FILE__, __LINE__, QStringLiteral("QUIB error during BLOB operation"));
        return true;
    }
    return false;
}

} // namespace

bool CRedfishLib::getParameters(QString command, QString& nameSpace, QString& key, QString& file)
{
    // On false the four operations return 1 before they make any store call, so the three outputs
    // are used only after a true.
    return CBlobCommand::getParameters(command, nameSpace, key, file);
}

RetCode CRedfishLib::executeBlobOperation(QString command, QByteArray& response)
{
    // Has to come before the channel is built and is paired with DwexTerminate below, which is
    // reached on all paths because nothing returns in between.
    DwexInitialize(nullptr);
    // Starts as failure, so the branches that only log need not set it.
    RetCode result = 1;
    {
        // Created once by the object and once more by the open, as the channel
        // layer expects of a fresh blob channel.
        DWEX::Channel channel(0);
        // The steps run in order and stop at the first failure: if the close fails, no open is
        // tried.
        if (channel.Close() != 0 || channel.Open(0) != 0) {
            logError(__FILE__, __LINE__, QStringLiteral("Can't create channel for."));
        } else if (DwexPing(channel.Handle()) != 0) {
            // The ping comes before the command is looked at, so a processor that does not answer
            // is reported as such and not as a failed blob operation.
            logError(__FILE__, __LINE__, QStringLiteral("Can't communicate with Mox."));
        } else {
            switch (CBlobCommand::kind(command)) {
            case CBlobCommand::List:
                // Only listing is given the response; the other kinds leave the caller's bytes as
                // they were.
                result = executeListingBlobNamespace(channel, command, response);
                break;
            case CBlobCommand::Delete:
                result = executeDeleteBlobNamespace(channel, command);
                break;
            case CBlobCommand::Read:
                result = executeReadingFromBlob(channel, command);
                break;
            case CBlobCommand::Write:
                result = executeWritingToBlob(channel, command);
                break;
            case CBlobCommand::None:
                logError(__FILE__, __LINE__,
                         QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
                break;
            }
        }
        // Runs after a failed open or ping as well. The enclosing block ends right after it, so
        // the channel's destructor has run before DwexTerminate takes the layer down.
        channel.Close();
    }
    DwexTerminate();
    return result;
}

// Appends one key per line, each with its newline: keys "a" and "b" add "a\nb\n". What the
// response held before stays in front, and a namespace without keys gives 0 and adds nothing.
RetCode CRedfishLib::executeListingBlobNamespace(DWEX::Channel& channel, QString command, QByteArray& response)
{
    QString nameSpace, key, file;
    if (!getParameters(command, nameSpace, key, file))
        return 1;
    Mox::BLOB::Names keys;
    // The temporary from toUtf8() lives until the call returns, so the pointer is valid for the
    // call but must not be kept.
    const uint32_t code = Mox::BLOB::List(&channel, nameSpace.toUtf8().constData(), keys);
    if (code == Mox::BLOB::kSuccess) {
        for (const auto& name : keys) {
            response.append(name.data(), static_cast<int>(name.size()));
            response.append('\n');
        }
        return 0;
    }
    if (!logCommonFailure(code, nameSpace)) {
        logError(__FILE__, __LINE__, QStringLiteral("Can't list namespace: %1").arg(nameSpace));
        logError(__FILE__, __LINE__, QStringLiteral("BLOB Store error code = %1").arg(code));
    }
    return 1;
}

RetCode CRedfishLib::executeDeleteBlobNamespace(DWEX::Channel& channel, QString command)
{
    QString nameSpace, key, file;
    if (!getParameters(command, nameSpace, key, file))
        return 1;
    const uint32_t code =
        Mox::BLOB::Delete(&channel, nameSpace.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (code == Mox::BLOB::kSuccess) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Name %1 deleted from %2").arg(key, nameSpace));
        return 0;
    }
    // Codes the helper does not know are logged by number, and the result is 1 either way.
    if (!logCommonFailure(code, nameSpace))
        logError(__FILE__, __LINE__, QStringLiteral("BLOB Store error code = %1").arg(code));
    return 1;
}

RetCode CRedfishLib::executeReadingFromBlob(DWEX::Channel& channel, QString command)
{
    QString nameSpace, key, file;
    if (!getParameters(command, nameSpace, key, file)) {
        logError(__FILE__, __LINE__, QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return 1;
    }
    // The whole blob is fetched into memory before the local file is touched, so a failed read
    // does not truncate a file that already exists.
    Mox::BLOB::Bytes data;
    const uint32_t code = Mox::BLOB::Read(&channel, nameSpace.toUtf8().constData(), key.toUtf8().constData(), data,
                                          nullptr, nullptr);
    if (code != Mox::BLOB::kSuccess) {
        logError(__FILE__, __LINE__, QStringLiteral("BLOB Read failed for %1, error code = %2").arg(key).arg(code));
        return 1;
    }
    QFile out(file);
    // From here on the former content of the file is gone.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logError(__FILE__, __LINE__, QStringLiteral("Unable to write to file"));
        return 1;
    }
    const qint64 length = static_cast<qint64>(data.size());
    // An empty blob is a success that leaves an empty file; the write is skipped because data() of
    // an empty container may be null. A short write, say 900 of 1000 bytes, counts as failure.
    const bool written = length == 0 || out.write(reinterpret_cast<const char*>(data.data()), length) == length;
    out.close();
    if (!written) {
        logError(__FILE__, __LINE__, QStringLiteral("Unable to write to file"));
        return 1;
    }
    return 0;
}

RetCode CRedfishLib::executeWritingToBlob(DWEX::Channel& channel, QString command)
{
    QString nameSpace, key, file;
    if (!getParameters(command, nameSpace, key, file))
        return 1;
    // The file is read first: a blob made from a file that was not there, or
    // not whole, would stand in the store as if it were the content.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        logError(__FILE__, __LINE__, QStringLiteral("Unable to open %1 for the blob %2").arg(file, key));
        return 1;
    }
    // Taken before the read, so that it can be checked against what readAll() delivers, which
    // reports no error of its own: 4096 expected and 4000 read gives 1, and the store stays
    // untouched.
    const qint64 expected = in.size();
    const QByteArray data = in.readAll();
    in.close();
    if (data.size() != expected) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("Read %1 of %2 bytes of %3 for the blob %4").arg(data.size()).arg(expected).arg(file, key));
        return 1;
    }
    // Held in named arrays because both store calls below use the pointers.
    const QByteArray ns = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    // The blob is created first and filled by a second call; if the creation fails, no write is
    // tried.
    uint32_t code = Mox::BLOB::Create(&channel, ns.constData(), name.constData(), nullptr, nullptr);
    if (code != Mox::BLOB::kSuccess) {
        logError(__FILE__, __LINE__, QStringLiteral("BLOB Create failed for %1, error code = %2").arg(key).arg(code));
        return 1;
    }
    // The length is passed along, so content with NUL bytes is not cut short.
    code = Mox::BLOB::Write(&channel, ns.constData(), name.constData(), data.constData(),
                            static_cast<uint32_t>(data.size()), nullptr, nullptr);
    if (code != Mox::BLOB::kSuccess) {
        logError(__FILE__, __LINE__, QStringLiteral("BLOB Write failed for %1, error code = %2").arg(key).arg(code));
        return 1;
    }
    return 0;
}

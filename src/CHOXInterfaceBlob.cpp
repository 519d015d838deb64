// CHOXInterface: the gathered logs written into the processor's blob store in
// numbered pieces, with their count beside them.
#include "CHOXInterface.h"

#include "CBlobCommand.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CYXRYXAdapter.h"
#include "VOBConstants.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kNamespace = QStringLiteral("tmp");
const QString kCountKey = QStringLiteral("FWU_YXRYXDETAILLOG_NCHUNKS");
// The piece index, from 0, is appended to this key: three pieces are stored under CHUNK0 to
// CHUNK2, with the count "3" beside them.
const QString kPieceKey = QStringLiteral("FWU_YXRYXDETAILLOG_CHUNK");

void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}

void error(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}

// A file of this process alone in the root-only working folder (created
// exclusively, owner read and write), removed when the object goes. It
// stands in for the fixed names a second upload, or anyone, could race for.
class PrivateFile
{
public:
    // A failure leaves the path empty instead of throwing; write() then returns false, and callers
    // can test path().
    explicit PrivateFile(const char* stem)
    {
        const QString dir = CGlobal::g_engineTmpDir.absolutePath();
        if (dir.isEmpty())
            return;
        // mkostemp replaces the six X in place, so it needs a writable buffer, and the path is
        // decoded from that buffer afterwards. The descriptor is closed at once because the later
        // steps work with the name.
        QByteArray pattern = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(stem) + QStringLiteral(".XXXXXX"));
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return;
        ::close(fd);
        m_path = QFile::decodeName(pattern);
    }
    ~PrivateFile()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    // A copy would delete the file while the other object still relied on it.
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    const QString& path() const { return m_path; }

    // Replaces the content; false when the bytes are not all written.
    bool write(const char* data, qint64 length)
    {
        QFile f(m_path);
        if (m_path.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const bool ok = f.write(data, length) == length;
        f.close();
        // QFile buffers its writes, so a full disk may show up only when close() flushes; the
        // error is therefore read after closing.
        return ok && f.error() == QFileDevice::NoError;
    }

private:
    QString m_path;
};

bool listed(const QStringList& keys, const QString& key)
{
    return keys.contains(key, Qt::CaseInsensitive);
}

} // namespace

// The command text goes in the place of the URI, with an empty payload. The request lock covers
// this one command, not a whole upload, so requests of other processes may come between two
// pieces.
RetCode CHOXInterface::runBlobCommand(const QString& command, QByteArray& reply)
{
    return m_adapter.performHOXcalls(REST_YXGOOEY, command, reply, CHIntent());
}

RetCode CHOXInterface::runBlobCommand(const QString& command)
{
    QByteArray reply;
    return runBlobCommand(command, reply);
}

RetCode CHOXInterface::writeCount(const QString& text)
{
    // The command names this file by its path, so the object has to live until runBlobCommand has
    // returned.
    PrivateFile count("chunknumber");
    const QByteArray digits = text.toLatin1();
    QString command;
    if (!count.write(digits.constData(), digits.size()) ||
        !CBlobCommand::writeCommand(kCountKey, kNamespace, count.path(), command))
        return 1;
    return runBlobCommand(command);
}

// Undoes an upload by setting the count to 0; the pieces already stored are not deleted. If the
// file or the command can't be prepared, it returns without sending anything.
void CHOXInterface::revertBlobWrite()
{
    PrivateFile count("chunknumber");
    QString command;
    if (!count.write("0", 1) || !CBlobCommand::writeCommand(kCountKey, kNamespace, count.path(), command))
        return;
    info(__FILE__, __LINE__, QStringLiteral("The absolute file path for the chunk size file is %1").arg(count.path()));
    if (runBlobCommand(command) == 1)
        error(__FILE__, __LINE__,
              QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        info(__FILE__, __LINE__, QStringLiteral("Successfully reverted the content from Blob data."));
}

// Returns 0 on success, 60 for a missing or empty archive, 61 when the working folder takes no
// file, 62 when a piece fails, and 1 for failures of the gathering or of the count. The order is
// old count deleted, count 0, pieces, real count.
RetCode CHOXInterface::gatherOfflineLogs(QString directory, QString operation)
{
    info(__FILE__, __LINE__, QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    const bool debranded = CYXRYXAdapter::isRYXDebranded(directory);
    QString archive;
    if (!CYXRYXAdapter::gatherLogs(operation, false, false, directory, archive, true, debranded)) {
        error(__FILE__, __LINE__, QStringLiteral("Unable to gatherlogs"));
        return 1;
    }

    // The archive goes on every path: it holds the agent's logs.
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } removeArchive{archive};

    const QFileInfo file(archive);
    if (!file.exists() || file.size() == 0) {
        error(__FILE__, __LINE__,
              QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        return 60;
    }
    // Rounds up: an archive of exactly kPieceSize bytes makes one piece, one byte more makes two.
    const qint64 pieces = (file.size() + kPieceSize - 1) / kPieceSize;
    info(__FILE__, __LINE__, QStringLiteral("The Number of chunks to be written is %1").arg(pieces));

    {
        // Tries out the working folder before the blob store is touched, so a folder that can't
        // take files leaves the earlier upload intact. The inner block removes the probe at once.
        PrivateFile probe("chunknumber");
        if (probe.path().isEmpty()) {
            error(__FILE__, __LINE__,
                  QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.")
                      .arg(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("chunknumber"))));
            return 61;
        }
    }

    QStringList existing;
    QString list;
    CBlobCommand::listCommand(kNamespace, list);
    QByteArray reply;
    // If the listing fails, existing stays empty: nothing is deleted, and the new values are
    // written directly.
    if (runBlobCommand(list, reply) == 0)
        existing = CBlobCommand::splitListing(reply);
    if (listed(existing, kCountKey)) {
        QString remove;
        CBlobCommand::deleteCommand(kCountKey, kNamespace, remove);
        info(__FILE__, __LINE__,
             QStringLiteral("Deleted FWU_YXRYXDETAILLOG_NCHUNKS, return code=%1").arg(runBlobCommand(remove)));
    }

    // The count reads 0 until every piece is in: a reader never takes a set
    // still being written for a whole one.
    if (writeCount(QStringLiteral("0")) != 0) {
        revertBlobWrite();
        return 1;
    }
    // On failure the count already reads 0, even where the callee returned without reverting, so
    // the pieces stored so far are not announced.
    if (writeGatherlogsToBlob(static_cast<int>(pieces), directory, archive, existing) != 0) {
        error(__FILE__, __LINE__,
              QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        return 62;
    }
    // The real count goes last, since it is what declares the pieces complete.
    if (writeCount(QString::number(pieces)) != 0) {
        revertBlobWrite();
        return 1;
    }
    info(__FILE__, __LINE__, QStringLiteral("Written the number of chunks %1 to FWU_YXRYXDETAILLOG_NCHUNKS").arg(pieces));
    info(__FILE__, __LINE__, QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    return 0;
}

int CHOXInterface::writeGatherlogsToBlob(int pieces, QString directory, QString archive, QStringList& existingKeys)
{
    Q_UNUSED(directory); // pieces go through a private file of the working folder
    if (pieces < 1) {
        error(__FILE__, __LINE__,
              QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return 1;
    }
    QString command;
    // A single piece is the whole archive, so the command can name the archive itself and no copy
    // is made.
    if (pieces == 1 && CBlobCommand::isPlainPath(archive) &&
        CBlobCommand::writeCommand(kPieceKey + QLatin1Char('0'), kNamespace, archive, command)) {
        const RetCode result = runBlobCommand(command);
        if (result == 1) {
            error(__FILE__, __LINE__,
                  QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            revertBlobWrite();
            return 1;
        }
        return result;
    }

    // Several pieces, or one whose archive path the command text can't carry.
    QFile source(archive);
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    PrivateFile piece("blobpiece");
    // One buffer of a piece's size is reused, so memory use does not grow with the archive.
    QByteArray buffer(kPieceSize, '\0');
    for (int index = 0; index < pieces; ++index) {
        const QString key = kPieceKey + QString::number(index);
        // Stays -1 when the seek fails. That, a read error and an end of file all fail the test
        // for more than 0 bytes.
        qint64 got = -1;
        // The index is widened before the multiplication so the offset is computed in 64 bits. For
        // an archive of 2.5 piece sizes, index 2 starts at 2 x kPieceSize and reads the remaining
        // half.
        if (source.seek(qint64(index) * kPieceSize))
            got = source.read(buffer.data(), kPieceSize);
        // Also guards command, which is reused between rounds: when a piece isn't ready it may
        // still hold the previous piece's text and must not be sent.
        bool ready = got > 0;
        if (ready) {
            info(__FILE__, __LINE__, QStringLiteral("Read %1 bytes from original file").arg(got));
            // Writes got bytes, not the whole buffer, whose tail may still hold the previous
            // piece. The file is truncated on opening, so a shorter last piece leaves no old bytes
            // behind it.
            ready = piece.write(buffer.constData(), got) &&
                    CBlobCommand::writeCommand(key, kNamespace, piece.path(), command);
        } else {
            info(__FILE__, __LINE__, QStringLiteral("Reading from original file failed"));
        }
        // An old piece is deleted only once its replacement is ready to send. Pieces beyond the
        // new number stay: after five pieces, an upload of three leaves CHUNK3 and CHUNK4, and the
        // count of 3 excludes them.
        if (ready && listed(existingKeys, key)) {
            QString remove;
            CBlobCommand::deleteCommand(key, kNamespace, remove);
            info(__FILE__, __LINE__, QStringLiteral("Deleted %1, return code=%2").arg(key).arg(runBlobCommand(remove)));
        }
        // A piece that could not be prepared fails the upload as a failed write does.
        if (!ready || runBlobCommand(command) != 0) {
            error(__FILE__, __LINE__,
                  QStringLiteral("The write operation numbered %1 has failed. Reverting changes, Gatherlogs operation "
                                 "failed")
                      .arg(index));
            revertBlobWrite();
            return 1;
        }
        info(__FILE__, __LINE__, QStringLiteral("The Write operation numbered %1 is successful to blob").arg(index));
    }
    return 0;
}

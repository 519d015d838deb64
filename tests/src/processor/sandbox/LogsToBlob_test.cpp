// Blob command texts against the simulated processor's blob store, and the
// gathered logs written there in pieces, run by the probe from the agent's
// folder with the log-gathering stand-in beside it.
#include "HoxProbe.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
// Every piece but the last holds exactly this many bytes. An archive of 15281 bytes therefore
// gives two pieces, of 15280 bytes and 1 byte.
const int kPiece = 15280;

// The tests reach the simulated store through mox directly, beside the probe, so what an upload
// stored is checked without the code under test.
class LogsToBlob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HoxProbe::install(true);
        QDir().mkpath(kStaging);
    }

    // The blob's bytes; null when there is no such blob.
    QByteArray blob(const QString& key, const char* ns = "tmp")
    {
        // A missing blob comes back as a reply whose ok field is false, which becomes a null array
        // here and not a test failure. The bytes travel as hex in both directions.
        Json::Value a(Json::objectValue);
        a["namespace"] = ns;
        a["key"] = key.toStdString();
        const Json::Value r = mox.call("blob_get", a);
        if (!r["ok"].asBool())
            return QByteArray();
        return QByteArray::fromHex(QByteArray::fromStdString(r["hex"].asString()));
    }

    void put(const QString& key, const QByteArray& bytes)
    {
        // Plants a blob as if an earlier run had left it. These writes don't appear in ops(): the
        // deletion test puts three blobs and still expects a delete as the first operation.
        Json::Value a(Json::objectValue);
        a["namespace"] = "tmp";
        a["key"] = key.toStdString();
        a["hex"] = bytes.toHex().toStdString();
        mox.require("blob_put", a);
    }

    // "op key" of every create, write and delete in namespace tmp, in order.
    QStringList ops(bool clear = true)
    {
        // Reading also empties the record by default, so the next call reports only what happened
        // since this one.
        Json::Value a(Json::objectValue);
        a["clear"] = clear;
        QStringList out;
        const Json::Value reply = mox.require("blob_ops", a);
        for (const Json::Value& e : reply["ops"]) {
            // A failed operation gets a suffix, so comparing the list with plain "op key" texts
            // also proves that none of them failed.
            if (e["namespace"].asString() == "tmp")
                out << QString::fromStdString(e["op"].asString() + " " + e["key"].asString() +
                                              (e["failed"].asBool() ? " failed" : ""));
        }
        return out;
    }

    // Makes the create numbered n fail, counting from 1 over the creates in tmp. Deletes and
    // writes don't move the count.
    void failCreate(int n)
    {
        Json::Value a(Json::objectValue);
        a["namespace"] = "tmp";
        a["kind"] = "create";
        a["n"] = n;
        a["times"] = 3; // every attempt of the request path
        mox.require("blob_fail", a);
    }

    // One offline upload. The map returned holds among others the result code, the log text and
    // the number of sleeps, all of them as strings.
    QMap<QString, QString> upload() { return HoxProbe::run({"offline", kStaging, "Error"}); }

    MoxsimControl mox;
};

// Files an upload must not leave behind.
QStringList leftovers()
{
    // An empty list means the run cleaned up. Hidden files and subfolders are searched too, and
    // each full path is returned so that a failed comparison shows where the file lies.
    QStringList out;
    for (const char* root : {"/var/tmp", "/tmp", "/opt/vob/bin"}) {
        QDirIterator it(root, {"chunknumber*", "blobpiece*", "temp.txt", "*RYX_VOB_Logs*"}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
    }
    return out;
}

// Pieces are numbered from 0, so with a count of 4 the keys end in 0 to 3 and piece(4) is the
// first that must not exist.
QString piece(int i)
{
    return QStringLiteral("FWU_YXRYXDETAILLOG_CHUNK%1").arg(i);
}

TEST_F(LogsToBlob, ArchivesOfEverySizeAreReassembledByteForByte)
{
    struct Case {
        int size;
        int pieces;
    };
    // The sizes sit on the edges: one full piece, one byte over, three full pieces and a byte
    // (45841 bytes, four pieces), and a single byte.
    const Case cases[] = {{15280, 1}, {15281, 2}, {3 * 15280 + 1, 4}, {1, 1}};
    for (const Case& c : cases) {
        // Both the store and the record of operations start empty. Otherwise the four pieces of
        // the third case would let the last case find a piece 1 it never wrote.
        mox.require("blob_clear");
        ops();
        HoxProbe::setKnob("size", QByteArray::number(c.size));
        const auto out = upload();
        ASSERT_EQ("0", out["result"]) << c.size;
        // Read after the upload, because it holds the archive gathered by that very run.
        const QByteArray original = HoxProbe::knob("last");
        ASSERT_EQ(c.size, original.size());
        QByteArray joined;
        QStringList expected{"create FWU_YXRYXDETAILLOG_NCHUNKS", "write FWU_YXRYXDETAILLOG_NCHUNKS"};
        for (int i = 0; i < c.pieces; ++i) {
            const QByteArray p = blob(piece(i));
            // For 45841 bytes, pieces 0 to 2 must hold 15280 each and piece 3 the rest: 45841 -
            // 15280 * 3 = 1.
            EXPECT_EQ(i + 1 < c.pieces ? kPiece : c.size - kPiece * (c.pieces - 1), p.size()) << c.size << " " << i;
            joined += p;
            expected << "create " + piece(i) << "write " + piece(i);
        }
        expected << "create FWU_YXRYXDETAILLOG_NCHUNKS" << "write FWU_YXRYXDETAILLOG_NCHUNKS";
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole archives, as
        // EXPECT_EQ would.
        EXPECT_TRUE(joined == original) << c.size;
        EXPECT_TRUE(blob(piece(c.pieces)).isNull()) << c.size;
        EXPECT_EQ(QByteArray::number(c.pieces), blob("FWU_YXRYXDETAILLOG_NCHUNKS")) << c.size;
        EXPECT_EQ(expected, ops()) << "the count reads 0 first and the real count last";
        EXPECT_EQ(QStringList(), leftovers());
    }
}

TEST_F(LogsToBlob, EmptyOrMissingArchiveWritesNothing)
{
    // An empty archive is no archive to store; one the script only named was
    // never gathered.
    for (const char* size : {"0", "missing"}) {
        // The two values end differently: an archive of no bytes gives result 60, a named but
        // absent one gives 1.
        HoxProbe::setKnob("size", size);
        const auto out = upload();
        const bool empty = QByteArray(size) == "0";
        EXPECT_EQ(empty ? "60" : "1", out["result"]) << size;
        EXPECT_TRUE(out["logtext"].contains(
            empty ? "The gatherlogs were not correctly zipped. There will not be any logs in the blob."
                  : "Unable to gatherlogs"));
        // Not even the count is created or an old key deleted, so the archive has to be checked
        // before the store is touched.
        EXPECT_EQ(QStringList(), ops()) << size;
        EXPECT_EQ(QStringList(), leftovers());
    }
    // Without the script the outcome is the same as for an archive that was never made: result 1
    // and the same message.
    QFile::remove(HoxProbe::kFolder + "/gatherlogs.sh");
    const auto out = upload();
    EXPECT_EQ("1", out["result"]);
    EXPECT_TRUE(out["logtext"].contains("Unable to gatherlogs"));
}

TEST_F(LogsToBlob, FailedWriteResetsTheCount)
{
    // Creates in tmp: the count 0 (1), pieces 0 to 3 (2 to 5), the real count (6).
    struct Case {
        int failing;
        const char* result;
        int piecesKept; // pieces stored after the failure
    };
    // A failure on the count gives result 1, a failure on a piece gives 62. With the third create
    // failing, piece 1 is the one lost, so only piece 0 is kept.
    const Case cases[] = {{1, "1", 0}, {2, "62", 0}, {3, "62", 1}, {5, "62", 3}, {6, "1", 4}};
    HoxProbe::setKnob("size", QByteArray::number(3 * kPiece + 1));
    for (const Case& c : cases) {
        mox.require("reset");
        // The old count of 9 is planted so that a 0 found afterwards must come from this run, even
        // in the case where the very first create fails.
        put("FWU_YXRYXDETAILLOG_NCHUNKS", "9");
        failCreate(c.failing);
        const auto out = upload();
        EXPECT_EQ(c.result, out["result"]) << c.failing;
        EXPECT_EQ(QByteArray("0"), blob("FWU_YXRYXDETAILLOG_NCHUNKS")) << c.failing;
        // Pieces stored before the failure are left in place; only the count goes back to 0. When
        // the sixth create fails, all four pieces are there and the count still reads 0.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(i < c.piecesKept, !blob(piece(i)).isEmpty()) << c.failing << " piece " << i;
        EXPECT_NE("0", out["sleeps"]) << "the request path tried again";
        EXPECT_EQ(QStringList(), leftovers());
    }
}

TEST_F(LogsToBlob, ListedKeysAreDeletedFirstAndAFailedListingDeletesNothing)
{
    // 15285 bytes make two pieces, of 15280 and 5 bytes, so the final count is 2.
    HoxProbe::setKnob("size", QByteArray::number(kPiece + 5));
    put("FWU_YXRYXDETAILLOG_NCHUNKS", "7");
    // Much longer than the 5 bytes that replace it, so any old bytes left behind the new ones
    // would show in the size checked below.
    put(piece(1), QByteArray(40000, 'x'));
    put(piece(6), "stale");
    ASSERT_EQ("0", upload()["result"]);
    const QStringList listed = ops();
    // Stops the test on a short list, because first() must not be called on an empty one.
    ASSERT_GE(listed.size(), 3);
    EXPECT_EQ("delete FWU_YXRYXDETAILLOG_NCHUNKS", listed.first());
    EXPECT_TRUE(listed.contains("delete " + piece(1)));
    EXPECT_EQ(5, blob(piece(1)).size());
    EXPECT_EQ(QByteArray("2"), blob("FWU_YXRYXDETAILLOG_NCHUNKS"));
    EXPECT_EQ(QByteArray("stale"), blob(piece(6))) << "keys above the count stay";

    // From here on the listing fails. The upload must still succeed, writing over the existing
    // keys without deleting any of them.
    mox.setKnob("list_busy", 1000);
    ASSERT_EQ("0", upload()["result"]);
    for (const QString& op : ops())
        EXPECT_FALSE(op.startsWith("delete")) << op.toStdString();
    EXPECT_EQ(QByteArray("2"), blob("FWU_YXRYXDETAILLOG_NCHUNKS"));
}

TEST_F(LogsToBlob, OfflineStartupFailureWritesTheLogsThroughTheGlobalHelper)
{
    // A debranded deployment manager in the staging folder adds its debug-log folder.
    QFile build(kStaging + "/ryx810_b2.txt");
    // The file stays empty; putting it there by name is enough for the extra folder argument
    // expected below.
    ASSERT_TRUE(build.open(QIODevice::WriteOnly));
    build.close();
    // Exactly two full pieces, so no short third piece may follow and the count must be 2.
    HoxProbe::setKnob("size", QByteArray::number(2 * kPiece));
    const auto out = HoxProbe::run({"offlineglobal"});
    EXPECT_EQ("0", out["status"]);
    EXPECT_EQ("--debuglogdir /var/tmp/vob/ryx -voblogs\n", HoxProbe::knob("calls"));
    EXPECT_EQ(QByteArray("2"), blob("FWU_YXRYXDETAILLOG_NCHUNKS"));
    EXPECT_TRUE(blob(piece(0)) + blob(piece(1)) == HoxProbe::knob("last"));
    EXPECT_TRUE(out["logtext"].contains("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    EXPECT_EQ(QStringList(), leftovers());
}

TEST_F(LogsToBlob, BlobCommandTextsAgainstTheStore)
{
    QFile src("/var/tmp/vob/src.bin");
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    // 5004 bytes with a distinct end, so a read that stops early or loses the last bytes is
    // noticed.
    src.write(QByteArray(5000, 'a') + "tail");
    src.close();
    // File paths whose words look like parameters are taken whole.
    QFile dashed("/var/tmp/vob/a-f.bin");
    ASSERT_TRUE(dashed.open(QIODevice::WriteOnly));
    dashed.write("dashed");
    dashed.close();
    ASSERT_TRUE(QDir().mkpath("/var/tmp/vob/my-Firmware"));
    struct Case {
        const char* command;
        const char* result;
        const char* reply; // hex of the reply
        const char* logged; // a record the run must leave, or empty
    };
    // The rows run in order against one store and depend on each other. K1 must be written before
    // the lists and the read, and deleted only after them; K4 is written before it is read back.
    // The lists of tmp give the same reply because K1 is the only key there at that point.
    const Case cases[] = {
        {"--WRITE --KEY K1 --NAMESPACE tmp -F /var/tmp/vob/src.bin", "0", "", ""},
        {"--write --key K2 --namespace tmp -f /var/tmp/vob/none.bin", "1", "", "Unable to open"},
        {"--list --namespace tmp", "0", "4b310a", ""},
        {"--LIST --NAMESPACE tmp", "0", "4b310a", ""},
        {"--list --namespace ", "1", "", ""},
        {"--list --namespace", "1", "", "is not a valid Blob operation, could not perform."},
        {"--list --namespace tmp --write --key K3 --namespace tmp -f /var/tmp/vob/src.bin", "0", "4b310a", ""},
        {"--read --key K1 --namespace tmp", "1", "", "Cannot read from the blob, one of the argument value is empty"},
        {"--read --key K1 --namespace tmp -f /var/tmp/vob/back.bin", "0", "", ""},
        {"--read --key NONE --namespace tmp -f /var/tmp/vob/back2.bin", "1", "", "BLOB Read failed for NONE"},
        {"--write --key K4 --namespace tmp -f /var/tmp/vob/a-f.bin", "0", "", ""},
        {"--read --key K4 --namespace tmp -f /var/tmp/vob/my-Firmware/b-key.bin", "0", "", ""},
        {"--write --key K5-f --namespace tmp -f /var/tmp/vob/src.bin", "1", "", "holds white space or a parameter word"},
        {"--delete --key K1 --namespace tmp -f /ignored", "0", "", "Name K1 deleted from tmp"},
        {"--list --namespace empty", "0", "", ""},
    };
    for (const Case& c : cases) {
        const auto out = HoxProbe::run({"blob", c.command});
        EXPECT_EQ(c.result, out["result"]) << c.command;
        EXPECT_EQ(c.reply, out["reply"]) << c.command;
        // An empty text means that no particular record is expected, not that the log must be
        // empty.
        if (*c.logged) {
            EXPECT_TRUE(out["logtext"].contains(c.logged)) << c.command;
        }
    }
    QFile back("/var/tmp/vob/back.bin");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == QByteArray(5000, 'a') + "tail");
    QFile dashedBack("/var/tmp/vob/my-Firmware/b-key.bin");
    ASSERT_TRUE(dashedBack.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("dashed"), dashedBack.readAll());
    EXPECT_TRUE(blob("K1").isNull());
    // A read of an unknown key must not leave an empty target file behind.
    EXPECT_FALSE(QFile::exists("/var/tmp/vob/back2.bin"));
    // One call covers all the rows, and failed operations are listed too, so even an attempted
    // create of K2 or K5 would be found.
    const QString done = ops().join(",");
    EXPECT_FALSE(done.contains("K2")) << "a write without its file creates nothing";
    EXPECT_FALSE(done.contains("K5")) << "a refused key reaches no store";
}

} // namespace

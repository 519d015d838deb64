/*
 * Checks the text form of blob commands in both directions: telling the kind of a text, taking its
 * parameters out, and building texts from parameters. Most checks are tables of a text and its
 * expected result, with a log capture showing whether a refusal was recorded. The building test
 * also feeds its results back to the parser, so the two sides must agree on what a key, namespace
 * or path may hold. The last test covers the reply to a listing.
 */
#include "CBlobCommand.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(BlobCommand, PhrasesAreFoundWithoutCaseInTheirOrder)
{
    struct Case {
        const char* text;
        CBlobCommand::Kind kind;
    };
    // The mixed rows fix the precedence: a text with both a write and a list phrase is a List, and
    // one with both a read and a delete phrase is a Delete, though the other phrase comes first.
    const Case cases[] = {
        {"--LIST --NAMESPACE tmp", CBlobCommand::List},
        {"--write --key K --namespace tmp -f /p --list --namespace tmp", CBlobCommand::List},
        {"--read --key K --namespace tmp -f /p --delete --key K", CBlobCommand::Delete},
        {"--Read --Key K --namespace tmp -f /p", CBlobCommand::Read},
        {"--write --key K --namespace tmp -f /p", CBlobCommand::Write},
        {"--list --namespace", CBlobCommand::None}, // the phrase ends in a blank
        {"--write --key", CBlobCommand::None},
        {"", CBlobCommand::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, CBlobCommand::kind(QString::fromUtf8(c.text))) << c.text;
}

TEST(BlobCommand, ParametersAsTheTextReads)
{
    struct Case {
        const char* text;
        bool ok;
        const char *ns, *key, *file;
        bool refused; // with an ERROR record
    };
    // A false result still leaves what was found: "--read --key K --namespace tmp" lacks its file,
    // yet gives "tmp" and "K". A missing value fails without a record, while white space or a
    // parameter word inside a value fails with an ERROR record. Surplus blanks after a key are
    // dropped, so "K  " reads as "K".
    const Case cases[] = {
        {"--list --namespace tmp", true, "tmp", "", "", false},
        {"--LIST --NAMESPACE tmp", true, "tmp", "", "", false},
        {"--list --namespace ", false, "", "", "", false},
        {"--delete --key K --namespace tmp", true, "tmp", "K", "", false},
        {"--delete --key K --namespace tmp -f /x", true, "tmp", "K", "/x", false},
        {"--read --key K --namespace tmp", false, "tmp", "K", "", false},
        {"--read --key K --namespace tmp -f ", false, "tmp", "K", "", false},
        {"--write --key K --namespace tmp -f /p", true, "tmp", "K", "/p", false},
        {"--write --key K  --namespace tmp -f /p", true, "tmp", "K", "/p", false},
        {"--write --key  --namespace tmp -f /p", false, "tmp", "", "/p", false},
        // A value is tested against the later words of its own step.
        {"--write --key -f --namespace tmp", false, "", "-f", "--namespace", true},
        {"--delete --key K --namespace t-KEY", false, "t-KEY", "K", "", true},
        {"--write --key a\tb --namespace tmp -f /p", false, "tmp", "a\tb", "/p", true},
        {"--write --key K-F --namespace tmp -f /p", false, "", "K-F", "/p", true},
        // The file path, the last token, is taken whole, parameter words and all.
        {"--write --key K --namespace tmp -f /var/x-FILE", true, "tmp", "K", "/var/x-FILE", false},
        {"--read --key K --namespace tmp -f /var/tmp/vob/a-f.bin", true, "tmp", "K", "/var/tmp/vob/a-f.bin", false},
        {"--read --key K --namespace tmp -f /data/my-Firmware/x-key-namespace--list", true, "tmp", "K",
         "/data/my-Firmware/x-key-namespace--list", false},
        {"--write --key K --namespace tmp -f /p\tq", false, "tmp", "K", "/p\tq", true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Starting from "x" shows that the parser clears what it does not find: the rows expect an
        // empty string there, not the old value.
        QString ns = "x", key = "x", file = "x";
        EXPECT_EQ(c.ok, CBlobCommand::getParameters(QString::fromUtf8(c.text), ns, key, file)) << c.text;
        EXPECT_EQ(QString::fromUtf8(c.ns), ns) << c.text;
        EXPECT_EQ(QString::fromUtf8(c.key), key) << c.text;
        EXPECT_EQ(QString::fromUtf8(c.file), file) << c.text;
        // This checks both ways, so an accepted text or a merely incomplete one must log no error.
        EXPECT_EQ(c.refused, log.records().contains("[ERROR]")) << c.text;
    }
}

TEST(BlobCommand, BuiltTextsKeepTheirFormAndRefuseWhatWouldChangeThem)
{
    QString out;
    ASSERT_TRUE(CBlobCommand::listCommand("tmp", out));
    EXPECT_EQ("--list --namespace tmp", out);
    ASSERT_TRUE(CBlobCommand::deleteCommand("FWU_YXRYXDETAILLOG_NCHUNKS", "tmp", out));
    EXPECT_EQ("--delete --key FWU_YXRYXDETAILLOG_NCHUNKS --namespace tmp", out);
    ASSERT_TRUE(CBlobCommand::writeCommand("FWU_YXRYXDETAILLOG_CHUNK0", "tmp", "/var/tmp/vob/a.tar.gz", out));
    EXPECT_EQ("--write --key FWU_YXRYXDETAILLOG_CHUNK0 --namespace tmp -f /var/tmp/vob/a.tar.gz", out);
    ASSERT_TRUE(CBlobCommand::readCommand("K", "tmp", "/p", out));
    EXPECT_EQ("--read --key K --namespace tmp -f /p", out);

    // Each built text reads back as it was built.
    QString ns, key, file;
    // Here out still holds the text of the last readCommand, so its three parameters must come
    // back.
    ASSERT_TRUE(CBlobCommand::getParameters(out, ns, key, file));
    EXPECT_EQ(QStringList({"tmp", "K", "/p"}), QStringList({ns, key, file}));

    // Keys and namespaces: no white space, no parameter word.
    const char* refused[] = {"a b", "a\nb", "x-f", "X-F", "-Key", "a-namespace", "\t", "K--LIST"};
    for (const char* value : refused) {
        const QString v = QString::fromUtf8(value);
        // The marker shows that a refused build leaves its out-parameter untouched.
        out = "kept";
        LogCapture log;
        // The bad value goes in as namespace for list and read, and as key for delete and write,
        // so both positions are tested.
        EXPECT_FALSE(CBlobCommand::listCommand(v, out)) << value;
        EXPECT_FALSE(CBlobCommand::deleteCommand(v, "tmp", out)) << value;
        EXPECT_FALSE(CBlobCommand::writeCommand(v, "tmp", "/p", out)) << value;
        EXPECT_FALSE(CBlobCommand::readCommand("K", v, "/p", out)) << value;
        EXPECT_EQ("kept", out);
        // Four refused builds, one record each.
        EXPECT_EQ(4, log.records().count("[ERROR]")) << value;
    }
    // A key ending in "--list" would have made this delete a listing.
    EXPECT_FALSE(CBlobCommand::deleteCommand("K--list", "tmp", out));
    // The last accepted: a dash that starts no parameter word.
    EXPECT_TRUE(CBlobCommand::writeCommand("K-1", "tmp", "/var/tmp/vob/a-b_c.tar.gz", out));

    // A file path is refused only for white space; its words change nothing.
    for (const char* path : {"/var/tmp/vob/a-f.bin", "/data/my-Firmware", "/x/-key/-namespace/--list"}) {
        // Names the path in failures of the checks below, which carry no message of their own.
        SCOPED_TRACE(path);
        LogCapture log;
        ASSERT_TRUE(CBlobCommand::readCommand("K", "tmp", path, out));
        EXPECT_EQ(QString("--read --key K --namespace tmp -f ") + path, out);
        // The path must survive the round trip although it holds "-f", "-key" or "--list", because
        // the parser takes the last token whole.
        ASSERT_TRUE(CBlobCommand::getParameters(out, ns, key, file));
        EXPECT_EQ(QStringList({"tmp", "K", path}), QStringList({ns, key, file}));
        EXPECT_FALSE(log.records().contains("[ERROR]"));
    }
    for (const char* path : {"/a b", "/a\tb", "/a\n"}) {
        out = "kept";
        LogCapture log;
        EXPECT_FALSE(CBlobCommand::writeCommand("K", "tmp", path, out)) << path;
        EXPECT_EQ("kept", out);
        // One builder is called per path, so one record is due.
        EXPECT_EQ(1, log.records().count("[ERROR]")) << path;
    }
}

TEST(BlobCommand, ListingReplySplitsIntoKeys)
{
    // Splitting at newlines gives "a", "b", "", "c" and ""; the empty pieces are dropped and three
    // keys stay.
    EXPECT_EQ(QStringList({"a", "b", "c"}), CBlobCommand::splitListing("a\nb\n\nc\n"));
    // An empty reply means no keys, not one empty key.
    EXPECT_EQ(QStringList(), CBlobCommand::splitListing(""));
    EXPECT_EQ(QStringList(), CBlobCommand::splitListing("\n\n"));
}

} // namespace

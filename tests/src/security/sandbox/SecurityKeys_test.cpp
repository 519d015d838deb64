/*
 * Checks how public keys get into rpm's key ring and which package names are written to the
 * bookkeeping file. Keys come from the built-in set, from loose .pub files or from tar.gz archives
 * in an input folder. After each call the tests compare the ring, the record and the log, and look
 * for private temporary folders left behind. The state of the bookkeeping file before a call
 * matters: a missing file means no filter, while an empty one is filled with the built-in names
 * when it is read.
 */
#include "CSecurityUtilityLinux.h"
#include "SecurityFixture.h"

namespace {

using namespace securitytest;
using Key = CSecurityUtilityLinux::KnownKey;

// Holds package names, each followed by a semicolon, as in "A;B;".
const QString kBook = QStringLiteral("/opt/vob/.GPGimportkeys");
// Input folder for importPublicKeys. Its work files stay here after the call, and some tests read
// them.
const QString kKeys = QStringLiteral("/var/tmp/keys");

// The index runs from 0 to 3; BuiltInKeysOnlyWhenMissing asserts that there are four keys.
const Key& known(int i)
{
    return CSecurityUtilityLinux::knownKeys().at(i);
}
// Reads the key from the source tree, not through the class under test.
QByteArray knownKeyFile(int i)
{
    return readFile(sourceDir() + "/resources/" + known(i).fileName);
}
QByteArray strangerKeyFile()
{
    return readFile(testbed("keys/stranger.pub"));
}

// A failed ASSERT_EQ leaves only this helper; the calling test carries on.
void importIntoRing(const QByteArray& key)
{
    writeFile("/tmp/ring-import.pub", key);
    int status = -1;
    run("rpm", {"--import", "/tmp/ring-import.pub"}, &status);
    ASSERT_EQ(status, 0);
}

// Splits the first line of gpg's colon-separated listing. Counted from 0, field 4 is the key id
// and field 5 the creation time in seconds. The callers check for at least six fields before they
// use them.
QList<QByteArray> strangerFields()
{
    return run("gpg", {"--batch", "--with-colons", "--show-keys", testbed("keys/stranger.pub")}).split('\n').first().split(':');
}

// The stranger key's short id, in upper case as key files are named.
QString strangerId()
{
    const QList<QByteArray> fields = strangerFields();
    // The last eight digits form the short id: 0123456789abcdef gives 89ABCDEF.
    return fields.size() < 6 ? QString() : QString::fromLatin1(fields.at(4).right(8)).toUpper();
}

// The package name rpm gives the stranger's key: its short id and creation time.
QString strangerPackage()
{
    const QList<QByteArray> fields = strangerFields();
    if (fields.size() < 6)
        return QString();
    // The time becomes eight hex digits, padded with zeros: 1700000000 turns into 6553f100.
    return QStringLiteral("gpg-pubkey-%1-%2")
        .arg(strangerId().toLower())
        .arg(fields.at(5).toLongLong(), 8, 16, QLatin1Char('0'));
}

// Expected to be empty after an import, whether it succeeded or failed.
QStringList privateFoldersLeft()
{
    return QDir("/var/tmp/vob").entryList({"vobkeys.*"}, QDir::Dirs | QDir::Hidden);
}

// A gzip tar archive made by Python's tarfile, so members can be what tar would not write.
void writeArchive(const QString& path, const QString& members)
{
    // Members are separated by ";" and each is written as kind|name|value, so none of the parts
    // may contain these two characters. For "link" the value is the link's target; otherwise it is
    // the file whose bytes are stored. File members get a set-user-ID mode and a foreign owner.
    int status = -1;
    const QByteArray out = run("/usr/bin/python3",
                               {"-c",
                                "import io, sys, tarfile\n"
                                "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                                "for spec in sys.argv[2].split(';'):\n"
                                "    kind, name, value = spec.split('|')\n"
                                "    info = tarfile.TarInfo(name)\n"
                                "    if kind == 'link':\n"
                                "        info.type = tarfile.SYMTYPE; info.linkname = value; t.addfile(info)\n"
                                "    else:\n"
                                "        data = open(value, 'rb').read(); info.size = len(data); info.mode = 0o4777\n"
                                "        info.uid = 1234; info.gid = 1234\n"
                                "        t.addfile(info, io.BytesIO(data))\n"
                                "t.close()\n",
                                path, members},
                               &status, true);
    ASSERT_EQ(status, 0) << out.toStdString();
}

// Does not write the bookkeeping file, unlike the component tests, so each test chooses between a
// missing, an empty and a filled one.
class KeyImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareAgentFolders();
        QDir().mkpath(kKeys);
    }
};

TEST_F(KeyImport, BuiltInKeysOnlyWhenMissing)
{
    ASSERT_EQ(CSecurityUtilityLinux::knownKeys().size(), 4);
    // Three in the ring already; a leftover of the fourth's name in the temporary folder.
    for (int i = 0; i < 3; ++i)
        importIntoRing(knownKeyFile(i));
    // This text is no key, so an import that picked it up by name would fail. The file must also
    // survive unchanged, which shows that the copies are made elsewhere.
    const QString leftover = "/var/tmp/vob/" + known(3).fileName;
    writeFile(leftover, "left by someone\n");
    {
        // The inner block ends this capture, so that its "will be imported" line is not in the one
        // used for the second run.
        LogCapture log;
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.importKnownComponentKeys(), 0);
        EXPECT_TRUE(logHas(log, "Keys [" + known(3).fileName + "] are not installed on the system, will be imported."));
    }
    EXPECT_EQ(readFile(leftover), QByteArray("left by someone\n"));
    EXPECT_TRUE(privateFoldersLeft().isEmpty());
    const QString ring = installedKeys();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ring.contains(known(i).packageName)) << ring.toStdString();

    // All present: nothing copied, nothing imported.
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importKnownComponentKeys(), 0);
    EXPECT_TRUE(logHas(log, "All needed Keys are installed on the system, import not required."));
    EXPECT_FALSE(logHas(log, "will be imported"));
    // The second run must leave the ring's listing exactly as it was.
    EXPECT_EQ(installedKeys(), ring);
}

TEST_F(KeyImport, RefusedImportFailsAndLeavesNoCopy)
{
    // rpm cannot open its database: every key is missing and the import is refused.
    writeFile("/root/.rpmdb", "not a database\n");
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importKnownComponentKeys(), 1);
    EXPECT_TRUE(logHas(log, "failed with output"));
    // The private copies have to be removed on the failure path too.
    EXPECT_TRUE(privateFoldersLeft().isEmpty());
}

TEST_F(KeyImport, BookkeepingFileIsSeededButNeverCreatedByReading)
{
    CSecurityUtilityLinux verifier;
    EXPECT_TRUE(verifier.readGPGKeyFile().isEmpty());
    // Reading a missing file gives an empty list and must not create the file.
    EXPECT_FALSE(QFileInfo::exists(kBook));

    writeFile(kBook, "");
    QStringList all;
    QByteArray content;
    for (int i = 0; i < 4; ++i) {
        all << known(i).packageName;
        content += known(i).packageName.toLatin1() + ';';
    }
    EXPECT_EQ(verifier.readGPGKeyFile(), all);
    EXPECT_EQ(readFile(kBook), content);
    // A second read finds every name present, so it adds nothing and the content stays the same.
    EXPECT_EQ(verifier.readGPGKeyFile(), all);
    EXPECT_EQ(readFile(kBook), content);

    // Records kept in order, empty parts dropped, the missing built-in names appended.
    writeFile(kBook, "gpg-pubkey-aaaaaaaa-00000001;;" + known(2).packageName.toLatin1() + ";x y;");
    const QStringList records = verifier.readGPGKeyFile();
    // Three records survive the dropped empty part. One of them is known(2), so only 0, 1 and 3
    // are appended, which makes six.
    EXPECT_EQ(records, QStringList({"gpg-pubkey-aaaaaaaa-00000001", known(2).packageName, "x y", known(0).packageName,
                                    known(1).packageName, known(3).packageName}));
    EXPECT_TRUE(readFile(kBook).endsWith(known(3).packageName.toLatin1() + ';'));
}

// A link planted at the record's name is never written through, whether it
// points at a file or at a name not yet taken.
TEST_F(KeyImport, RecordIsNotWrittenThroughALink)
{
    const QString victim = QStringLiteral("/tmp/record-victim");
    for (const bool victimExists : {true, false}) {
        SCOPED_TRACE(victimExists ? "link to a file" : "dangling link");
        QFile::remove(kBook);
        QFile::remove(victim);
        if (victimExists)
            writeFile(victim, "keep\n");
        ASSERT_TRUE(QFile::link(victim, kBook));
        CSecurityUtilityLinux verifier;
        EXPECT_FALSE(verifier.writeToGPGKeyFile(known(0).packageName));
        // In the dangling case the target must still be absent, since opening the link for writing
        // could have created it.
        EXPECT_EQ(QFileInfo::exists(victim), victimExists);
        if (victimExists) {
            EXPECT_EQ(readFile(victim), QByteArray("keep\n"));
        }
        // The link is left as it is: the write is refused and the link is not replaced.
        EXPECT_TRUE(QFileInfo(kBook).isSymLink());
    }
    QFile::remove(kBook);
}

TEST_F(KeyImport, ArchiveOfTwoKeys)
{
    writeFile("/tmp/a.pub", knownKeyFile(0));
    writeFile("/tmp/b.pub", strangerKeyFile());
    writeArchive(kKeys + "/two.tar.gz",
                 "file|" + known(0).fileName + "|/tmp/a.pub;file|" + strangerId() + ".pub|/tmp/b.pub");
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 0);
    EXPECT_TRUE(logHas(log, "Successfully unzipped the two.tar.gz file"));
    // No bookkeeping file: no filter; the first record creates it. The keys go
    // in the order of their names.
    QStringList packages = {known(0).packageName, strangerPackage()};
    // The expected order is worked out from the stranger's id, so the test does not depend on
    // which of the two names sorts first.
    if (strangerId().compare(known(0).fileName, Qt::CaseInsensitive) < 0)
        std::swap(packages[0], packages[1]);
    EXPECT_EQ(QString::fromLatin1(readFile(kBook)), packages.join(';') + ";");
    // The work file holds the names of the archive's members.
    EXPECT_TRUE(readFile(kKeys + "/outfile.txt").contains(strangerId().toLatin1() + ".pub"));
    EXPECT_TRUE(privateFoldersLeft().isEmpty());
    // The keys must not be unpacked into the input folder.
    EXPECT_FALSE(QFileInfo::exists(kKeys + "/" + known(0).fileName));
}

TEST_F(KeyImport, ArchiveMembersOtherThanTopLevelKeysAreLeftOut)
{
    writeFile("/tmp/outside.pub", knownKeyFile(3));
    writeFile("/tmp/deep.pub", knownKeyFile(2));
    writeFile("/tmp/good.pub", knownKeyFile(1));
    writeFile("/tmp/junk", "not a key\n");
    // The link's target and the key in the subfolder are valid keys, so taking either would show
    // up in the ring. The member with "../../" holds junk and would show up as a file outside.
    // Only good.pub may be imported, and the skipped members do not make the call fail.
    writeArchive(kKeys + "/mixed.tar.gz",
                 "link|link.pub|/tmp/outside.pub;file|../../escape.pub|/tmp/junk;file|sub/deep.pub|/tmp/deep.pub;"
                 "file|good.pub|/tmp/good.pub");
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 0);
    const QString ring = installedKeys();
    EXPECT_TRUE(ring.contains(known(1).packageName));
    EXPECT_FALSE(ring.contains(known(3).packageName)) << "followed the link";
    EXPECT_FALSE(ring.contains(known(2).packageName)) << "took a subfolder's key";
    // Two levels up from a folder inside /var/tmp/vob is /var/tmp; from /var/tmp/vob itself or
    // from the input folder it is /var. Both places are checked.
    EXPECT_FALSE(QFileInfo::exists("/var/tmp/escape.pub"));
    EXPECT_FALSE(QFileInfo::exists("/var/escape.pub"));
    EXPECT_TRUE(privateFoldersLeft().isEmpty());
}

TEST_F(KeyImport, RecordedKeysAreFilteredOut)
{
    // A and B in the ring and recorded (seeding records every built-in key); C is new.
    importIntoRing(knownKeyFile(0));
    importIntoRing(knownKeyFile(1));
    // The empty file matters: reading it records the built-in names, which is what filters out the
    // first two keys.
    writeFile(kBook, "");
    writeFile(kKeys + "/" + known(0).fileName, knownKeyFile(0));
    writeFile(kKeys + "/" + known(1).fileName, knownKeyFile(1));
    const QString newKey = strangerId() + ".pub";
    writeFile(kKeys + "/" + newKey, strangerKeyFile());
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 0);
    EXPECT_TRUE(logHas(log, "Removed the key=[" + known(0).fileName + "] from the list"));
    EXPECT_TRUE(logHas(log, "Removed the key=[" + known(1).fileName + "] from the list"));
    EXPECT_TRUE(logHas(log, "Import of public key=[" + newKey + "] has succeeded."));
    EXPECT_FALSE(logHas(log, "Import of public key=[" + known(0).fileName));
    EXPECT_TRUE(QString::fromLatin1(readFile(kBook)).endsWith(";" + strangerPackage() + ";"));
    // The last query's lines: the one that recorded the new key.
    EXPECT_EQ(readFile(kKeys + "/outfile_rpm_check_grep_signature.txt"), strangerPackage().toLatin1() + "\n");

    // Everything recorded now: nothing new to import.
    writeFile(kKeys + "/newkey.pub", knownKeyFile(0));
    // The file now has the key's name in lower case, so the filter has to match it without regard
    // to case.
    QFile::rename(kKeys + "/newkey.pub", kKeys + "/" + known(0).fileName.toLower());
    // A separate capture, so that the messages of the first import are not searched.
    LogCapture again;
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 0);
    EXPECT_TRUE(logHas(again, "Found no new keys to import from the input set of public keys"));
}

// A key is recorded as the package query finds it by the file's name: a key
// rpm held before the import is recorded too, a name that is no key id
// records nothing, and an upper-case ".PUB" stays in the searched name.
TEST_F(KeyImport, RecordsAreWhatTheQueryFindsByName)
{
    struct Row {
        const char* what;
        QString fileName;
        QByteArray content;
        QString record;  // empty: nothing recorded
    };
    importIntoRing(knownKeyFile(2));
    // The query goes by the file's name and not by the key inside. In the third row the file holds
    // key 0 but is named after key 2, so key 2 is recorded. "again" matches no package, and ".PUB"
    // is not cut off before the search, so these two rows record nothing although the import
    // succeeds.
    const Row rows[] = {
        {"named after its own id", strangerId() + ".pub", strangerKeyFile(), strangerPackage() + ";"},
        {"already in the ring", known(2).fileName, knownKeyFile(2), known(2).packageName + ";"},
        {"named after another key in the ring", known(2).fileName, knownKeyFile(0), known(2).packageName + ";"},
        {"a name that is no key id", "again.pub", knownKeyFile(1), ""},
        {"upper-case suffix", strangerId() + ".PUB", strangerKeyFile(), ""},
    };
    CSecurityUtilityLinux verifier;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // With no record there is no filter, so the same key can be imported again. The ring is
        // not reset between rows, and the third row needs key 2 to be in it.
        QFile::remove(kBook);
        QDir(kKeys).removeRecursively();
        writeFile(kKeys + "/" + row.fileName, row.content);
        LogCapture log;
        EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 0);
        EXPECT_TRUE(logHas(log, "Import of public key=[" + row.fileName + "] has succeeded."));
        EXPECT_EQ(QString::fromLatin1(readFile(kBook)), row.record);
        // The failed query is logged exactly in the rows that record nothing, and the return value
        // stays 0.
        EXPECT_EQ(logHas(log, "did not run correctly."), row.record.isEmpty());
    }
}

TEST_F(KeyImport, FolderWithoutKeysFails)
{
    // None of the three files yields a key: a wrong suffix, a hidden name and an archive that
    // cannot be opened.
    writeFile(kKeys + "/readme.txt", "no keys here\n");
    writeFile(kKeys + "/.hidden.pub", strangerKeyFile());
    writeFile(kKeys + "/broken.tar.gz", "not an archive\n");
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 1);
    EXPECT_TRUE(logHas(log, "Failed to open the TAR file to access the public keys."));
    EXPECT_TRUE(logHas(log, "No Keys to import. Verification of components might have a problem."));
    EXPECT_TRUE(privateFoldersLeft().isEmpty());

    // A key rpm refuses is the only one: nothing imported, 1.
    writeFile(kKeys + "/bad.pub", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nnot a key\n");
    // The files from above are still there, so bad.pub is the only candidate and its refusal
    // decides the result.
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 1);
    EXPECT_TRUE(logHas(log, "Failed to import the public key=[bad.pub]."));
}

TEST_F(KeyImport, WorkFilesReplaceALinkPlantedInTheirPlace)
{
    writeFile("/tmp/victim", "keep\n");
    // An archive is needed because its listing is what goes to outfile.txt. Here the link has to
    // give way to a new file and the import goes on, whereas a link at the bookkeeping file makes
    // the write fail.
    ASSERT_TRUE(QFile::link("/tmp/victim", kKeys + "/outfile.txt"));
    writeFile("/tmp/a.pub", knownKeyFile(0));
    writeArchive(kKeys + "/one.tar.gz", "file|one.pub|/tmp/a.pub");
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.importPublicKeys(kKeys, true), 0);
    EXPECT_EQ(readFile("/tmp/victim"), QByteArray("keep\n"));
    EXPECT_TRUE(readFile(kKeys + "/outfile.txt").contains("one.pub"));
}

} // namespace

/*
 * Stages folders of manager release files and checks what verifyYXRYXFiles returns, logs and
 * leaves behind for each. The folder is proven in one of three ways: by a signed aggregate file
 * with a digest per file, by a signed single hash over the digest lines, or by a release list
 * built into the verifier and picked from the build file's name. A table row pairs a staging
 * function with the expected result and log text, and check() wipes the folder, stages it, runs a
 * fresh verifier and compares. Staging has to finish before a row damages a file, since digests
 * and signatures are computed from what is on disk at that moment.
 */
#include "CSecurityUtilityLinux.h"
#include "OpenSslCli.h"
#include "SecurityFixture.h"

#include <functional>

namespace {

using namespace securitytest;

// The hash file and signature names decide which check runs: with the aggregate pair present the
// single pair is ignored, even when it is broken or would have passed.
const QString kAggr = QStringLiteral("ryx_aggr_linux64.hash");
const QString kAggrSig = QStringLiteral("ryx_aggr_linux64.compsig");
const QString kSingle = QStringLiteral("ryx_linux64.hash");
const QString kSingleSig = QStringLiteral("ryx_linux64.compsig");

// The debranded manager's seven files, of made-up content.
void stageDebranded(const QString& dir)
{
    for (const QString& name : releaseFileNames(true))
        writeFile(dir + "/" + name, "debranded fixture " + name.toUtf8() + "\n");
}

// The defaults give a folder that passes. A row that wants a refusal passes another key or damages
// the folder afterwards.
void stageAggregate(const QString& dir, const QString& key = "newmox5.key", bool upperCase = true)
{
    // The order matters: the digests are read from the staged files, and the signature is made
    // over the finished hash file.
    stageDebranded(dir);
    writeFile(dir + "/" + kAggr, digestLines(dir, releaseFileNames(true), upperCase));
    writeSignature(dir + "/" + kAggr, dir + "/" + kAggrSig, key);
}

// A single hash file over the seven digest lines of the chosen list.
void stageSingle(const QString& dir, bool debranded, const QString& key)
{
    if (debranded) {
        stageDebranded(dir);
        // The empty build file carries the release number in its name, 800 here and 750 in the
        // other branch. Its content plays no part.
        writeFile(dir + "/ryx800_b2.txt", "");
    } else {
        copyTree(testbed("ryx/750"), dir);
        writeFile(dir + "/yxryx750_b12.txt", "");
    }
    const QByteArray lines = digestLines(dir, releaseFileNames(debranded));
    // The digest is a hash of hashes: SHA-512 over the text of the digest lines, not over the
    // files. The blank line, leading space and trailing newlines are there on purpose, as the
    // passing rows show that the verifier copes with such padding.
    writeFile(dir + "/" + kSingle,
              "\n " + QCryptographicHash::hash(lines, QCryptographicHash::Sha512).toHex() + "  -\n\n");
    writeSignature(dir + "/" + kSingle, dir + "/" + kSingleSig, key);
}

// Adds one byte to a file that is already covered by a digest, so its hash no longer matches while
// the hash file and its signature stay valid.
void change(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
}

// One row of a table: how to fill the folder, the result expected, and log text that must or must
// not appear.
struct Case {
    const char* what;
    std::function<void(const QString&)> stage;
    RetCode result;
    // A "%1" in the text is replaced by the staging folder, so one row can run in several folders.
    QString logged;     // a record that must be there (empty: none asked)
    QString notLogged;  // a record that must not be there
};

class RyxFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asserted, because without the system crypto library no signature could be checked and
        // the refusal rows would pass for the wrong reason.
        ASSERT_TRUE(loadSystemCrypto());
        prepareAgentFolders();
    }

    void check(const Case& c, const QString& dir)
    {
        SCOPED_TRACE(c.what);
        // Files of the previous row, such as a leftover aggregate pair, would change which check
        // runs, so the folder starts empty.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        c.stage(dir);
        // Taken before the verifier runs, to show below that it leaves the process in the same
        // working directory.
        const QString cwd = QDir::currentPath();
        LogCapture log;
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyYXRYXFiles(dir), c.result);
        // Both the records and the wanted text go through helpers that even out wrapping and
        // spacing, so a long folder name cannot break a match.
        const QString records = unwrapped(log);
        if (!c.logged.isEmpty()) {
            const QString wanted = c.logged.contains("%1") ? c.logged.arg(dir) : c.logged;
            EXPECT_TRUE(records.contains(squeezed(wanted))) << records.toStdString();
        }
        if (!c.notLogged.isEmpty()) {
            EXPECT_FALSE(records.contains(squeezed(c.notLogged))) << records.toStdString();
        }
        // Holds for passing and failing rows alike: no outfile.txt may remain in the staging
        // folder.
        EXPECT_FALSE(QFileInfo::exists(dir + "/outfile.txt"));
        EXPECT_EQ(QDir::currentPath(), cwd);
    }
};

TEST_F(RyxFiles, AggregateHashFile)
{
    // The unwanted text shows where a run stops. After the changed ryx_bin_x64 no record for
    // ryx_service_x64 follows, and with a wrong signature not even gatherlogs.sh is hashed.
    const Case cases[] = {
        {"digests in upper case pass", [](const QString& d) { stageAggregate(d); }, 0,
         "Verification of x64/ryx_migration_x64 has succeeded", ""},
        {"a changed file", [](const QString& d) { stageAggregate(d); change(d + "/x64/ryx_bin_x64"); }, 1,
         "Verification failed for x64/ryx_bin_x64", "Verification of x64/ryx_service_x64"},
        {"signed with another key", [](const QString& d) { stageAggregate(d, "mox5.key"); }, 1, "",
         "Verification of gatherlogs.sh"},
        {"no signature file, a good single hash beside it",
         [](const QString& d) {
             // stageAggregate writes the same seven files again with the same content, so the
             // single hash stays good. The refusal therefore proves that a missing aggregate
             // signature does not fall back to it.
             stageSingle(d, true, "newmox5.key");
             stageAggregate(d);
             QFile::remove(d + "/" + kAggrSig);
         },
         1, "Error opening the hash signature file", "Verification of ryx hash"},
        {"a missing file", [](const QString& d) { stageAggregate(d); QFile::remove(d + "/x64/libyxoncfg64.so"); }, 1,
         "Unable to generate sha512sum hash for x64/libyxoncfg64.so", ""},
        {"a broken single hash beside a good aggregate",
         [](const QString& d) {
             stageAggregate(d);
             writeFile(d + "/" + kSingle, "garbage\n");
         },
         0, "", "Verification of ryx hash"},
    };
    for (const Case& c : cases)
        check(c, "/var/tmp/stage");
    // The folder's name reaches sha512sum as one argument.
    check(cases[0], "/var/tmp/stage dir;$(touch /tmp/ran)");
    // Had a shell interpreted the folder name, its touch command would have created this file.
    EXPECT_FALSE(QFileInfo::exists("/tmp/ran"));
}

TEST_F(RyxFiles, SingleHashFile)
{
    // Each manager generation goes with its own key: the older files pass with mox5.key and fail
    // with newmox5.key, although that signature is sound in itself.
    const Case cases[] = {
        {"older manager, PKCS#1 key", [](const QString& d) { stageSingle(d, false, "mox5.key"); }, 0,
         "Verification of ryx hash has succeeded", ""},
        {"debranded manager, SubjectPublicKeyInfo key", [](const QString& d) { stageSingle(d, true, "newmox5.key"); },
         0, "Verification of ryx hash has succeeded", ""},
        {"older manager signed with the newer key", [](const QString& d) { stageSingle(d, false, "newmox5.key"); }, 1,
         "", "Verification of ryx hash has succeeded"},
        {"a changed file",
         [](const QString& d) {
             stageSingle(d, false, "mox5.key");
             change(d + "/x64/yxoncfg");
         },
         1, "Hash strings of RYX files in WYN did not match with the hash strings carried by VOB", ""},
        {"a missing file",
         [](const QString& d) {
             stageSingle(d, true, "newmox5.key");
             QFile::remove(d + "/gatherlogs.sh");
         },
         1, "Hash strings of RYX files in WYN did not match", ""},
    };
    for (const Case& c : cases)
        check(c, "/var/tmp/stage");
    // This run comes last because the checks below read the files it left in the folder.
    check(cases[1], "/var/tmp/stage dir");

    // What the check wrote: the key it used and the computed line.
    const QString dir = "/var/tmp/stage dir";
    EXPECT_EQ(readFile(dir + "/NEWMOX5.pem"), CSecurityUtilityLinux::builtInResource("NEWMOX5.pem"));
    const QByteArray lines = digestLines(dir, releaseFileNames(true));
    // The line has the form sha512sum prints for standard input: the digest, two spaces and a
    // dash.
    EXPECT_EQ(readFile(dir + "/vob-ryx.hash"),
              QCryptographicHash::hash(lines, QCryptographicHash::Sha512).toHex() + "  -\n");
}

TEST_F(RyxFiles, BuiltInReleaseLists)
{
    // Returns a staging function for one release tree plus empty build files. The tree and the
    // names are captured by value, since the returned function outlives this call.
    auto release = [](const char* tree, QStringList buildFiles) {
        return [tree, buildFiles](const QString& d) {
            copyTree(testbed(QStringLiteral("ryx/") + tree), d);
            for (const QString& name : buildFiles)
                writeFile(d + "/" + name, "");
        };
    };
    // Several build files may lie side by side, and their releases are tried in rising order until
    // one passes: 742 before 750, whichever was written first.
    const Case cases[] = {
        {"742 passes, 750 never tried", release("742", {"yxryx750_b12.txt", "yxryx742_b3.txt"}), 0,
         "The verification of RYX Files for version=[742] has succeeded.", "version=[750]"},
        // The pattern ignores case, the cut at "ryx" does not: no release from this name.
        {"an upper-case build file", release("750", {"yxryx742_b3.txt", "YXRYX750_b12.TXT"}), 1,
         "", "version=[750]"},
        {"750 after a failing 742", release("750", {"yxryx742_b3.txt", "yxryx750_b12.txt"}), 0,
         "The SHA512 verification of version=[742] has failed. RYX not verified.", ""},
        {"a changed file", [&](const QString& d) { release("753", {"yxryx753_b1.txt"})(d); change(d + "/gatherlogs.sh"); },
         1, "The SHA512 verification of version=[753] has failed. RYX not verified.", ""},
        {"800 has no list", release("753", {"ryx800_b1.txt"}), 1,
         "The SHA512 file=[ryx800.sha512] could not be located in stagingDirectory=[%1]. verification will fail.", ""},
        {"no build file", release("740", {}), 1,
         "The YXRYX version cannot be determined at stagingDirectory=[%1]. Staging will fail.", ""},
        {"a build file without a number", release("740", {"yxryx_b3.txt"}), 1,
         "The version string is empty. verification will fail.", ""},
        {"a build-file name that is a folder", [&](const QString& d) { release("740", {})(d); QDir().mkpath(d + "/yxryx740_b1.txt"); },
         1, "The YXRYX version cannot be determined", ""},
    };
    for (const Case& c : cases)
        check(c, "/var/tmp/stage");
    check(cases[0], "/var/tmp/stage dir");
    // Release 750 was not tried, so its list was not copied either. The list of 742 is in the
    // folder, byte for byte the built-in one.
    EXPECT_FALSE(QFileInfo::exists("/var/tmp/stage dir/ryx750.sha512"));
    EXPECT_EQ(readFile("/var/tmp/stage dir/ryx742.sha512"), CSecurityUtilityLinux::builtInResource("ryx742.sha512"));
}

TEST_F(RyxFiles, CopiedListReplacesALinkPlantedInItsPlace)
{
    const QString dir = "/var/tmp/stage";
    QDir().mkpath(dir);
    copyTree(testbed("ryx/741"), dir);
    writeFile(dir + "/yxryx741_b1.txt", "");
    writeFile("/tmp/victim", "keep\n");
    // Asserted, since without the link in place the checks below would prove nothing.
    ASSERT_TRUE(QFile::link("/tmp/victim", dir + "/ryx741.sha512"));
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyYXRYXFiles(dir), 0);
    // Writing through the link would have replaced this text with the digest list.
    EXPECT_EQ(readFile("/tmp/victim"), QByteArray("keep\n"));
    EXPECT_FALSE(QFileInfo(dir + "/ryx741.sha512").isSymLink());
}

} // namespace

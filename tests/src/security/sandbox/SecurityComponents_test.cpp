/*
 * Drives CSecurityUtilityLinux over staged component files and compares return codes, where 0 is
 * success, with expected log text. Tables of cases go through check(), which rebuilds a folder,
 * runs verifyComponents on it and looks for leftover work files. A derived fixture loads the key
 * ring first and calls the single-package methods directly. The last fixture puts a script in
 * place of rpm and a stepped clock in place of real time, so a five-minute limit is reached at
 * once. The tests write to absolute system paths, so they need an environment they may overwrite.
 */
#include "CSecurityUtilityLinux.h"
#include "SecurityFixture.h"

#include <QStringList>

#include <cerrno>
#include <csignal>

namespace {

using namespace securitytest;

const QString kStage = QStringLiteral("/var/tmp/stage");
// Names that must be gone from the checked folder when verifyComponents returns. The keys folder
// and the copied checksum list stay behind and so are not in this list.
const QStringList kWorkFiles = {"outfile.txt", "outfile_rpm_checksig.txt", "outfile_rpm_check_signer.txt",
                                "outfile_rpm_check_grep_signature.txt"};

// "listed/NAME" or "unlisted/NAME" from testbed/components, optionally staged as another name.
struct Staged {
    // Only the last path part becomes the staged name: "listed/older/fw_alpha.scexe" is staged as
    // fw_alpha.scexe.
    QString fixture;
    // Empty keeps the fixture's own file name.
    QString as;
};

struct Case {
    const char* what;
    QList<Staged> files;
    RetCode result;
    // Text the log must contain; when empty, the log is not examined.
    QString logged;
};

class Components : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareAgentFolders();
        // The installer leaves the bookkeeping file in place; reading seeds it.
        writeFile("/opt/vob/.GPGimportkeys", "");
    }

    // Deletes dir with its whole content before filling it, so nothing from an earlier case can
    // influence this one. Pass only a folder the test may lose.
    static void stage(const QString& dir, const QList<Staged>& files)
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const Staged& file : files) {
            const QString name = file.as.isEmpty() ? QFileInfo(file.fixture).fileName() : file.as;
            // The bytes are copied unchanged, so a fixture staged under another name keeps its
            // digest. That lets a case vary name and content separately.
            writeFile(dir + "/" + name, readFile(testbed("components/" + file.fixture)));
        }
    }

    // Runs one table row from staging to cleanup. Use the dir argument when the folder's own name
    // is part of the test.
    void check(const Case& c, const QString& dir = kStage)
    {
        SCOPED_TRACE(c.what);
        stage(dir, c.files);
        // A new capture for each call keeps a message of an earlier case from satisfying this one.
        LogCapture log;
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyComponents(dir), c.result);
        const QString records = unwrapped(log);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(records.contains(squeezed(c.logged))) << records.toStdString();
        }
        // Checked whatever the result was, so a failed verification has to clean up as well.
        for (const QString& name : kWorkFiles)
            EXPECT_FALSE(QFileInfo::exists(dir + "/" + name)) << name.toStdString();
    }
};

TEST_F(Components, FirmwareExecutablesByTheList)
{
    // A file passes only when its name and its content both match the list. The bytes of
    // fw_alpha.scexe fail as fw_alpha.SCEXE, and other bytes fail under the listed name. The older
    // release shows that one name may have more than one accepted digest. The pretail row catches
    // a search that would find "tail.scexe" inside the entry for "pretail.scexe". One bad file
    // fails the whole folder.
    const Case cases[] = {
        {"nothing staged", {}, 0, "SHA512SUM verification of SCEXEs has succeeded. Proceeding to RPM verification."},
        {"a listed executable", {{"listed/fw_alpha.scexe", ""}}, 0,
         "The verification of the component=[fw_alpha.scexe] succeeded."},
        {"an earlier release under the same name", {{"listed/older/fw_alpha.scexe", ""}}, 0,
         "The verification of the entire component list has succeeded."},
        {"upper-case suffix", {{"listed/fw_alpha.scexe", "fw_alpha.SCEXE"}}, 1,
         "The component [fw_alpha.SCEXE] was not found in the RPM checksig command output."},
        {"an unlisted executable", {{"listed/fw_alpha.scexe", ""}, {"unlisted/fw_unlisted.scexe", ""}}, 1,
         "The verification failed. The components not verified are=[fw_unlisted.scexe]."},
        {"the tail of a listed name", {{"listed/pretail.scexe", ""}, {"unlisted/tail.scexe", ""}}, 1,
         "The component [tail.scexe] was not found in the RPM checksig command output."},
        {"escaped names", {{"listed/fw\nline.scexe", ""}, {"listed/fw\\edge.scexe", ""}}, 0,
         "The verification of the component=[fw\\edge.scexe] succeeded."},
        {"listed name, other content", {{"unlisted/fw_unlisted.scexe", "fw_alpha.scexe"}}, 1,
         "The components not verified are=[fw_alpha.scexe]."},
        // Archives are neither examined nor counted.
        {"archives only", {{"unlisted/road_unlisted.zip", ""}, {"listed/road_listed.zip", ""}}, 0,
         "Checksig verification of RPMs has succeeded."},
    };
    for (const Case& c : cases)
        check(c);
    // The path holds a space, a semicolon and a command substitution. If it reached a shell
    // unquoted, touch would create /tmp/ran. Its slashes make it three nested folders, which
    // mkpath creates.
    check(cases[1], "/var/tmp/stage dir;$(touch /tmp/ran)");
    EXPECT_FALSE(QFileInfo::exists("/tmp/ran"));
    // The previous check used another folder, so kStage still holds what the last table row left
    // there.
    EXPECT_TRUE(QFileInfo(kStage + "/keys").isDir());
    EXPECT_EQ(readFile(kStage + "/wynUnsignedComponents.sha512"),
              CSecurityUtilityLinux::builtInResource("wynUnsignedComponents.sha512"));

    // A folder that does not exist: nothing to check, the key import still runs.
    LogCapture log;
    CSecurityUtilityLinux verifier;
    // The result is 0 even though the checksum list cannot be copied into the missing folder.
    EXPECT_EQ(verifier.verifyComponents("/var/tmp/none"), 0);
    EXPECT_TRUE(logHas(log, "The SHA512 file=[wynUnsignedComponents.sha512] could not be copied"));
}

TEST_F(Components, PackagesBySignerThenByTheList)
{
    // A package whose signer is not accepted gets a second chance by checksum, so 0 means that one
    // of the two ways succeeded. In the row with two packages the known one passes by signature,
    // the stranger is not in the list either, and the folder gives 1. The name "--known.rpm" would
    // be parsed as an option if it were handed to rpm bare.
    const Case cases[] = {
        {"known signer", {{"unlisted/vobfix-known-1.0-1.noarch.rpm", ""}}, 0,
         "Signer information for the component=[vobfix-known-1.0-1.noarch.rpm] verified."},
        {"another known signer", {{"unlisted/vobfix-known-three-1.0-1.noarch.rpm", ""}}, 0,
         "Checksig verification of RPMs has succeeded."},
        {"unknown signer, listed", {{"listed/vobfix-stranger-listed-1.0-1.noarch.rpm", ""}}, 0,
         "1 components could not be verified through signature; verifying them using checksum"},
        {"unknown signer, not listed",
         {{"unlisted/vobfix-stranger-1.0-1.noarch.rpm", ""}, {"unlisted/vobfix-known-1.0-1.noarch.rpm", ""}}, 1,
         "The components not verified are=[vobfix-stranger-1.0-1.noarch.rpm]."},
        {"unsigned, listed", {{"listed/vobfix-unsigned-listed-1.0-1.noarch.rpm", ""}}, 0,
         "Signer could not be verified for vobfix-unsigned-listed-1.0-1.noarch.rpm"},
        {"unsigned, not listed", {{"unlisted/vobfix-unsigned-1.0-1.noarch.rpm", ""}}, 1,
         "Signer could not be verified for vobfix-unsigned-1.0-1.noarch.rpm"},
        {"upper-case suffix, listed", {{"listed/vobfix-upper-1.0-1.noarch.RPM", ""}}, 0,
         "The verification of the component=[vobfix-upper-1.0-1.noarch.RPM] succeeded."},
        // A known signer does not help a package rpm cannot take as one.
        {"upper-case suffix, known signer, not listed", {{"unlisted/vobfix-upper-unlisted-1.0-1.noarch.RPM", ""}}, 1,
         "The components not verified are=[vobfix-upper-unlisted-1.0-1.noarch.RPM]."},
        {"a name that reads as an option", {{"unlisted/vobfix-known-1.0-1.noarch.rpm", "--known.rpm"}}, 0,
         "Signer information for the component=[--known.rpm] verified."},
    };
    for (const Case& c : cases)
        check(c);
    // The four built-in keys went into the sandbox's key ring under their listed names.
    const QString ring = installedKeys();
    for (const CSecurityUtilityLinux::KnownKey& key : CSecurityUtilityLinux::knownKeys())
        EXPECT_TRUE(ring.contains(key.packageName)) << ring.toStdString();

    // Damaged after signing: rpm says NOT OK, the list decides.
    QByteArray damaged = readFile(testbed("components/unlisted/vobfix-known-1.0-1.noarch.rpm"));
    // XOR with a nonzero value is sure to change the byte, while the file size stays the same. The
    // offset needs a package of at least 100 bytes.
    damaged[damaged.size() - 100] = char(damaged.at(damaged.size() - 100) ^ 0x55);
    // stage() copies only unmodified fixtures, so the folder is rebuilt by hand here.
    QDir(kStage).removeRecursively();
    writeFile(kStage + "/vobfix-known-1.0-1.noarch.rpm", damaged);
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyComponents(kStage), 1);
    EXPECT_FALSE(logHas(log, "Checksig verification of vobfix-known-1.0-1.noarch.rpm has been completed"));
}

// With the stranger's key in the ring, rpm itself can verify the signature. The package must still
// be refused unless it is listed, because the signer is compared with the known keys and not with
// the ring.
TEST_F(Components, ForeignKeyInTheRingIsNoKnownSigner)
{
    int status = -1;
    run("rpm", {"--import", testbed("keys/stranger.pub")}, &status);
    // Without this import the test would only repeat the unknown signer rows above.
    ASSERT_EQ(status, 0);
    check({"signed by a key someone imported", {{"unlisted/vobfix-stranger-1.0-1.noarch.rpm", ""}}, 1,
           "Signer information for the component=[vobfix-stranger-1.0-1.noarch.rpm] not available in the list of "
           "verified ZAM public keys. Verification failed."});
    check({"the same, listed", {{"listed/vobfix-stranger-listed-1.0-1.noarch.rpm", ""}}, 0,
           "The verification of the entire component list has succeeded."});
}

TEST_F(Components, WithoutBookkeepingFileEveryPackageGoesToTheList)
{
    // Takes away the file that SetUp wrote. With no recorded keys to compare with, even a good
    // signature of a built-in key is not accepted.
    QFile::remove("/opt/vob/.GPGimportkeys");
    check({"known signer, not listed", {{"unlisted/vobfix-known-1.0-1.noarch.rpm", ""}}, 1,
           "GPG key imported list was empty. Verification failed for [vobfix-known-1.0-1.noarch.rpm]"});
    // Verification must not create the missing file as a side effect.
    EXPECT_FALSE(QFileInfo::exists("/opt/vob/.GPGimportkeys"));
}

TEST_F(Components, FailedKeyImportDoesNotStopTheChecks)
{
    // rpm cannot open its database: the query finds no key and the import fails.
    writeFile("/root/.rpmdb", "not a database\n");
    // The checksum needs no key, so a listed package still passes. The next check has only its
    // signature to rely on and fails.
    check({"listed package after a failed import", {{"listed/vobfix-unsigned-listed-1.0-1.noarch.rpm", ""}}, 0,
           "The import of the public keys has failed."});
    check({"known signer after a failed import", {{"unlisted/vobfix-known-1.0-1.noarch.rpm", ""}}, 1,
           "The import of the public keys has failed."});
}

// ---- one package ---------------------------------------------------------

class OnePackage : public Components
{
protected:
    // Both the known keys and the stranger's key end up in the ring, so a refusal of the
    // stranger's package is about who signed it and not about a missing key. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override
    {
        Components::SetUp();
        CSecurityUtilityLinux verifier;
        ASSERT_EQ(verifier.importKnownComponentKeys(), 0);
        int status = -1;
        run("rpm", {"--import", testbed("keys/stranger.pub")}, &status);
        ASSERT_EQ(status, 0);
    }
};

// Unlike verifyComponents, verifyComponent does not fall back to the list here: a package that is
// unsigned or from a stranger gives 1.
TEST_F(OnePackage, OnlyAGoodSignatureOfAKnownKeyPasses)
{
    QByteArray damaged = readFile(testbed("components/unlisted/vobfix-known-1.0-1.noarch.rpm"));
    damaged[damaged.size() - 100] = char(damaged.at(damaged.size() - 100) ^ 0x55);
    writeFile("/var/tmp/pkg/damaged-1.0-1.noarch.rpm", damaged);
    // The bytes of a good package under a .txt name, which must be refused all the same.
    writeFile("/var/tmp/pkg/known.txt", readFile(testbed("components/unlisted/vobfix-known-1.0-1.noarch.rpm")));
    struct Row {
        QString path;
        RetCode result;
        QString logged;
    } const rows[] = {
        {testbed("components/unlisted/vobfix-known-1.0-1.noarch.rpm"), 0, ""},
        {testbed("components/unlisted/vobfix-known-three-1.0-1.noarch.rpm"), 0, ""},
        {testbed("components/unlisted/vobfix-unsigned-1.0-1.noarch.rpm"), 1, "RPM Checksig verification failed for rpm"},
        {testbed("components/unlisted/vobfix-stranger-1.0-1.noarch.rpm"), 1, "key is unknown, rpm query output is"},
        {"/var/tmp/pkg/damaged-1.0-1.noarch.rpm", 1, "NOT OK"},
        {"/var/tmp/pkg/known.txt", 1, "RPM Checksig verification failed for rpm : [/var/tmp/pkg/known.txt]"},
        {"/var/tmp/pkg/missing-1.0-1.noarch.rpm", 1, "RPM Checksig verification failed for rpm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        LogCapture log;
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyComponent(row.path), row.result);
        if (!row.logged.isEmpty()) {
            EXPECT_TRUE(logHas(log, row.logged)) << unwrapped(log).toStdString();
        }
    }
    CSecurityUtilityLinux verifier;
    // Asks about the signer alone. A stranger's signature and no signature at all both give 1.
    EXPECT_EQ(verifier.checkComponentForKnownKey(testbed("components/unlisted/vobfix-known-1.0-1.noarch.rpm")), 0);
    EXPECT_EQ(verifier.checkComponentForKnownKey(testbed("components/unlisted/vobfix-stranger-1.0-1.noarch.rpm")), 1);
    EXPECT_EQ(verifier.checkComponentForKnownKey(testbed("components/unlisted/vobfix-unsigned-1.0-1.noarch.rpm")), 1);
}

// ---- rpm under the time limit ---------------------------------------------

qint64 g_later = 0;
int g_clockCalls = 0;
// The first reading starts the wait; every later one says g_later ms have gone by.
qint64 steppedClock()
{
    // The post-increment makes only call number one return 0.
    return g_clockCalls++ == 0 ? 0 : g_later;
}

// Tests the wait for rpm without spending the time. The script records its process id, and "exec"
// lets the hanging sleep keep that id, so childGone() looks at the right process. The key id it
// prints ends in the first eight characters of the first known key's file name, which makes the
// signer a known one.
class RpmLimit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareAgentFolders();
        g_clockCalls = 0;
        CSecurityUtilityLinux::setClock(steppedClock);
        // An rpm that answers what the one-package checks ask after a pause, or hangs.
        writeFile("/usr/local/bin/rpm",
                  "#!/bin/sh\n"
                  "echo $$ > /tmp/rpm.pid\n"
                  "[ -e /tmp/rpm.hang ] && exec sleep 1000\n"
                  "sleep 0.3\n"
                  "case \"$1\" in\n"
                  "  --checksig) echo \"$2: digests signatures OK\" ;;\n"
                  "  -qpi) echo \"Signature   : RSA/SHA512, Key ID 0123abcd" +
                      CSecurityUtilityLinux::knownKeys().value(0).fileName.left(8).toLower().toUtf8() +
                      "\" ;;\n"
                  "esac\n");
        QFile::setPermissions("/usr/local/bin/rpm", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The clock is set through the class and outlives each verifier, so it must not be left in
    // place for later tests.
    void TearDown() override { CSecurityUtilityLinux::setClock(nullptr); }

    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but was not waited for still exists, so ESRCH also shows that it was reaped. A missing or
    // empty pid file gives 0 and therefore false.
    static bool childGone()
    {
        const pid_t pid = pid_t(readFile("/tmp/rpm.pid").trimmed().toInt());
        return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
    }
};

TEST_F(RpmLimit, AnRpmStillRunningAtTheLimitIsStopped)
{
    writeFile("/tmp/rpm.hang", "");
    // 300000 ms is exactly the limit, so reaching it already counts as timed out; the test below
    // shows that 299999 does not.
    g_later = 300000;
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyComponent("/var/tmp/a.rpm"), 1);
    EXPECT_TRUE(logHas(log, "RPM query [rpm --checksig /var/tmp/a.rpm] timed out"));
    EXPECT_TRUE(childGone());

    // Without the reset the next wait would start at 300000 and read 300000 again, so no time
    // would seem to pass and the hanging script would not be stopped by the limit.
    g_clockCalls = 0;
    EXPECT_EQ(verifier.importKnownComponentKeys(), 1);
    EXPECT_TRUE(logHas(log, "RPM query [rpm -q gpg-pubkey] timed out"));
    EXPECT_TRUE(childGone());
}

TEST_F(RpmLimit, OneMillisecondShortOfTheLimitIsStillWaitedFor)
{
    // The script pauses 0.3 seconds, which lets the clock be read while it still runs. A later
    // wait in the same call starts at 299999 too and sees 0 ms go by.
    g_later = 299999;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyComponent("/var/tmp/a.rpm"), 0);
}

} // namespace

/*
 * Checks how the verifier turns the printed output of checksum and rpm tools into verdicts.
 * Literal text goes straight into the static parsers of CSecurityUtilityLinux, so those tests
 * start no tool and need no packages. The last two tests work on the source tree instead: one
 * compares the built-in resources with the files there, the other runs a script from it. No test
 * leaves state for another, so their order does not matter.
 */
#include "CSecurityUtilityLinux.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

using Verifier = CSecurityUtilityLinux;

// With VOB_SOURCE_DIR unset this is empty, and the paths built from it start at the file system
// root.
QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("VOB_SOURCE_DIR"));
}

TEST(ChecksumOutput, OnlyWholeOkLinesPassTheirOwnName)
{
    // A name can be seen without being ok, which is a listed file that did not pass. Neither flag
    // set means that the output gave no status for that name.
    struct Case {
        // Passed on as a plain C string, so a row cannot hold a NUL byte; that case has its own
        // test below.
        const char* output;
        // The decoded name as UTF-8, not the escaped form that stands in the output.
        const char* name;
        bool seen;
        bool ok;
    } const cases[] = {
        {"a.scexe: OK\n", "a.scexe", true, true},
        {"a.scexe: FAILED\n", "a.scexe", true, false},
        {"a.scexe: FAILED open or read\n", "a.scexe", true, false},
        // The tail of a listed name is not that name.
        {"pretail.scexe: OK\n", "tail.scexe", false, false},
        // "OK" must end the line; a prefix of a status is not one.
        {"a.scexe: OKAY\n", "a.scexe", true, false},
        {"a.scexe:  OK\n", "a.scexe", true, false},
        {"x a.scexe: OK\n", "a.scexe", false, false},
        // A name on several lines passes when any of them is OK.
        {"a.scexe: FAILED\na.scexe: OK\n", "a.scexe", true, true},
        // Escaped lines: "\\" and "\n" decoded.
        {"\\fw\\nline.scexe: OK\n", "fw\nline.scexe", true, true},
        {"\\b\\\\x\\ny.scexe: OK\n", "b\\x\ny.scexe", true, true},
        // A name that itself begins with a backslash (sha512sum does not always escape).
        {"\\lead.scexe: OK\n", "\\lead.scexe", true, true},
        {"a\\b.scexe: OK\n", "a\\b.scexe", true, true},
        // Text on standard error never names a file OK.
        {"sha512sum: a.scexe: No such file or directory\n", "a.scexe", false, false},
        {"a.scexe: OK", "a.scexe", true, true},
        {"", "a.scexe", false, false},
    };
    for (const Case& c : cases) {
        const Verifier::ChecksumReport report = Verifier::parseChecksumOutput(c.output);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(report.seen.contains(name), c.seen) << c.output;
        EXPECT_EQ(report.ok.contains(name), c.ok) << c.output;
    }
}

// The explicit length 14 is 7 bytes of name, the NUL, the x and 5 bytes for the colon, blank, OK
// and line end. Without it the array would end at the NUL and the status would never reach the
// parser.
TEST(ChecksumOutput, ANameThatIsNotItsOwnBytesNamesNothing)
{
    // Cut at a NUL, "a.scexe" would pass by another line's verdict.
    const Verifier::ChecksumReport report = Verifier::parseChecksumOutput(QByteArray("a.scexe\0x: OK\n", 14));
    // Both whole sets must be empty, so neither the cut name nor any other form of it may be
    // entered.
    EXPECT_TRUE(report.seen.isEmpty());
    EXPECT_TRUE(report.ok.isEmpty());
}

TEST(ChecksumOutput, AggregateDigestIsTheFirstLineContainingTheName)
{
    const QString text = QStringLiteral("AAA  x64/ryx_bin_x64_old\nbbb  x64/ryx_bin_x64\nccc  GATHERLOGS.SH\n");
    // The name is also part of the longer x64/ryx_bin_x64_old in the line above its own, so the
    // earlier line's AAA is expected and not bbb. The order of the lines decides.
    EXPECT_EQ(Verifier::getChecksum(text, QStringLiteral("x64/ryx_bin_x64")), QStringLiteral("AAA"));
    // The name is matched without regard to case, while the digest comes back as written.
    EXPECT_EQ(Verifier::getChecksum(text, QStringLiteral("gatherlogs.sh")), QStringLiteral("ccc"));
    EXPECT_EQ(Verifier::getChecksum(text, QStringLiteral("x64/yxoncfg")), QString());
    EXPECT_EQ(Verifier::getChecksum(QString(), QStringLiteral("a")), QString());
    // Every line contains the empty string, so a bare substring search would give AAA here.
    EXPECT_EQ(Verifier::getChecksum(text, QString()), QString());
}

TEST(RpmOutput, ChecksigLinesNameTheGoodPackages)
{
    const QByteArray output = "/s/a-1.rpm: digests signatures OK\n"
                              "/s/b-1.rpm: digests SIGNATURES NOT OK\n"
                              "/s/c-1.rpm: digests OK\n"
                              "/s/D-1.RPM: digests signatures OK\n"
                              "/s/e-1.rpm: DIGESTS SIGNATURES NOT OK\n"
                              "warning: /s/f-1.rpm: Header V4 RSA/SHA512 Signature, key ID 041189db: NOKEY\n";
    // The result holds file names without their folder, in output order. Digests alone are enough
    // for c-1.rpm in this list, unlike in the single-package check below. D-1.RPM is left out
    // because the suffix must be in lower case.
    EXPECT_EQ(Verifier::checksigGoodPackages(output), QStringList({"a-1.rpm", "c-1.rpm"}));
}

TEST(RpmOutput, OnePackageNeedsItsSignatureReportedGood)
{
    // A good result needs the lower-case .rpm suffix directly before the colon and signatures
    // reported as well as digests. Text in front of the path, as in the second row, does no harm.
    struct Case {
        const char* output;
        bool good;
    } const cases[] = {
        {"/p/a.rpm: digests signatures OK", true},
        {"warning: x /p/a.rpm: digests signatures OK", true},
        // Digests alone: an unsigned package.
        {"/p/a.rpm: digests OK", false},
        {"/p/a.rpm: digests SIGNATURES NOT OK", false},
        {"/p/a.RPM: digests signatures OK", false},
        {"/p/a.rpm.txt: digests signatures OK", false},
        {"error: /p/a.rpm: open failed: No such file or directory", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Verifier::checksigSignatureGood(QString::fromUtf8(c.output)), c.good) << c.output;
}

TEST(RpmOutput, KeyIdOfTheSignatureLines)
{
    const QByteArray info = "Name        : vobfix-known\n"
                            "Signature   : RSA/SHA512, Sat Dec 26 17:05:15 2026, Key ID e58817e7041189db\n"
                            "Summary     : fixture\n";
    const QString lines = Verifier::signatureLines(info);
    EXPECT_EQ(lines, QStringLiteral("Signature   : RSA/SHA512, Sat Dec 26 17:05:15 2026, Key ID e58817e7041189db\n"));
    // The id is the last eight of the sixteen printed digits: e58817e7041189db gives 041189db.
    EXPECT_EQ(Verifier::keyIdOfSignature(lines), QStringLiteral("041189db"));
    // A package without a signature still yields a line, so text from signatureLines does not by
    // itself mean signed.
    EXPECT_EQ(Verifier::signatureLines("Signature   : (none)\n"), QStringLiteral("Signature   : (none)\n"));
    EXPECT_EQ(Verifier::signatureLines("Name : x\n"), QString());
    EXPECT_EQ(Verifier::keyIdOfSignature(QStringLiteral("  \n")), QString());
}

TEST(RpmOutput, KnownSignerIsOneOfTheBuiltInKeys)
{
    // Must stop the test on a mismatch, since the next line reads the entry at index 2.
    ASSERT_EQ(Verifier::knownKeys().size(), 4);
    // The first eight characters of a key's file name serve as its id, put in lower case as rpm
    // prints it.
    const QString known = Verifier::knownKeys().at(2).fileName.left(8).toLower();
    EXPECT_TRUE(Verifier::hasKnownSigner(QStringLiteral("Signature : RSA/SHA512, Key ID 0123abcd") + known));
    // Matching is case-sensitive. The check needs an id with at least one letter, because an
    // all-digit id is the same in upper case.
    EXPECT_FALSE(Verifier::hasKnownSigner(QStringLiteral("Signature : RSA/SHA512, Key ID 0123abcd") + known.toUpper()));
    // The id in the first half of the printed id does not count.
    EXPECT_FALSE(Verifier::hasKnownSigner(QStringLiteral("Key ID ") + known + QStringLiteral("0123abcd")));
    // Seven digits and the eight of the id make fifteen, one short of a full key id, so a correct
    // ending alone is not enough.
    EXPECT_FALSE(Verifier::hasKnownSigner(QStringLiteral("Key ID 0123abc") + known));
}

TEST(BuiltInResources, AreTheFilesOfTheResourceFolder)
{
    const QDir folder(sourceDir() + QStringLiteral("/resources"));
    const QStringList names = folder.entryList(QDir::Files);
    // An empty or missing folder would otherwise run the loop below zero times.
    ASSERT_FALSE(names.isEmpty());
    int compared = 0;
    for (const QString& name : names) {
        if (name == QLatin1String("README.md") || name == QLatin1String("vob.qrc"))
            continue;
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(Verifier::builtInResource(name), file.readAll()) << name.toStdString();
        ++compared;
    }
    // Guards against a folder that has lost most of its files, where the loop would still find
    // each remaining one equal.
    EXPECT_GE(compared, 15);
    // An unknown name gives empty content instead of an error.
    EXPECT_TRUE(Verifier::builtInResource(QStringLiteral("ryx800.sha512")).isEmpty());
}

TEST(BuiltInResources, AreWhatTheFixturesAndKeysGive)
{
    QProcess script;
    // Merged so that the failure message below also shows what the script wrote to standard error.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(sourceDir() + QStringLiteral("/tools/make-test-resources"), {QStringLiteral("--check")});
    // Waits up to two minutes. It also fails when the script could not be started, so the exit
    // code below belongs to a finished run.
    ASSERT_TRUE(script.waitForFinished(120000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAll().toStdString();
}

} // namespace

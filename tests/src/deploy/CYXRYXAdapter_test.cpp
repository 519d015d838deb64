// The deployment-manager run context off the child run: exit codes, "-v"
// outputs, version rules, TPM and arguments, the input text and file, the
// staged-file checks, the bundle XML and the execution-details readers.
#include "CGlobal.h"
#include "CRyxGranularUpdate.h"
#include "CYXRYXAdapter.h"
#include "LogCapture.h"
#include "RyxHooks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Googletest builds a new fixture object for each test, so the temporary folder, the staging tree
// and the hooks start fresh. The two folders in CGlobal are process-wide, which is why they are
// saved, redirected and put back around each test.
class RyxContext : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedWork = CGlobal::g_engineTmpDir;
        m_savedTmp = CGlobal::g_tmpDir;
        CGlobal::g_engineTmpDir.setPath(m_dir.path());
        CGlobal::g_tmpDir.setPath(m_dir.filePath("tmp"));
        // The folder must exist on disk: canonicalPath() in the input text test gives an empty
        // string for a missing one.
        QDir().mkpath(m_dir.filePath("tmp"));
        m_staging = m_dir.filePath("staging");
        QDir().mkpath(m_staging + "/x64/rest");
        m_adapter.reset(new CHOXAdapter(m_dir.path(), false, true));
        // The interface is built on the adapter, so it comes second here and is released first in
        // TearDown.
        m_interface.reset(new CHOXInterface(*m_adapter, false));
    }
    void TearDown() override
    {
        m_interface.reset();
        m_adapter.reset();
        CGlobal::g_engineTmpDir = m_savedWork;
        CGlobal::g_tmpDir = m_savedTmp;
    }

    // Builds a new context on each call, so a test can vary the debranded flag or the source
    // folder, which are constructor arguments. The result is a local of the test body and is gone
    // before TearDown releases the interface and adapter handed to it. The default source is the
    // path that SOURCEPATH is expected to carry.
    std::unique_ptr<CYXRYXAdapter> context(bool debranded = true, QString source = QStringLiteral("/mnt/src"))
    {
        return std::unique_ptr<CYXRYXAdapter>(
            new CYXRYXAdapter(m_staging, source, *m_interface, *m_adapter, false, debranded));
    }

    // Creates or empties a file below the staging folder, with its parent folders. The mode
    // applies to the file alone: parents get what the umask leaves, so tests that check
    // permissions set the folders' modes themselves. A failed ASSERT here ends this helper, not
    // the calling test.
    void touch(const QString& rel, mode_t mode = 0644)
    {
        const QString path = m_staging + "/" + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // An explicit chmod gives exactly the requested bits, whatever the umask took away when
        // the file was created.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    QTemporaryDir m_dir;
    QDir m_savedWork, m_savedTmp;
    QString m_staging;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_interface;
    // Tests set here what the context is to meet, such as the security state, TPM, settings,
    // options and credentials, and collect the published statuses from it.
    RyxHooks m_hooks;
};

// A negative code and its unsigned byte form must give the same result: -1 and 255 give 5, -2 and
// 254 give 6, -3 and 253 give 7. Codes outside the table give 1. 256 is among them, so the value
// is not cut to a byte first, which would turn it into 0 and the result into 2.
TEST_F(RyxContext, ExitCodesMapAsTheTableSays)
{
    const std::pair<int, RetCode> cases[] = {{0, 2},   {1, 3},   {3, 4},   {-1, 5}, {255, 5}, {-2, 6}, {254, 6},
                                             {-3, 7},  {253, 7}, {2, 1},   {-4, 1}, {252, 1}, {4, 1},  {256, 1}};
    auto ryx = context();
    for (const auto& c : cases)
        EXPECT_EQ(ryx->validateCommandResponse(c.first), c.second) << c.first;
}

TEST_F(RyxContext, VersionOutputsGiveVersionAndAcceptance)
{
    struct Case {
        const char* output;
        const char* majorMinor;
        bool accepted;
    };
    // The lowest accepted version is 7.4. A bare "8" is accepted although it yields no major.minor
    // text, while a bare "7" is refused because its minor part decides. "7.x" is returned as text
    // and still refused. The phrase is found in any case, after other lines and with extra blanks.
    const Case cases[] = {
        {"Ryx Manager 7.4.0", "7.4", true},
        {"Ryx Manager 7.3.9", "7.3", false},
        {"Ryx Manager 8", "", true},
        {"Ryx Manager 8.10", "8.10", true},
        {"", "", false},
        {"banner line\n  RYX MANAGER   7.5.1 build 3\n", "7.5", true},
        {"Ryx Manager 7", "", false},
        {"Ryx Manager 7.x", "7.x", false},
        // Without the phrase as many characters are dropped as it has.
        {"7.4.0", "", false},
        {"v8.2.0", "", false},
    };
    for (const Case& c : cases) {
        const auto v = CYXRYXAdapter::parseVersionOutput(c.output);
        EXPECT_EQ(v.majorMinor, QString(c.majorMinor)) << c.output;
        EXPECT_EQ(v.accepted, c.accepted) << c.output;
    }
}

// A security query that fails (non-zero) passes at once, and so does the production state in any
// case of letters. Otherwise the version must reach 8.1, and an empty version fails.
TEST_F(RyxContext, HighSecurityRuleNeedsEightPointOneOutsideProduction)
{
    struct Case {
        RetCode query;
        const char* state;
        const char* version;
        bool passes;
    };
    // 8.09 and 8.10 show that versions compare as decimals: 8.09 is below 8.1 and fails, 8.10
    // equals it and passes. Comparing the minor parts as whole numbers would let 8.09 through, as
    // 9 is more than 1.
    const Case cases[] = {
        {1, "HighSecurity", "7.5", true},  {0, "pRoDuCtIoN", "7.5", true}, {0, "HighSecurity", "8.1", true},
        {0, "HighSecurity", "8.10", true}, {0, "FIPS", "8.09", false},     {0, "HighSecurity", "8.0", false},
        {0, "HighSecurity", "", false},    {0, "HighSecurity", "9.0", true},
    };
    auto ryx = context();
    for (const Case& c : cases) {
        m_hooks.securityResult = c.query;
        m_hooks.securityState = c.state;
        // The version is set directly, so no deployment manager has to be run to obtain it.
        ryx->yxryxVersion = c.version;
        EXPECT_EQ(ryx->checkYXRYXVersionForHighSecurityMode(), c.passes) << c.state << " " << c.version;
    }
    // This check works on its argument alone, whatever version and security state the loop left
    // behind. A major version without a minor part, "8", does not reach 8.2.
    EXPECT_TRUE(ryx->isRYX820OrHigher("8.2"));
    EXPECT_TRUE(ryx->isRYX820OrHigher("9.0"));
    EXPECT_FALSE(ryx->isRYX820OrHigher("8.1"));
    EXPECT_FALSE(ryx->isRYX820OrHigher("8"));
    EXPECT_FALSE(ryx->isRYX820OrHigher("7.9"));
}

// With TPM at 0 exactly one of the two outputs is filled: 7.4 and 7.5 each get their own
// command-line switch, 7.6 and later get a line of input text. An unknown version is treated like
// a new one. With TPM at 1 both stay empty.
TEST_F(RyxContext, TpmBypassTakesTheFormTheVersionUnderstands)
{
    struct Case {
        int tpm;
        const char* version;
        QStringList arguments;
        const char* text;
    };
    const Case cases[] = {
        {0, "7.4", {"-tpmbypass"}, ""},        {0, "7.5", {"-ignore_tpm"}, ""},
        {0, "7.6", {}, "TPMBYPASS=YES\n"},     {0, "8.0", {}, "TPMBYPASS=YES\n"},
        {0, "", {}, "TPMBYPASS=YES\n"},        {1, "7.4", {}, ""},
        {1, "8.2", {}, ""},
    };
    auto ryx = context();
    for (const Case& c : cases) {
        m_hooks.tpm = c.tpm;
        ryx->yxryxVersion = c.version;
        // Both outputs start empty for each row, so the comparison shows just what this call
        // added.
        QStringList arguments;
        QString text;
        ryx->updateTPMFlag(arguments, text);
        EXPECT_EQ(arguments, c.arguments) << c.tpm << " " << c.version;
        EXPECT_EQ(text, QString(c.text)) << c.tpm << " " << c.version;
    }
}

TEST_F(RyxContext, ArgumentsPerRunKind)
{
    auto ryx = context();
    const QString file = "/s/in.txt";
    struct Case {
        const char* kind;
        bool ignoreWarnings;
        QStringList expected;
    };
    // "-overridedb" belongs to Stage, and "-ignore_warnings" appears for Deploy with the setting
    // on, not for Stage or Verify. The kind is compared with case: "deploy" gets neither switch.
    // The input file stays last.
    const Case cases[] = {
        {"Stage", true, {"-overridedb", "-inputfileenc", file}},
        {"Deploy", false, {"-inputfileenc", file}},
        {"Deploy", true, {"-ignore_warnings", "-inputfileenc", file}},
        {"Verify", true, {"-inputfileenc", file}},
        {"deploy", true, {"-inputfileenc", file}},
    };
    for (const Case& c : cases) {
        m_hooks.settingsBool["IgnoreWarnings"] = c.ignoreWarnings;
        // The list already holds an argument, as it would after updateTPMFlag, to show that the
        // new ones are appended behind it and nothing is replaced.
        QStringList arguments{"-tpmbypass"};
        ryx->getCommandArgList(arguments, file, c.kind);
        EXPECT_EQ(arguments, QStringList{"-tpmbypass"} + c.expected) << c.kind;
    }
}

// ---------------------------------------------------------------- input text

struct TextCase {
    const char* name;
    const char* kind;
    bool debranded;
    bool directDeploy;
    int options; // bits: 1 firmware, 2 software, 4 rewrite, 8 downgrade; -1 none set
    const char* version;
    const char* user;
    const char* password;
    QStringList lines; // S: staging, P: source, T: agent temporary folder
};

// Each row checks the whole text, so the order of lines counts too: the debug folder if debranded,
// the head, the dry-run lines for Stage and Verify, the option lines, then the credentials block.
TEST_F(RyxContext, InputTextPerRunKindOptionsLayoutAndCredentials)
{
    const QStringList dry = {"DRYRUN=YES", "COMBINED_REPORT=YES", "ONFAILEDDEPENDENCY=OMITCOMPONENT", "REPORTDIR=S"};
    const QStringList head = {"SILENT=YES", "SOURCEPATH=P"};
    // The leading empty entry becomes the blank line before the section once the lines are joined.
    // The password holds a blank and an equals sign to show that values are written as they are,
    // without quotes or escapes.
    const QStringList block = {"", "[TARGETS]", "HOST=localhost", "USECURRENTCREDENTIAL=YES", "MOX_USERNAME=admin",
                               "MOX_PASSWORD=s3 cr=t", "[END]"};
    // Options depend on the run kind. Firmware and software together (3) give FORCEALL for Deploy,
    // but for Verify even 15 adds nothing. Verify also drops rewrite and downgrade: 1 + 4 + 8
    // leaves ROMONLY alone, whereas Stage with 2 + 4 + 8 writes all three lines. Credentials need
    // version 8.1 or higher and a password that is not empty.
    const TextCase cases[] = {
        {"stage plain", "Stage", false, false, -1, "7.6", "", "", head + dry},
        {"verify as stage", "Verify", false, true, 0, "7.6", "", "", head + dry},
        {"deploy without direct deploy", "Deploy", false, false, 0, "7.6", "", "", head},
        {"deploy with direct deploy", "Deploy", false, true, 0, "7.6", "", "",
         head + QStringList{"ONFAILEDDEPENDENCY=OMITCOMPONENT"}},
        {"deploy both kinds", "Deploy", false, false, 3, "7.6", "", "", head + QStringList{"FORCEALL=YES"}},
        {"verify both kinds", "Verify", false, false, 15, "7.6", "", "", head + dry},
        {"verify firmware", "Verify", false, false, 1 | 4 | 8, "7.6", "", "", head + dry + QStringList{"ROMONLY=YES"}},
        {"stage software rewrite downgrade", "Stage", false, false, 2 | 4 | 8, "7.6", "", "",
         head + dry + QStringList{"SOFTWAREONLY=YES", "REWRITE=YES", "DOWNGRADE=YES"}},
        {"debranded", "Deploy", true, false, 0, "7.6", "", "", QStringList{"DEBUGLOGDIR=T"} + head},
        {"8.1 with credentials", "Deploy", false, false, 4, "8.1", "admin", "s3 cr=t",
         head + QStringList{"REWRITE=YES"} + block},
        {"8.10 with credentials", "Stage", false, false, -1, "8.10", "admin", "s3 cr=t", head + dry + block},
        {"8.1 empty password", "Deploy", false, false, 0, "8.1", "admin", "", head},
        {"8.0 never", "Deploy", false, false, 0, "8.0", "admin", "s3 cr=t", head},
        {"no version never", "Deploy", false, false, 0, "", "admin", "s3 cr=t", head},
    };
    // The text holds the resolved path, which differs from the plain one where the temporary
    // folder is reached through a link.
    const QString temp = QDir(m_dir.filePath("tmp")).canonicalPath();
    for (const TextCase& c : cases) {
        auto ryx = context(c.debranded);
        ryx->yxryxVersion = c.version;
        m_hooks.settingsBool["DirectDeploy"] = c.directDeploy;
        // No options at all (-1) and options with every bit off (0) are different states of the
        // hooks, and both must work without adding a line.
        if (c.options < 0)
            m_hooks.installationOptions.reset();
        else
            m_hooks.setOptions(c.options & 1, c.options & 2, c.options & 4, c.options & 8);
        m_hooks.user = c.user;
        m_hooks.password = c.password;
        QStringList expected;
        // The line is taken by value because replace() changes it, and the table is const.
        for (QString line : c.lines)
            expected << line.replace("REPORTDIR=S", "REPORTDIR=" + m_staging)
                            .replace("SOURCEPATH=P", "SOURCEPATH=/mnt/src")
                            .replace("DEBUGLOGDIR=T", "DEBUGLOGDIR=" + temp);
        // Joining puts breaks between lines only, so a trailing line break in the real text would
        // fail here.
        EXPECT_EQ(ryx->prepareInputFileContents(c.kind), expected.join('\n')) << c.name;
    }
}

TEST_F(RyxContext, DebugLogFolderFallsBackToTheStagingFolder)
{
    // This folder is never created, so it cannot be used for logs. TearDown puts the global back.
    CGlobal::g_tmpDir.setPath(m_dir.filePath("missing"));
    auto ryx = context(true);
    // The fallback changes only the value: the line is still written, and still before SILENT.
    EXPECT_TRUE(ryx->prepareInputFileContents("Deploy").startsWith("DEBUGLOGDIR=" + m_staging + "\nSILENT=YES"));
}

TEST_F(RyxContext, TextIsLoggedOnceWithoutTheCredentials)
{
    auto ryx = context(false);
    ryx->yxryxVersion = "8.2";
    m_hooks.user = "admin";
    m_hooks.password = "Very$ecret";
    LogCapture capture;
    const QString text = ryx->prepareInputFileContents("Stage");
    // The credentials must be in the returned text, or their absence from the log would prove
    // nothing.
    ASSERT_TRUE(text.endsWith("MOX_PASSWORD=Very$ecret\n[END]"));
    EXPECT_EQ(capture.records().count("RYX input file content is"), 1);
    EXPECT_FALSE(capture.records().contains("Very$ecret"));
    // The user name's key is absent as well, so its line is left out of the log, not just masked.
    EXPECT_FALSE(capture.records().contains("MOX_USERNAME"));
}

// ---------------------------------------------------------------- input file

QByteArray openSslDecrypt(const QByteArray& cipher, const QString& key)
{
    QProcess p;
    // "-nopad" makes openssl return the padding bytes instead of checking and removing them, so
    // the caller can examine them. The key is already in the hex form that "-K" takes.
    p.start("openssl", {"enc", "-d", "-aes-128-cbc", "-nopad", "-K", key, "-iv", QString(32, '0')});
    p.write(cipher);
    // openssl reads until end of input. Without closing the channel it would wait for more and the
    // call would run into the timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Decrypts through the Python module in the source tree, which gets the file's path and so reads
// the file itself. Latin-1 maps each character to one byte in both directions, so characters above
// 127 arrive unchanged.
QString standInDecrypt(const QString& path, const QString& key)
{
    QProcess p;
    const QString folder = qEnvironmentVariable("VOB_SOURCE_DIR") + "/testbed/ryx";
    p.start("/usr/bin/python3", {"-c", "import sys; sys.path.insert(0, sys.argv[1]); import ryx; "
                                       "sys.stdout.buffer.write(ryx.decrypt_input(sys.argv[2], sys.argv[3]).encode('latin-1'))",
                                 folder, path, key});
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromLatin1(p.readAllStandardOutput());
}

// The plain data is one 16-byte block filled with the pad count, then the text in Latin-1, then
// that many pad bytes of the same value. The file holds the cipher as lower-case hex, two digits a
// byte, and the 16-byte key comes back as 32 hex digits.
TEST_F(RyxContext, InputFileIsLowerHexThatOpensslAndTheStandInDecrypt)
{
    // The crypto functions have to be loaded before the first file is encrypted.
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    auto ryx = context();
    const QString path = m_staging + "/deployinputfile.txt";
    struct Case {
        int length;
        int hexDigits;
        int pad;
    };
    // Length 33 needs 15 pad bytes: 16 + 33 + 15 = 64 bytes, or 128 digits. Length 32 fits its
    // blocks and gets none: 48 bytes, 96 digits. Unlike PKCS#7, no full block is added in that
    // case, and an empty text leaves the leading block alone.
    for (const Case& c : {Case{32, 96, 0}, Case{33, 128, 15}, Case{1, 64, 15}, Case{0, 32, 0}}) {
        // From the twelfth character on the text is 0xe9, one byte in Latin-1 but two in UTF-8, so
        // the sizes below also prove the encoding.
        QString text = QString("SOURCEPATH=%1").arg(QString(40, QChar(0xe9))).left(c.length);
        QString key;
        LogCapture capture;
        ASSERT_EQ(ryx->createEncryptedInputFile(text, path, key), 0);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(key).hasMatch()) << key.toStdString();
        EXPECT_FALSE(capture.records().contains(key));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray hex = file.readAll();
        EXPECT_EQ(hex.size(), c.hexDigits) << c.length;
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]*$").match(QString::fromLatin1(hex)).hasMatch());
        const QByteArray plain = openSslDecrypt(QByteArray::fromHex(hex), key);
        // Fatal on purpose: the slices below only make sense if the total length is right.
        ASSERT_EQ(plain.size(), 16 + c.length + c.pad);
        EXPECT_EQ(plain.left(16), QByteArray(16, char(c.pad)));
        EXPECT_EQ(plain.mid(16, c.length), text.toLatin1());
        EXPECT_EQ(plain.mid(16 + c.length), QByteArray(c.pad, char(c.pad)));
        if (c.length > 0) {
            EXPECT_EQ(standInDecrypt(path, key), text);
        }
    }
    // Two calls on one path must give different keys, and the second must replace the file: its
    // key has to open what is there now.
    QString first, second;
    ASSERT_EQ(ryx->createEncryptedInputFile("SOURCEPATH=a", path, first), 0);
    ASSERT_EQ(ryx->createEncryptedInputFile("SOURCEPATH=b", path, second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(standInDecrypt(path, second), "SOURCEPATH=b");
}

// A line break inside a value would start a line of its own in the input text. The source
// "/mnt/s\nREWRITE=YES", for example, would switch on an option nobody chose. Such a value must
// stop the run before a file or a key exists.
TEST_F(RyxContext, ValuesWithLineBreaksWriteNoFileAndNameOnlyTheKey)
{
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    struct Case {
        const char* key;
        QString source, user, password;
    };
    // Each row names the key the log must blame. The NUL is added as a QChar because a string
    // literal would end at it.
    const Case cases[] = {
        {"MOX_USERNAME", "/mnt/src", "adm\nin", "pw"},
        {"MOX_PASSWORD", "/mnt/src", "admin", QString("p\rw")},
        {"MOX_PASSWORD", "/mnt/src", "admin", QString("p") + QChar(0) + "w"},
        {"SOURCEPATH", "/mnt/s\nREWRITE=YES", "admin", "pw"},
    };
    for (const Case& c : cases) {
        auto ryx = context(false, c.source);
        ryx->yxryxVersion = "8.2";
        m_hooks.user = c.user;
        m_hooks.password = c.password;
        const QString path = m_staging + "/stageinputfile.txt";
        // The rows share one path, so a file left there earlier would spoil the check that none
        // was written.
        QFile::remove(path);
        // The capture spans both calls, so the error may be logged while the text is built or
        // while the file is written.
        LogCapture capture;
        QString key;
        const QString text = ryx->prepareInputFileContents("Stage");
        EXPECT_NE(ryx->createEncryptedInputFile(text, path, key), 0) << c.key;
        EXPECT_FALSE(QFile::exists(path)) << c.key;
        EXPECT_TRUE(key.isEmpty());
        EXPECT_TRUE(capture.records().contains(QString("[ERROR]"))) << c.key;
        EXPECT_TRUE(capture.records().contains(QString(c.key) + " holds a line break or NUL")) << c.key;
        // The log names the key but must not repeat the value, here the password of the second
        // row.
        EXPECT_FALSE(capture.records().contains("p\rw"));
    }
    // A clean text with a carriage return of its own is refused the same way.
    auto ryx = context(false);
    QString key;
    EXPECT_NE(ryx->createEncryptedInputFile("SOURCEPATH=a\r", m_staging + "/x.txt", key), 0);
    EXPECT_FALSE(QFile::exists(m_staging + "/x.txt"));
}

// ---------------------------------------------------------------- staged files

TEST_F(RyxContext, RequiredFilesAreFoundInTheThreeFoldersIgnoringCase)
{
    // "Gatherlogs.sh" and "MOXREST_dwex.so" are spelled in mixed case to exercise the case-blind
    // match. The files lie in the staging folder, x64 and x64/rest.
    const QStringList debranded = {"x64/yxoncfg", "x64/ryx_bin_x64", "x64/libyxoncfg64.so", "x64/ryx_service_x64",
                                   "Gatherlogs.sh", "x64/rest/moxrest", "x64/rest/MOXREST_dwex.so", "redfish.conf"};
    for (const QString& f : debranded)
        touch(f);
    // The result is true when something is missing, so false is the good answer here.
    EXPECT_FALSE(context(true)->compareYXRYXFiles());
    EXPECT_TRUE(context(false)->compareYXRYXFiles()); // yxryx_bin_x64 missing
    // Each file is moved away alone and then put back, which proves that every one of them is
    // required by itself.
    for (int i = 0; i < debranded.size(); ++i) {
        const QString path = m_staging + "/" + debranded[i];
        QFile::rename(path, path + ".away");
        EXPECT_TRUE(context(true)->compareYXRYXFiles()) << debranded[i].toStdString();
        QFile::rename(path + ".away", path);
    }
    // Somewhere deeper does not count.
    QFile::rename(m_staging + "/redfish.conf", m_staging + "/x64/rest/deeper.conf");
    QDir().mkpath(m_staging + "/x64/rest/sub");
    // The name is right but the folder lies one level below x64/rest, so the file still counts as
    // missing.
    touch("x64/rest/sub/redfish.conf");
    EXPECT_TRUE(context(true)->compareYXRYXFiles());
}

// checkStagedFiles returns an empty string when all is well, otherwise the offending path, a colon
// and the reason.
TEST_F(RyxContext, StagedFilesMustBeRootsUnwritableAndNoLinks)
{
    // Files made by this process must belong to root, and changing their owner needs root as well.
    ASSERT_EQ(::getuid(), 0u) << "the check is about root's files";
    for (const char* f : {"x64/yxoncfg", "x64/ryx_bin_x64", "x64/rest/moxrest", "gatherlogs.sh", "other.rpm"})
        touch(f, 0755);
    ::chmod(QFile::encodeName(m_staging).constData(), 0755);
    for (const char* d : {"/x64", "/x64/rest"})
        ::chmod(QFile::encodeName(m_staging + d).constData(), 0755);
    auto ryx = context(true);
    // The tree must pass before anything is spoiled, or a later refusal could not be put down to
    // its row.
    ASSERT_EQ(ryx->checkStagedFiles(), QString());

    struct Case {
        const char* name;
        // Each change has its reverse, so a row leaves the tree as it found it and the next one
        // starts from an accepted state.
        std::function<void()> spoil, mend;
        const char* path;
        const char* reason;
    };
    const QString s = m_staging;
    auto enc = [](const QString& p) { return QFile::encodeName(p); };
    const Case cases[] = {
        {"planted link", [&] { ::symlink("/bin/sh", enc(s + "/x64/rest/moxrest_dwex.so").constData()); },
         [&] { ::unlink(enc(s + "/x64/rest/moxrest_dwex.so").constData()); }, "/x64/rest/moxrest_dwex.so",
         "symbolic link"},
        {"group-writable x64", [&] { ::chmod(enc(s + "/x64").constData(), 0775); },
         [&] { ::chmod(enc(s + "/x64").constData(), 0755); }, "/x64", "writable by group or others"},
        {"foreign program", [&] { ::chown(enc(s + "/x64/ryx_bin_x64").constData(), 1000, 0); },
         [&] { ::chown(enc(s + "/x64/ryx_bin_x64").constData(), 0, 0); }, "/x64/ryx_bin_x64", "not owned by root"},
        {"other-writable script", [&] { ::chmod(enc(s + "/gatherlogs.sh").constData(), 0757); },
         [&] { ::chmod(enc(s + "/gatherlogs.sh").constData(), 0755); }, "/gatherlogs.sh", "writable by group"},
        {"staging folder writable", [&] { ::chmod(enc(s).constData(), 0777); },
         [&] { ::chmod(enc(s).constData(), 0755); }, "", "writable by group or others"},
    };
    for (const Case& c : cases) {
        c.spoil();
        const QString why = ryx->checkStagedFiles();
        // The colon right after the path pins the message to exactly this entry. The empty path of
        // the last row stands for the staging folder itself.
        EXPECT_TRUE(why.startsWith(s + c.path + ":")) << c.name << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(c.reason)) << c.name << ": " << why.toStdString();
        c.mend();
        EXPECT_EQ(ryx->checkStagedFiles(), QString()) << c.name;
    }
    // Components beside the deployment manager are not its files.
    ::chown(enc(s + "/other.rpm").constData(), 1000, 0);
    EXPECT_EQ(ryx->checkStagedFiles(), QString());
}

// A link below x64 is followed step by step. It may move about inside that tree, but no step may
// leave it, and the entry it reaches must meet the same rules on owner and mode.
TEST_F(RyxContext, LinksInsideTheStagedTreeAreFollowedAndWhatTheyReachIsChecked)
{
    ASSERT_EQ(::getuid(), 0u) << "the check is about root's files";
    for (const char* f : {"x64/yxoncfg", "x64/ryx_bin_x64", "x64/lib/libexample.so.1", "x64/lib/libexample.so.2",
                          "gatherlogs.sh"})
        touch(f, 0755);
    const QString s = m_staging;
    auto enc = [](const QString& p) { return QFile::encodeName(p); };
    ::chmod(enc(s).constData(), 0755);
    for (const char* d : {"/x64", "/x64/rest", "/x64/lib"})
        ::chmod(enc(s + d).constData(), 0755);
    auto ryx = context(true);
    ASSERT_EQ(ryx->checkStagedFiles(), QString());

    const QString link = s + "/x64/lib/libexample.so";
    struct Case {
        const char* target;
        const char* why; // nullptr: accepted; else the end of the reason
    };
    const QString out = "it is a symbolic link leading out of " + s + "/x64";
    // Relative targets start in x64/lib. "../rest/../lib/libexample.so.1" climbs to x64 at most
    // and is accepted, while "../../x64/lib/libexample.so.1" touches the staging folder on its way
    // and is refused, though it ends inside. "libexample.so.1/deeper" fails because a plain file
    // cannot be walked through.
    const Case cases[] = {
        {"libexample.so.1", nullptr},
        {"./libexample.so.1", nullptr},
        {"../yxoncfg", nullptr},
        {"..", nullptr}, // the tree's top folder
        {"../rest/../lib/libexample.so.1", nullptr},
        {"../../gatherlogs.sh", "out"}, // the staging folder holds it, the tree does not
        {"../../x64/lib/libexample.so.1", "out"}, // out by one level, even to come back
        {"/bin/sh", "out"},
        {"libexample.so.9", "cannot be examined (No such file or directory)"},
        {"libexample.so.1/deeper", "cannot be examined (Not a directory)"},
        {"loop", "it is a symbolic link through too many links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(::symlink(c.target, enc(link).constData()), 0);
        if (QString(c.target) == "loop") {
            // The second link points to itself, so following the first one never ends at a real
            // entry.
            ASSERT_EQ(::symlink("loop", enc(s + "/x64/lib/loop").constData()), 0);
        }
        // The answer is taken before the links are removed, so the tree is restored before
        // anything is compared.
        const QString why = ryx->checkStagedFiles();
        ::unlink(enc(link).constData());
        ::unlink(enc(s + "/x64/lib/loop").constData());
        if (!c.why) {
            EXPECT_EQ(why, QString());
            continue;
        }
        // The walk may meet the looping link first.
        EXPECT_TRUE(why.startsWith(QString(c.target) == "loop" ? s + "/x64/lib/" : link + ": ")) << why.toStdString();
        EXPECT_TRUE(why.endsWith(QString(c.why) == "out" ? out : QString(c.why))) << why.toStdString();
    }
    // An absolute target counts when it names the tree.
    ASSERT_EQ(::symlink(enc(s + "/x64/lib/libexample.so.1").constData(), enc(link).constData()), 0);
    EXPECT_EQ(ryx->checkStagedFiles(), QString());
    ::unlink(enc(link).constData());
    // A sibling whose name begins with the tree's is out of it, even where the
    // tree holds a file of the same name further on.
    touch("x64other/libexample.so.1", 0755);
    touch("x64/other/libexample.so.1", 0755);
    ::chmod(enc(s + "/x64/other").constData(), 0755);
    // Cutting the prefix "x64" from this target leaves "other/libexample.so.1", which does exist
    // inside the tree. A comparison by name prefix alone would accept it; the match has to end at
    // a folder boundary.
    ASSERT_EQ(::symlink(enc(s + "/x64other/libexample.so.1").constData(), enc(link).constData()), 0);
    EXPECT_EQ(ryx->checkStagedFiles(), link + ": " + out);
    ::unlink(enc(link).constData());

    // What a link reaches is held to the rules of every entry, and so is the link.
    ASSERT_EQ(::symlink("libexample.so.2", enc(link).constData()), 0);
    ::chmod(enc(s + "/x64/lib/libexample.so.2").constData(), 0775);
    // Only the end is compared, as the walk may reach the file directly or through the link.
    EXPECT_TRUE(ryx->checkStagedFiles().endsWith("writable by group or others"));
    ::chmod(enc(s + "/x64/lib/libexample.so.2").constData(), 0755);
    // lchown changes the owner of the link itself; chown would follow it and change the library.
    ASSERT_EQ(::lchown(enc(link).constData(), 1000, 1000), 0);
    EXPECT_EQ(ryx->checkStagedFiles(), link + ": it is not owned by root");
    ::unlink(enc(link).constData());

    // At the top of what is checked a link stays refused.
    for (const char* top : {"/gatherlogs.sh", "/x64"}) {
        const QString at = s + top;
        // The real entry is moved aside and linked under its old name, so it is still reachable
        // and acceptable. The link alone is the reason for the refusal.
        ASSERT_EQ(::rename(enc(at).constData(), enc(at + ".real").constData()), 0);
        ASSERT_EQ(::symlink(enc(at + ".real").constData(), enc(at).constData()), 0);
        EXPECT_EQ(ryx->checkStagedFiles(), at + ": it is a symbolic link");
        ::unlink(enc(at).constData());
        ASSERT_EQ(::rename(enc(at + ".real").constData(), enc(at).constData()), 0);
    }
    EXPECT_EQ(ryx->checkStagedFiles(), QString());
}

// ---------------------------------------------------------------- bundle XML

TEST_F(RyxContext, BundleVersionIsValueAndRevision)
{
    struct Case {
        const char* xml;
        RetCode result;
        const char* version;
    };
    // A revision follows the value after a blank; an empty or absent one adds nothing, not even
    // the blank. The name of the root element does not matter. No version element, two of them or
    // broken XML give 1 and leave the caller's string as it was.
    const Case cases[] = {
        {"<bundle><version value=\"2024.09.0\" revision=\"3\"/></bundle>", 0, "2024.09.0 3"},
        {"<anything><version value=\"2024.09.0\" revision=\"\"/></anything>", 0, "2024.09.0"},
        {"<bundle><version value=\"1.0\"/></bundle>", 0, "1.0"},
        {"<bundle><name>x</name></bundle>", 1, "unchanged"},
        {"<bundle><version value=\"1\"/><version value=\"2\"/></bundle>", 1, "unchanged"},
        {"<bundle><version", 1, "unchanged"},
    };
    // The source folder is the staging folder here, so readWYNVersion finds the file written by
    // each row.
    auto ryx = context(true, m_staging);
    for (const Case& c : cases) {
        QFile f(m_staging + "/bp001.xml");
        // Truncating matters because some rows are shorter than the one before, and leftovers
        // would break the XML.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.xml);
        f.close();
        QString version = "unchanged";
        EXPECT_EQ(ryx->readWYNVersion(version), c.result) << c.xml;
        EXPECT_EQ(version, QString(c.version)) << c.xml;
    }
    QString path;
    // bp001.xml is still there from the loop, so there are two candidates. BP000.XML must be the
    // one returned, in its own upper-case spelling.
    touch("BP000.XML");
    EXPECT_EQ(ryx->isWYNValid(m_staging), 0);
    ASSERT_TRUE(ryx->getBPXMLFile(m_staging, path));
    EXPECT_EQ(path, m_staging + "/BP000.XML");
    QFile::remove(m_staging + "/BP000.XML");
    QFile::remove(m_staging + "/bp001.xml");
    // The marker shows that a failed search does not touch the output.
    path = "unchanged";
    EXPECT_FALSE(ryx->getBPXMLFile(m_staging, path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(ryx->isWYNValid(m_staging), 1);
    EXPECT_EQ(ryx->readWYNVersion(path), 1);
}

// ---------------------------------------------------------------- side files

TEST_F(RyxContext, DatabaseSideFilesGoAtEveryDepthButLinksAreNotEntered)
{
    const QString top = m_dir.filePath("ryxtmp");
    const QString outside = m_dir.filePath("outside");
    // The side files lie at three depths, one with an upper-case suffix. The database itself and a
    // side file outside the tree must survive.
    for (const QString& f : {top + "/a.pdb-wal", top + "/keep.pdb", top + "/localhost/b.pdb-shm",
                             top + "/localhost/deep/c.PDB-WAL", outside + "/d.pdb-wal"}) {
        QDir().mkpath(QFileInfo(f).absolutePath());
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const QString& d : {top, top + "/localhost", top + "/localhost/deep", outside})
        ::chmod(QFile::encodeName(d).constData(), 0755);
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(top + "/linked").constData());
    auto ryx = context();
    EXPECT_TRUE(ryx->removeDbCacheFiles(top));
    EXPECT_FALSE(QFile::exists(top + "/a.pdb-wal"));
    EXPECT_FALSE(QFile::exists(top + "/localhost/b.pdb-shm"));
    EXPECT_FALSE(QFile::exists(top + "/localhost/deep/c.PDB-WAL"));
    EXPECT_TRUE(QFile::exists(top + "/keep.pdb"));
    // This file can be reached through the link "linked", so its survival shows that the link was
    // not entered.
    EXPECT_TRUE(QFile::exists(outside + "/d.pdb-wal"));
    EXPECT_TRUE(ryx->removeDbCacheFiles(top)); // nothing left to remove
    // A folder that does not exist counts as success, since there is nothing to remove.
    EXPECT_TRUE(ryx->removeDbCacheFiles(m_dir.filePath("none")));
}

// ---------------------------------------------------------------- execution details

HSharedPtr report(const char* xml)
{
    return CHIntent::toHIntentFromNormalXML(QString::fromUtf8(xml));
}

TEST_F(RyxContext, ErrorCodeOfAReport)
{
    struct Case {
        const char* xml;
        const char* code;
    };
    // With startuperror true the code comes from the error report. Otherwise it comes from the
    // node named localhost, in any case of letters and at any position: the third code is N.3
    // although another node with code X stands first. A missing element gives an empty code.
    const Case cases[] = {
        {"<r><startuperror>true</startuperror><errorreport><errorcode>E.1</errorcode></errorreport></r>", "E.1"},
        {"<r><startuperror>true</startuperror></r>", ""},
        {"<r><startuperror>false</startuperror></r>", ""},
        {"<r><noderesults><node><name>LocalHost</name><error><code>N.2</code></error></node></noderesults></r>", "N.2"},
        {"<r><noderesults><node><name>other</name><error><code>X</code></error></node>"
         "<node><name>localhost</name><error><code>N.3</code></error></node></noderesults></r>",
         "N.3"},
        {"<r><noderesults><node><name>localhost</name></node></noderesults></r>", ""},
    };
    for (const Case& c : cases) {
        const HSharedPtr r = report(c.xml);
        // A report that failed to parse would be null, so the test stops before handing it on.
        ASSERT_TRUE(r) << c.xml;
        EXPECT_EQ(CYXRYXAdapter::messageIdFromReport(r, "f.xml"), QString(c.code)) << c.xml;
    }
}

TEST_F(RyxContext, NodeAndBaselineStatusesArePublishedWhenNew)
{
    // One watcher serves all steps and remembers what it saw, so each expectation depends on the
    // steps before it.
    CRyxGranularUpdate watcher({}, *m_interface);
    const char* node = "<r><noderesults><node><status_code>R.1.%1</status_code>%2</node></noderesults>"
                       "<baselineresults><baseline><status_code>B.%3</status_code></baseline></baselineresults></r>";
    // The baseline gets its turn only when the node status had nothing new, so one step publishes
    // at most one status. When both change together, the baseline follows with the next identical
    // report.
    auto step = [&](const char* code, const char* args, const char* baseline) {
        const QString xml = QString(node).arg(code, args ? QString("<status_args>%1</status_args>").arg(args) : "",
                                              baseline);
        const HSharedPtr r = CHIntent::toHIntentFromNormalXML(xml);
        if (!watcher.setNodeStatus(r))
            watcher.setBaselineStatus(r);
        // Taking the statuses also clears them, so each step sees only its own.
        return m_hooks.takePublished();
    };
    using P = QList<QPair<QString, QString>>;
    EXPECT_EQ(step("Started", nullptr, "1"), (P{{"R.1.Started", ""}}));
    // Node unchanged: the baseline is looked at.
    EXPECT_EQ(step("Started", nullptr, "1"), (P{{"B.1", ""}}));
    EXPECT_EQ(step("Started", nullptr, "1"), P{});
    EXPECT_EQ(step("Started", nullptr, "2"), (P{{"B.2", ""}}));
    // Node and baseline both change here. The node goes first with its arguments, and B.3 appears
    // in the step after.
    EXPECT_EQ(step("Installing", "a,b", "3"), (P{{"R.1.Installing", "a,b"}}));
    EXPECT_EQ(step("Installing", "a,b", "3"), (P{{"B.3", ""}}));
    // A node's DeploymentCompleted is published as ComponentDeploymentInProgress with the same
    // arguments. The repeat publishes nothing, but c2 in place of c1 counts as new although the
    // code is the same.
    EXPECT_EQ(step("DeploymentCompleted", "c1", "3"), (P{{"R.1.ComponentDeploymentInProgress", "c1"}}));
    EXPECT_EQ(step("DeploymentCompleted", "c1", "3"), P{});
    EXPECT_EQ(step("DeploymentCompleted", "c2", "3"), (P{{"R.1.ComponentDeploymentInProgress", "c2"}}));
    // Two nodes: no node status, the baseline only.
    const HSharedPtr two = report("<r><noderesults><node><status_code>X</status_code></node><node><status_code>Y"
                                  "</status_code></node></noderesults><baselineresults><baseline><status_code>B.9"
                                  "</status_code></baseline></baselineresults></r>");
    EXPECT_FALSE(watcher.setNodeStatus(two));
    EXPECT_TRUE(watcher.setBaselineStatus(two));
    // Neither node's code may appear here, only the baseline's.
    EXPECT_EQ(m_hooks.takePublished(), (P{{"B.9", ""}}));
}

} // namespace

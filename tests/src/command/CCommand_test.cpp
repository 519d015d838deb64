/*
 * Checks how a command's id and the text after its word are turned into a command record, or
 * refused. Most tests hand a table to runCases, which passes each text through check; that builds
 * a CCommand, validates it and returns the finished record or null. The parameters found in the
 * record are then compared, in order, with the expected ones. Tests of messages, console output or
 * folders call check themselves and look at what it leaves behind. A text is accepted or refused
 * as a whole: one bad token is enough to leave the record unfinished.
 */
#include "CCommand.h"
#include "CommandFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// One text for one command id with its expected outcome. Each expected parameter is a name, a
// value and an index; for refused texts the list stays empty and is not compared.
struct ValidatorCase
{
    int id;
    QString text;
    bool accepted;
    std::vector<ParameterRecord> records; // of the completed record
};

// GoogleTest finds this by argument type when runCases prints a case, so a failure shows the id
// and the text instead of raw bytes.
void PrintTo(const ValidatorCase& c, std::ostream* os)
{
    *os << "id " << c.id << " \"" << c.text.toStdString() << '"';
}

const QString U = QStringLiteral("MOXUSERNAME");
const QString P = QStringLiteral("MOXPASSWORD");

class CommandTest : public CommandTestBase
{
protected:
    void SetUp() override
    {
        // The base has to be set up first; check depends on the m_hox that it provides.
        CommandTestBase::SetUp();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Runs the check of id on text; the completed record, or null on refusal.
    QSharedPointer<CHIntent> check(int id, const QString& text, bool* accepted = nullptr)
    {
        // The word is the same for every id, because the check is chosen by the id.
        // CompletedRecordLayout covers how the word itself is stored.
        CCommand command(id, QStringLiteral("WORD"), text, *m_hox);
        const bool ok = command.validateParameterAndValues();
        if (accepted)
            *accepted = ok;
        const QSharedPointer<CHIntent> record = command.commandHIntent();
        // Only an accepted text completes the record.
        EXPECT_EQ(record->hasMember(QStringLiteral("command_name")), ok);
        return ok ? record : QSharedPointer<CHIntent>();
    }

    void runCases(const std::vector<ValidatorCase>& cases)
    {
        for (const ValidatorCase& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c));
            // A fresh capture for each case takes up the messages of the check.
            LogCapture capture;
            const QSharedPointer<CHIntent> record = check(c.id, c.text);
            // A wrong outcome leaves runCases at once, so the remaining cases of that table are
            // not run, and the record is not read when it is null.
            ASSERT_EQ(!record.isNull(), c.accepted);
            if (record) {
                EXPECT_EQ(parameterRecords(record), c.records);
            }
        }
    }

    QTemporaryDir m_dir;
};

TEST_F(CommandTest, NoParameterCommandsRefuseAnyText)
{
    std::vector<ValidatorCase> cases;
    // For these commands even a well-formed credential parameter is refused; only an empty text
    // passes.
    for (int id : {1, 9, 10, 19, 23, 26}) {
        cases.push_back({id, "", true, {}});
        cases.push_back({id, "x", false, {}});
        cases.push_back({id, P + "=secret", false, {}});
    }
    runCases(cases);
}

TEST_F(CommandTest, WordListsKeepListedWordsInUpperCaseWithTheirValuesUnchecked)
{
    // The text is split at single spaces and each token at its equals signs. The name has to be in
    // the command's own list, whatever its case, and the second piece is the value: "Simulate=a=b"
    // gives SIMULATE with "a", and the rest is dropped. A word without a value, or with nothing
    // after the sign, is stored with an empty one.
    runCases({
        {3, "", true, {}},
        {3, "simulate", true, {{"SIMULATE", "", -1}}},
        {3, "force", false, {}},
        {3, "simulate=yes", true, {{"SIMULATE", "yes", -1}}},
        {3, "Simulate=a=b", true, {{"SIMULATE", "a", -1}}},
        {3, "moxUserName=admin MOXPASSWORD=pw", true, {{U, "admin", -1}, {P, "pw", -1}}},
        {3, "simulate bogus", false, {}},
        {3, "simulate  simulate", false, {}}, // the empty token between is no word
        {4, "offlinehighsecurity noautoverify", true, {{"OFFLINEHIGHSECURITY", "", -1}, {"NOAUTOVERIFY", "", -1}}},
        {4, "simulate", true, {{"SIMULATE", "", -1}}},
        {5, "noautoverify", true, {{"NOAUTOVERIFY", "", -1}}},
        {5, "simulate", false, {}},
        {2, "SERVERSETTINGS", true, {{"SERVERSETTINGS", "", -1}}},
        {2, "simulate", false, {}},
        {12, "force", true, {{"FORCE", "", -1}}},
        {17, "Force", true, {{"FORCE", "", -1}}},
        {11, U + "=a", true, {{U, "a", -1}}},
        {11, "force", false, {}},
        {13, P + "=", true, {{P, "", -1}}},
        {14, "simulate", false, {}},
    });
}

TEST_F(CommandTest, VersionTakesNothingOrShortAsTyped)
{
    // Unlike the word lists, the word is matched in any case but stored as it was typed, and
    // neither a value nor a second token is allowed.
    runCases({
        {15, "", true, {}},
        {15, "short", true, {{"short", "", -1}}},
        {15, "ShOrT", true, {{"ShOrT", "", -1}}},
        {15, "long", false, {}},
        {15, "short x", false, {}},
        {15, "short=1", false, {}},
    });
}

TEST_F(CommandTest, ReturnCodeSyntaxOfDeployFinishAndTheTaskQueueRun)
{
    // Both commands share one syntax: nothing, or a single token with an equals sign.
    // "vobreturncode= 1" is refused because the space makes two tokens of it, while
    // "VobReturnCode=0=9" keeps just "0".
    for (int id : {16, 25}) {
        SCOPED_TRACE(id);
        runCases({
            {id, "", true, {}},
            {id, "vobreturncode=1", true, {{"VOBRETURNCODE", "1", -1}}},
            {id, "VobReturnCode=0=9", true, {{"VOBRETURNCODE", "0", -1}}},
            {id, "vobreturncode", false, {}},
            {id, "x vobreturncode=1", false, {}},
            {id, "vobreturncode=1 x", false, {}},
            {id, "vobreturncode= 1", false, {}},
        });
    }
}

TEST_F(CommandTest, ReturnCodeRecordsMaskThePassword)
{
    const struct
    {
        int id;
        const char* validator;
    } cases[] = {{16, "validateParametersInstallFinishCommand"}, {25, "validateParametersMoxQueuedUpdateCommand"}};
    for (const auto& c : cases) {
        LogCapture capture;
        // The outcome is not looked at here, only the log. The full text is logged before anything
        // else, so the password has to be masked already in that first message.
        check(c.id, QStringLiteral("vobreturncode=1 MOXPASSWORD=canary42"));
        const QStringList messages = joinedMessages(capture);
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.first(), QStringLiteral("Inside %1 rest of the command vobreturncode=1 MOXPASSWORD=<********>")
                                        .arg(QLatin1String(c.validator)));
        EXPECT_TRUE(messages.contains(QStringLiteral("Parameter name VOBRETURNCODE")));
        EXPECT_TRUE(messages.contains(QStringLiteral("Parameter value 1")));
        EXPECT_FALSE(capture.mentions(QStringLiteral("canary42")));
    }
}

TEST_F(CommandTest, ConfigureNeedsOptionsNamingBiosOrLocalStorage)
{
    // OPTIONS has to contain bios or localstorage somewhere, in any case, which is why
    // "xlocalstoragex" passes and "raid" does not. The value is kept as typed. SERVERSETTINGS and
    // STAGE are accepted without OPTIONS, and a value given to SERVERSETTINGS is dropped:
    // "serversettings=x" is stored with an empty value.
    runCases({
        {20, "", false, {}},
        {20, "options=bios", true, {{"OPTIONS", "bios", -1}}},
        {20, "Options=LocalStorage,BIOS", true, {{"OPTIONS", "LocalStorage,BIOS", -1}}},
        {20, "options=xlocalstoragex", true, {{"OPTIONS", "xlocalstoragex", -1}}},
        {20, "options=raid", false, {}},
        {20, "options", false, {}},
        {20, "serversettings=x stage", true, {{"SERVERSETTINGS", "", -1}, {"STAGE", "", -1}}},
        {20, "options=bios bogus", false, {}},
    });
}

TEST_F(CommandTest, ImportKeysTakesDirTokensNamingWhatExists)
{
    const QString dir = m_dir.path();
    // Every token must be dir= followed by a path that exists. The record carries the name
    // IMPORTKEYS instead of DIR, and a repeated folder is kept twice.
    runCases({
        {22, "dir=" + dir, true, {{"IMPORTKEYS", dir, -1}}},
        {22, "DIR=" + dir + " dir=" + dir, true, {{"IMPORTKEYS", dir, -1}, {"IMPORTKEYS", dir, -1}}},
        {22, dir, false, {}},
        {22, "dir=" + dir + "/missing", false, {}},
        {22, "dir=", false, {}},
        {22, "", false, {}},
        {22, "folder=" + dir, false, {}},
    });
}

TEST_F(CommandTest, SetChecksNamesAndValuesAndKeepsTheSetId)
{
    // Here the last number is the id of the setting, such as 2 for MODE, where other commands
    // store -1. Some values are rewritten: "yes" becomes "True", and a FORCE list that contains
    // "all" shrinks to "ALL". Others stay as typed, and a repeated name gives two records. A
    // double space makes an empty token, which refuses the whole text.
    runCases({
        {6, "", false, {}},
        {6, "OPERATIONREQUESTOR=x", false, {}},
        {6, "mode", false, {}},
        {6, U + "=", true, {{U, "", 25}}},
        {6, "pollingintervalinminutes=5", true, {{"POLLINGINTERVALINMINUTES", "5", 1}}},
        {6, "force=software,all", true, {{"FORCE", "ALL", 4}}},
        {6, "force=software,firmware", true, {{"FORCE", "software,firmware", 4}}},
        {6, "rebootallowed=yes", true, {{"REBOOTALLOWED", "True", 23}}},
        {6, "REBOOTMESSAGE=a=b", true, {{"REBOOTMESSAGE", "a", 8}}},
        {6, "MODE=autostage mode=OnDemand", true, {{"MODE", "autostage", 2}, {"MODE", "OnDemand", 2}}},
        {6, "MODE=autostage  MODE=ondemand", false, {}},
        {6, "pollingintervalinminutes=1", false, {}},
        {6, "bogus=1 MODE=ondemand", false, {}},
    });
}

TEST_F(CommandTest, SetPrintsTheRuleMessageOfARefusedValue)
{
    // The first value lies one above the upper limit of 1440. In the second text MODE is valid, so
    // the message has to come from the ACTION that follows it. The last two are refused without a
    // word on the console.
    const struct
    {
        const char* text;
        const char* line; // null: nothing printed
    } cases[] = {
        {"POLLINGINTERVALINMINUTES=1441", "Invalid options: Value given is out of range (2-1440)"},
        {"MODE=ondemand ACTION=sometimes", "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded"},
        {"INSTALLSTAGEOCCURREDMODE=elsewhere", nullptr},
        {"OPERATIONREQUESTOR=me", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        ::testing::internal::CaptureStdout();
        // Starts as true, so the expectation below fails if check does not store the outcome.
        bool accepted = true;
        check(6, QString::fromUtf8(c.text), &accepted);
        fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(accepted);
        // The printed line ends in one line break. Comparing the whole output also proves that
        // nothing else was printed.
        EXPECT_EQ(out, c.line ? std::string(c.line) + "\n" : std::string());
        if (c.line) {
            EXPECT_TRUE(joinedMessages(capture).contains(QString::fromUtf8(c.line)));
        }
    }
}

// The name contains a space on purpose. The full path is accepted, but the part before the space
// names nothing that exists and is refused, so the text is not split. Trailing spaces are cut off.
TEST_F(CommandTest, ImportConfigTakesTheWholeTextAsOneExistingPath)
{
    const QString path = m_dir.filePath(QStringLiteral("my settings.cfg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An empty file is enough, as the check asks for existence and not for content.
    f.close();
    runCases({
        {7, path, true, {{"FILENAME", path, -1}}},
        {7, path + "  ", true, {{"FILENAME", path, -1}}},
        {7, "", false, {}},
        {7, m_dir.filePath(QStringLiteral("my")), false, {}},
    });
}

TEST_F(CommandTest, ExportConfigCreatesTheMissingFolderWhileItChecks)
{
    const QString existing = m_dir.filePath(QStringLiteral("out.cfg"));
    const QString nested = m_dir.filePath(QStringLiteral("a b/c/out.cfg"));
    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path leads through a regular file, so no folder can be created there and the check must
    // refuse it.
    const QString underFile = m_dir.filePath(QStringLiteral("file/sub/out.cfg"));

    // An empty text is accepted and stored as an empty file name. For a folder that already exists
    // nothing is logged; for a missing one the folder's path is logged first and then whether it
    // could be created.
    const struct
    {
        QString text;
        bool accepted;
        QString value;
        QStringList messages;
    } cases[] = {
        {"", true, "", {}},
        {existing, true, existing, {}},
        {nested, true, nested,
         {"Absolute path of the file is " + m_dir.filePath(QStringLiteral("a b/c")),
          "Successfully created the location provided"}},
        {underFile, false, "",
         {"Absolute path of the file is " + m_dir.filePath(QStringLiteral("file/sub")),
          "Could not create the provided location"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        LogCapture capture;
        const QSharedPointer<CHIntent> record = check(8, c.text);
        ASSERT_EQ(!record.isNull(), c.accepted);
        if (record) {
            EXPECT_EQ(parameterRecords(record), (std::vector<ParameterRecord>{{"FILENAME", c.value, -1}}));
        }
        // Compares the complete list, so an extra message fails the case as well as a missing one.
        EXPECT_EQ(joinedMessages(capture), c.messages);
    }
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("a b/c"))).isDir());
}

TEST_F(CommandTest, ExportConfigTakesARelativePathFromTheCurrentFolder)
{
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const QSharedPointer<CHIntent> record = check(8, QStringLiteral("rel/out.cfg"));
    // The current folder belongs to the whole process. It is put back before the assertion, which
    // could otherwise leave the test with the temporary folder still in use.
    QDir::setCurrent(saved);
    ASSERT_TRUE(record);
    // The relative path is stored as given, though the folder was created below the folder that
    // was current during the check.
    EXPECT_EQ(parameterRecords(record), (std::vector<ParameterRecord>{{"FILENAME", "rel/out.cfg", -1}}));
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("rel"))).isDir());
}

TEST_F(CommandTest, IdsWithoutACheckAreRefused)
{
    // Covers ids with no check of their own as well as values below and above the range. Even an
    // empty text, which many commands accept, is refused for them.
    for (int id : {0, 18, 21, 24, 27, -1, 100}) {
        SCOPED_TRACE(id);
        bool accepted = true;
        check(id, QString(), &accepted);
        EXPECT_FALSE(accepted);
    }
}

TEST_F(CommandTest, CompletedRecordLayout)
{
    // The finished record holds the command's word, its id and a nested "parameters" record, whose
    // "parameter" list has one entry for each parameter.
    CCommand command(4, QStringLiteral("DEPLOY"), QStringLiteral("simulate"), *m_hox);
    ASSERT_TRUE(command.validateParameterAndValues());
    const QSharedPointer<CHIntent> record = command.commandHIntent();
    bool ok = false;
    EXPECT_EQ(record->getName(), QStringLiteral("command"));
    EXPECT_EQ(record->gs(QStringLiteral("command_name"), ok), QStringLiteral("DEPLOY"));
    EXPECT_EQ(record->gll(QStringLiteral("command_index"), ok), 4);
    EXPECT_TRUE(ok);
    const QSharedPointer<CHIntent> parameters = record->gh(QStringLiteral("parameters"), ok);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->getName(), QStringLiteral("CHIntent"));
    EXPECT_EQ(parameters->getMemberList(), QStringList{QStringLiteral("parameter")});
    const QSharedPointer<CHIntent> p = parameters->ghlAt(QStringLiteral("parameter"), 0, ok);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), QStringLiteral("CHIntent"));
    // These three are the name, the value and the index.
    EXPECT_EQ(p->getMemberList().size(), 3);

    // Without parameters the list member is absent; a new start drops the old record.
    command.initialize(9, QStringLiteral("REGISTER"), QString());
    EXPECT_FALSE(command.commandHIntent()->hasMember(QStringLiteral("command_name")));
    ASSERT_TRUE(command.validateParameterAndValues());
    const QSharedPointer<CHIntent> second = command.commandHIntent()->gh(QStringLiteral("parameters"), ok);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->hasMember(QStringLiteral("parameter")));
    // The record handed out before stays as it was.
    EXPECT_EQ(record->gs(QStringLiteral("command_name"), ok), QStringLiteral("DEPLOY"));
}

} // namespace

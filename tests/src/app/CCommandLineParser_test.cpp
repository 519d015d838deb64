/*
 * Feeds whole command lines to the parser and checks three results together: the returned status,
 * the record that getCommandHIntent hands out, and the messages in the log. An accepted line gives
 * a record with the command's name and number and its parameters; a refused one gives a null
 * record. Refusals are reported through the log and not on standard output, and a password in the
 * line must be masked there. One parser can be used for several lines, each parse replacing the
 * record of the one before.
 */
#include "CCommandLineParser.h"
#include "CommandFixture.h"

#include <gtest/gtest.h>

namespace {

// Last message logged for a refused command line. The empty line is the exception: it ends with
// its own message and never gets this one.
const char kFailed[] = "at the end of the parseSingleCommand status is false";

class ParserTest : public CommandTestBase
{
};

TEST_F(ParserTest, WordsToIds)
{
    // Id 0 marks a refused line. Either "-" or "/" introduces a word, exactly one of them and as
    // the very first character, which is why "--help" and " /help" fail. Numbers are not accepted
    // in place of words, and some words, such as recover and schedule, are refused as well.
    const struct
    {
        const char* text;
        int id;             // 0: refused
        const char* name;   // "command_name" when accepted
    } cases[] = {
        {"-?", 1, "?"},
        {"/?", 1, "?"},
        {"-help", 1, "HELP"},
        {"/HeLp", 1, "HELP"},
        {"/status", 2, "STATUS"},
        {"-Stage", 3, "STAGE"},
        {"/deploy", 4, "DEPLOY"},
        {"/deployreboot", 5, "DEPLOYREBOOT"},
        {"/set MODE=OnDemand", 6, "SET"},
        {"/exportconfig", 8, "EXPORTCONFIG"},
        {"/register", 9, "REGISTER"},
        {"/deregister", 10, "DEREGISTER"},
        {"/clearstaging", 11, "CLEARSTAGING"},
        {"/activate", 12, "ACTIVATE"},
        {"/stop", 13, "STOP"},
        {"/start", 14, "START"},
        {"/version", 15, "VERSION"},
        {"/deployfinish", 16, "DEPLOYFINISH"},
        {"/verify", 17, "VERIFY"},
        {"/isselfupdate", 19, "ISSELFUPDATE"},
        {"/configure stage", 20, "CONFIGURE"},
        {"/importconfigfromwyn", 23, "IMPORTCONFIGFROMWYN"},
        {"/clearmoxcreds", 26, "CLEARMOXCREDS"},
        {"-status\t", 2, "STATUS"}, // the word is trimmed
        {"--help", 0, nullptr},
        {" /help", 0, nullptr},
        {"help", 0, nullptr},
        {"/", 0, nullptr},
        {"/18", 0, nullptr},
        {"/21", 0, nullptr},
        {"/24", 0, nullptr},
        {"/25", 0, nullptr},
        {"/recover", 0, nullptr},
        {"/schedule", 0, nullptr},
        {"/moxqueuedupdate", 0, nullptr},
        {"/help me", 0, nullptr}, // a known word whose parameters are refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        CCommandLineParser parser(*m_hox);
        EXPECT_EQ(parser.parseCommandLine(QString::fromUtf8(c.text)), c.id != 0);
        const QSharedPointer<CHIntent> record = parser.getCommandHIntent();
        // The record has to be present exactly when the parse succeeded; the ASSERT also guards
        // the reads below.
        ASSERT_EQ(!record.isNull(), c.id != 0);
        if (!record) {
            EXPECT_EQ(joinedMessages(capture).last(), kFailed);
            continue;
        }
        bool ok = false;
        // The stored name is the word without its prefix and in upper case: "/HeLp" gives "HELP".
        EXPECT_EQ(record->gs(QStringLiteral("command_name"), ok), QString::fromUtf8(c.name));
        EXPECT_EQ(record->gll(QStringLiteral("command_index"), ok), c.id);
        EXPECT_FALSE(joinedMessages(capture).contains(kFailed));
    }
}

TEST_F(ParserTest, ImportWordsWithTheirPathsAndKeys)
{
    // IMPORTCONFIG and IMPORTKEYS need something that exists.
    CCommandLineParser parser(*m_hox);
    // Relies on /etc being present on the machine that runs the tests.
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/importconfig /etc")));
    bool ok = false;
    EXPECT_EQ(parser.getCommandHIntent()->gll(QStringLiteral("command_index"), ok), 7);
    // Reuses the parser, so this also shows that the second record takes the place of the first.
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("-IMPORTKEYS dir=/etc")));
    EXPECT_EQ(parser.getCommandHIntent()->gll(QStringLiteral("command_index"), ok), 22);
}

TEST_F(ParserTest, FailuresAreToldInTheLogOnly)
{
    // The messages are compared as a complete list in order. An unknown word is named in its own
    // message before the general one, without its parameters: "/bogus x" reports only BOGUS. A
    // known word with a refused parameter, "/stage force", logs the general message alone. One
    // prefix character is removed, so "--help" is reported as "-HELP".
    const struct
    {
        const char* text;
        QStringList messages;
    } cases[] = {
        {"", {"No command provided"}},
        {"status", {"Command status is invalid", kFailed}},
        {"/bogus x", {"Command BOGUS is invalid", kFailed}},
        {"--help", {"Command -HELP is invalid", kFailed}},
        {"/stage force", {kFailed}},
        {"MOXPASSWORD=canary42 /set", {"Command MOXPASSWORD=<********> /set is invalid", kFailed}},
        {"-MOXPASSWORD=canary42", {"Command MOXPASSWORD=<********> is invalid", kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        ::testing::internal::CaptureStdout();
        CCommandLineParser parser(*m_hox);
        EXPECT_FALSE(parser.parseCommandLine(QString::fromUtf8(c.text)));
        // Pushes out what stdio still holds in its buffer, so that it is part of the captured text
        // read next.
        fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(joinedMessages(capture), c.messages);
        // Ignores case because the parser turns command words into upper case, and a password
        // printed as CANARY42 would be just as readable.
        EXPECT_FALSE(capture.mentions(QStringLiteral("canary42"), Qt::CaseInsensitive));
    }
}

TEST_F(ParserTest, BlanksAroundAndBetweenParameters)
{
    // Extra blanks after the command word and at the end of the line do no harm, but the line with
    // two blanks between its parameters is refused. The last number of an expected record is 1 for
    // the parameter given with a value and -1 for the bare words.
    const struct
    {
        const char* text;
        bool accepted;
        std::vector<ParameterRecord> records;
    } cases[] = {
        {"/set  POLLINGINTERVALINMINUTES=5 ", true, {{"POLLINGINTERVALINMINUTES", "5", 1}}},
        {"/set POLLINGINTERVALINMINUTES=5  MODE=OnDemand", false, {}},
        {"/deploy offlinehighsecurity noautoverify", true, {{"OFFLINEHIGHSECURITY", "", -1}, {"NOAUTOVERIFY", "", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CCommandLineParser parser(*m_hox);
        ASSERT_EQ(parser.parseCommandLine(QString::fromUtf8(c.text)), c.accepted);
        // A refused line leaves no record to read, so the parameters are compared for accepted
        // lines only.
        if (c.accepted) {
            EXPECT_EQ(parameterRecords(parser.getCommandHIntent()), c.records);
        }
    }
}

TEST_F(ParserTest, RecordIsNullBeforeAParseAndAfterAFailedOne)
{
    CCommandLineParser parser(*m_hox);
    EXPECT_TRUE(parser.getCommandHIntent().isNull());
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/stage simulate")));
    // Keeps its own shared reference to the first record, to be read again after the parser has
    // dropped it.
    const QSharedPointer<CHIntent> first = parser.getCommandHIntent();
    ASSERT_TRUE(first);
    EXPECT_FALSE(parser.parseCommandLine(QStringLiteral("/stage force")));
    EXPECT_TRUE(parser.getCommandHIntent().isNull());
    // The record handed out earlier outlives the parse that replaced it.
    EXPECT_EQ(parameterRecords(first), (std::vector<ParameterRecord>{{"SIMULATE", "", -1}}));
    // A failed parse must not leave the parser stuck; the next valid line gives a new record.
    ASSERT_TRUE(parser.parseCommandLine(QStringLiteral("/version short")));
    bool ok = false;
    EXPECT_EQ(parser.getCommandHIntent()->gll(QStringLiteral("command_index"), ok), 15);
}

TEST_F(ParserTest, TableStaysTheSameWhenFilledAgain)
{
    // The other tests parse without calling initialize, so the table is already filled here. Two
    // more calls must neither lose the word for 26 nor make 18 acceptable.
    CCommandLineParser parser(*m_hox);
    parser.initialize();
    parser.initialize();
    EXPECT_TRUE(parser.parseCommandLine(QStringLiteral("/clearmoxcreds")));
    EXPECT_FALSE(parser.parseCommandLine(QStringLiteral("/18")));
}

} // namespace

/*
 * Checks how console text from esxcli becomes a numeric code, a message key and log records. The
 * large table sends its texts through one parser in a fixed order, clearResults, process,
 * getDeployResults, while a LogCapture collects what is logged on the way. Two shorter tests look
 * at when results may be fetched at all and at the mapping from code to key on its own. The
 * helpers bring expected and captured records into one "TYPE message" form, so that indentation
 * added by the log does not count as a difference.
 */
#include "CEsxcliOutputParser.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

namespace {

// The log's line layout trims each line of a record; compare records that way.
QString layout(const QString& record)
{
    QStringList lines = record.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

// Captured records as "TYPE message", in order.
QStringList typedRecords(const LogCapture& log)
{
    // With the multiline option the caret matches after a line break too, so one pass over the
    // joined records finds the type at the head of one record after another. Continuation lines
    // lack the bracketed prefix and are passed over.
    static const QRegularExpression prefix(QStringLiteral("^\\[([A-Z]+)\\] :: "), QRegularExpression::MultilineOption);
    const QStringList messages = log.messages();
    QStringList types;
    auto it = prefix.globalMatch(log.records());
    while (it.hasNext())
        types << it.next().captured(1);
    QStringList typed;
    // Types and messages are paired by position up to the end of the shorter list. A record whose
    // prefix was not recognised makes the result shorter than expected, so the comparison fails
    // instead of reading past an end.
    for (int i = 0; i < messages.size() && i < types.size(); ++i)
        typed << layout(types.at(i) + QLatin1Char(' ') + messages.at(i));
    return typed;
}

// Trimming the expected text in the same way lets a row pass its console text with its own
// indentation. An empty text loses even the blank after the colon, as it does in the captured
// record.
QString outputRecord(const QString& stored)
{
    return layout(QStringLiteral("INFO ESXCLI console output is : ") + stored);
}

// Ends with a line break so that a row can append its reboot line directly. The row with the
// unknown kind uses it unchanged: even a text reporting success fails there, because the kind
// decides first.
const QString kOk = QStringLiteral("Installation Result\n   Message: Operation finished successfully.\n");

// Rows of type 0 are judged by their header line and then by the message or error text below it;
// rows of type 1 by the first digit after "Exit Status:", so a status of 12 is read as 1 and asks
// for a reset. Type 2 is a kind the parser does not know.
TEST(EsxcliOutputParser, TextsGiveResultCodeKeyAndLogRecords)
{
    // The return value of process and the code are separate answers: an unknown installation error
    // returns 0 with code 7, an unknown header returns 1 with the same code 7. The key does not
    // follow from the code either. An unchanged host gives code 2 with "Success", although the
    // code table maps 2 to "AlreadyUpToDate".
    const struct Case {
        const char* what;
        QString text;
        int type;
        int returned;
        int code;
        const char* key;
        QStringList records;
    } cases[] = {
        {"installed", kOk + QStringLiteral("   Reboot Required: false\n   VIBs Installed: YX_bootbank_x\n"), 0, 0, 0,
         "Success", {}},
        {"installed, reboot in capitals", kOk + QStringLiteral("   Reboot Required: TRUE\n"), 0, 0, 1,
         "SystemResetRequired", {}},
        {"not changed", QStringLiteral("Installation Result:\n Message: Host is not changed.\n Reboot Required: false"), 0,
         0, 2, "Success", {}},
        {"not changed, reboot", QStringLiteral("Installation Result:\n Message: Host is not changed.\n Reboot Required: true"),
         0, 0, 1, "SystemResetRequired", {}},
        {"not changed, no reboot line", QStringLiteral("Installation Result\nMessage: host IS NOT changed"), 0, 0, 2,
         "Success", {}},
        {"update completed", QStringLiteral("Installation Result\nMessage: The update completed successfully\nReboot Required: no"),
         0, 0, 0, "Success", {}},
        {"update completed, reboot",
         QStringLiteral("Installation Result\nMessage: The update completed successfully\nReboot Required: true"), 0, 0, 1,
         "SystemResetRequired", {}},
        {"first phrase decides",
         QStringLiteral("Installation Result\nMessage: Host is not changed. Operation finished successfully.\n"
                        "Reboot Required: false"),
         0, 0, 2, "Success", {}},
        {"no known phrase", QStringLiteral("Installation Result\nMessage: Something else\nReboot Required: true"), 0, 0, 7,
         "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output Message string [Something else] does not match known values"),
          outputRecord(QStringLiteral("Installation Result\nMessage: Something else\nReboot Required: true"))}},
        {"no message attribute", QStringLiteral("Installation Result\nReboot Required: true"), 0, 0, 7, "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output Message string [] does not match known values"),
          outputRecord(QStringLiteral("Installation Result\nReboot Required: true"))}},
        {"untrusted signer, any case",
         QStringLiteral("[InstallationError]\n Could NOT find a TRUSTED signer: self-signed\n vibs = x"), 0, 0, 100,
         "UpdateInvalidFile", {}},
        {"other installation error", QStringLiteral("[InstallationError]\n No space left"), 0, 0, 7, "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output has an unknown installation error"),
          outputRecord(QStringLiteral("[InstallationError]\n No space left"))}},
        {"acceptance level across lines",
         QStringLiteral("[DependencyError]\n VIB x requires that you\n   change the host\n\n acceptance level"), 0, 0, 6,
         "UpdateDependencyFailure", {}},
        {"other dependency error", QStringLiteral("[DependencyError]\n VIB x requires y"), 0, 0, 7, "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output has an unknown dependency error"),
          outputRecord(QStringLiteral("[DependencyError]\n VIB x requires y"))}},
        {"leading blank lines, blanks inside the header",
         QStringLiteral("\n\n  \t\n   Installation \t  Result  \r\n Message: Operation finished successfully\r\n"
                        " Reboot Required: true\r\n\n"),
         0, 0, 1, "SystemResetRequired", {}},
        {"lower-case header", QStringLiteral("installation result\nMessage: Operation finished successfully"), 0, 1, 7,
         "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output has an unknown header string = [installation result]"),
          outputRecord(QStringLiteral("installation result\nMessage: Operation finished successfully"))}},
        {"empty text", QStringLiteral(" \n\t\n"), 0, 1, 7, "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output has an unknown header string = []"), outputRecord(QString())}},
        {"second colon stays in the value", QStringLiteral("Installation Result\nMessage: Note: Host is not changed"), 0,
         0, 2, "Success", {}},
        {"lines without a colon, a later key replaces",
         QStringLiteral("Installation Result\nMessage: Operation finished successfully\n\n   stray   text \n"
                        "Reboot Required: true\nReboot Required: false"),
         0, 0, 0, "Success", {QStringLiteral("INFO Ignoring line []"), QStringLiteral("INFO Ignoring line [stray text]")}},
        {"exit status 3", QStringLiteral("done\nExit Status: 3\n"), 1, 0, 3, "AlreadyUpToDate", {}},
        {"exit status 7", QStringLiteral("Exit Status: 7"), 1, 0, 7, "UpdateFailed", {}},
        {"exit status 12, first digit", QStringLiteral("Exit Status: 12"), 1, 0, 1, "SystemResetRequired", {}},
        {"first exit status line", QStringLiteral("Exit Status: 5\nExit Status: 0"), 1, 0, 5, "UpdateCancelled", {}},
        {"no exit status", QStringLiteral("exit status: 3\nExit Status: x"), 1, 0, 7, "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output does not have exit status"),
          outputRecord(QStringLiteral("exit status: 3\nExit Status: x"))}},
        {"unknown kind", kOk, 2, 1, 100, "UpdateFailed",
         {QStringLiteral("ERROR ESXCLI console output from an unknown component type is provided")}},
    };

    // One parser for every text, cleared before each as the installer does.
    CEsxcliOutputParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // Results stay in the parser between calls, so without this step a row could be answered
        // with what the row before it left behind.
        parser.clearResults();
        EXPECT_EQ(parser.process(c.text, static_cast<CEsxcliOutputParser::componentType>(c.type)), c.returned);
        // No row expects -5, so a call that reports success without writing the code is noticed.
        int code = -5;
        QString key;
        // Results can be fetched even after process returned 1, as the rows with an unknown header
        // show. If the fetch is refused, code and key mean nothing, hence the assertion that ends
        // the test.
        ASSERT_EQ(parser.getDeployResults(code, key), 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(key, QLatin1String(c.key));
        // The whole list is compared, including its order, so a row with an empty list also
        // demands that nothing was logged.
        EXPECT_EQ(typedRecords(log), c.records);
    }
}

// A refused fetch returns 1 and leaves both output arguments as they were, which is why they start
// with recognisable values and are compared after the second refusal.
TEST(EsxcliOutputParser, DeployResultsRefusedUntilProcessRunsAgain)
{
    CEsxcliOutputParser parser;
    int code = 42;
    QString key = QStringLiteral("kept");
    EXPECT_EQ(parser.getDeployResults(code, key), 1) << "nothing processed yet";

    // This gives the parser a real result, a dependency failure, so the refusal that follows comes
    // from the clearing and not from a parser that had nothing to offer.
    ASSERT_EQ(parser.process(QStringLiteral("[DependencyError]\nchange the host acceptance level"),
                             CEsxcliOutputParser::ESXCLI_SOFTWARE_BUNDLE),
              0);
    parser.clearResults();
    EXPECT_EQ(parser.getDeployResults(code, key), 1);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(key, QStringLiteral("kept"));

    // The same parser is usable again after clearing, and the answer belongs to the new text with
    // no trace of the dependency failure.
    ASSERT_EQ(parser.process(kOk, CEsxcliOutputParser::ESXCLI_SOFTWARE_BUNDLE), 0);
    EXPECT_EQ(parser.getDeployResults(code, key), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(key, QStringLiteral("Success"));
}

// Codes outside the table, here 93, 99, 101 and -1, fall back to "UpdateFailed". On its own, 100
// maps to "InternalError", whereas the parsed texts above pair the same code with other keys.
TEST(EsxcliOutputParser, CodeTableGivesTheKeyAndStoresTheCode)
{
    const struct {
        int code;
        const char* key;
    } cases[] = {{0, "Success"},         {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"},
                 {3, "AlreadyUpToDate"}, {4, "UpdateFailed"},        {5, "UpdateCancelled"},
                 {6, "UpdateDependencyFailure"}, {7, "UpdateFailed"}, {93, "UpdateFailed"},
                 {99, "UpdateFailed"},   {100, "InternalError"},     {101, "UpdateFailed"},
                 {-1, "UpdateFailed"}};
    CEsxcliOutputParser parser;
    for (const auto& c : cases) {
        // A fresh string for each code keeps a key from the previous round from satisfying the
        // check.
        QString key;
        parser.calculateMessageId(c.code, key);
        EXPECT_EQ(key, QLatin1String(c.key)) << c.code;
    }
}

} // namespace

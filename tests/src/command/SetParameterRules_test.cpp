/*
 * Checks the values given to CCommand's set parameters and compares four things for each input:
 * the verdict, the value as it is left behind, the log and the console. The inputs sit in one
 * table that a parameterised test walks row by row, so a new rule or bound is covered by adding a
 * row. Two plain tests then pin the name-to-id tables and the separate check for special ids. Ids
 * tie the parts together: apart from 0, -1 and 99, the ids in the rows are those that
 * initSetCommandParamHash gives to names.
 */
#include "CCommand.h"
#include "LogCapture.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <QHash>

namespace {

// The number in kRange1, kRange9 and kRange12 is the parameter id whose rule gives the text. Texts
// are compared in full, so a changed word or bound in the command fails the rows that use it.
const QString kRange1 = QStringLiteral("Invalid options: Value given is out of range (2-1440)");
const QString kRange9 = QStringLiteral("Invalid options: Value given is out of range (60-3600)");
const QString kRange12 = QStringLiteral("Invalid options: Value given is out of range (0-10)");
const QString kTrueFalse = QStringLiteral("Invalid options: Supported values are true or false");
const QString kMode
    = QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot");
const QString kForce
    = QStringLiteral("Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None");
const QString kOptional = QStringLiteral("Invalid options: Supported values are SNMP, VIZ, WBEM, or None");
const QString kAction
    = QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or IfNeeded");
const QString kMessage = QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is 256 characters");
const QString kUri = QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso");

struct ValueCase
{
    int id;
    QString value;
    bool accepted;
    QString after;   // the value as the rule leaves it
    QString message; // printed and logged on refusal; empty for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValueCase. Without it a failing row would be shown as raw bytes instead of its id and value.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << "id " << c.id << " value \"" << c.value.toStdString() << '"';
}

// One length on each side of the 256 limit. Both must stand above kValueCases, because globals of
// one source file are initialised in the order of their definition and the table copies them.
const QString k256(256, QLatin1Char('m'));
const QString k257(257, QLatin1Char('m'));

// An empty message does not mean accepted: id 21 refuses "Sometime" and says nothing. The value
// after the call differs from the input only where a rule normalises it, as "rewrite,all" becoming
// "ALL" or "No" becoming "False". 4294967298 is 2 to the power of 32 plus 2; cut to 32 bits it
// would read as 2 and wrongly fit the range 2-1440.
const ValueCase kValueCases[] = {
    // Ranges: the last value accepted and the first refused on each side.
    {1, "2", true, "2", ""},
    {1, "1440", true, "1440", ""},
    {1, "1", false, "1", kRange1},
    {1, "1441", false, "1441", kRange1},
    {1, "often", false, "often", kRange1},
    {1, "", false, "", kRange1},
    {1, "-5", false, "-5", kRange1},
    {9, "60", true, "60", ""},
    {9, "3600", true, "3600", ""},
    {9, "59", false, "59", kRange9},
    {9, "3601", false, "3601", kRange9},
    {12, "0", true, "0", ""},
    {12, "10", true, "10", ""},
    {12, "11", false, "11", kRange12},
    {12, "-1", false, "-1", kRange12},
    {12, "twice", true, "twice", ""},
    {12, "", true, "", ""},
    // Too large to hold is still outside the range, not read as 0.
    {12, "99999999999999999999", false, "99999999999999999999", kRange12},
    {1, "4294967298", false, "4294967298", kRange1},
    // Words, any case, kept as typed.
    {2, "AutoDeployReboot", true, "AutoDeployReboot", ""},
    {2, "ondemand", true, "ondemand", ""},
    {2, "manual", false, "manual", kMode},
    {3, "/tmp/vob/stagingdirectory", true, "/tmp/vob/stagingdirectory", ""},
    {3, "", false, "", QStringLiteral("Invalid options: Staging directory path cannot be empty")},
    {5, "True", true, "True", ""},
    {11, "false", true, "false", ""},
    {13, "yes", false, "yes", kTrueFalse},
    {24, "", false, "", kTrueFalse},
    {7, "yes", true, "yes", ""},
    {7, "NO", true, "NO", ""},
    {7, "ifneeded", true, "ifneeded", ""},
    {7, "later", false, "later", kAction},
    // Reboot message length in UTF-16 units.
    {8, "", true, "", ""},
    {8, k256, true, k256, ""},
    {8, k257, false, k257, kMessage},
    // Baseline URI.
    {10, "nOnE", true, "nOnE", ""},
    {10, "HTTPS://host/bundle.ISO", true, "HTTPS://host/bundle.ISO", ""},
    {10, "http://host/bundle.iso", true, "http://host/bundle.iso", ""},
    {10, "ftp://host/bundle.iso", false, "ftp://host/bundle.iso", kUri},
    {10, "http://host/bundle.img", false, "http://host/bundle.img", kUri},
    {10, "", false, "", kUri},
    // Lists.
    {4, "software,firmware", true, "software,firmware", ""},
    {4, "rewrite,all", true, "ALL", ""},
    {4, "none", true, "none", ""},
    {4, "software,", false, "software,", kForce},
    {4, "software, firmware", false, "software, firmware", kForce},
    {6, "snmp,wbem", true, "snmp,wbem", ""},
    {6, "", false, "", kOptional},
    {6, "viz,cim", false, "viz,cim", kOptional},
    // The install mode is refused without a message.
    {21, "", true, "", ""},
    {21, "deployedinautomoxqueuedmode", true, "deployedinautomoxqueuedmode", ""},
    {21, "Sometime", false, "Sometime", ""},
    // Reboot allowed brings yes and no to their normal form.
    {23, "yes", true, "True", ""},
    {23, "No", true, "False", ""},
    {23, "true", true, "true", ""},
    {23, "maybe", false, "maybe", kTrueFalse},
    // No rule.
    {0, "", true, "", ""},
    {14, "anything", true, "anything", ""},
    {22, "", true, "", ""},
    {25, "", true, "", ""},
    {26, "", true, "", ""},
    {27, "x", true, "x", ""},
    {-1, "x", true, "x", ""},
    {99, "x", true, "x", ""},
};

class SetValueRule : public ::testing::TestWithParam<ValueCase>
{
};

} // namespace

TEST_P(SetValueRule, AcceptsRefusesAndNormalises)
{
    const ValueCase& c = GetParam();
    // Quiet may silence the console only: verdict, value and log record must be the same in both
    // passes.
    for (const bool quiet : {false, true}) {
        LogCapture log;
        // A copy, because the rule may rewrite its argument and the second pass must start from
        // the same input.
        QString value = c.value;
        ::testing::internal::CaptureStdout();
        const bool accepted = CCommand::validateValuesSetCommandParam(c.id, value, quiet);
        // The capture ends before the first EXPECT, since GoogleTest prints failures to stdout too
        // and they would otherwise be swallowed.
        const QString console = QString::fromStdString(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(value, c.after);
        // The whole list is compared, so a second record or one at another level fails as well.
        const QStringList expected = c.message.isEmpty() ? QStringList() : QStringList{"[INFO] " + c.message};
        EXPECT_EQ(typedMessages(log), expected) << "quiet " << quiet;
        // The condition groups as (quiet or no message). For id 1 with "1" the loud pass expects
        // kRange1 and a newline, the quiet pass nothing.
        EXPECT_EQ(console, quiet || c.message.isEmpty() ? QString() : c.message + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetValueRule, ::testing::ValuesIn(kValueCases));

TEST(SetParameterTables, NamesAndIdsOfBothTables)
{
    // The entry put in beforehand must be gone afterwards: the tables are replaced, not added to.
    QHash<QString, int> user{{QStringLiteral("STALE"), 99}};
    QHash<QString, int> internal;
    CCommand::initSetCommandParamHash(user, internal);

    const QHash<QString, int> expectedUser{{"POLLINGINTERVALINMINUTES", 1}, {"MODE", 2}, {"STAGINGDIRECTORY", 3},
        {"FORCE", 4}, {"IGNOREWARNINGS", 5}, {"OPTIONALCOMPONENTS", 6}, {"ACTION", 7}, {"REBOOTMESSAGE", 8},
        {"REBOOTDELAY", 9}, {"BASELINEURI", 10}, {"SAVELOGS", 11}, {"STAGERETRYCOUNT", 12}, {"TPMBYPASSFLAG", 13},
        {"INSTALLSTAGEOCCURREDMODE", 21}, {"REBOOTALLOWED", 23}, {"ENABLEMOXQUEUEDUPDATES", 24},
        {"MOXUSERNAME", 25}, {"MOXPASSWORD", 26}};
    const QHash<QString, int> expectedInternal{{"OPERATIONREQUESTOR", 14}, {"ISSELFUPDATE", 15},
        {"SELFUPDATESTATUS", 16}, {"VOBCOMPNAME", 17}, {"YXRYXPID", 18}, {"REQUESTSTATUS", 19},
        {"BASELINEVERSION", 20}, {"VERIFY", 22}, {"DIRECTDEPLOY", 27}};
    EXPECT_EQ(user, expectedUser);
    EXPECT_EQ(internal, expectedInternal);

    // A second call on filled tables must give the same content again.
    CCommand::initSetCommandParamHash(user, internal);
    EXPECT_EQ(user, expectedUser);
    EXPECT_EQ(internal, expectedInternal);
}

TEST(SetParameterTables, SpecialNamesFollowTheAllowedFlagOnly)
{
    LogCapture log;
    ::testing::internal::CaptureStdout();
    // Named ids run from 1 to 27, so the loop also tries ids beyond both ends.
    for (int id = -1; id <= 28; ++id) {
        // These are the ids of the internal table except 27, DIRECTDEPLOY, which this check turns
        // down even when allowed.
        const bool special = (id >= 14 && id <= 20) || id == 22;
        for (const bool allowed : {false, true}) {
            QString value = QStringLiteral("x");
            EXPECT_EQ(CCommand::validateValuesSpecialSetCommandParam(id, value, allowed, false), special && allowed)
                << "id " << id;
            EXPECT_EQ(value, QStringLiteral("x"));
        }
    }
    // One capture spans the loop: none of the 60 calls, 30 ids with two flags each, may print or
    // log, though quiet is false.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.records().isEmpty());
}

/*
 * Pins the table that turns a numeric return code into a message key, and the full message id
 * built from that key. The expected pairs are held in one map, which the first test walks for the
 * keys and the second uses to tell which codes must give an empty text. The third test adds the
 * prefix, which depends on a static flag in CGlobal that the test sets for its rows and then puts
 * back.
 */
#include "CGlobal.h"
#include "RetCode.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The message registry that ships beside the agent resolves exactly these keys.
const std::map<int, const char*> kMessageNames = {
    {7, "ComponentFailedToDeploy"},
    {16, "StateChangedInServerSettings"},
    {33, "Success"},
    {34, "ClearStagingFailed"},
    {35, "InvalidBaselineUri"},
    {36, "InvalidBaselineUriDetail"},
    {37, "InsufficientDiskSpace"},
    {38, "InsufficientDiskSpaceDetail"},
    {39, "VirtualMediaMountingFailed"},
    {40, "VirtualMediaBusy"},
    {42, "BaselineUriIsNotAnWYN"},
    {43, "BaselineUriIsNotAnWYNDetail"},
    {44, "FileCopyError"},
    {45, "YXRYXExecutionError"},
    {46, "YXRYXInventoryFailed"},
    {47, "YXRYXDeploymentFailed"},
    {48, "YXRYXVersionMismatch"},
    {49, "RyxRunningInstanceFound"},
    {50, "StagingDirectoryValidationFailed"},
    {51, "StagingDirectoryValidationFailedDetail"},
    {52, "StagingDirectoryCreationFailed"},
    {53, "StagingDirectoryCreationFailedDetail"},
    {54, "StagingTimeOutOccurred"},
    {55, "RebootError"},
    {56, "RecoveryStageFailed"},
    {57, "RecoveryDeployFailed"},
    {58, "UnknownDataInYXServerSettings"},
    {63, "ScheduleMissed"},
    {64, "UnsupportedModeForSchedule"},
    {65, "InvalidScheduleTime"},
    {66, "StagedInOnDemandMode"},
    {67, "StagedInAutoMode"},
    {68, "DeployedInOnDemandMode"},
    {69, "DeployedInAutoMode"},
    {70, "RetryStageAtScheduleTime"},
    {72, "RYXSecurityVerficationFailed"},
    {73, "ActivationFailed"},
    {74, "ActivationFailedDetail"},
    {75, "ActivationFailedDueToMissingFiles"},
    {76, "RYXDebrandedVersion"},
    {77, "RYXPreviousVersion"},
    {78, "InstallFailedDueToMissingFiles"},
    {79, "CompSecurityVerficationFailed"},
    {80, "RebootDetectionFailed"},
    {83, "MoxQueuedUpdatePending"},
    {84, "MoxQueuedUpdateRebootRequired"},
    {85, "MoxQueuedUpdateInProgress"},
    {86, "MoxQueuedUpdateCompleted"},
    {87, "LegacyAndMoxQueuedUpdatesRequested"},
    {88, "MoxQueuedUpdateDisabled"},
    {98, "RYXExecutionError"},
    {99, "RYXInventoryFailed"},
    {100, "RYXDeploymentFailed"},
    {101, "StagedInOnDemandMoxQueuedMode"},
    {102, "StagedInAutoMoxQueuedMode"},
    {103, "DeployedInOnDemandMoxQueuedMode"},
    {104, "DeployedInAutoMoxQueuedMode"},
    {105, "RYXVersionMismatchInHighSecurityMode"},
    {106, "SystemNotInMaintenanceMode"},
    {108, "FailedDependencyComponent"},
    {110, "RebootCouldNotBeHonored"},
    {111, "PendingRequestAccepted"},
    {112, "VirtualMediaMountSuccesfull"},
    {113, "VirtualMediaMountRetry"},
    {114, "CopyingRequiredFiles"},
    {115, "LaunchRYXStaging"},
    {116, "LaunchRYXInstall"},
    {117, "LaunchRYXVerify"},
    {118, "StageComponent"},
    {119, "VerifyStagedFiles"},
    {120, "RebootingSystem"},
    {123, "ComponentUptoDate"},
};

TEST(RetCode, EveryListedCodeHasItsRegistryKey)
{
    // A map drops a repeated code from its initializer without a word, so the size check catches a
    // row lost that way before the loop trusts the table.
    ASSERT_EQ(kMessageNames.size(), 72u);
    std::set<QString> seen;
    for (const auto& [code, name] : kMessageNames) {
        // Names the code in a failure of either check below.
        SCOPED_TRACE(code);
        EXPECT_EQ(convertRetCodeToMessageID(code), QString::fromLatin1(name));
        // The second member of insert's result is false when the name was there already, so two
        // codes sharing one key are reported.
        EXPECT_TRUE(seen.insert(QString::fromLatin1(name)).second) << "duplicate key " << name;
    }
}

TEST(RetCode, UnlistedCodesHaveNoName)
{
    // The gaps between listed codes, their neighbours and both ends of int. The lowest int is
    // written as a subtraction because 2147483648 does not fit in an int before the minus sign
    // applies.
    for (int code : {0, 1, 2, 6, 8, 15, 17, 32, 41, 59, 62, 71, 81, 82, 89, 97, 107, 109, 121, 122, 124, 1000,
                     -1, -33, -2147483647 - 1, 2147483647})
        EXPECT_TRUE(convertRetCodeToMessageID(code).isEmpty()) << code;
    // Sweeps the whole range around the table, so a code added to the function but not to the map
    // shows up here. For example 41 is checked, while 42 is skipped as listed.
    for (int code = -200; code <= 400; ++code) {
        if (kMessageNames.count(code) == 0) {
            EXPECT_TRUE(convertRetCodeToMessageID(code).isEmpty()) << code;
        }
    }
}

TEST(RetCode, FullMessageIdFollowsTheServerGeneration)
{
    // The flag is shared by the whole process. The loop uses EXPECT rather than ASSERT, so a
    // failing row still reaches the line that restores it.
    const bool saved = CGlobal::g_isBry10orHigher;
    const struct
    {
        bool bry10;
        RetCode code;
        const char* id;
    } cases[] = {
        {true, 54, "VOB.2.4.0.StagingTimeOutOccurred"},
        {true, 33, "VOB.2.4.0.Success"},
        {true, 0, "VOB.2.4.0."},
        {true, -1, "VOB.2.4.0."},
        {false, 83, "YXVOB.2.4.0.MoxQueuedUpdatePending"},
        {false, 71, "YXVOB.2.4.0."},
    };
    for (const auto& c : cases) {
        CGlobal::g_isBry10orHigher = c.bry10;
        // A text left from before must be replaced, not kept or added to. Codes without a key
        // still return 0 and leave the bare prefix: 71 with the flag off gives "YXVOB.2.4.0.".
        QString id = QStringLiteral("stale");
        EXPECT_EQ(CGlobal::getRedfishMessageID(c.code, id), 0);
        EXPECT_EQ(id, QString::fromLatin1(c.id)) << c.code;
    }
    CGlobal::g_isBry10orHigher = saved;
}

} // namespace

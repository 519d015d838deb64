/*
 * Runs literal process listings through two readers: one that looks for a program by its name, and
 * one that counts running instances by their arguments. Both tests walk a table and put the
 * listing into the failure text, so a failing row can be told from its neighbours. No process is
 * started.
 */
#include "CGlobal.h"

#include <gtest/gtest.h>

namespace {

// A folder in front of the name and arguments after it are fine, a longer word is not:
// ryx_service_x64 is not found in ryx_service_x64a or ryx_service_x64.sh.
TEST(ProcessListing, NameMustEndTheLineOrBeFollowedByWhiteSpace)
{
    struct Case {
        const char* listing;
        const char* name;
        bool found;
    } const cases[] = {
        {"/opt/ryx/ryx_service_x64\n", "ryx_service_x64", true},
        {"  /opt/ryx/ryx_service_x64 --daemon\n", "ryx_service_x64", true},
        {"/opt/ryx/ryx_service_x64\tx\n", "ryx_service_x64", true},
        {"/opt/ryx/ryx_service_x64a\n", "ryx_service_x64", false},
        {"/opt/ryx/ryx_service_x64.sh\n", "ryx_service_x64", false},
        {"sleep 5\nbash\n/usr/sbin/yxryx_service_x86\n", "yxryx_service_x86", true},
        {"", "ryx_service_x64", false},
        // The name is text, not a pattern.
        {"ryxXservice_x64\n", "ryx.service_x64", false},
        {"ryx.service_x64\n", "ryx.service_x64", true},
        // Case matters.
        {"RYX_SERVICE_X64\n", "ryx_service_x64", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CGlobal::listingHasProcess(QByteArray(c.listing), QString::fromLatin1(c.name)), c.found)
            << c.listing << " / " << c.name;
    }
}

TEST(ProcessListing, CountsServiceAndOnDemandInstances)
{
    // The first row gives 1 and 2: /svc makes the service, -status and -set are on demand. A bare
    // vob and vob -deploy count as neither.
    struct Case {
        const char* listing;
        int service;
        int onDemand;
    } const cases[] = {
        {"./vob /svc\n/usr/local/vob/vob -status\nvob -set PollingIntervalInMinutes=5\n", 1, 2},
        // "/status" splits at "/" into vob and status: neither kind.
        {"./vob /status\n", 0, 0},
        {"/opt/vob/VOB   /svc  \n", 0, 0},
        {"  /opt/vob/vob    /svc  \n", 1, 0},
        {"vob\n", 0, 0},
        {"/usr/bin/sh -c ls\n", 0, 0},
        {"/usr/local/vob/vob -deploy x=/var/tmp/vob\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // No count can be -1, so an output left unset fails even the rows that expect 0.
        int service = -1;
        int onDemand = -1;
        CGlobal::countYXVOBInstances(QByteArray(c.listing), service, onDemand);
        EXPECT_EQ(service, c.service) << c.listing;
        EXPECT_EQ(onDemand, c.onDemand) << c.listing;
    }
}

} // namespace

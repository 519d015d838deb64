/*
 * Places generated SMBIOS tables at the path of the host's memory device and checks the TPM
 * answers that the system queries derive from them. The first test must start with no table there.
 */
#include "yxsrv_SMBIOS.h"
#include "yxsrv_System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Returns nonzero if either the directory or the table could not be made, and looks for the
// generator under the current directory when VOB_SOURCE_DIR is unset.
int PlaceTable(const char* preset)
{
    const char* src = std::getenv("VOB_SOURCE_DIR");
    std::string cmd = "mkdir -p /vmfs/devices/char/mem && /usr/bin/python3 " + std::string(src ? src : ".") +
                      "/testbed/smbiosgen.py --preset " + preset + " -o /vmfs/devices/char/mem/smbios";
    return std::system(cmd.c_str());
}

TEST(SmbiosDevice, TpmStateFromTheHostTable)
{
    // No table yet: the process's instance answers no, and loads on a later query.
    EXPECT_FALSE(yxsrv::System::IsTPMEnabled());
    EXPECT_FALSE(yxsrv::SMBios.IsValid());
    ASSERT_EQ(PlaceTable("tpm"), 0);
    EXPECT_TRUE(yxsrv::System::IsTPMEnabled());
    EXPECT_TRUE(yxsrv::System::IsTPMInstalled());
    EXPECT_STREQ(yxsrv::SMBios.GetSystemSerialNumber(), "SRV0001");
}

TEST(SmbiosDevice, DisabledTpm)
{
    ASSERT_EQ(PlaceTable("tpm-disabled"), 0);
    EXPECT_FALSE(yxsrv::System::IsTPMEnabled());
    EXPECT_TRUE(yxsrv::System::IsTPMInstalled());
    yxsrv::SMBIOS own(true);
    EXPECT_TRUE(own.IsTPMDisabled());
}

} // namespace

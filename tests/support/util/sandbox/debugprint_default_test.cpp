/*
 * Checks where records go when neither the caller nor ZAMDEBUGLOG names a file: to a new folder
 * under /tmp that only its owner can enter, with a file only its owner can read and write. The
 * open file's name is fetched before _DebugPrintTerminate, then used to inspect modes and content.
 */
#include "DebugPrint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <glob.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DebugPrintDefaultFile, GoesToAPrivateFolderNotTheFixedName)
{
    unsetenv("ZAMDEBUGLOG");
    _DebugPrintInitialize("VOB", nullptr, nullptr);
    _DebugPrint("shared %d\n", 7);
    std::string name = yxsrv::detail::DebugPrintOpenFileName();
    _DebugPrintTerminate();

    // Also fails if something else has left a file of this name on the machine.
    EXPECT_NE(access("/tmp/server.debug.log", F_OK), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(name.rfind("/tmp/zamdebug.", 0), 0u) << name;
    std::string folder = name.substr(0, name.rfind('/'));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    // The default file is the shared one, so records carry the program's id.
    EXPECT_NE(text.str().find(" <VOB> shared 7\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\t\tDebug Log\n"), std::string::npos);

    // A second program start gets a folder of its own.
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
    _DebugPrint("again\n");
    std::string second = yxsrv::detail::DebugPrintOpenFileName();
    _DebugPrintTerminate();
    EXPECT_NE(second.substr(0, second.rfind('/')), folder);
}

} // namespace

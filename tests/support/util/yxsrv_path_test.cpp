/*
 * Pins down how Path treats strings, mostly through tables of inputs and exact expected results
 * that loops feed to the static functions. Splitting, combining and changing extensions are
 * checked on text alone. Full paths depend on the working directory, and the last test asks the
 * real file system. Where a loop streams the path or the wanted value, a failure names its row.
 */
#include "yxsrv_Path.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

using yxsrv::Path;

namespace {

TEST(Path, SplitAndNameParts)
{
    // The split falls just after the last slash, so dir keeps its slash and dir plus file gives
    // the input back. Only a dot in the file part starts an extension: "dir.d/file" has none,
    // while ".bashrc" is all extension with an empty stem. A colon does not split here.
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
        const char* stem;
        const char* ext;
        bool hasExt;
    } cases[] = {
        {"/", "/", "", "", "", false},
        {"name", "", "name", "name", "", false},
        {"/a/b.txt", "/a/", "b.txt", "b", "txt", true},
        {"/a/b/", "/a/b/", "", "", "", false},
        {"dir.d/file", "dir.d/", "file", "file", "", false},
        {"x/.bashrc", "x/", ".bashrc", "", "bashrc", true},
        {"a.tar.gz", "", "a.tar.gz", "a.tar", "gz", true},
        {"c:file", "", "c:file", "c:file", "", false},
        {"", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        Path::string dir, file;
        Path::SplitPath(c.path, &dir, &file);
        EXPECT_STREQ(dir.c_str(), c.dir) << c.path;
        EXPECT_STREQ(file.c_str(), c.file) << c.path;
        EXPECT_STREQ(Path::GetDirectoryName(c.path).c_str(), c.dir) << c.path;
        EXPECT_STREQ(Path::GetFileName(c.path).c_str(), c.file) << c.path;
        EXPECT_STREQ(Path::GetFileNameWithoutExtension(c.path).c_str(), c.stem) << c.path;
        EXPECT_STREQ(Path::GetExtension(c.path).c_str(), c.ext) << c.path;
        EXPECT_EQ(Path::HasExtension(c.path), c.hasExt) << c.path;
    }
    Path::SplitPath("/only/dir", nullptr, nullptr); // null outputs are allowed
    EXPECT_TRUE(Path::IsRooted("/x"));
    EXPECT_FALSE(Path::IsAbsolute("x/y"));
    EXPECT_FALSE(Path::IsRooted(nullptr));
}

TEST(Path, Combine)
{
    // A rooted part discards everything before it, so "/a", "b", "/c", "d" gives "/c/d". Null and
    // empty parts add neither text nor a slash, and no slash is added after a part ending in "/",
    // "\\" or ":".
    struct Case {
        std::vector<const char*> parts;
        const char* want;
    } cases[] = {
        {{"/a", "b", "/c", "d"}, "/c/d"},
        {{"a:", "b"}, "a:b"},
        {{"a/", "b"}, "a/b"},
        {{"a\\", "b"}, "a\\b"},
        {{"a", "", nullptr, "b"}, "a/b"},
        {{"", "b"}, "b"},
        {{"a", "/"}, "/"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Path::Combine(int(c.parts.size()), c.parts.data()).c_str(), c.want) << c.want;
}

TEST(Path, NormalizeAndFullPath)
{
    // In the first row ".." cancels "b", while "." and the empty segment vanish with the trailing
    // slash. A ".." at the root stays there, so "/a/../../b" gives "/b".
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"/a/b/../c/./d//e/", "/a/c/d/e"},
        {"/..", "/"},
        {"/", "/"},
        {"//x///y", "/x/y"},
        {"/a/../../b", "/b"},
        {"/a/b/..", "/a"},
        {"/.hidden/./f", "/.hidden/f"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Path::Normalize(c.path).c_str(), c.want) << c.path;

    char cwd[PATH_MAX];
    // Fatal on failure, because the expectations below are built from this buffer.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string base(cwd);
    EXPECT_EQ(std::string(Path::GetFullPath("rel/x").c_str()), base + "/rel/x");
    EXPECT_STREQ(Path::GetFullPath("/abs/x").c_str(), "/abs/x");
    // For a working directory of "/work" the parent is empty and "/q" is wanted; for "/w/t" it is
    // "/w" and "/w/q" is wanted.
    std::string parent = base.substr(0, base.rfind('/'));
    EXPECT_EQ(std::string(Path::Normalize("../q/").c_str()), parent.empty() ? "/q" : parent + "/q");
    EXPECT_STREQ(Path::FileInApplicationDirectory("vob.cfg").c_str(), "./vob.cfg");
}

TEST(Path, ChangeExtension)
{
    // The new extension may come with or without its dot, and null or "" removes the old one
    // together with its dot. Only the last extension changes: "a.b.c" becomes "a.b.d".
    struct Case {
        const char* path;
        const char* ext;
        const char* want;
    } cases[] = {
        {"dir.d/file", "txt", "dir.d/file.txt"},
        {"dir/file.log", ".txt", "dir/file.txt"},
        {"file.log", "", "file"},
        {"file.log", nullptr, "file"},
        {"a.b.c", "d", "a.b.d"},
        {"c:name", "x", "c:name.x"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Path::ChangeExtension(c.path, c.ext).c_str(), c.want) << c.path;
}

TEST(Path, FileSystemQueries)
{
    EXPECT_TRUE(Path::Exists("/"));
    EXPECT_TRUE(Path::IsDirectory("/"));
    EXPECT_FALSE(Path::IsFile("/"));
    EXPECT_TRUE(Path::IsFile("/proc/self/status"));
    EXPECT_FALSE(Path::Exists("/no/such/path/here"));
    EXPECT_FALSE(Path::IsDirectory(nullptr));
}

} // namespace

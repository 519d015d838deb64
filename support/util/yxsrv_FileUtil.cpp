// File helpers: existence, temporary names, file lists and appending bytes.
#include "yxsrv_FileUtil.h"

#include "yxsrv_Path.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <unistd.h>

// Asks only whether the name exists, so a directory counts as well, and read permission is not
// tested.
bool FileExists(const char* name)
{
    return name && access(name, F_OK) == 0;
}

namespace yxsrv {

namespace {
// Atomic, so that threads asking at the same time get different numbers.
std::atomic<std::int64_t> g_tempCounter{1};
}

// Reads blocks of at most 64 KiB until one comes back short, growing data before each read and
// trimming it afterwards.
bool AppendFileBytes(const char* path, const char* mode, std::size_t limit, ustl::vector<std::uint8_t>& data)
{
    if (!path || !mode)
        return false;
    std::FILE* f = std::fopen(path, mode);
    if (!f)
        return false;
    const std::size_t start = data.size();
    bool ok = true;
    for (;;) {
        std::size_t have = data.size();
        // Catches data that was over the limit on entry as well as a file that proved too long,
        // and keeps limit - have below from wrapping around.
        if (have > limit) {
            ok = false;
            break;
        }
        // Read at most one byte beyond the limit to tell an over-long file.
        std::size_t chunk = limit - have + 1;
        // With limit 100 and 40 bytes held, the chunk is 61. If all 61 arrive, the size is 101 and
        // the next round refuses the file.
        if (chunk > 65536)
            chunk = 65536;
        data.reserve(have + chunk, false); // doubling, not one copy per chunk
        data.resize(have + chunk);
        std::size_t got = std::fread(data.data() + have, 1, chunk, f);
        data.resize(have + got);
        // A short read means either the end of the file or an error, and ferror tells the two
        // apart.
        if (got < chunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    if (ok && data.size() > limit)
        ok = false;
    std::fclose(f);
    // Drops whatever was appended but keeps the bytes the caller already had.
    if (!ok)
        data.resize(start);
    return ok;
}

ustl::vector<ustl::better_string<char> > GetFileList(const char* pattern)
{
    ustl::vector<ustl::better_string<char> > list;
    ustl::better_string<char> dir, file;
    Path::SplitPath(pattern, &dir, &file);
    if (dir.empty())
        return list;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return list;
    while (struct dirent* e = readdir(d)) {
        if (fnmatch(file.c_str(), e->d_name, FNM_CASEFOLD) == 0)
            list.push_back(dir + e->d_name);
    }
    closedir(d);
    return list;
}

// Builds the whole list and takes its first entry, which is the first in directory order, not in
// alphabetical order.
ustl::better_string<char> FindFirstMatchingFile(const char* pattern)
{
    ustl::vector<ustl::better_string<char> > list = GetFileList(pattern);
    if (list.empty())
        return ustl::better_string<char>();
    return list[0];
}

namespace detail {

ustl::better_string<char> GenerateTempFileNameIn(const char* directory)
{
    ustl::better_string<char> name = ustl::better_string<char>::Format("%s/zamXXXXXX", directory);
    // mkstemp fills in the X characters inside name itself and creates the file. The descriptor is
    // closed because only the name is handed out; the file stays.
    int fd = mkstemp(&name[0]);
    if (fd >= 0) {
        close(fd);
        return name;
    }
    // The counter keeps the names apart; the random part keeps them unguessable.
    long n = long(g_tempCounter.fetch_add(1));
    name = ustl::better_string<char>::Format("zam%06ldXXXXXX.tmp", n);
    // The 4 is the length of ".tmp", which mkstemps leaves alone. With n = 1 the name starts with
    // "zam000001", followed by six generated characters.
    fd = mkstemps(&name[0], 4);
    if (fd >= 0) {
        close(fd);
        return name;
    }
    return ustl::better_string<char>();
}

} // namespace detail

ustl::better_string<char> GenerateTempFileName()
{
    return detail::GenerateTempFileNameIn("/tmp");
}

} // namespace yxsrv

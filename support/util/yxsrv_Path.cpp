// yxsrv::Path: combining, splitting, normalising and testing paths.
#include "yxsrv_Path.h"

#include "ustl_vector.h"
#include "yxsrv_System.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace yxsrv {

namespace {

typedef Path::string string;

// Turns null into an empty string, so that the callers can scan their argument without a test of
// their own.
const char* Safe(const char* s)
{
    return s ? s : "";
}

// Index of the last '.', ':', '/' or '\', or -1.
long LastMark(const char* path)
{
    long last = -1;
    for (long i = 0; path[i]; ++i) {
        char c = path[i];
        if (c == '.' || c == ':' || c == '/' || c == '\\')
            last = i;
    }
    return last;
}

// A colon counts as a separator too, so Combine puts no slash after a part such as "c:".
bool EndsInSeparator(const string& s)
{
    if (s.empty())
        return false;
    char c = s[s.size() - 1];
    return c == ':' || c == '/' || c == '\\';
}

} // namespace

bool Path::IsRooted(const char* path)
{
    return path && path[0] == '/';
}

bool Path::IsAbsolute(const char* path)
{
    return IsRooted(path);
}

// stat follows symbolic links, so a link whose target is gone does not exist here.
bool Path::Exists(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool Path::IsFile(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool Path::IsDirectory(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Only a dot that comes after the last separator counts: "a/b.txt" has an extension, while "a.d/b"
// has none because its last mark is the slash.
bool Path::HasExtension(const char* path)
{
    path = Safe(path);
    long i = LastMark(path);
    return i >= 0 && path[i] == '.';
}

// "/a/b.txt" gives "/a/" and "b.txt", "/a/" gives an empty file name, and a path without a slash
// gives an empty directory. A backslash or colon does not split here.
void Path::SplitPath(const char* path, string* dir, string* file)
{
    path = Safe(path);
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        if (dir)
            dir->resize(0);
        if (file)
            file->assign(path);
        return;
    }
    if (dir)
        dir->assign(path, std::size_t(slash - path) + 1);
    if (file)
        file->assign(slash + 1);
}

Path::string Path::GetDirectoryName(const char* path)
{
    string dir;
    SplitPath(path, &dir, nullptr);
    return dir;
}

Path::string Path::GetFileName(const char* path)
{
    string file;
    SplitPath(path, nullptr, &file);
    return file;
}

// Only the last dot is cut: "a.tar.gz" becomes "a.tar" and ".profile" becomes empty. The directory
// goes first, so a dot in it has no effect.
Path::string Path::GetFileNameWithoutExtension(const char* path)
{
    string file = GetFileName(path);
    const char* dot = std::strrchr(file.c_str(), '.');
    if (dot)
        file.resize(std::size_t(dot - file.c_str()));
    return file;
}

// The result has no dot, so "a.tar.gz" gives "gz". A name ending in a dot and a name without one
// both give an empty string.
Path::string Path::GetExtension(const char* path)
{
    string file = GetFileName(path);
    const char* dot = std::strrchr(file.c_str(), '.');
    return dot ? string(dot + 1, std::strlen(dot + 1)) : string();
}

Path::string Path::Combine(int count, const char* const* parts)
{
    string out;
    if (!parts || count <= 0)
        return out;
    int first = 0;
    // The last part that starts with a slash discards those before it: "a", "/b", "c" gives
    // "/b/c".
    for (int i = 0; i < count; ++i) {
        if (parts[i] && parts[i][0] == '/')
            first = i;
    }
    for (int i = first; i < count; ++i) {
        // Null and empty parts are skipped before the separator is added, so they leave no doubled
        // slash.
        if (!parts[i] || !parts[i][0])
            continue;
        if (!out.empty() && !EndsInSeparator(out))
            out.append("/", 1);
        out.append(parts[i]);
    }
    return out;
}

// Makes the path rooted but leaves "." and ".." in it; Normalize removes those. An empty path
// gives the current directory. If that cannot be found, the path comes back as given.
Path::string Path::GetFullPath(const char* path)
{
    path = Safe(path);
    if (IsRooted(path))
        return string(path, std::strlen(path));
    // Given a null buffer, getcwd allocates one, which is freed below once Combine has copied it.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return string(path, std::strlen(path));
    const char* parts[2] = {cwd, path};
    string full = Combine(2, parts);
    free(cwd);
    return full;
}

// Works on the text alone, so symbolic links are not followed and the path need not exist.
// "/a/./b//../c" becomes "/a/c", and a trailing slash is dropped.
Path::string Path::Normalize(const char* path)
{
    string full = GetFullPath(path);
    bool rooted = IsRooted(full.c_str());
    // Start offsets of the kept components in out, to drop one for "..".
    ustl::vector<std::size_t> starts;
    string out;
    if (rooted)
        out.append("/", 1);
    const char* p = full.c_str();
    while (*p) {
        while (*p == '/')
            ++p;
        const char* s = p;
        while (*p && *p != '/')
            ++p;
        std::size_t n = std::size_t(p - s);
        if (n == 0 || (n == 1 && s[0] == '.'))
            continue;
        // A ".." with no component left to drop is ignored, so "/../a" becomes "/a".
        if (n == 2 && s[0] == '.' && s[1] == '.') {
            if (!starts.empty()) {
                out.resize(starts.back());
                starts.pop_back();
            }
            continue;
        }
        // The offset is taken before the slash is added, so cutting back removes the slash too. In
        // "/a/b" the component b starts at 2, and cutting there leaves "/a".
        starts.push_back(out.size());
        // The root slash already separates the first component, so none is added after it.
        if (!out.empty() && !(rooted && out.size() == 1))
            out.append("/", 1);
        out.append(s, n);
    }
    return out;
}

// A name starting with a slash replaces the application directory, by the rule of Combine.
Path::string Path::FileInApplicationDirectory(const char* name)
{
    string dir = System::GetApplicationDirectory();
    const char* parts[2] = {dir.c_str(), name};
    return Combine(2, parts);
}

// "a.txt" becomes "a.log" with either "log" or ".log", and "a" with a null or empty extension. In
// "d.x/f" the last mark is the slash, so nothing is cut and the result is "d.x/f.log".
Path::string Path::ChangeExtension(const char* path, const char* extension)
{
    path = Safe(path);
    string out(path, std::strlen(path));
    long i = LastMark(path);
    if (i >= 0 && path[i] == '.')
        out.resize(std::size_t(i));
    extension = Safe(extension);
    if (*extension) {
        if (*extension == '.')
            ++extension;
        out.append(".", 1);
        out.append(extension);
    }
    return out;
}

} // namespace yxsrv

// yxsrv::Path: path helpers with '/' as the separator.
#pragma once
// Path helpers; '/' is the separator.
#include "ustl_better_string.h"

namespace yxsrv {

class Path {
public:
    typedef ustl::better_string<char> string;

    static bool IsRooted(const char* path);
    static bool IsAbsolute(const char* path);
    static bool Exists(const char* path);
    static bool IsFile(const char* path);
    static bool IsDirectory(const char* path);
    static bool HasExtension(const char* path);
    // dir keeps the last '/'; either output may be null.
    static void SplitPath(const char* path, string* dir, string* file);
    static string GetDirectoryName(const char* path);
    static string GetFileName(const char* path);
    static string GetFileNameWithoutExtension(const char* path);
    static string GetExtension(const char* path);
    static string Combine(int count, const char* const* parts);
    static string GetFullPath(const char* path);
    static string Normalize(const char* path);
    static string FileInApplicationDirectory(const char* name);
    static string ChangeExtension(const char* path, const char* extension);
};

} // namespace yxsrv

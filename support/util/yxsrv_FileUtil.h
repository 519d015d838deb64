// File helpers of the support library.
#pragma once
// File helpers of the support library.
#include "ustl_better_string.h"
#include "ustl_vector.h"

#include <cstddef>
#include <cstdint>

bool FileExists(const char* name);

namespace yxsrv {

// Largest file the readers take in.
const std::size_t kMaxFileSize = 0x4000000;

// Appends the whole file to data (fopen mode given); false when it cannot be
// opened or read, or when data would exceed limit bytes. data is unchanged
// on failure.
bool AppendFileBytes(const char* path, const char* mode, std::size_t limit, ustl::vector<std::uint8_t>& data);

// Full paths of the entries of pattern's directory whose names match its
// file-name part, ignoring case, in directory order.
ustl::vector<ustl::better_string<char> > GetFileList(const char* pattern);
ustl::better_string<char> FindFirstMatchingFile(const char* pattern);

// Creates a new unique file "/tmp/zamXXXXXX" and answers its name. When /tmp
// takes no new file, a unique file is created in the current directory under
// a name carrying the process-wide counter; empty when that fails as well.
ustl::better_string<char> GenerateTempFileName();

namespace detail {
// GenerateTempFileName with the first directory given.
ustl::better_string<char> GenerateTempFileNameIn(const char* directory);
} // namespace detail

} // namespace yxsrv

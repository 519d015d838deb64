#pragma once
// Fuzz targets whose code under test reads a file: one scratch file per
// process, rewritten with each input and removed at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string& FuzzScratchPath()
{
    static std::string path;
    return path;
}

inline const std::string& WriteFuzzScratchFile(const std::uint8_t* data, std::size_t size)
{
    std::string& path = FuzzScratchPath();
    if (path.empty()) {
        char tmpl[] = "/tmp/fuzzscratchXXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            std::abort();
        close(fd);
        path = tmpl;
        std::atexit([] { unlink(FuzzScratchPath().c_str()); });
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return path;
}

// Text-file reader: load arbitrary bytes, walk every line and split it.
#include "yxsrv_TextFileReader.h"

#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = WriteFuzzScratchFile(data, size);

    yxsrv::TextFileReader reader;
    if (!reader.Load(path.c_str()))
        std::abort(); // a small readable file always loads
    const char separator = size ? char(data[0]) : '=';
    while (char* line = reader.ReadLine()) {
        std::size_t n = std::strlen(line);
        if (n && (line[n - 1] == '\r' || line[n - 1] == '\n'))
            std::abort(); // line ends must be gone
        char* name = nullptr;
        char* value = nullptr;
        if (yxsrv::TextFileReader::Split(line, &name, &value, separator)) {
            if (!name || !value || name < line || value < line)
                std::abort();
        }
    }
    return 0;
}

// yxsrv::TextFileReader: a whole text file handed out line by line.
#pragma once
// Reads a whole text file and hands out its lines in place.
#include <cstddef>

namespace yxsrv {

class TextFileReader {
public:
    TextFileReader() = default;
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // False when the file cannot be opened or is larger than 64 MiB.
    bool Load(const char* path);
    // The next line without its line end, or null at the end of the text.
    char* ReadLine();
    // Splits line in place at the first separator into a trimmed name and value.
    static bool Split(char* line, char** name, char** value, char separator);
    void Close();

private:
    char* m_text = nullptr;
    char* m_end = nullptr;
    char* m_pos = nullptr;
};

} // namespace yxsrv

// yxsrv::TextFileReader: reading a text file and splitting it into lines in place.
#include "yxsrv_TextFileReader.h"

#include "UAlloc.h"
#include "yxsrv_FileUtil.h"

#include <cctype>
#include <cstring>

namespace yxsrv {

namespace {
// The cast keeps bytes from 0x80 up in the range isspace accepts.
bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

TextFileReader::~TextFileReader()
{
    Close();
}

// The old text is released first, so a failed load leaves the reader empty and lines handed out
// earlier are no longer valid.
bool TextFileReader::Load(const char* path)
{
    Close();
    ustl::vector<std::uint8_t> bytes;
    if (!AppendFileBytes(path, "rb", kMaxFileSize, bytes))
        return false;
    m_text = static_cast<char*>(umalloc(bytes.size() + 1));
    if (!bytes.empty())
        std::memcpy(m_text, bytes.data(), bytes.size());
    // The extra byte gives a last line without a newline a place for its terminator.
    m_text[bytes.size()] = '\0';
    m_end = m_text + bytes.size();
    m_pos = m_text;
    return true;
}

// Lines point into the loaded text and stay valid until Close or the next Load. A newline at the
// very end adds no empty line after it.
char* TextFileReader::ReadLine()
{
    if (!m_text || m_pos >= m_end)
        return nullptr;
    char* line = m_pos;
    char* nl = static_cast<char*>(std::memchr(line, '\n', std::size_t(m_end - line)));
    char* stop = nl ? nl : m_end;
    m_pos = nl ? nl + 1 : m_end;
    *stop = '\0';
    // Carriage returns become terminators, so "a\r\n" reads as "a", and one in the middle of a
    // line ends the string there.
    for (char* p = line; p < stop; ++p) {
        if (*p == '\r')
            *p = '\0';
    }
    return line;
}

// " key = a=b " split at '=' gives "key" and "a=b". Blank lines and lines without the separator
// answer false and are left unchanged.
bool TextFileReader::Split(char* line, char** name, char** value, char separator)
{
    if (!line)
        return false;
    while (IsBlank(*line))
        ++line;
    if (!*line)
        return false;
    char* sep = std::strchr(line, separator);
    // strchr finds the terminator when asked for a zero character, and the value would then start
    // beyond the string, so a zero separator is refused.
    if (!sep || !separator)
        return false;
    char* nameEnd = sep;
    while (nameEnd > line && IsBlank(nameEnd[-1]))
        --nameEnd;
    *nameEnd = '\0';
    char* v = sep + 1;
    while (IsBlank(*v))
        ++v;
    char* valueEnd = v + std::strlen(v);
    while (valueEnd > v && IsBlank(valueEnd[-1]))
        --valueEnd;
    *valueEnd = '\0';
    if (name)
        *name = line;
    if (value)
        *value = v;
    return true;
}

void TextFileReader::Close()
{
    // Clearing the pointers makes ReadLine answer null and keeps a second Close from releasing the
    // same block again.
    ufree(m_text);
    m_text = m_end = m_pos = nullptr;
}

} // namespace yxsrv

// yxsrv::FileData: a file's bytes, followed by two zero bytes.
#pragma once
// A file's bytes, always followed in storage by two zero bytes that are not
// counted in the size, so text contents can be read as C strings.
#include "ustl_vector.h"

#include <cstdint>

namespace yxsrv {

class FileData : public ustl::vector<std::uint8_t> {
public:
    explicit FileData(const char* mode = "rb");

    bool Load(const char* path);
    bool LoadAndAppend(const char* path);
    const char* Mode() const { return m_mode; }

private:
    void Terminate();

    const char* m_mode;
};

} // namespace yxsrv

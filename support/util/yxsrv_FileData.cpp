// yxsrv::FileData: loading a file's bytes, whole or appended.
#include "yxsrv_FileData.h"

#include "yxsrv_FileUtil.h"

namespace yxsrv {

// Only the pointer is kept, so the mode string must outlive this object.
FileData::FileData(const char* mode) : m_mode(mode ? mode : "rb")
{
}

bool FileData::Load(const char* path)
{
    clear();
    return LoadAndAppend(path);
}

bool FileData::LoadAndAppend(const char* path)
{
    bool ok = AppendFileBytes(path, m_mode, kMaxFileSize, *this);
    // Runs after a failed append too, because the bytes held before are still there.
    Terminate();
    return ok;
}

void FileData::Terminate()
{
    std::size_t n = size();
    // Reserving may move the storage, so data() is asked for afterwards. With 5 bytes the zeros go
    // to indexes 5 and 6.
    reserve(n + 2, true);
    data()[n] = 0;
    data()[n + 1] = 0;
}

} // namespace yxsrv

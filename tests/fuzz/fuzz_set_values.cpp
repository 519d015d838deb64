// SET values of any content for every parameter id (the first byte): a rule
// never crashes, and a value it accepted is accepted again unchanged, so its
// normal form is stable.
#include "CCommand.h"
#include "FuzzQuietStdout.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int id = static_cast<int>(data[0] % 30) - 1;
    QString value = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    if (!CCommand::validateValuesSetCommandParam(id, value, true))
        return 0;
    const QString normal = value;
    if (!CCommand::validateValuesSetCommandParam(id, value, true) || value != normal)
        std::abort();
    return 0;
}

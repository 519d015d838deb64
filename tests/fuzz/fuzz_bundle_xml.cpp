// A bundle XML file of any content: the version reader answers 0 with the
// value (and revision) or 1, leaving the version alone on 1.
#include "CYXRYXAdapter.h"
#include "FuzzQuietStdout.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = WriteFuzzScratchFile(data, size);
    QString version = QStringLiteral("untouched");
    const RetCode result = CYXRYXAdapter::readBundleVersion(QString::fromStdString(path), version);
    if (result != 0 && result != 1)
        std::abort();
    if (result == 1 && version != QLatin1String("untouched"))
        std::abort();
    return 0;
}

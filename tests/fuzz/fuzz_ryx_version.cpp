// The deployment manager's "-v" output of any content: the version read from
// it agrees with its parts and with the acceptance rule.
#include "CYXRYXAdapter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const CYXRYXAdapter::VersionOutput v = CYXRYXAdapter::parseVersionOutput(output);
    if (v.hasMinor != v.versionText.contains(QLatin1Char('.')))
        std::abort();
    if (v.hasMinor && !v.majorMinor.contains(QLatin1Char('.')))
        std::abort();
    if (!v.hasMinor && !v.majorMinor.isEmpty())
        std::abort();
    if (v.accepted != (v.major > 7 || (v.major == 7 && v.hasMinor && v.minor >= 4)))
        std::abort();
    CYXRYXAdapter::isCredentialsVersion(v.majorMinor);
    return 0;
}

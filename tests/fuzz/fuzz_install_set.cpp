// Install-set texts through the reader of the high-security offline deploy:
// every kept entry names a literal plain file and waits a bounded time.
#include "CHighSecurityOfflineDeployCommandExecutor.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = QString::fromStdString(WriteFuzzScratchFile(data, size));
    QList<InstallSetEntry> entries;
    CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(path, entries);
    for (const InstallSetEntry& e : entries) {
        if (e.Filename.isEmpty() || e.Filename == QLatin1String(".") || e.Filename == QLatin1String(".."))
            std::abort();
        for (const char* bad : {"/", "\\", "*", "?", "["})
            if (e.Filename.contains(QLatin1String(bad)))
                std::abort();
        if (e.WaitTimeSeconds < 0 || e.WaitTimeSeconds > 2147483)
            std::abort();
    }
    return 0;
}

// An execution-details report of any content through both readers: the error
// code reader answers, and the progress thread's status reading publishes a
// report once at most (reading the same report again publishes nothing).
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CRyxGranularUpdate.h"
#include "CRyxRestAccess.h"
#include "CYXRYXAdapter.h"
#include "FuzzQuietStdout.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>

namespace {

int g_published = 0;

RetCode countPublish(CHOXInterface&, const QString&, const QString&, bool)
{
    ++g_published;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CHOXAdapter adapter(QString(), false, true);
    static CHOXInterface interface(adapter, false);
    static bool hooked = false;
    if (!hooked) {
        CRyxRestAccess::Hooks hooks{};
        hooks.setAdditionalMessageID = countPublish;
        CRyxRestAccess::setHooks(hooks);
        hooked = true;
    }
    const std::string& path = WriteFuzzScratchFile(data, size);
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(QString::fromStdString(path));
    if (!report)
        return 0;
    CYXRYXAdapter::messageIdFromReport(report, QString::fromStdString(path));
    CRyxGranularUpdate watcher({}, interface);
    g_published = 0;
    for (int round = 0; round < 2; ++round) {
        if (!watcher.setNodeStatus(report))
            watcher.setBaselineStatus(report);
        if (g_published > 1)
            std::abort();
    }
    return 0;
}

// Arbitrary expanded task queues through the scan and the update-mode
// decision. Input: one byte for the member count (0 to 255), the rest the
// expanded queue's reply body.
#include "FuzzApplianceCache.h"

#include <cstdint>

using namespace FuzzApplianceCache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setup();
    if (size < 1)
        return 0;
    const std::string count = "{\"Members\":[],\"Members@odata.count\":" + std::to_string(data[0]) + "}";
    const std::string expanded(reinterpret_cast<const char*>(data) + 1, size - 1);

    for (int pass = 0; pass < 2; ++pass) {
        ScriptedRedfish script;
        script.reply(200, count);
        answerAll(script, 200, expanded, 3);
        CHOXAdapter adapter(setup().dir.path(), false, true);
        Cache cache(adapter, false, nullptr);
        const RetCode mode = pass == 0 ? cache.processMoxTaskQueue() : cache.checkUpdateMode();
        if (cache.isMoxTaskQueueNonEmpty() != (data[0] > 0))
            std::abort();
        if (pass == 0 && !(mode == 0 || mode == 1 || mode == 83 || mode == 85 || mode == 86))
            std::abort();
        if (pass == 0 && (mode == 0) != (data[0] == 0))
            std::abort();
        if (pass == 1 && !(mode == 1 || (mode >= 81 && mode <= 86)))
            std::abort();
        if (pass == 1 && cache.getUpdateMode() != mode)
            std::abort();
    }
    return 0;
}

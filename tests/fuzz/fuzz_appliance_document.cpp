// Arbitrary appliance documents through the agent's check of them, the copy of
// a request into the agent's settings (its gate and state words), the schedule
// decision and the write-back's state tests. Input: one byte of switches, the
// rest the document's JSON text.
#include "FuzzApplianceCache.h"

#include <cstdint>

using namespace FuzzApplianceCache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setup();
    if (size < 1)
        return 0;
    const bool queued = data[0] & 1;
    const bool applianceFlag = data[0] & 2;
    const HSharedPtr document = CHIntent::toHIntentFromJson(
        QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1)));
    if (document.isNull())
        return 0;
    const int valid = CHOXInterface::validateOSSettings(*document);
    if (valid != 0 && valid != 1)
        std::abort();

    ScriptedRedfish script;
    answerAll(script, 200, "{}");
    CHOXAdapter adapter(setup().dir.path(), applianceFlag, true);
    Cache cache(adapter, applianceFlag, document.data());
    try {
        cache.syncOStoYXTools(queued);
    } catch (const std::runtime_error&) {
        // a member the copy reads is missing or of another type
    }
    // the agent's settings never take a state it does not know
    if (!CYXToolsSettingsNS::requestStates().contains(cache.requestStatus(), Qt::CaseInsensitive))
        std::abort();
    const int state = cache.getScheduleState();
    if (state < 1 || state > 8)
        std::abort();

    COperatingSystemSettingsNS fresh;
    fresh = *document;
    COperatingSystemSettingsNS cached = cache.getOperatingSystemSettingsNS();
    if (cache.compareOSSettingsNSState(fresh, cached) != 0 && cache.compareOSSettingsNSState(fresh, fresh) == 0)
        std::abort(); // a document always matches itself when it has a state
    cache.isOverWriteOSSettingsNSState(fresh, cached);
    CHOXInterface::getAddMsgIDStrList(HIntentList());
    return 0;
}

// Namespace documents of any content, as the REST client reads them: every
// check must run to the end without crashing, leave the document as it was
// and give the same answer when asked again.
#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "FuzzQuietStdout.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename T>
void check(const CHIntent& parsed)
{
    T document;
    document = parsed;
    const QString before = document.toJsonFromHIntent();
    const bool first = document.isValid();
    if (document.isValid() != first || document.toJsonFromHIntent() != before)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
    if (!parsed)
        return 0;
    check<CYXToolsNS>(*parsed);
    check<CYXToolsSettingsNS>(*parsed);
    check<CXJTaskSettingsNS>(*parsed);
    if (!CTaskSettingsNS().isValid())
        std::abort();
    return 0;
}

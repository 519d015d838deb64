// Normal XML such as the deployment manager's reports: both readers must
// survive any text, and what they read must write in both forms.
#include "CHIntent.h"
#include "FuzzQuietStdout.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const HSharedPtr& doc : {CHIntent::toHIntentFromNormalXML(text), CHIntent::iToHIntentFromNormalXML(text)}) {
        if (!doc)
            continue;
        doc->toXml(true);
        doc->toXml(false);
    }
    return 0;
}

// The typed XML form: the reader must survive any text, and a document it
// reads must write back into text that reads again.
#include "CHIntent.h"
#include "FuzzQuietStdout.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The class name "NULL" stands for no document in this form, so such a
// document cannot come back.
bool holdsNullClass(const CHIntent& doc)
{
    if (doc.getName() == QLatin1String("NULL"))
        return true;
    bool ok = false;
    for (const QString& name : doc.getMemberList()) {
        HIntentList children = doc.ghl(name, ok);
        if (HSharedPtr child = doc.gh(name, ok))
            children.append(child);
        for (const HSharedPtr& child : children) {
            if (holdsNullClass(*child))
                return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const HSharedPtr doc = CHIntent::toHIntent(text);
    if (!doc || holdsNullClass(*doc))
        return 0;
    const HSharedPtr again = CHIntent::toHIntent(doc->toXml(false));
    if (!again || again->getMemberList().size() != doc->getMemberList().size())
        abort();
    return 0;
}

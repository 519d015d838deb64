// JSON replies: the reader must never throw or crash, and whatever it reads
// must write back as valid JSON that reads again.
#include "CHIntent.h"

#include <json/reader.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const HSharedPtr doc = CHIntent::toHIntentFromJson(text);
    if (!doc)
        return 0;
    const QByteArray written = doc->toJsonFromHIntent().toUtf8();

    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = 100000;
    std::unique_ptr<Json::CharReader> strict(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!strict->parse(written.constData(), written.constData() + written.size(), &root, &errors))
        abort();
    if (written != "{}" && !CHIntent::toHIntentFromJson(QString::fromUtf8(written)))
        abort();
    return 0;
}

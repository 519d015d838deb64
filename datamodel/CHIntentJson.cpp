// CHIntent's JSON text form: writing a document and reading one back.
#include "CHIntent.h"

#include <json/reader.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>

// ==== JSON text form ====

QString CHIntent::toJsonFromHIntent() const { return generateJson(); }

namespace {

// The writer appends to one text throughout: no piece is built apart and copied in.
void appendInteger(QString& out, qlonglong value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out += QLatin1String(digits, static_cast<int>(end - digits));
}

void appendScalar(QString& out, const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Bool:
        out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case QMetaType::LongLong:
        appendInteger(out, v.toLongLong());
        return;
    default:
        break;
    }
    const double d = v.toDouble();
    // JSON has no NaN or infinity.
    if (std::isfinite(d))
        CHIntent::appendDouble(out, d);
    else
        out += QLatin1String("null");
}

template <typename T>
void appendScalarList(QString& out, const QList<T>& list)
{
    out += QLatin1Char('[');
    for (int i = 0; i < list.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        appendScalar(out, QVariant(list.at(i)));
    }
    out += QLatin1Char(']');
}

bool needsEscape(ushort u)
{
    return u < 0x20 || u == '\\' || u == '"';
}

// The text with the writer's escapes.
void appendEscaped(QString& out, const QString& text)
{
    const QChar* begin = text.constData();
    const QChar* const end = begin + text.size();
    const QChar* plain = begin;
    for (const QChar* c = begin; c != end; ++c) {
        const ushort u = c->unicode();
        if (!needsEscape(u))
            continue;
        out.append(plain, static_cast<int>(c - plain));
        plain = c + 1;
        switch (u) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default: {
            // Raw control characters are not allowed inside JSON strings.
            static const char hex[] = "0123456789abcdef";
            const char escape[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
            out += QLatin1String(escape, 6);
        }
        }
    }
    out.append(plain, static_cast<int>(end - plain));
}

// The text with the writer's escapes, in quotation marks.
void appendString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    appendEscaped(out, text);
    out += QLatin1Char('"');
}

bool isNullText(const QString& text)
{
    return text.size() == 4 && text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString CHIntent::generateJson() const
{
    QString out;
    writeJson(out);
    return out;
}

void CHIntent::writeJson(QString& out) const
{
    out += QLatin1Char('{');
    bool first = true;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (isDefaultMember(it.key()))
            continue;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendString(out, it.key());
        out += QLatin1Char(':');
        const QVariant& v = it.value();
        const int t = v.userType();
        if (t == QMetaType::QString) {
            const QString text = v.toString();
            if (isNullText(text))
                out += QLatin1String("null");
            else
                appendString(out, text);
        } else if (t == QMetaType::Bool || t == QMetaType::LongLong || t == QMetaType::Double) {
            appendScalar(out, v);
        } else if (t == QMetaType::QStringList) {
            out += QLatin1Char('[');
            const QStringList list = v.toStringList();
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out += QLatin1Char(',');
                appendString(out, list.at(i));
            }
            out += QLatin1Char(']');
        } else if (t == m_intlist_id) {
            appendScalarList(out, v.value<IntList>());
        } else if (t == m_doublelist_id) {
            appendScalarList(out, v.value<DoubleList>());
        } else if (t == m_boollist_id) {
            appendScalarList(out, v.value<BoolList>());
        } else if (t == m_hsharedptr_id) {
            const HSharedPtr child = v.value<HSharedPtr>();
            if (child)
                child->writeJson(out);
            else
                out += QLatin1String("null");
        } else if (t == m_hintentlist_id) {
            out += QLatin1Char('[');
            bool firstChild = true;
            // Walked const: a loop over the shared copy would detach (copy) it.
            const HIntentList children = v.value<HIntentList>();
            for (const HSharedPtr& child : children) {
                if (!child)
                    continue;
                if (!firstChild)
                    out += QLatin1Char(',');
                firstChild = false;
                child->writeJson(out);
            }
            out += QLatin1Char(']');
        } else {
            out += QLatin1String("null");
        }
    }
    out += QLatin1Char('}');
}

QString CHIntent::removeJSONSpecialCharacters(QString text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    appendEscaped(escaped, text);
    return escaped;
}

HSharedPtr CHIntent::toHIntentFromJson(QString json)
{
    if (json.isEmpty())
        return HSharedPtr();
    const QByteArray utf8 = json.toUtf8();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // The permissive reader: comments allowed, text after the value ignored.
        Json::Reader reader;
#pragma GCC diagnostic pop
        Json::Value root;
        if (!reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, true))
            return HSharedPtr();
        if (!root.isObject() || root.empty())
            return HSharedPtr();
        return toHIntentFromJsonObject(root, QStringLiteral("anonymous"));
    } catch (...) {
        // The parser throws past its nesting limit; a reply never ends the caller.
        return HSharedPtr();
    }
}

namespace {

// Integers become 64-bit members only inside the range a 32-bit parser
// accepts digit by digit (below 4294967290, above -2147483640); every other
// number is a double, whatever the jsoncpp build classifies.
bool jsonIntegerFits(const Json::Value& v, qlonglong& out)
{
    if (v.type() == Json::intValue) {
        const Json::Int64 i = v.asInt64();
        if (i > -2147483640LL && i < 4294967290LL) {
            out = i;
            return true;
        }
    } else if (v.type() == Json::uintValue) {
        const Json::UInt64 u = v.asUInt64();
        if (u < 4294967290ULL) {
            out = static_cast<qlonglong>(u);
            return true;
        }
    }
    return false;
}

QString fromJsonString(const Json::Value& v)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v.getString(&begin, &end) || !begin)
        return QString("");
    return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

} // namespace

// Member names recur from object to object (and name the child classes): each
// distinct one is decoded once per read and shared after that. The views point
// into the parsed tree, which outlives the read.
class CHIntent::JsonNames
{
public:
    const QString& of(const char* begin, const char* end)
    {
        const std::string_view key(begin, static_cast<size_t>(end - begin));
        auto it = m_names.find(key);
        if (it == m_names.end())
            it = m_names.emplace(key, QString::fromUtf8(begin, static_cast<int>(key.size()))).first;
        return it->second;
    }

private:
    std::unordered_map<std::string_view, QString> m_names;
};

HSharedPtr CHIntent::toHIntentFromJsonObject(const Json::Value& value, QString className)
{
    JsonNames names;
    return readJsonObject(value, className, names);
}

HSharedPtr CHIntent::readJsonObject(const Json::Value& value, const QString& className, JsonNames& names)
{
    if (value.isNull() || !value.isObject())
        return HSharedPtr();
    // A class without a registered prototype is made with its shared count in
    // one allocation; a registered one as the factory makes it.
    HSharedPtr doc = isClassRegistered(className) ? HSharedPtr(factory(className, true))
                                                  : HSharedPtr::create(className);
    if (doc->m_members.isEmpty())
        doc->m_members.reserve(static_cast<int>(value.size()));
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char* keyEnd = nullptr;
        const char* key = it.memberName(&keyEnd);
        if (key == nullptr)
            continue;
        const QString& name = names.of(key, keyEnd);
        const Json::Value& member = *it;
        qlonglong integer = 0;
        switch (member.type()) {
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            if (jsonIntegerFits(member, integer))
                doc->addModifyMember(name, integer);
            else
                doc->addModifyMember(name, member.asDouble());
            break;
        case Json::stringValue:
            doc->storeValue(name, QVariant(fromJsonString(member)));
            break;
        case Json::booleanValue:
            doc->storeValue(name, QVariant(member.asBool()));
            break;
        case Json::nullValue:
            doc->storeValue(name, QVariant(QStringLiteral("null")));
            break;
        case Json::objectValue:
            doc->adoptChild(name, readJsonObject(member, name, names));
            break;
        case Json::arrayValue: {
            // Sized once: growing a long list step by step makes the allocator
            // sweep its small free blocks at every step.
            HIntentList children;
            QStringList texts;
            if (member.size() > 0 && member[0].isObject())
                children.reserve(static_cast<int>(member.size()));
            else
                texts.reserve(static_cast<int>(member.size()));
            for (const Json::Value& element : member) {
                if (element.isObject()) {
                    if (HSharedPtr child = readJsonObject(element, name, names))
                        children.append(child);
                } else if (element.isString()) {
                    texts.append(fromJsonString(element));
                } else if (element.isBool()) {
                    texts.append(element.asBool() ? QStringLiteral("true") : QStringLiteral("false"));
                } else if (element.isNull()) {
                    texts.append(QString(""));
                }
                // Numbers and nested arrays have no text form here; they are skipped.
            }
            if (children.size() > texts.size()) {
                doc->adoptChildren(name, std::move(children));
            } else {
                doc->storeValue(name, QVariant(texts));
            }
            break;
        }
        }
    }
    return doc;
}

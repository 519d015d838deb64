// CHIntent's JSON text form: writing a document and reading one back.
#include "CHIntent.h"

#include <json/reader.h>

#include <cmath>

// ==== JSON text form ====

QString CHIntent::toJsonFromHIntent() const { return generateJson(); }

namespace {

QString jsonScalar(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    default:
        break;
    }
    const double d = v.toDouble();
    // JSON has no NaN or infinity.
    return std::isfinite(d) ? QString::number(d, 'g', 6) : QStringLiteral("null");
}

template <typename T>
QString jsonScalarList(const QList<T>& list)
{
    QString out = QStringLiteral("[");
    for (int i = 0; i < list.size(); ++i) {
        if (i)
            out += ',';
        out += jsonScalar(QVariant(list.at(i)));
    }
    return out + ']';
}

QString jsonString(const QString& text)
{
    return '"' + CHIntent::removeJSONSpecialCharacters(text) + '"';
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
    out += '{';
    bool first = true;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (isDefaultMember(it.key()))
            continue;
        if (!first)
            out += ',';
        first = false;
        out += jsonString(it.key());
        out += ':';
        const QVariant& v = it.value();
        const int t = v.userType();
        if (t == QMetaType::QString) {
            const QString text = v.toString();
            out += text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 ? QStringLiteral("null")
                                                                                 : jsonString(text);
        } else if (t == QMetaType::Bool || t == QMetaType::LongLong || t == QMetaType::Double) {
            out += jsonScalar(v);
        } else if (t == QMetaType::QStringList) {
            out += '[';
            const QStringList list = v.toStringList();
            for (int i = 0; i < list.size(); ++i) {
                if (i)
                    out += ',';
                out += jsonString(list.at(i));
            }
            out += ']';
        } else if (t == m_intlist_id) {
            out += jsonScalarList(v.value<IntList>());
        } else if (t == m_doublelist_id) {
            out += jsonScalarList(v.value<DoubleList>());
        } else if (t == m_boollist_id) {
            out += jsonScalarList(v.value<BoolList>());
        } else if (t == m_hsharedptr_id) {
            const HSharedPtr child = v.value<HSharedPtr>();
            if (child)
                child->writeJson(out);
            else
                out += QLatin1String("null");
        } else if (t == m_hintentlist_id) {
            out += '[';
            bool firstChild = true;
            for (const HSharedPtr& child : v.value<HIntentList>()) {
                if (!child)
                    continue;
                if (!firstChild)
                    out += ',';
                firstChild = false;
                child->writeJson(out);
            }
            out += ']';
        } else {
            out += QStringLiteral("null");
        }
    }
    out += '}';
}

QString CHIntent::removeJSONSpecialCharacters(QString text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            // Raw control characters are not allowed inside JSON strings.
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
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

HSharedPtr CHIntent::toHIntentFromJsonObject(const Json::Value& value, QString className)
{
    if (value.isNull() || !value.isObject())
        return HSharedPtr();
    HSharedPtr doc(factory(className, true));
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string key = it.name();
        const QString name = QString::fromUtf8(key.data(), static_cast<int>(key.size()));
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
            doc->addModifyMember(name, fromJsonString(member));
            break;
        case Json::booleanValue:
            doc->addModifyMember(name, member.asBool());
            break;
        case Json::nullValue:
            doc->addModifyMember(name, QStringLiteral("null"));
            break;
        case Json::objectValue:
            doc->adoptChild(name, toHIntentFromJsonObject(member, name));
            break;
        case Json::arrayValue: {
            HIntentList children;
            QStringList texts;
            for (const Json::Value& element : member) {
                if (element.isObject()) {
                    if (HSharedPtr child = toHIntentFromJsonObject(element, name))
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
                doc->adoptChildren(name, children);
            } else {
                doc->addModifyMember(name, texts);
            }
            break;
        }
        }
    }
    return doc;
}

// CHIntent's two XML text forms, the normal one and the typed one: writers and readers.
#include "CHIntent.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// ==== XML text forms ====

// A reading error only sets the caller's flag and gives null; nothing is
// printed, in the agent and in the table-drop tool alike: the agent reads the
// deployment manager's reports while they are still being written, and a
// line on standard output would reach the console of an on-demand run.

namespace {

// Deeper documents than this are refused instead of exhausting the stack.
constexpr int kMaxXmlDepth = 1000;
// Counts the reader calls now open on this thread. It is per thread, so documents parsed in
// parallel do not add to each other's depth.
thread_local int xmlDepth = 0;

// Each recursive reader creates one of these first. Past the limit it raises an error on the
// QXmlStreamReader instead of returning a status: the reader's own `while (!reader.hasError())`
// loop then does not run, and control falls through to the code that sets the error flag. The
// 1000th nested call still reads; the 1001st is refused.
struct XmlDepthGuard {
    explicit XmlDepthGuard(QXmlStreamReader& reader)
    {
        // The increment comes before the test and happens even when an error is already set,
        // because the destructor decrements unconditionally and the two must balance. An earlier
        // parse error is kept rather than overwritten.
        if (++xmlDepth > kMaxXmlDepth && !reader.hasError())
            reader.raiseError(QStringLiteral("Document nested too deeply"));
    }
    ~XmlDepthGuard() { --xmlDepth; }
    // A copy would run the destructor twice for one increment and leave the thread's counter too
    // low.
    XmlDepthGuard(const XmlDepthGuard&) = delete;
    XmlDepthGuard& operator=(const XmlDepthGuard&) = delete;
};

// Numbers of 1 and above are true, so "1" and "7" are true while "0" and "-3" are false. Other
// text is true only if it spells "true" in some letter case: the typed form's "True" and the
// normal form's "true" both match, while "yes", " true " and empty text give false.
bool xmlBool(const QString& text)
{
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber, 10);
    if (isNumber)
        return number >= 1;
    return text.toLower() == QLatin1String("true");
}

// Moves to the root element; comments, processing instructions and a
// document type declaration before it are passed over.
bool moveToRoot(QXmlStreamReader& reader)
{
    // On success the reader is left on the start tag, so the caller can still ask it for the
    // root's name and attributes. Input that ends or breaks before a root gives false, which the
    // callers turn into null.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            return true;
        if (token == QXmlStreamReader::Invalid)
            return false;
    }
    return false;
}

// Writes one element per item, with QVariant supplying the text: whole numbers in decimal,
// booleans as "true" or "false". An empty list writes nothing, so in the normal form the member
// leaves no trace, while in the typed form its Member element still records the empty list.
template <typename T>
void writeListItems(QXmlStreamWriter& writer, const QString& element, const QList<T>& items)
{
    for (const T& item : items)
        writer.writeTextElement(element, QVariant(item).toString());
}

// Doubles bypass QVariant's conversion so that list items get the same formatDouble text as single
// double members.
void writeDoubleItems(QXmlStreamWriter& writer, const QString& element, const DoubleList& items)
{
    for (double item : items)
        writer.writeTextElement(element, CHIntent::formatDouble(item));
}

void writeCdataItems(QXmlStreamWriter& writer, const QString& element, const QStringList& items)
{
    for (const QString& item : items) {
        writer.writeStartElement(element);
        // CDATA keeps markup characters such as < and & readable in the output instead of turning
        // them into entities.
        writer.writeCDATA(item);
        writer.writeEndElement();
    }
}

} // namespace

// Only the root element is written, without an XML declaration. The empty element name makes
// generateNormalXML fall back to the object's own m_name, which that form uses for the root alone.
QString CHIntent::toXml(bool normal) const
{
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (normal)
        generateNormalXML(writer, QString());
    else
        generateHIntentXML(writer);
    return out;
}

// Members whose key contains "__attr" become attributes under the key without that marker:
// id__attr is written as id. This must run straight after writeStartElement, because the stream
// writer accepts attributes only while the start tag is open.
void CHIntent::writeAttributes(QXmlStreamWriter& writer) const
{
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (it.key().contains(QLatin1String("__attr")))
            writer.writeAttribute(QString(it.key()).remove(QLatin1String("__attr")), it.value().toString());
    }
}

// Writes this object as one element and recurses into its children. A child's element is named
// after the member that holds it, not after the child's own m_name. Types are not recorded, and a
// value of a type outside the chain below is left out.
void CHIntent::generateNormalXML(QXmlStreamWriter& writer, QString elementName) const
{
    writer.writeStartElement(elementName.isEmpty() ? m_name : elementName);
    writeAttributes(writer);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const QString& name = it.key();
        // Attribute members are already in the start tag by now; writing them here too would
        // repeat them as child elements.
        if (isDefaultMember(name) || name.contains(QLatin1String("__attr")))
            continue;
        const QVariant& v = it.value();
        const int t = v.userType();
        if (t == QMetaType::LongLong) {
            writer.writeTextElement(name, QString::number(v.toLongLong()));
        } else if (t == QMetaType::Bool) {
            writer.writeTextElement(name, v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (t == QMetaType::Double) {
            writer.writeTextElement(name, formatDouble(v.toDouble()));
        } else if (t == QMetaType::QString) {
            // A "__value" member is the element's own text, the counterpart of what readNextNode
            // stores for an element with both attributes and text. A child held as size, with
            // unit__attr "mm" and size__value "5", comes out as <size unit="mm">5</size>.
            if (name.contains(QLatin1String("__value")))
                writer.writeCharacters(v.toString());
            else
                writer.writeTextElement(name, v.toString());
        } else if (t == QMetaType::QStringList) {
            writeCdataItems(writer, name, v.toStringList());
        } else if (t == m_intlist_id) {
            writeListItems(writer, name, v.value<IntList>());
        } else if (t == m_doublelist_id) {
            writeDoubleItems(writer, name, v.value<DoubleList>());
        } else if (t == m_boollist_id) {
            writeListItems(writer, name, v.value<BoolList>());
        } else if (t == m_hsharedptr_id) {
            if (const HSharedPtr child = v.value<HSharedPtr>())
                child->generateNormalXML(writer, name);
        } else if (t == m_hintentlist_id) {
            // Each child repeats the member name as its element name; readNextNode relies on that
            // repetition to build the list again. Null entries are skipped.
            for (const HSharedPtr& child : v.value<HIntentList>()) {
                if (child)
                    child->generateNormalXML(writer, name);
            }
        }
    }
    writer.writeEndElement();
}

// Writes the object with its class name in CType and each member's type in Type, so that
// readHIntentNextNode can rebuild both. Unlike the normal form it filters no members: default ones
// and those marked "__attr" or "__value" are written like the rest.
void CHIntent::generateHIntentXML(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("CHIntent"));
    writer.writeAttribute(QStringLiteral("CType"), m_name);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        writer.writeStartElement(QStringLiteral("Member"));
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        const QVariant& v = it.value();
        // In each branch the Type attribute has to come before the content, since content closes
        // the start tag. A value of a type not handled here leaves a Member with a Name but no
        // Type, which the reader skips.
        const int t = v.userType();
        if (t == QMetaType::LongLong) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("LongLong"));
            writer.writeCharacters(QString::number(v.toLongLong()));
        } else if (t == QMetaType::Bool) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Bool"));
            writer.writeCharacters(v.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        } else if (t == QMetaType::Double) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Double"));
            writer.writeCharacters(formatDouble(v.toDouble()));
        } else if (t == QMetaType::QString) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("String"));
            writer.writeCDATA(v.toString());
        } else if (t == QMetaType::QStringList) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("StringList"));
            writeCdataItems(writer, QStringLiteral("string"), v.toStringList());
        } else if (t == m_intlist_id) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("IntList"));
            writeListItems(writer, QStringLiteral("qlonglong"), v.value<IntList>());
        } else if (t == m_doublelist_id) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("DoubleList"));
            writeDoubleItems(writer, QStringLiteral("double"), v.value<DoubleList>());
        } else if (t == m_boollist_id) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("BoolList"));
            writeListItems(writer, QStringLiteral("bool"), v.value<BoolList>());
        } else if (t == m_hintentlist_id) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("HIntentList"));
            for (const HSharedPtr& child : v.value<HIntentList>()) {
                if (child)
                    child->generateHIntentXML(writer);
            }
        } else if (t == m_hsharedptr_id) {
            // The child gets its own CHIntent element inside the Member, so its class name and
            // members stay apart from this object's. A null child leaves the Member empty, and
            // reading that back attaches nothing.
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("CHIntent"));
            if (const HSharedPtr child = v.value<HSharedPtr>())
                child->generateHIntentXML(writer);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// The normal form carries no types, so values read this way are stored as strings: <n>5</n> gives
// the text "5". iToHIntentFromNormalXML is the variant that converts to the types of the receiving
// object.
QSharedPointer<CHIntent> CHIntent::toHIntentFromNormalXML(QString xml)
{
    if (xml.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(xml);
    return readXML(reader, true, false);
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromNormalXMLFile(QString path, bool usePrefix)
{
    if (path.isEmpty() || !QFile::exists(path))
        return HSharedPtr();
    // The file is declared before the reader that holds a pointer to it, so it is destroyed, and
    // thereby closed, after the reader.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return HSharedPtr();
    QXmlStreamReader reader(&file);
    return readXML(reader, true, usePrefix);
}

// Reads the normal form into objects made by factory, whose existing members decide how each text
// is converted. It does not go through readXML because it uses iReadNextNode, but it treats errors
// the same way: null rather than a partly filled tree.
QSharedPointer<CHIntent> CHIntent::iToHIntentFromNormalXML(QString xml)
{
    if (xml.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(xml);
    if (!moveToRoot(reader))
        return HSharedPtr();
    bool error = false;
    HSharedPtr doc = iReadNextNode(reader, reader.name().toString(), HSharedPtr(), error);
    return error ? HSharedPtr() : doc;
}

QSharedPointer<CHIntent> CHIntent::toHIntent(QString xml)
{
    // Text made up only of whitespace counts as empty here, so it gives null without starting a
    // parse.
    if (xml.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(xml);
    return readXML(reader, false, false);
}

// The file must already be open for reading, as nothing here opens it. Parsing starts at its
// current position.
QSharedPointer<CHIntent> CHIntent::toHIntent(const QFile& file)
{
    if (file.size() == 0)
        return HSharedPtr();
    // Reading moves the file position; the caller keeps ownership of the open file.
    QXmlStreamReader reader(const_cast<QFile*>(&file));
    return readXML(reader, false, false);
}

// Shared entry for both forms. The node readers expect to start on a start tag, so the root is
// found first. Reading ends at the root's end tag.
QSharedPointer<CHIntent> CHIntent::readXML(QXmlStreamReader& reader, bool normal, bool usePrefix)
{
    bool error = false;
    HSharedPtr doc;
    if (!moveToRoot(reader))
        return HSharedPtr();
    if (normal)
        doc = readNextNode(reader, reader.name().toString(), HSharedPtr(), error, QString(), usePrefix);
    else
        doc = readHIntentNextNode(reader, reader.name().toString(), error);
    // Objects built before the error may already be in doc; they are dropped with it, so a caller
    // gets a whole tree or null.
    return error ? HSharedPtr() : doc;
}

// Adds one finished child element to this object; element is null when it held text only. Repeated
// names turn a single value into a list: texts a, b, c are stored first as "a", then as the list
// {a, b}, then {a, b, c}. Child objects go the same way, from one pointer to an HIntentList.
void CHIntent::attachXmlElement(const QString& name, HSharedPtr element, const QString& text)
{
    const QVariant* existing = memberValue(name);
    if (!existing) {
        if (element)
            adoptChild(name, element);
        else
            addModifyMember(name, text);
        return;
    }
    const int t = existing->userType();
    if (t == QMetaType::QString) {
        const QString old = existing->toString();
        m_members[name] = QVariant(QStringList{old, text});
    } else if (t == QMetaType::QStringList) {
        append(name, text);
    } else if (t == m_hsharedptr_id && element) {
        // The local pointer keeps the first child alive, since removing the member may drop the
        // last other reference to it.
        const HSharedPtr old = existing->value<HSharedPtr>();
        m_members.remove(name);
        adoptChildren(name, HIntentList{old, element});
    } else if (t == m_hintentlist_id && element) {
        // appendToList receives just a wrapped pointer, so the link back to this object is set
        // here.
        element->setParent(this);
        appendToList(name, m_hintentlist_id, QVariant::fromValue(element));
    }
}

// Reads one element of the normal form, from just after its start tag to its own end tag. A nested
// element attaches itself to parent before returning, so the recursive call's result is not used.
// Elements with children or attributes become objects; a plain text element goes to its parent as
// a string.
QSharedPointer<CHIntent> CHIntent::readNextNode(QXmlStreamReader& reader, QString name,
                                                QSharedPointer<CHIntent> parent, bool& error, QString prefix,
                                                bool usePrefix)
{
    XmlDepthGuard depth(reader);
    HSharedPtr result;
    QString text;
    if (name.isEmpty())
        name = reader.name().toString();
    // Taken before the loop, because the reader replaces its attributes as soon as it moves to the
    // next token.
    const QXmlStreamAttributes attributes = reader.attributes();
    while (!reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The object is created only when a first child shows up; until then the element may
            // still prove to be plain text.
            if (!result)
                result = HSharedPtr(new CHIntent(name));
            readNextNode(reader, reader.name().toString(), result, error, reader.prefix().toString(), usePrefix);
            if (error)
                break;
        } else if (token == QXmlStreamReader::EndElement) {
            // With usePrefix, an element item with prefix ns is stored as "ns:item". The root is
            // passed an empty prefix, so its name stays bare.
            const QString member = usePrefix && !prefix.isEmpty() ? prefix + ':' + name : name;
            // A string member has no room for attributes, so an element that has them becomes an
            // object even without children. <size unit="mm">5</size> yields an object with
            // unit__attr "mm" and size__value "5".
            if (!attributes.isEmpty()) {
                if (!result)
                    result = HSharedPtr(new CHIntent(member));
                for (const QXmlStreamAttribute& attribute : attributes)
                    result->addModifyMember(attribute.name().toString() + "__attr", attribute.value().toString());
                if (!text.isEmpty())
                    result->addModifyMember(member + "__value", text);
            }
            if (parent)
                parent->attachXmlElement(member, result, text);
            // A root with neither children nor attributes has no parent to take its text, so it is
            // wrapped: <speed>5</speed> returns an object named "anonymous" with the member speed
            // set to "5".
            if (!parent && !result && !name.isEmpty()) {
                result = HSharedPtr(new CHIntent(QStringLiteral("anonymous")));
                result->addModifyMember(name, text);
            }
            return result;
        } else if (token == QXmlStreamReader::Characters) {
            // One element's text can arrive in several pieces, for instance when a comment splits
            // it: a<!-- x -->b must give "ab".
            text += reader.text();
        } else if (token == QXmlStreamReader::Invalid) {
            break;
        }
    }
    // Reached when the loop ends without this element's end tag: on malformed or cut-off input, on
    // too deep nesting, or after an error in a child. The flag lets each enclosing call stop in
    // turn.
    error = true;
    return HSharedPtr();
}

// Same walk as readNextNode, but objects come from factory and each text is converted to the type
// the parent already has for that name. Attributes are not read.
QSharedPointer<CHIntent> CHIntent::iReadNextNode(QXmlStreamReader& reader, QString name,
                                                 QSharedPointer<CHIntent> parent, bool& error)
{
    XmlDepthGuard depth(reader);
    HSharedPtr result;
    QString text;
    if (name.isEmpty())
        name = reader.name().toString();
    while (!reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (!result)
                result = HSharedPtr(factory(name, true));
            iReadNextNode(reader, reader.name().toString(), result, error);
            if (error)
                return HSharedPtr();
        } else if (token == QXmlStreamReader::EndElement) {
            if (parent) {
                bool ok = false;
                // The parent's current member type picks the conversion. If a member count is a
                // LongLong, <count>12</count> stores the number 12, while "12x" fails to parse and
                // leaves the old value in place.
                const int t = parent->type(name);
                if (t == QMetaType::Bool) {
                    parent->m_members[name] = QVariant(xmlBool(text));
                } else if (t == QMetaType::Double) {
                    const double value = text.toDouble(&ok);
                    if (ok)
                        parent->m_members[name] = QVariant(value);
                } else if (t == QMetaType::LongLong) {
                    const qlonglong value = text.toLongLong(&ok, 10);
                    if (ok)
                        parent->m_members[name] = QVariant(value);
                } else if (t == m_intlist_id) {
                    // Each repeated element adds one number to the list the parent already holds;
                    // text that does not parse adds nothing.
                    const qlonglong value = text.toLongLong(&ok, 10);
                    if (ok)
                        parent->append(name, value);
                } else if (t == m_doublelist_id) {
                    const double value = text.toDouble(&ok);
                    if (ok)
                        parent->append(name, value);
                } else if (t == m_boollist_id) {
                    // xmlBool accepts every text, so unlike the number lists this adds an entry
                    // for each element.
                    parent->append(name, xmlBool(text));
                } else {
                    parent->attachXmlElement(name, result, text);
                }
            } else if (!result && !name.isEmpty()) {
                result = HSharedPtr(new CHIntent(QStringLiteral("anonymous")));
                result->addModifyMember(name, text);
            }
            return result;
        } else if (token == QXmlStreamReader::Characters) {
            text = reader.text().toString();
        } else if (token == QXmlStreamReader::Invalid) {
            break;
        }
    }
    error = true;
    return HSharedPtr();
}

// Reads one typed element up to its end tag. CType chooses the class that factory creates, and
// each Member's Type decides how its content is read. A null result with error unset means there
// is no object here, which callers must tell apart from a failure.
QSharedPointer<CHIntent> CHIntent::readHIntentNextNode(QXmlStreamReader& reader, QString name, bool& error)
{
    XmlDepthGuard depth(reader);
    if (name.isEmpty())
        name = reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    QString className = attributes.value(QLatin1String("CType")).toString();
    if (!attributes.hasAttribute(QLatin1String("CType")) || className.isEmpty())
        className = QStringLiteral("NULL");
    else if (className == QLatin1String("NULL")) {
        // Its members must not be taken for the enclosing document's.
        reader.skipCurrentElement();
        // Skipping leaves the reader on this element's end tag, where the caller's loop expects
        // it. Only a parse failure on the way counts as an error.
        if (reader.hasError())
            error = true;
        return HSharedPtr();
    }
    HSharedPtr doc;
    if (name == QLatin1String("CHIntent"))
        doc = HSharedPtr(factory(className, true));

    // Each branch below consumes its child element through to the end tag. That is why an end tag
    // seen at this level must be this element's own; a branch that stopped short would end the
    // object too early.
    while (!reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            return doc;
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString element = reader.name().toString();
        // Type and Name are copied out before the reader moves on, since they belong to the
        // current start tag only.
        const QString type = reader.attributes().value(QLatin1String("Type")).toString();
        const QString memberName = reader.attributes().value(QLatin1String("Name")).toString();
        const bool isMember = element == QLatin1String("Member");
        if (isMember && (type == QLatin1String("Bool") || type == QLatin1String("Double") ||
                         type == QLatin1String("LongLong") || type == QLatin1String("String"))) {
            // An element nested inside a single-valued member makes readElementText raise an
            // error, which rejects the whole document.
            const QString text = reader.readElementText();
            if (reader.hasError())
                break;
            // Tested only after the text has been consumed, so the reader's position stays right
            // even without an object to fill.
            if (!doc)
                continue;
            bool ok = false;
            if (type == QLatin1String("Bool")) {
                doc->addModifyMember(memberName, xmlBool(text));
            } else if (type == QLatin1String("Double")) {
                const double value = text.toDouble(&ok);
                // A number that does not parse is passed over without an error, and the member
                // stays as factory left it.
                if (ok)
                    doc->addModifyMember(memberName, value);
            } else if (type == QLatin1String("LongLong")) {
                const qlonglong value = text.toLongLong(&ok, 10);
                if (ok)
                    doc->addModifyMember(memberName, value);
            } else {
                doc->addModifyMember(memberName, text);
            }
        } else if (type == QLatin1String("CHIntent")) {
            // The child's element, if any, then the end of this member.
            while (!reader.hasError()) {
                const QXmlStreamReader::TokenType inner = reader.readNext();
                if (inner == QXmlStreamReader::EndElement || inner == QXmlStreamReader::Invalid)
                    break;
                if (inner != QXmlStreamReader::StartElement)
                    continue;
                HSharedPtr child = readHIntentNextNode(reader, QStringLiteral("CHIntent"), error);
                if (error)
                    break;
                if (child && doc)
                    doc->adoptChild(memberName, child);
                // Moves on to the Member's own end tag and passes over anything after the first
                // child. Without it, that end tag would be taken for the end of the enclosing
                // object.
                reader.skipCurrentElement();
                break;
            }
        } else if (isMember && (type == QLatin1String("HIntentList") || type == QLatin1String("StringList") ||
                                type == QLatin1String("IntList") || type == QLatin1String("DoubleList") ||
                                type == QLatin1String("BoolList"))) {
            populateMembers(reader, type, element, memberName, doc, error);
            if (error)
                break;
        } else {
            // Unknown elements, and Members with a missing or unknown Type, are skipped with their
            // whole content rather than treated as errors.
            reader.skipCurrentElement();
        }
    }
    error = true;
    return HSharedPtr();
}

// Reads a list member up to its end tag, gathering the items locally and handing them to the
// document in one step. An element without items therefore still hands over an empty list of the
// right type.
void CHIntent::populateMembers(QXmlStreamReader& reader, QString type, QString element, QString memberName,
                               QSharedPointer<CHIntent> document, bool& error)
{
    Q_UNUSED(element);
    QStringList texts;
    IntList integers;
    DoubleList doubles;
    BoolList booleans;
    HIntentList children;
    const bool childList = type == QLatin1String("HIntentList");
    while (!reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement || token == QXmlStreamReader::Invalid)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Lower-casing lets item names match in any letter case.
        const QString item = reader.name().toString().toLower();
        if (childList) {
            if (item != QLatin1String("chintent")) {
                reader.skipCurrentElement();
                continue;
            }
            HSharedPtr child = readHIntentNextNode(reader, reader.name().toString(), error);
            if (error)
                break;
            // An item whose CType is "NULL" gives no object and no error, so it is left out and
            // the list ends up shorter than the number of elements.
            if (child)
                children.append(child);
            continue;
        }
        // Read before the item's name is checked, so that an item that does not fit the list type
        // is still consumed. In an IntList, 1, x, 3 becomes {1, 3}: bad numbers leave no gap or
        // placeholder.
        const QString text = reader.readElementText();
        if (reader.hasError())
            break;
        bool ok = false;
        if (type == QLatin1String("StringList") && item == QLatin1String("string")) {
            texts.append(text);
        } else if (type == QLatin1String("IntList") && item == QLatin1String("qlonglong")) {
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                integers.append(value);
        } else if (type == QLatin1String("DoubleList") && item == QLatin1String("double")) {
            const double value = text.toDouble(&ok);
            if (ok)
                doubles.append(value);
        } else if (type == QLatin1String("BoolList") && item == QLatin1String("bool")) {
            booleans.append(xmlBool(text));
        }
    }
    if (reader.hasError())
        error = true;
    // A missing document is tested only here because the list had to be read past in either case.
    if (!document)
        return;
    // The last branch stands for BoolList without testing for it. It relies on readHIntentNextNode
    // passing only the five list types, so a new list type needs its own branch here as well as
    // there.
    if (childList)
        document->adoptChildren(memberName, children);
    else if (type == QLatin1String("StringList"))
        document->addModifyMember(memberName, texts);
    else if (type == QLatin1String("IntList"))
        document->addModifyMember(memberName, integers);
    else if (type == QLatin1String("DoubleList"))
        document->addModifyMember(memberName, doubles);
    else
        document->addModifyMember(memberName, booleans);
}

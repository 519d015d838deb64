#include "CHIntent.h"

#include <json/reader.h>

#include <QDebug>
#include <QTextCodec>

#include <cmath>
#include <cstdio>

// ==== Document and members ====

namespace {

// A double is stored in a 64-bit integer member only when it fits; rounding
// to nearest matches what QVariant does for in-range values.
bool doubleToLongLong(double value, qlonglong& out)
{
    if (!std::isfinite(value))
        return false;
    const double rounded = std::round(value);
    // 2^63 is exactly representable; every double below it fits.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return false;
    out = static_cast<qlonglong>(rounded);
    return true;
}

// QStringList is a type of its own, not QList<QString>.
template <typename T>
QList<T> listOf(const QVariant& v)
{
    return v.value<QList<T>>();
}

template <>
QList<QString> listOf<QString>(const QVariant& v)
{
    return v.toStringList();
}

template <typename T>
QVariant variantOf(const QList<T>& list)
{
    return QVariant::fromValue(list);
}

template <>
QVariant variantOf<QString>(const QList<QString>& list)
{
    return QVariant(QStringList(list));
}

template <typename T>
bool listElementAt(const QVariant* v, int typeId, qlonglong index, T& out)
{
    if (!v || v->userType() != typeId)
        return false;
    const QList<T> list = listOf<T>(*v);
    if (index < 0 || index >= list.size())
        return false;
    out = list.at(static_cast<int>(index));
    return true;
}

template <typename T>
bool appendElement(QVariant* v, int typeId, const T& element)
{
    if (!v || v->userType() != typeId)
        return false;
    QList<T> list = v->value<QList<T>>();
    list.append(element);
    *v = QVariant::fromValue(list);
    return true;
}

template <typename T>
bool removeElement(QVariant& v, qlonglong index)
{
    QList<T> list = listOf<T>(v);
    if (index < 0 || index >= list.size())
        return false;
    list.removeAt(static_cast<int>(index));
    v = variantOf(list);
    return true;
}

template <typename T>
QList<T> listMember(const QVariant* v, int typeId, bool& ok)
{
    ok = v && v->userType() == typeId;
    return ok ? v->value<QList<T>>() : QList<T>();
}

} // namespace

CHIntent::CHIntent()
    : m_parent(nullptr), m_name(QStringLiteral("CHIntent")), m_activeRecord(false)
{
}

CHIntent::CHIntent(QString className)
    : m_parent(nullptr), m_name(className), m_activeRecord(false)
{
}

CHIntent::~CHIntent()
{
    clearHIntent();
}

QString CHIntent::getName() const { return m_name; }
void CHIntent::setName(QString className) { m_name = className; }
CHIntent* CHIntent::getParent() const { return m_parent; }
void CHIntent::setParent(CHIntent* parent) { m_parent = parent; }

const QVariant* CHIntent::memberValue(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    auto it = m_members.constFind(name);
    return it == m_members.constEnd() ? nullptr : &it.value();
}

bool CHIntent::hasMember(QString name) const { return memberValue(name) != nullptr; }

int CHIntent::type(QString name) const
{
    const QVariant* v = memberValue(name);
    return v ? v->userType() : 0;
}

QStringList CHIntent::getMemberList() const { return m_members.keys(); }

bool CHIntent::removeMember(QString name)
{
    return !name.isEmpty() && m_members.remove(name) > 0;
}

QStringList CHIntent::getPrimaryKey() const { return m_primaryKeys; }

bool CHIntent::addPrimaryKey(QString name)
{
    const int t = type(name);
    if (t != QMetaType::QString && t != QMetaType::Bool && t != QMetaType::LongLong && t != QMetaType::Double)
        return false;
    if (m_primaryKeys.contains(name))
        return false;
    m_primaryKeys.append(name);
    return true;
}

// Documents of a child list are only released, never emptied: another holder
// may still share them.
void CHIntent::clearHIntent()
{
    m_name.clear();
    m_parent = nullptr;
    m_members.clear();
}

void CHIntent::readLock() {}
void CHIntent::writeLock() {}
void CHIntent::unlock() {}
bool CHIntent::tryWritelock() { return true; }
bool CHIntent::tryReadlock() { return true; }

bool CHIntent::storeValue(const QString& name, const QVariant& value)
{
    if (name.isEmpty())
        return false;
    auto it = m_members.find(name);
    if (it == m_members.end()) {
        m_members.insert(name, value);
        return true;
    }
    if (it.value().userType() != value.userType())
        return false;
    it.value() = value;
    return true;
}

HSharedPtr CHIntent::prepareChild(const CHIntent* source, bool addDefaults)
{
    if (!source)
        return HSharedPtr();
    CHIntent* copy = source->clone();
    if (!copy)
        return HSharedPtr();
    if (addDefaults && copy->isActiveRecord())
        copy->addDefaultMembers();
    copy->setParent(this);
    return HSharedPtr(copy);
}

bool CHIntent::addModifyMember(QString name, QString value) { return storeValue(name, QVariant(value)); }

bool CHIntent::addModifyMember(QString name, const char* value)
{
    return addModifyMember(name, value ? QString::fromUtf8(value) : QString(""));
}

bool CHIntent::addModifyMember(QString name, const std::string& value)
{
    return addModifyMember(name, QString::fromUtf8(value.data(), static_cast<int>(value.size())));
}

bool CHIntent::addModifyMember(QString name, bool value) { return storeValue(name, QVariant(value)); }
bool CHIntent::addModifyMember(QString name, int value) { return addModifyMember(name, qlonglong(value)); }

bool CHIntent::addModifyMember(QString name, qlonglong value)
{
    if (type(name) == QMetaType::Double)
        return storeValue(name, QVariant(double(value)));
    return storeValue(name, QVariant(value));
}

bool CHIntent::addModifyMember(QString name, double value)
{
    if (type(name) == QMetaType::LongLong) {
        qlonglong converted = 0;
        if (!doubleToLongLong(value, converted))
            return false;
        return addModifyMember(name, converted);
    }
    return storeValue(name, QVariant(value));
}

bool CHIntent::addModifyMember(QString name, const QStringList& value) { return storeValue(name, QVariant(value)); }

bool CHIntent::addModifyMember(QString name, const QList<qlonglong>& value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(QString name, const QList<double>& value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(QString name, const QList<bool>& value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(QString name, QSharedPointer<CHIntent> value, bool addDefaults)
{
    return addModifyMember(name, value.data(), addDefaults);
}

bool CHIntent::addModifyMember(QString name, const CHIntent* value, bool addDefaults)
{
    if (name.isEmpty() || !value)
        return false;
    HSharedPtr child = prepareChild(value, addDefaults);
    return child && storeValue(name, QVariant::fromValue(child));
}

bool CHIntent::addModifyMember(QString name, const QList<QSharedPointer<CHIntent>>& value, bool addDefaults)
{
    if (name.isEmpty())
        return false;
    HIntentList copies;
    for (const HSharedPtr& element : value) {
        if (HSharedPtr child = prepareChild(element.data(), addDefaults))
            copies.append(child);
    }
    return storeValue(name, QVariant::fromValue(copies));
}

QString CHIntent::getStringMember(QString name, bool& ok) const
{
    const QVariant* v = memberValue(name);
    ok = v && v->canConvert<QString>();
    return ok ? v->toString() : QString("");
}

qlonglong CHIntent::getqlonglongMember(QString name, bool& ok) const
{
    const QVariant* v = memberValue(name);
    ok = false;
    if (!v)
        return INT_FAILURE;
    if (v->userType() == QMetaType::Double) {
        qlonglong out = 0;
        ok = doubleToLongLong(v->toDouble(), out);
        return ok ? out : INT_FAILURE;
    }
    ok = v->canConvert<qlonglong>();
    return ok ? v->toLongLong() : INT_FAILURE;
}

int CHIntent::getintMember(QString name, bool& ok) const
{
    const qlonglong value = getqlonglongMember(name, ok);
    return ok ? static_cast<int>(value) : INT_FAILURE;
}

bool CHIntent::getboolMember(QString name, bool& ok) const
{
    const QVariant* v = memberValue(name);
    ok = v && v->canConvert<bool>();
    return ok ? v->toBool() : false;
}

double CHIntent::getdoubleMember(QString name, bool& ok) const
{
    const QVariant* v = memberValue(name);
    ok = v && v->canConvert<double>();
    return ok ? v->toDouble() : DOUBLE_FAILURE;
}

QStringList CHIntent::getStringListMember(QString name, bool& ok) const
{
    const QVariant* v = memberValue(name);
    ok = v && v->userType() == QMetaType::QStringList;
    return ok ? v->toStringList() : QStringList();
}

IntList CHIntent::getIntListMember(QString name, bool& ok) const
{
    return listMember<qlonglong>(memberValue(name), m_intlist_id, ok);
}

DoubleList CHIntent::getDoubleListMember(QString name, bool& ok) const
{
    return listMember<double>(memberValue(name), m_doublelist_id, ok);
}

BoolList CHIntent::getBoolListMember(QString name, bool& ok) const
{
    return listMember<bool>(memberValue(name), m_boollist_id, ok);
}

HSharedPtr CHIntent::getHIntentMember(QString name, bool& ok) const
{
    const QVariant* v = memberValue(name);
    ok = v && v->userType() == m_hsharedptr_id;
    return ok ? v->value<HSharedPtr>() : HSharedPtr();
}

HIntentList CHIntent::getHIntentListMember(QString name, bool& ok) const
{
    return listMember<HSharedPtr>(memberValue(name), m_hintentlist_id, ok);
}

QString CHIntent::gslAt(QString name, qlonglong index, bool& ok) const
{
    QString out;
    ok = listElementAt(memberValue(name), QMetaType::QStringList, index, out);
    return ok ? out : QString("");
}

qlonglong CHIntent::gilAt(QString name, qlonglong index, bool& ok) const
{
    qlonglong out = 0;
    ok = listElementAt(memberValue(name), m_intlist_id, index, out);
    return ok ? out : INTLIST_ELEMENT_FAILURE;
}

double CHIntent::gdlAt(QString name, qlonglong index, bool& ok) const
{
    double out = 0;
    ok = listElementAt(memberValue(name), m_doublelist_id, index, out);
    return ok ? out : DOUBLE_FAILURE;
}

bool CHIntent::gblAt(QString name, qlonglong index, bool& ok) const
{
    bool out = false;
    ok = listElementAt(memberValue(name), m_boollist_id, index, out);
    return ok ? out : false;
}

HSharedPtr CHIntent::ghlAt(QString name, qlonglong index, bool& ok) const
{
    HSharedPtr out;
    ok = listElementAt(memberValue(name), m_hintentlist_id, index, out);
    return ok ? out : HSharedPtr();
}

qlonglong CHIntent::lcount(QString name) const
{
    const QVariant* v = memberValue(name);
    if (!v)
        return -1;
    const int t = v->userType();
    if (t == QMetaType::QStringList)
        return v->toStringList().size();
    if (t == m_intlist_id)
        return v->value<IntList>().size();
    if (t == m_doublelist_id)
        return v->value<DoubleList>().size();
    if (t == m_boollist_id)
        return v->value<BoolList>().size();
    if (t == m_hintentlist_id)
        return v->value<HIntentList>().size();
    return -1;
}

bool CHIntent::append(QString name, QString value)
{
    QVariant* v = name.isEmpty() ? nullptr : (m_members.contains(name) ? &m_members[name] : nullptr);
    if (!v || v->userType() != QMetaType::QStringList)
        return false;
    QStringList list = v->toStringList();
    list.append(value);
    *v = QVariant(list);
    return true;
}

bool CHIntent::append(QString name, const char* value)
{
    return append(name, value ? QString::fromUtf8(value) : QString(""));
}

bool CHIntent::appendToList(const QString& name, int listType, const QVariant& element)
{
    if (name.isEmpty())
        return false;
    auto it = m_members.find(name);
    if (it == m_members.end())
        return false;
    QVariant* v = &it.value();
    if (listType == m_intlist_id)
        return appendElement(v, listType, element.toLongLong());
    if (listType == m_doublelist_id)
        return appendElement(v, listType, element.toDouble());
    if (listType == m_boollist_id)
        return appendElement(v, listType, element.toBool());
    if (listType == m_hintentlist_id)
        return appendElement(v, listType, element.value<HSharedPtr>());
    return false;
}

bool CHIntent::append(QString name, bool value) { return appendToList(name, m_boollist_id, QVariant(value)); }
bool CHIntent::append(QString name, int value) { return append(name, qlonglong(value)); }
bool CHIntent::append(QString name, qlonglong value) { return appendToList(name, m_intlist_id, QVariant(value)); }
bool CHIntent::append(QString name, double value) { return appendToList(name, m_doublelist_id, QVariant(value)); }

bool CHIntent::append(QString name, QSharedPointer<CHIntent> value, bool addDefaults)
{
    return append(name, value.data(), addDefaults);
}

bool CHIntent::append(QString name, const CHIntent* value, bool addDefaults)
{
    if (!value || type(name) != m_hintentlist_id)
        return false;
    HSharedPtr child = prepareChild(value, addDefaults);
    return child && appendToList(name, m_hintentlist_id, QVariant::fromValue(child));
}

bool CHIntent::lremove(QString name, qlonglong index)
{
    if (name.isEmpty())
        return false;
    auto it = m_members.find(name);
    if (it == m_members.end())
        return false;
    QVariant& v = it.value();
    const int t = v.userType();
    if (t == QMetaType::QStringList)
        return removeElement<QString>(v, index);
    if (t == m_intlist_id)
        return removeElement<qlonglong>(v, index);
    if (t == m_doublelist_id)
        return removeElement<double>(v, index);
    if (t == m_boollist_id)
        return removeElement<bool>(v, index);
    if (t == m_hintentlist_id)
        return removeElement<HSharedPtr>(v, index);
    return false;
}

bool CHIntent::changeBasicToList(QString name)
{
    const QVariant* found = memberValue(name);
    if (!found)
        return false;
    const QVariant old = *found;
    const int t = old.userType();
    if (t == QMetaType::QString) {
        removeMember(name);
        return addModifyMember(name, QStringList{old.toString()});
    }
    if (t == QMetaType::LongLong) {
        removeMember(name);
        return addModifyMember(name, IntList{old.toLongLong()});
    }
    if (t == QMetaType::Double) {
        removeMember(name);
        return addModifyMember(name, DoubleList{old.toDouble()});
    }
    if (t == QMetaType::Bool) {
        removeMember(name);
        return addModifyMember(name, BoolList{old.toBool()});
    }
    if (t == m_hsharedptr_id) {
        const HSharedPtr child = old.value<HSharedPtr>();
        removeMember(name);
        return addModifyMember(name, HIntentList{child}, false);
    }
    return false;
}

bool CHIntent::changeMemberToType(QString name, int newType)
{
    const QVariant* found = memberValue(name);
    if (!found)
        return false;
    const int t = found->userType();
    if (t == newType)
        return true;
    const bool fromText = t == QMetaType::QString;
    const bool fromScalar = t == QMetaType::Bool || t == QMetaType::LongLong || t == QMetaType::Double;
    const bool toScalar = newType == QMetaType::Bool || newType == QMetaType::LongLong || newType == QMetaType::Double;
    if (!((fromText && toScalar) || (fromScalar && (toScalar || newType == QMetaType::QString))))
        return false;

    QVariant converted;
    if (newType == QMetaType::LongLong && t == QMetaType::Double) {
        qlonglong out = 0;
        if (!doubleToLongLong(found->toDouble(), out))
            return false;
        converted = QVariant(out);
    } else if (newType == QMetaType::LongLong) {
        converted = QVariant(found->toLongLong());
    } else if (newType == QMetaType::Double) {
        converted = QVariant(found->toDouble());
    } else if (newType == QMetaType::Bool) {
        converted = QVariant(found->toBool());
    } else {
        converted = QVariant(found->toString());
    }
    m_members[name] = converted;
    return true;
}

HSharedPtr CHIntent::getTreePathHIntent(QStringList path) const
{
    if (path.isEmpty())
        return HSharedPtr();
    bool ok = false;
    HSharedPtr current = getHIntentMember(path.first(), ok);
    for (int i = 1; current && i < path.size(); ++i)
        current = current->getHIntentMember(path.at(i), ok);
    return current;
}

// ==== Class registry, copying and cloning ====

QHash<QString, QSharedPointer<CHIntent>>* CHIntent::mp_registeredClasses = nullptr;

int CHIntent::m_hsharedptr_id = qRegisterMetaType<HSharedPtr>("HSharedPtr");
int CHIntent::m_hintentlist_id = qRegisterMetaType<HIntentList>("HIntentList");
int CHIntent::m_intlist_id = qRegisterMetaType<IntList>("IntList");
int CHIntent::m_doublelist_id = qRegisterMetaType<DoubleList>("DoubleList");
int CHIntent::m_boollist_id = qRegisterMetaType<BoolList>("BoolList");

void CHIntent::registerClass(QString className, QSharedPointer<CHIntent> prototype)
{
    if (!mp_registeredClasses) {
        mp_registeredClasses = new QHash<QString, QSharedPointer<CHIntent>>();
        // A registration may run from another file's static initialiser
        // before ours; register the value types here too.
        m_hsharedptr_id = qRegisterMetaType<HSharedPtr>("HSharedPtr");
        m_hintentlist_id = qRegisterMetaType<HIntentList>("HIntentList");
        m_intlist_id = qRegisterMetaType<IntList>("IntList");
        m_doublelist_id = qRegisterMetaType<DoubleList>("DoubleList");
        m_boollist_id = qRegisterMetaType<BoolList>("BoolList");
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    // A null prototype could never build an object; keep the name free.
    if (!prototype || mp_registeredClasses->contains(className))
        return;
    mp_registeredClasses->insert(className, prototype);
}

CHIntent* CHIntent::factory(QString className, bool anonymous)
{
    if (HSharedPtr prototype = getRegisteredClass(className)) {
        CHIntent* object = prototype->instance();
        if (object) {
            object->setName(className);
            return object;
        }
    }
    return anonymous ? new CHIntent(className) : nullptr;
}

QSharedPointer<CHIntent> CHIntent::getRegisteredClass(QString className)
{
    if (!mp_registeredClasses)
        return HSharedPtr();
    return mp_registeredClasses->value(className);
}

bool CHIntent::isClassRegistered(QString className)
{
    return mp_registeredClasses && mp_registeredClasses->contains(className);
}

void CHIntent::dumpRegisteredClasses()
{
    if (!mp_registeredClasses)
        return;
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it)
        qDebug() << it.key() << "=" << it.value()->getName();
}

bool CHIntent::addAllElements(QString className, QStringList& names)
{
    const HSharedPtr prototype = getRegisteredClass(className);
    if (!prototype) {
        printf("Class %s not registered or doesn't exist\n", className.toLatin1().constData());
        return false;
    }
    if (!prototype->isActiveRecord()) {
        printf("Class %s is not an active record enabled class\n", className.toLatin1().constData());
        return false;
    }
    for (const QString& member : prototype->getMemberList())
        names.append(className + "." + member);
    return true;
}

bool CHIntent::membersCopy(QSharedPointer<CHIntent> from, QSharedPointer<CHIntent> to, QStringList excluded)
{
    if (!from || !to || from->m_members.isEmpty())
        return false;
    bool copied = false;
    // A copy of the map: the target may be the source itself.
    const QHash<QString, QVariant> members = from->m_members;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        const QString& name = it.key();
        if (isDefaultMember(name) || name.contains("__attr") || excluded.contains(name))
            continue;
        copied = true;
        const QVariant& v = it.value();
        const int t = v.userType();
        if (t == m_hsharedptr_id)
            to->addModifyMember(name, v.value<HSharedPtr>(), true);
        else if (t == m_hintentlist_id)
            to->addModifyMember(name, v.value<HIntentList>(), true);
        else if (t == QMetaType::LongLong)
            to->addModifyMember(name, v.toLongLong());
        else if (t == QMetaType::Double)
            to->addModifyMember(name, v.toDouble());
        else
            to->storeValue(name, v);
    }
    return copied;
}

bool CHIntent::membersCopy(QSharedPointer<CHIntent> to, QStringList excluded)
{
    if (!to || m_members.isEmpty())
        return false;
    // The static form wants a shared source; borrow this one without owning it.
    return membersCopy(HSharedPtr(this, [](CHIntent*) {}), to, excluded);
}

CHIntent::CHIntent(const CHIntent& source)
    : m_parent(nullptr), m_activeRecord(false)
{
    copyHIntent(source);
}

CHIntent& CHIntent::operator=(const CHIntent& source)
{
    if (&source == this)
        return *this;
    // Keep the old members alive until the copy is done: the source may be
    // one of our own children.
    const QHash<QString, QVariant> previous = m_members;
    clearHIntent();
    copyHIntent(source);
    return *this;
}

void CHIntent::copyHIntent(const CHIntent& source)
{
    m_parent = source.m_parent;
    m_name = source.m_name;
    m_activeRecord = source.m_activeRecord;
    m_primaryKeys = source.m_primaryKeys;
    for (auto it = source.m_members.constBegin(); it != source.m_members.constEnd(); ++it) {
        const QVariant& v = it.value();
        const int t = v.userType();
        if (t == m_hsharedptr_id) {
            HSharedPtr child = v.value<HSharedPtr>();
            HSharedPtr copy = child ? prepareChild(child.data(), false) : HSharedPtr();
            m_members.insert(it.key(), QVariant::fromValue(copy));
        } else if (t == m_hintentlist_id) {
            HIntentList copies;
            for (const HSharedPtr& element : v.value<HIntentList>()) {
                if (HSharedPtr copy = prepareChild(element.data(), false))
                    copies.append(copy);
            }
            m_members.insert(it.key(), QVariant::fromValue(copies));
        } else {
            m_members.insert(it.key(), v);
        }
    }
}

CHIntent* CHIntent::clone() const { return new CHIntent(*this); }
CHIntent* CHIntent::instance() const { return new CHIntent(); }

// ==== Active-record flag and default members ====

const QStringList& CHIntent::defaultMemberNames()
{
    static const QStringList names{"h_id", "attachable_id", "attachable_type", "created_at", "update_at"};
    return names;
}

bool CHIntent::isDefaultMember(const QString& name) { return defaultMemberNames().contains(name); }

void CHIntent::addDefaultMembers()
{
    m_members.insert("h_id", QVariant(qlonglong(-1)));
    m_members.insert("attachable_id", QVariant(qlonglong(-1)));
    m_members.insert("attachable_type", QVariant(QString("")));
    m_members.insert("created_at", QVariant(QString("")));
    m_members.insert("update_at", QVariant(QString("")));
}

void CHIntent::removeDefaultMembers()
{
    for (const QString& name : defaultMemberNames())
        m_members.remove(name);
}

void CHIntent::enableActiveRecord()
{
    addDefaultMembers();
    m_activeRecord = true;
}

bool CHIntent::isActiveRecord() const { return m_activeRecord; }

// ==== JSON text form ====

QString CHIntent::formatDouble(double value)
{
    return QString::number(value, 'g', 6);
}

void CHIntent::adoptChild(const QString& name, HSharedPtr child)
{
    if (!child)
        return;
    child->setParent(this);
    storeValue(name, QVariant::fromValue(child));
}

void CHIntent::adoptChildren(const QString& name, HIntentList children)
{
    for (const HSharedPtr& child : children)
        child->setParent(this);
    storeValue(name, QVariant::fromValue(children));
}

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
    QString out = QStringLiteral("{");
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
            out += child ? child->generateJson() : QStringLiteral("null");
        } else if (t == m_hintentlist_id) {
            out += '[';
            bool firstChild = true;
            for (const HSharedPtr& child : v.value<HIntentList>()) {
                if (!child)
                    continue;
                if (!firstChild)
                    out += ',';
                firstChild = false;
                out += child->generateJson();
            }
            out += ']';
        } else {
            out += QStringLiteral("null");
        }
    }
    return out + '}';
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

// ==== XML text forms ====

// ==== Storage ====

// Placeholders until the storage layer lands: nothing is ever stored.
bool CHIntent::save(int, QString) { return false; }
bool CHIntent::update(bool) { return false; }
bool CHIntent::remove() { return false; }

#include "CHIntent.h"

#include "CConditionParser.h"
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"

#include <json/reader.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QLocale>
#include <QScopedPointer>
#include <QSet>
#include <typeinfo>

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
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

bool CHIntent::isDefaultMember(const QString& name)
{
    // Asked for every member the text forms write; the length picks the one candidate.
    switch (name.size()) {
    case 4: return name == QLatin1String("h_id");
    case 9: return name == QLatin1String("update_at");
    case 10: return name == QLatin1String("created_at");
    case 13: return name == QLatin1String("attachable_id");
    case 15: return name == QLatin1String("attachable_type");
    default: return false;
    }
}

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

// ==== XML text forms ====

namespace {

// Deeper documents than this are refused instead of exhausting the stack.
constexpr int kMaxXmlDepth = 1000;
thread_local int xmlDepth = 0;

struct XmlDepthGuard {
    explicit XmlDepthGuard(QXmlStreamReader& reader)
    {
        if (++xmlDepth > kMaxXmlDepth && !reader.hasError())
            reader.raiseError(QStringLiteral("Document nested too deeply"));
    }
    ~XmlDepthGuard() { --xmlDepth; }
    XmlDepthGuard(const XmlDepthGuard&) = delete;
    XmlDepthGuard& operator=(const XmlDepthGuard&) = delete;
};

void printXmlError(const QXmlStreamReader& reader)
{
    printf("Error message during xml reading is : %s \n", reader.errorString().toLatin1().constData());
}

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
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            return true;
        if (token == QXmlStreamReader::Invalid)
            return false;
    }
    return false;
}

template <typename T>
void writeListItems(QXmlStreamWriter& writer, const QString& element, const QList<T>& items)
{
    for (const T& item : items)
        writer.writeTextElement(element, QVariant(item).toString());
}

void writeDoubleItems(QXmlStreamWriter& writer, const QString& element, const DoubleList& items)
{
    for (double item : items)
        writer.writeTextElement(element, QString::number(item, 'g', 6));
}

void writeCdataItems(QXmlStreamWriter& writer, const QString& element, const QStringList& items)
{
    for (const QString& item : items) {
        writer.writeStartElement(element);
        writer.writeCDATA(item);
        writer.writeEndElement();
    }
}

} // namespace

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

void CHIntent::writeAttributes(QXmlStreamWriter& writer) const
{
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (it.key().contains(QLatin1String("__attr")))
            writer.writeAttribute(QString(it.key()).remove(QLatin1String("__attr")), it.value().toString());
    }
}

void CHIntent::generateNormalXML(QXmlStreamWriter& writer, QString elementName) const
{
    writer.writeStartElement(elementName.isEmpty() ? m_name : elementName);
    writeAttributes(writer);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const QString& name = it.key();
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
            for (const HSharedPtr& child : v.value<HIntentList>()) {
                if (child)
                    child->generateNormalXML(writer, name);
            }
        }
    }
    writer.writeEndElement();
}

void CHIntent::generateHIntentXML(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("CHIntent"));
    writer.writeAttribute(QStringLiteral("CType"), m_name);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        writer.writeStartElement(QStringLiteral("Member"));
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        const QVariant& v = it.value();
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
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("CHIntent"));
            if (const HSharedPtr child = v.value<HSharedPtr>())
                child->generateHIntentXML(writer);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return HSharedPtr();
    QXmlStreamReader reader(&file);
    return readXML(reader, true, usePrefix);
}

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
    if (xml.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(xml);
    return readXML(reader, false, false);
}

QSharedPointer<CHIntent> CHIntent::toHIntent(const QFile& file)
{
    if (file.size() == 0)
        return HSharedPtr();
    // Reading moves the file position; the caller keeps ownership of the open file.
    QXmlStreamReader reader(const_cast<QFile*>(&file));
    return readXML(reader, false, false);
}

QSharedPointer<CHIntent> CHIntent::readXML(QXmlStreamReader& reader, bool normal, bool usePrefix)
{
    bool error = false;
    HSharedPtr doc;
    if (!moveToRoot(reader)) {
        if (reader.hasError())
            printXmlError(reader);
        return HSharedPtr();
    }
    if (normal)
        doc = readNextNode(reader, reader.name().toString(), HSharedPtr(), error, QString(), usePrefix);
    else
        doc = readHIntentNextNode(reader, reader.name().toString(), error);
    return error ? HSharedPtr() : doc;
}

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
        const HSharedPtr old = existing->value<HSharedPtr>();
        m_members.remove(name);
        adoptChildren(name, HIntentList{old, element});
    } else if (t == m_hintentlist_id && element) {
        element->setParent(this);
        appendToList(name, m_hintentlist_id, QVariant::fromValue(element));
    }
}

QSharedPointer<CHIntent> CHIntent::readNextNode(QXmlStreamReader& reader, QString name,
                                                QSharedPointer<CHIntent> parent, bool& error, QString prefix,
                                                bool usePrefix)
{
    XmlDepthGuard depth(reader);
    HSharedPtr result;
    QString text;
    if (name.isEmpty())
        name = reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    while (!reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (!result)
                result = HSharedPtr(new CHIntent(name));
            readNextNode(reader, reader.name().toString(), result, error, reader.prefix().toString(), usePrefix);
            if (error)
                break;
        } else if (token == QXmlStreamReader::EndElement) {
            const QString member = usePrefix && !prefix.isEmpty() ? prefix + ':' + name : name;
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
            if (!parent && !result && !name.isEmpty()) {
                result = HSharedPtr(new CHIntent(QStringLiteral("anonymous")));
                result->addModifyMember(name, text);
            }
            return result;
        } else if (token == QXmlStreamReader::Characters) {
            text += reader.text();
        } else if (token == QXmlStreamReader::Invalid) {
            break;
        }
    }
    printXmlError(reader);
    error = true;
    return HSharedPtr();
}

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
                    const qlonglong value = text.toLongLong(&ok, 10);
                    if (ok)
                        parent->append(name, value);
                } else if (t == m_doublelist_id) {
                    const double value = text.toDouble(&ok);
                    if (ok)
                        parent->append(name, value);
                } else if (t == m_boollist_id) {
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
        if (reader.hasError()) {
            printXmlError(reader);
            error = true;
        }
        return HSharedPtr();
    }
    HSharedPtr doc;
    if (name == QLatin1String("CHIntent"))
        doc = HSharedPtr(factory(className, true));

    while (!reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            return doc;
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString element = reader.name().toString();
        const QString type = reader.attributes().value(QLatin1String("Type")).toString();
        const QString memberName = reader.attributes().value(QLatin1String("Name")).toString();
        const bool isMember = element == QLatin1String("Member");
        if (isMember && (type == QLatin1String("Bool") || type == QLatin1String("Double") ||
                         type == QLatin1String("LongLong") || type == QLatin1String("String"))) {
            const QString text = reader.readElementText();
            if (reader.hasError())
                break;
            if (!doc)
                continue;
            bool ok = false;
            if (type == QLatin1String("Bool")) {
                doc->addModifyMember(memberName, xmlBool(text));
            } else if (type == QLatin1String("Double")) {
                const double value = text.toDouble(&ok);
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
            reader.skipCurrentElement();
        }
    }
    printXmlError(reader);
    error = true;
    return HSharedPtr();
}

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
        const QString item = reader.name().toString().toLower();
        if (childList) {
            if (item != QLatin1String("chintent")) {
                reader.skipCurrentElement();
                continue;
            }
            HSharedPtr child = readHIntentNextNode(reader, reader.name().toString(), error);
            if (error)
                break;
            if (child)
                children.append(child);
            continue;
        }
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
    if (reader.hasError() && !error) {
        printXmlError(reader);
        error = true;
    }
    if (!document)
        return;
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

// ==== Storage ====

namespace {

const char kSeparator[] = "|$|";
const char kStampPattern[] = "MMM-dd-yyyy hh:mm:ss:zzz ap";

// Names written into statements are always quoted identifiers.
QString quoted(const QString& identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString linkTable(const QString& className)
{
    return quoted(className + QLatin1String("_polymorphic"));
}

QByteArray latin(const QString& text)
{
    return text.toLatin1();
}

CDBConnectionPool* pool()
{
    return CDBConnectionPool::getInstance();
}

// A connection that never opened is dropped, not pooled: the next operation
// then opens a fresh one.
void giveBack(QSharedPointer<CDBConnection>& connection)
{
    pool()->pushDBConnection(connection, !connection || connection->getStatus() != 0);
}

void release(QSharedPointer<CDBConnection>& connection, CDBStatement*& statement)
{
    if (connection && statement)
        connection->deleteStatement(&statement);
}

bool isOpen(const QSharedPointer<CDBConnection>& connection)
{
    return connection && connection->isIntialized() && connection->getStatus() == 0;
}

// Prepares a statement and binds its texts to the positional parameters.
CDBStatement* prepareBound(QSharedPointer<CDBConnection>& connection, const CHIntent::SqlStatement& statement)
{
    if (!connection)
        return nullptr;
    CDBStatement* prepared = connection->createStatement(statement.sql);
    if (!prepared)
        return nullptr;
    for (int i = 0; i < statement.values.size(); ++i) {
        const QByteArray bytes = statement.values.at(i).toUtf8();
        if (!prepared->bindText(i + 1, bytes.constData(), bytes.size()))
            break;
    }
    return prepared;
}

QString joinList(const QStringList& parts)
{
    return parts.join(QLatin1String(kSeparator));
}

QStringList splitStored(const QString& text)
{
    if (text.isEmpty())
        return QStringList();
    return text.split(QLatin1String(kSeparator), Qt::KeepEmptyParts);
}

QString linkKey(const QString& childClass, const QString& member)
{
    return (childClass + QLatin1String("_h_") + member).trimmed();
}

QString keyClass(const QString& key)
{
    return key.split(QLatin1String("_h_"), Qt::KeepEmptyParts).value(0);
}

QString keyMember(const QString& key)
{
    return key.split(QLatin1String("_h_"), Qt::KeepEmptyParts).value(1);
}

} // namespace

qlonglong CHIntent::rowId() const
{
    bool ok = false;
    const qlonglong id = getqlonglongMember("h_id", ok);
    return ok ? id : -1;
}

void CHIntent::setStamp(const QString& member)
{
    addModifyMember(member, QLocale::c().toString(QDateTime::currentDateTime(), QLatin1String(kStampPattern)));
}

QString CHIntent::makeColumnName(QString member, const QVariant* value) const
{
    if (!value)
        value = memberValue(member);
    if (!value)
        return QString();
    const int t = value->userType();
    QString word;
    if (t == QMetaType::LongLong)
        word = "LONGLONG";
    else if (t == QMetaType::Bool)
        word = "BOOL";
    else if (t == QMetaType::Double)
        word = "DOUBLE";
    else if (t == QMetaType::QString)
        word = "STRING";
    else if (t == QMetaType::QStringList)
        word = "STRINGLIST";
    else if (t == m_intlist_id)
        word = "INTLIST";
    else if (t == m_doublelist_id)
        word = "DOUBLELIST";
    else if (t == m_boollist_id)
        word = "BOOLLIST";
    else if (t == m_hsharedptr_id)
        word = "HINTENT";
    else if (t == m_hintentlist_id)
        word = "HINTENTLIST";
    else
        return QString();
    return member + QLatin1String("_h_") + word;
}

QString CHIntent::makeColumnType(QString member, const QVariant* value) const
{
    if (!value)
        value = memberValue(member);
    if (!value)
        return QString();
    const int t = value->userType();
    QString columnType;
    if (t == QMetaType::LongLong)
        columnType = member == QLatin1String("h_id") ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "INTEGER";
    else if (t == QMetaType::Bool)
        columnType = "VARCHAR(6)";
    else if (t == QMetaType::Double)
        columnType = "DOUBLE";
    else if (t == QMetaType::QString || t == QMetaType::QStringList || t == m_intlist_id || t == m_doublelist_id
             || t == m_boollist_id || t == m_hsharedptr_id || t == m_hintentlist_id)
        columnType = "TEXT";
    else
        return QString();
    if (m_primaryKeys.contains(member))
        columnType += QLatin1String(" NOT NULL");
    return columnType;
}

int CHIntent::stringToType(QString typeWord)
{
    const QString word = typeWord.trimmed().toUpper();
    if (word == QLatin1String("LONGLONG"))
        return QMetaType::LongLong;
    if (word == QLatin1String("BOOL"))
        return QMetaType::Bool;
    if (word == QLatin1String("DOUBLE"))
        return QMetaType::Double;
    if (word == QLatin1String("STRING"))
        return QMetaType::QString;
    if (word == QLatin1String("STRINGLIST"))
        return QMetaType::QStringList;
    if (word == QLatin1String("INTLIST"))
        return m_intlist_id;
    if (word == QLatin1String("DOUBLELIST"))
        return m_doublelist_id;
    if (word == QLatin1String("BOOLLIST"))
        return m_boollist_id;
    if (word == QLatin1String("HINTENT"))
        return m_hsharedptr_id;
    if (word == QLatin1String("HINTENTLIST"))
        return m_hintentlist_id;
    return 0;
}

void CHIntent::resetActiveRecord()
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        const int t = it.value().userType();
        if (t == m_hsharedptr_id) {
            if (HSharedPtr child = it.value().value<HSharedPtr>())
                child->resetActiveRecord();
        } else if (t == m_hintentlist_id) {
            for (const HSharedPtr& element : it.value().value<HIntentList>()) {
                if (element)
                    element->resetActiveRecord();
            }
        }
    }
    if (m_activeRecord)
        addDefaultMembers();
}

void CHIntent::snapshotDefaults(QList<DefaultsSnapshot>& into)
{
    DefaultsSnapshot own{this, {}};
    for (const QString& name : defaultMemberNames()) {
        if (const QVariant* v = memberValue(name))
            own.values.insert(name, *v);
    }
    into.append(own);
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        const int t = it.value().userType();
        if (t == m_hsharedptr_id) {
            if (HSharedPtr child = it.value().value<HSharedPtr>())
                child->snapshotDefaults(into);
        } else if (t == m_hintentlist_id) {
            for (const HSharedPtr& element : it.value().value<HIntentList>()) {
                if (element)
                    element->snapshotDefaults(into);
            }
        }
    }
}

void CHIntent::restoreDefaults(const QList<DefaultsSnapshot>& from)
{
    for (const DefaultsSnapshot& entry : from) {
        for (const QString& name : defaultMemberNames()) {
            if (entry.values.contains(name))
                entry.object->m_members.insert(name, entry.values.value(name));
            else
                entry.object->m_members.remove(name);
        }
    }
}

bool CHIntent::runStatement(QSharedPointer<CDBConnection>& connection, const SqlStatement& statement,
                            bool rollBackOnFailure)
{
    if (!connection || statement.isEmpty())
        return false;
    CDBStatement* prepared = prepareBound(connection, statement);
    if (!prepared)
        return false;
    if (!prepared->execute()) {
        prepared->printStatusMsg(m_name);
        release(connection, prepared);
        if (rollBackOnFailure)
            rollBack(connection);
        return false;
    }
    release(connection, prepared);
    return true;
}

bool CHIntent::executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure)
{
    return runStatement(connection, SqlStatement{sql, {}}, rollBackOnFailure);
}

bool CHIntent::sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin)
{
    return runStatement(connection, SqlStatement{begin ? "BEGIN IMMEDIATE" : "COMMIT", {}}, false);
}

bool CHIntent::rollBack(QSharedPointer<CDBConnection>& connection)
{
    return runStatement(connection, SqlStatement{"ROLLBACK", {}}, false);
}

// A failed COMMIT must not leave the transaction open on a pooled connection.
bool CHIntent::commitOrRollBack(QSharedPointer<CDBConnection>& connection)
{
    if (sqlTransaction(connection, false))
        return true;
    rollBack(connection);
    return false;
}

bool CHIntent::createTable()
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!connection)
        return false;
    if (!sqlTransaction(connection, true))
        return false;
    const int check = migrationCheck(connection);
    if (check == 1) {
        rollBack(connection);
        return false;
    }
    if (check == 0) {
        QStringList columns;
        QStringList keyColumns;
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
            const QString column = makeColumnName(it.key(), &it.value());
            const QString columnType = makeColumnType(it.key(), &it.value());
            if (column.isEmpty() || columnType.isEmpty())
                continue;
            columns << quoted(column) + QLatin1Char(' ') + columnType;
            if (m_primaryKeys.contains(it.key()))
                keyColumns << quoted(column);
        }
        const QString table = quoted(m_name);
        QStringList statements;
        statements << QString("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(','));
        if (!keyColumns.isEmpty())
            statements << QString("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                              .arg(quoted(m_name + "_index"), table, keyColumns.join(','));
        const QString links = linkTable(m_name);
        statements << QString("CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,"
                              "child_name TEXT NOT NULL)")
                          .arg(links);
        statements << QString("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_name)")
                          .arg(quoted(m_name + "_index_ONE"), links);
        statements << QString("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id )")
                          .arg(quoted(m_name + "_index_TWO"), links);
        statements << QString("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_id,child_type)")
                          .arg(quoted(m_name + "_index_THREE"), links);
        for (const QString& sql : statements) {
            if (!executeStatement(connection, sql, true))
                return false;
        }
    }
    if (!commitOrRollBack(connection))
        return false;
    giveBack(connection);
    return true;
}

int CHIntent::migrationCheck(QSharedPointer<CDBConnection>& connection)
{
    if (!connection)
        return 1;
    CDBStatement* info = connection->createStatement(QString("pragma table_info( %1 )").arg(quoted(m_name)));
    if (!info)
        return 1;
    if (!info->execute() || info->numColumns() == 0) {
        release(connection, info);
        return 0;
    }
    int nameColumn = -1;
    int notNullColumn = -1;
    for (int i = 0; i < info->numColumns(); ++i) {
        if (info->columnName(i) == QLatin1String("name"))
            nameColumn = i;
        else if (info->columnName(i) == QLatin1String("notnull"))
            notNullColumn = i;
    }
    QStringList notFound = getMemberList();
    QStringList keysNotIndexed = m_primaryKeys;
    QStringList notNullColumns;
    do {
        bool ok = false;
        const QString column = info->getText(nameColumn, ok);
        const QStringList parts = column.split(QLatin1String("_h_"), Qt::KeepEmptyParts);
        const QString member = parts.value(0);
        if (notFound.contains(member)) {
            notFound.removeAll(member);
            if (parts.size() > 1 && stringToType(parts.at(1)) != type(member))
                printf("Error %s data mismatch for variable %s got %s type from table\n", latin(m_name).constData(),
                       latin(member).constData(), latin(parts.at(1)).constData());
        }
        if (info->getInt(notNullColumn, ok) != 0 && ok) {
            keysNotIndexed.removeAll(member);
            notNullColumns << column;
        }
    } while (info->nextRow());
    release(connection, info);

    for (const QString& member : notFound) {
        const QString column = makeColumnName(member);
        const QString columnType = makeColumnType(member);
        if (column.isEmpty() || columnType.isEmpty())
            return 1;
        const QString sql = "ALTER TABLE " + quoted(m_name) + " ADD COLUMN " + quoted(column) + " " + columnType
            + " DEFAULT " + "0";
        if (!executeStatement(connection, sql, false))
            return 1;
    }
    if (keysNotIndexed.isEmpty())
        return 2;
    if (!executeStatement(connection, QString("DROP INDEX IF EXISTS %1").arg(quoted(m_name + "_index")), false))
        return 1;
    QStringList indexColumns;
    for (const QString& key : keysNotIndexed) {
        const QString column = makeColumnName(key);
        if (!column.isEmpty())
            indexColumns << quoted(column);
    }
    for (const QString& column : notNullColumns)
        indexColumns << quoted(column);
    const QString sql = QString("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                            .arg(quoted(m_name + "_index"), quoted(m_name), indexColumns.join(','));
    return executeStatement(connection, sql, false) ? 2 : 1;
}

void CHIntent::initializeDataBase()
{
    if (!mp_registeredClasses)
        return;
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it) {
        const HSharedPtr& prototype = it.value();
        if (!prototype || !prototype->isActiveRecord())
            continue;
        if (!prototype->createTable())
            printf("Error creating table for class %s\n", latin(prototype->getName()).constData());
    }
}

bool CHIntent::checkActiveRecordCompliant() const
{
    const HSharedPtr prototype = getRegisteredClass(m_name);
    if (!prototype) {
        printf("Save failed : class %s is not registered with CHIntent\n", latin(m_name).constData());
        return false;
    }
    const QStringList registered = prototype->getMemberList();
    QStringList own = getMemberList();
    if (registered.isEmpty())
        return own.isEmpty();
    if (registered.size() != own.size()) {
        printf("%s", latin(QString("Save failed : Original registered members list:\n %1 \n Current saveing members "
                                   "list: \n %2 \n")
                               .arg(registered.join("\n"), own.join("\n")))
                         .constData());
        return false;
    }
    for (const QString& member : registered) {
        const QVariant* mine = memberValue(member);
        if (mine && mine->userType() != prototype->type(member)) {
            printf("Save failed : %s registered member %s type is different from the saving member type\n",
                   latin(m_name).constData(), latin(member).constData());
            return false;
        }
        if (mine && mine->userType() == m_hsharedptr_id) {
            const HSharedPtr child = mine->value<HSharedPtr>();
            if (child && !child->checkActiveRecordCompliant())
                return false;
        } else if (mine && mine->userType() == m_hintentlist_id) {
            const HIntentList list = mine->value<HIntentList>();
            const CHIntent* first = nullptr;
            for (int i = 0; i < list.size(); ++i) {
                const CHIntent* element = list.at(i).data();
                if (!element)
                    continue;
                if (!first)
                    first = element;
                if (!element->checkActiveRecordCompliant()) {
                    if (typeid(*element) != typeid(*first))
                        printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got "
                               "one %s at index %d\n",
                               latin(member).constData(), typeid(*first).name(), typeid(*element).name(), i);
                    return false;
                }
            }
        }
        own.removeAll(member);
    }
    return own.isEmpty();
}

QString CHIntent::createTabledotVariable(QString classDotMember)
{
    const QStringList parts = classDotMember.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QString();
    const HSharedPtr prototype = getRegisteredClass(parts.at(0).trimmed());
    if (!prototype) {
        printf("Class %s not registered or doesn't exist\n", latin(parts.at(0)).constData());
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        printf("Class %s is not an active record enabled class\n", latin(parts.at(0)).constData());
        return QString();
    }
    const QString member = parts.at(1).trimmed();
    const QString column = member == QLatin1String("*") ? member : prototype->makeColumnName(member);
    if (column.isEmpty()) {
        printf("Variable %s not found in class %s\n", latin(parts.at(1)).constData(), latin(parts.at(0)).constData());
        return QString();
    }
    return prototype->getName() + QLatin1Char('.') + column;
}

QStringList CHIntent::getTableList()
{
    QStringList tables;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* statement =
        connection->createStatement(QString("SELECT Name FROM sqlite_master WHERE type = '%1'").arg("table"));
    if (!statement)
        return tables;
    if (!statement->execute()) {
        statement->printStatusMsg("sqlite_master");
    } else if (statement->numColumns() > 0) {
        do {
            for (int i = 0; i < statement->numColumns(); ++i) {
                if (statement->columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) != 0)
                    continue;
                bool ok = false;
                const QString name = statement->getText(i, ok);
                if (ok)
                    tables << name;
            }
        } while (statement->nextRow());
    }
    release(connection, statement);
    giveBack(connection);
    return tables;
}

bool CHIntent::bindValue(QString member, int index, CDBStatement* statement, const QVariant* value)
{
    if (!statement || !value)
        return false;
    Q_UNUSED(member);
    const int t = value->userType();
    if (t == QMetaType::LongLong)
        return statement->bindInt64(index, value->toLongLong());
    if (t == QMetaType::Double)
        return statement->bindDouble(index, value->toDouble());
    QString text;
    if (t == QMetaType::Bool) {
        text = value->toBool() ? "TRUE" : "FALSE";
    } else if (t == QMetaType::QString) {
        text = value->toString();
    } else if (t == QMetaType::QStringList) {
        text = joinList(value->toStringList());
    } else if (t == m_intlist_id) {
        QStringList parts;
        for (qlonglong element : value->value<IntList>())
            parts << QString::number(element);
        text = joinList(parts);
    } else if (t == m_doublelist_id) {
        QStringList parts;
        for (double element : value->value<DoubleList>())
            parts << QString::asprintf("%g", element);
        text = joinList(parts);
    } else if (t == m_boollist_id) {
        QStringList parts;
        for (bool element : value->value<BoolList>())
            parts << (element ? "1" : "0");
        text = joinList(parts);
    } else if (t == m_hsharedptr_id) {
        const HSharedPtr child = value->value<HSharedPtr>();
        text = child ? child->getName() : QString();
    } else if (t == m_hintentlist_id) {
        const HIntentList list = value->value<HIntentList>();
        text = list.isEmpty() || !list.first() ? QString() : list.first()->getName();
    } else {
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    return statement->bindText(index, bytes.constData(), bytes.size());
}

namespace {

QString parameterName(const QString& member)
{
    // Any other character would end the parameter inside the statement; such names
    // are hex-coded behind an underscore, which no plain name keeps.
    for (const QChar c : member) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'))
            return QLatin1String(":_") + QString::fromLatin1(member.toUtf8().toHex());
    }
    QString name = member;
    name.remove(QLatin1Char('_'));
    return QLatin1Char(':') + name;
}

} // namespace

int CHIntent::save(int attachableId, QString attachableType)
{
    if (!checkActiveRecordCompliant())
        return 0;
    bool ok = false;
    const qlonglong id = getqlonglongMember("h_id", ok);
    if (ok && id != -1) {
        if (update(true) == 0)
            return 0;
        return static_cast<int>(rowId());
    }
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    const int result = save_internal(connection, attachableId, attachableType);
    giveBack(connection);
    return result;
}

CHIntent::StorageOperation::StorageOperation(CHIntent& owner, QSharedPointer<CDBConnection>& connection, bool own)
    : m_owner(owner), m_connection(connection), m_own(own)
{
}

bool CHIntent::StorageOperation::begin()
{
    if (!m_own)
        return true;
    m_owner.snapshotDefaults(m_before);
    return m_owner.sqlTransaction(m_connection, true);
}

void CHIntent::StorageOperation::fail()
{
    if (!m_own)
        return;
    m_owner.rollBack(m_connection);
    restoreDefaults(m_before);
}

bool CHIntent::StorageOperation::commit()
{
    if (!m_own || m_owner.commitOrRollBack(m_connection))
        return true;
    restoreDefaults(m_before);
    return false;
}

int CHIntent::save_internal(QSharedPointer<CDBConnection>& connection, int attachableId, QString attachableType)
{
    StorageOperation operation(*this, connection, attachableType.isEmpty());
    if (!operation.begin())
        return 0;
    auto fail = [&]() {
        operation.fail();
        return 0;
    };

    addModifyMember("attachable_id", qlonglong(attachableId));
    addModifyMember("attachable_type", attachableType);
    setStamp("created_at");
    setStamp("update_at");

    QStringList columns;
    QStringList parameters;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (it.key() == QLatin1String("h_id"))
            continue;
        columns << quoted(makeColumnName(it.key(), &it.value()));
        parameters << parameterName(it.key());
    }
    const QString sql =
        QString("INSERT INTO %1 (%2) VALUES(%3);").arg(quoted(m_name), columns.join(','), parameters.join(','));
    CDBStatement* insert = connection->createStatement(sql);
    if (!insert)
        return fail();
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const int index = insert->bindParameterIndex(parameterName(it.key()));
        if (index != 0 && !bindValue(it.key(), index, insert, &it.value())) {
            insert->printStatusMsg(m_name);
            release(connection, insert);
            return fail();
        }
    }
    if (!insert->execute()) {
        insert->printStatusMsg(m_name);
        release(connection, insert);
        return fail();
    }
    release(connection, insert);

    CDBStatement* last = connection->createStatement("SELECT last_insert_rowid()");
    bool ok = false;
    int newId = 0;
    if (last && last->execute())
        newId = last->getInt(0, ok);
    if (!ok) {
        if (last)
            last->printStatusMsg(m_name);
        release(connection, last);
        return fail();
    }
    release(connection, last);
    addModifyMember("h_id", qlonglong(newId));

    const QStringList members = getMemberList();
    for (const QString& member : members) {
        const int t = type(member);
        bool found = false;
        if (t == m_hsharedptr_id) {
            HSharedPtr child = getHIntentMember(member, found);
            if (found && !addToPolymorphicTable(connection, child, m_name, newId, member))
                return fail();
        } else if (t == m_hintentlist_id) {
            HIntentList list = getHIntentListMember(member, found);
            for (HSharedPtr& element : list) {
                if (!addToPolymorphicTable(connection, element, m_name, newId, member))
                    return fail();
            }
        }
    }
    if (!operation.commit())
        return 0;
    return newId;
}

bool CHIntent::addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, QSharedPointer<CHIntent>& child,
                                     QString parentClass, int parentId, QString member)
{
    if (!child)
        return false;
    bool ok = false;
    const qlonglong current = child->getqlonglongMember("h_id", ok);
    int childId = 0;
    if (ok && current == -1) {
        childId = child->save_internal(connection, parentId, parentClass);
        if (childId == 0)
            return false;
    } else {
        child->addModifyMember("attachable_id", qlonglong(parentId));
        child->addModifyMember("attachable_type", parentClass);
        childId = child->update_internal(connection, true, false);
    }
    if (childId <= 0)
        return false;
    const SqlStatement link{
        QString("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?1,?2,?3,?4);")
            .arg(linkTable(parentClass)),
        {QString::number(parentId), QString::number(childId), child->getName(), member}};
    return runStatement(connection, link, false);
}

QMultiHash<int, QString> CHIntent::getChildsFromPolymorphic(QSharedPointer<CDBConnection>& connection,
                                                            QString member, QString parentClass, int parentId)
{
    QMultiHash<int, QString> links;
    if (parentClass.isEmpty() || parentId <= 0 || !connection)
        return links;
    SqlStatement query;
    if (member.isEmpty()) {
        query.sql = QString("SELECT child_id , child_type, child_name FROM  %1 WHERE parent_id=?1")
                        .arg(linkTable(parentClass));
        query.values << QString::number(parentId);
    } else {
        query.sql = QString("SELECT child_id , child_type , child_name FROM  %1 WHERE parent_id=?1 AND child_name=?2")
                        .arg(linkTable(parentClass));
        query.values << QString::number(parentId) << member;
    }
    CDBStatement* statement = prepareBound(connection, query);
    if (!statement)
        return links;
    if (!statement->execute()) {
        statement->printStatusMsg(m_name);
        release(connection, statement);
        return links;
    }
    if (statement->numColumns() > 0) {
        do {
            bool ok = false;
            const int childId = statement->getInt(0, ok);
            const QString childType = statement->getText(1, ok);
            const QString childName = statement->getText(2, ok);
            if (childId != 0 && !childType.isEmpty() && !childName.isEmpty())
                links.insert(childId, linkKey(childType, childName));
        } while (statement->nextRow());
    }
    release(connection, statement);
    return links;
}

namespace {

// Links come from the database file and may loop or nest without end. One
// walk over them loads or deletes each stored object once, and goes no
// deeper than kMaxLinkDepth.
const int kMaxLinkDepth = 64;
thread_local QSet<QString>* t_linkVisited = nullptr;
thread_local int t_linkDepth = 0;

struct LinkWalk
{
    LinkWalk() : owner(!t_linkVisited)
    {
        if (owner)
            t_linkVisited = new QSet<QString>();
        ++t_linkDepth;
    }
    ~LinkWalk()
    {
        --t_linkDepth;
        if (owner) {
            delete t_linkVisited;
            t_linkVisited = nullptr;
        }
    }
    LinkWalk(const LinkWalk&) = delete;
    LinkWalk& operator=(const LinkWalk&) = delete;

    static QString key(const QString& className, int id) { return className + QLatin1Char('#') + QString::number(id); }
    static bool seen(const QString& className, int id)
    {
        return t_linkVisited && t_linkVisited->contains(key(className, id));
    }
    // False when the object was already visited or the links nest too deep.
    bool enter(const QString& className, int id) const
    {
        if (t_linkDepth > kMaxLinkDepth) {
            printf("%s Error :: stored objects nest deeper than %d levels\n", className.toLatin1().constData(),
                   kMaxLinkDepth);
            return false;
        }
        if (seen(className, id))
            return false;
        t_linkVisited->insert(key(className, id));
        return true;
    }
    bool owner;
};

} // namespace

bool CHIntent::deleteChild(QSharedPointer<CDBConnection>& connection, int childId, QString childClass,
                           QString childMember, int parentId, QString parentClass)
{
    Q_UNUSED(childMember);
    LinkWalk walk;
    if (LinkWalk::seen(childClass, childId))
        return true; // deleted already in this walk
    if (!walk.enter(childClass, childId))
        return false;
    const QMultiHash<int, QString> grandchildren = getChildsFromPolymorphic(connection, QString(), childClass, childId);
    for (auto it = grandchildren.constBegin(); it != grandchildren.constEnd(); ++it) {
        if (!deleteChild(connection, it.key(), keyClass(it.value()), keyMember(it.value()), childId, childClass))
            return false;
    }
    if (!runStatement(connection,
                      SqlStatement{QString("DELETE  FROM %1 WHERE h_id_h_LONGLONG=?1").arg(quoted(childClass)),
                                   {QString::number(childId)}},
                      false))
        return false;
    // Row ids are per class table: the link is known by the child's class too.
    return runStatement(connection,
                        SqlStatement{QString("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
                                         .arg(linkTable(parentClass)),
                                     {QString::number(parentId), QString::number(childId), childClass}},
                        false);
}

int CHIntent::update(bool write)
{
    if (!checkActiveRecordCompliant())
        return 0;
    bool ok = false;
    const qlonglong id = getqlonglongMember("h_id", ok);
    if (ok && id == -1)
        return write ? save(-1, QString()) : 0;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    const int result = update_internal(connection, write, true);
    giveBack(connection);
    return result;
}

int CHIntent::update_internal(QSharedPointer<CDBConnection>& connection, bool write, bool ownTransaction)
{
    const int id = static_cast<int>(rowId());
    if (!write) {
        LinkWalk walk;
        if (!walk.enter(m_name, id))
            return 0;
        CDBStatement* select = prepareBound(
            connection,
            SqlStatement{QString("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = ?1").arg(quoted(m_name)), {QString::number(id)}});
        if (!select)
            return 0;
        if (!select->execute()) {
            select->printStatusMsg(QString());
            release(connection, select);
            return 0;
        }
        if (select->numColumns() == 0) {
            release(connection, select);
            return 0;
        }
        for (int i = 0; i < select->numColumns(); ++i) {
            const QStringList parts = select->columnName(i).split(QLatin1String("_h_"), Qt::KeepEmptyParts);
            const QString member = parts.value(0);
            if (!hasMember(member))
                continue;
            const QString word = parts.value(1);
            bool ok = false;
            if (word == QLatin1String("LONGLONG")) {
                addModifyMember(member, qlonglong(select->getInt64(i, ok)));
            } else if (word == QLatin1String("DOUBLE")) {
                addModifyMember(member, select->getDouble(i, ok));
            } else if (word == QLatin1String("BOOL")) {
                addModifyMember(member, select->getText(i, ok) == QLatin1String("TRUE"));
            } else if (word == QLatin1String("STRING")) {
                addModifyMember(member, select->getText(i, ok));
            } else if (word == QLatin1String("STRINGLIST")) {
                addModifyMember(member, splitStored(select->getText(i, ok)));
            } else if (word == QLatin1String("INTLIST")) {
                IntList list;
                for (const QString& piece : splitStored(select->getText(i, ok)))
                    list << piece.toLongLong();
                addModifyMember(member, list);
            } else if (word == QLatin1String("DOUBLELIST")) {
                DoubleList list;
                for (const QString& piece : splitStored(select->getText(i, ok)))
                    list << piece.toDouble();
                addModifyMember(member, list);
            } else if (word == QLatin1String("BOOLLIST")) {
                BoolList list;
                for (const QString& piece : splitStored(select->getText(i, ok)))
                    list << (piece.toLongLong() != 0);
                addModifyMember(member, list);
            } else if (word == QLatin1String("HINTENT")) {
                QScopedPointer<CHIntent> fresh(factory(select->getText(i, ok), false));
                if (fresh)
                    addModifyMember(member, fresh.data(), false);
            } else if (word == QLatin1String("HINTENTLIST")) {
                addModifyMember(member, HIntentList(), false);
            }
        }
        release(connection, select);

        const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), m_name, id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            const QString childClass = keyClass(it.value());
            const QString member = keyMember(it.value());
            const int t = type(member);
            bool ok = false;
            if (t == m_hsharedptr_id) {
                HSharedPtr held = getHIntentMember(member, ok);
                if (held && !LinkWalk::seen(childClass, it.key())) {
                    held->addModifyMember("h_id", qlonglong(it.key()));
                    held->update_internal(connection, false, false);
                }
            } else if (t == m_hintentlist_id) {
                if (LinkWalk::seen(childClass, it.key()))
                    continue;
                QScopedPointer<CHIntent> fresh(factory(childClass, false));
                if (!fresh || fresh->getName() != childClass)
                    return 0;
                fresh->addModifyMember("h_id", qlonglong(it.key()));
                fresh->update_internal(connection, false, false);
                append(member, fresh.data(), false);
            }
        }
        return id;
    }

    StorageOperation operation(*this, connection, ownTransaction);
    if (!operation.begin())
        return 0;
    auto fail = [&]() {
        operation.fail();
        return 0;
    };
    setStamp("update_at");

    QStringList assignments;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (it.key() != QLatin1String("h_id"))
            assignments << quoted(makeColumnName(it.key(), &it.value())) + "=" + parameterName(it.key());
    }
    const QString sql = QString("UPDATE %1 SET <replace> WHERE h_id_h_LONGLONG='%2'")
                            .arg(quoted(m_name))
                            .arg(id)
                            .replace(QLatin1String("<replace>"), assignments.join(','));
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return fail();
    bool bound = true;
    for (auto it = m_members.constBegin(); bound && it != m_members.constEnd(); ++it) {
        const int index = statement->bindParameterIndex(parameterName(it.key()));
        if (index != 0)
            bound = bindValue(it.key(), index, statement, &it.value());
    }
    if (!bound || !statement->execute()) {
        statement->printStatusMsg(m_name);
        release(connection, statement);
        return fail();
    }
    release(connection, statement);
    // No row written means the object's row is gone: not a success.
    if (sqlite3_changes(connection->getDatabaseHandle()) == 0) {
        printf("%s Error :: no row with h_id %d to update\n", latin(m_name).constData(), id);
        return fail();
    }

    const QStringList members = getMemberList();
    for (const QString& member : members) {
        const int t = type(member);
        bool ok = false;
        HIntentList held;
        if (t == m_hsharedptr_id)
            held << getHIntentMember(member, ok);
        else if (t == m_hintentlist_id)
            held = getHIntentListMember(member, ok);
        else
            continue;
        QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, member, m_name, id);
        bool childrenOk = true;
        for (HSharedPtr& child : held) {
            if (!child)
                continue;
            bool stored = false;
            const qlonglong childId = child->getqlonglongMember("h_id", stored);
            if (!stored)
                continue; // a plain child has no row to write
            const QString key = linkKey(child->getName(), member);
            if (childId == -1) {
                childrenOk = addToPolymorphicTable(connection, child, m_name, id, member) && childrenOk;
            } else if (links.contains(static_cast<int>(childId), key)) {
                childrenOk = child->update_internal(connection, true, false) != 0 && childrenOk;
                links.remove(static_cast<int>(childId), key);
            } else {
                childrenOk = addToPolymorphicTable(connection, child, m_name, id, member) && childrenOk;
            }
            if (!childrenOk && ownTransaction)
                return fail();
        }
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            if (!deleteChild(connection, it.key(), keyClass(it.value()), member, id, m_name) && ownTransaction)
                return fail();
        }
    }
    if (!operation.commit())
        return 0;
    return id;
}

bool CHIntent::deleteStoredRow(QSharedPointer<CDBConnection>& connection, int id, qlonglong parentId,
                               const QString& parentType, bool rollBackOnFailure)
{
    QList<SqlStatement> deletes;
    // A child's row also has a link under its parent.
    if (!parentType.isEmpty() && parentId != -1)
        deletes << SqlStatement{QString("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
                                    .arg(linkTable(parentType)),
                                {QString::number(parentId), QString::number(id), m_name}};
    deletes << SqlStatement{QString("DELETE FROM %1 WHERE parent_id=?1").arg(linkTable(m_name)),
                            {QString::number(id)}};
    deletes << SqlStatement{QString("DELETE FROM %1 WHERE h_id_h_LONGLONG=?1").arg(quoted(m_name)),
                            {QString::number(id)}};
    for (const SqlStatement& statement : deletes) {
        if (!runStatement(connection, statement, rollBackOnFailure))
            return false;
    }
    return true;
}

bool CHIntent::remove()
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    const bool result = remove_internal(connection, true);
    giveBack(connection);
    return result;
}

bool CHIntent::remove_internal(QSharedPointer<CDBConnection> connection, bool ownTransaction)
{
    StorageOperation operation(*this, connection, ownTransaction);
    if (!operation.begin())
        return false;
    auto fail = [&]() {
        operation.fail();
        return false;
    };
    if (!executeStatement(connection, QString("DELETE FROM %1 WHERE 0").arg(quoted(m_name)), false))
        return fail();
    const int id = static_cast<int>(rowId());
    QMultiHash<int, QString> links;
    if (id > 0)
        links = getChildsFromPolymorphic(connection, QString(), m_name, id);

    const QStringList members = getMemberList();
    for (const QString& member : members) {
        const int t = type(member);
        bool ok = false;
        HIntentList held;
        if (t == m_hsharedptr_id)
            held << getHIntentMember(member, ok);
        else if (t == m_hintentlist_id)
            held = getHIntentListMember(member, ok);
        for (const HSharedPtr& child : held) {
            if (!child)
                continue;
            const int childId = static_cast<int>(child->rowId());
            if (childId <= 0)
                continue;
            const QString key = linkKey(child->getName(), member);
            if (!child->remove_internal(connection, false))
                return fail();
            links.remove(childId, key);
        }
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!deleteChild(connection, it.key(), keyClass(it.value()), keyMember(it.value()), id, m_name)
            && ownTransaction)
            return fail();
    }
    if (id > 0) {
        bool ok = false;
        const QString parentType = getStringMember("attachable_type", ok);
        const qlonglong parentId = getqlonglongMember("attachable_id", ok);
        if (!deleteStoredRow(connection, id, parentId, parentType, false))
            return fail();
    }
    addDefaultMembers();
    if (!operation.commit())
        return false;
    return true;
}

bool CHIntent::remove_internal(QSharedPointer<CDBConnection>& connection, const SqlStatement& query)
{
    CDBStatement* select = prepareBound(connection, query);
    if (!select)
        return false;
    if (!sqlTransaction(connection, true)) {
        release(connection, select);
        return false;
    }
    if (!select->execute()) {
        select->printStatusMsg(QString());
        release(connection, select);
        rollBack(connection);
        return false;
    }
    if (select->numColumns() == 0) {
        release(connection, select);
        commitOrRollBack(connection);
        return false;
    }
    int idColumn = -1;
    int parentIdColumn = -1;
    int parentTypeColumn = -1;
    for (int i = 0; i < select->numColumns(); ++i) {
        const QString name = select->columnName(i);
        if (name == QLatin1String("h_id_h_LONGLONG"))
            idColumn = i;
        else if (name == QLatin1String("attachable_id_h_LONGLONG"))
            parentIdColumn = i;
        else if (name == QLatin1String("attachable_type_h_STRING"))
            parentTypeColumn = i;
    }
    // Collect the rows first: the deletes below change the table being read.
    struct Row
    {
        int id;
        int parentId;
        QString parentType;
    };
    QList<Row> rows;
    do {
        bool ok = false;
        Row row{select->getInt(idColumn, ok), -1, QString()};
        if (parentIdColumn >= 0)
            row.parentId = select->getInt(parentIdColumn, ok);
        if (parentTypeColumn >= 0)
            row.parentType = select->getText(parentTypeColumn, ok);
        if (row.id > 0)
            rows << row;
    } while (select->nextRow());
    const bool completed = select->getStatus() == SQLITE_DONE;
    release(connection, select);
    if (!completed) {
        rollBack(connection);
        return false;
    }
    for (const Row& row : rows) {
        const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), m_name, row.id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            if (!deleteChild(connection, it.key(), keyClass(it.value()), keyMember(it.value()), row.id, m_name)) {
                rollBack(connection);
                return false;
            }
        }
        if (!deleteStoredRow(connection, row.id, row.parentId, row.parentType, true))
            return false;
    }
    return commitOrRollBack(connection);
}

HSharedPtr CHIntent::prototypeOf(const QString& className)
{
    if (className.isEmpty())
        return HSharedPtr();
    return getRegisteredClass(className);
}

QString CHIntent::limitClause(int offset, int limit)
{
    if (offset != 0)
        return QString(" LIMIT %1 , %2").arg(offset).arg(limit);
    return QString(" LIMIT %1 ").arg(limit);
}

QString CHIntent::sortOrderString(QString member, bool ascending) const
{
    if (member.isEmpty() || !hasMember(member))
        member = "h_id";
    return QString(" ORDER BY %1 %2").arg(quoted(makeColumnName(member)), ascending ? "ASC" : "DESC");
}

namespace {

bool isConnective(const QString& piece)
{
    return piece == QLatin1String("AND") || piece == QLatin1String("OR") || piece == QLatin1String("(")
        || piece == QLatin1String(")");
}

bool isComparison(const QString& op)
{
    static const QStringList operators{"<", ">", "=", "==", "<=", ">=", "!=", "<>"};
    return operators.contains(op) || op.compare(QLatin1String("like"), Qt::CaseInsensitive) == 0;
}

// The text of a brace value as the token text carries it.
QString tokenValue(const QString& side)
{
    QString text = side.mid(1, side.size() - 2);
    return text.replace(QLatin1String("%20"), QLatin1String(" "));
}

// Splits one comparison of the token text. A value holding the separator
// itself would be cut short: refuse it instead of searching for the wrong text.
bool splitComparison(const QString& piece, QStringList& parts)
{
    parts = piece.split(QLatin1String(kSeparator), Qt::KeepEmptyParts);
    if (parts.size() == 3 && isComparison(parts.at(1)))
        return true;
    printf("Condition part %s cannot be searched for\n", piece.toUtf8().constData());
    return false;
}

QString quotedReference(const QString& classDotColumn)
{
    const int dot = classDotColumn.indexOf(QLatin1Char('.'));
    const QString column = classDotColumn.mid(dot + 1);
    return quoted(classDotColumn.left(dot)) + QLatin1Char('.')
        + (column == QLatin1String("*") ? column : quoted(column));
}

} // namespace

bool CHIntent::translateCondition(const CHIntent& object, const QString& tokens, SqlStatement& out)
{
    QString where;
    for (const QString& piece : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (isConnective(piece)) {
            where += QLatin1Char(' ') + piece + QLatin1Char(' ');
            continue;
        }
        QStringList parts;
        if (!splitComparison(piece, parts))
            return false;
        const QString left = object.makeColumnName(parts.at(0));
        QString right;
        if (parts.at(2).startsWith(QLatin1Char('"'))) {
            out.values << tokenValue(parts.at(2));
            right = "?";
        } else {
            const QString column = object.makeColumnName(parts.at(2));
            right = column.isEmpty() ? column : quoted(column);
        }
        if (left.isEmpty() || right.isEmpty())
            return false;
        where += quoted(left) + QLatin1Char(' ') + parts.at(1) + QLatin1Char(' ') + right;
    }
    out.sql += where;
    return true;
}

CHIntent::SqlStatement CHIntent::makeConditionSearchQuery(QString condition, int offset, int limit,
                                                          QString sortMember, bool ascending) const
{
    if (condition.isEmpty())
        return SqlStatement();
    const QString tokens = CConditionParser(condition).start();
    if (tokens.isEmpty())
        return SqlStatement();
    SqlStatement statement{"SELECT h_id_h_LONGLONG FROM " + quoted(m_name) + " WHERE ", {}};
    if (!translateCondition(*this, tokens, statement))
        return SqlStatement();
    statement.sql += sortOrderString(sortMember, ascending) + limitClause(offset, limit);
    return statement;
}

namespace {

QString selectHead(const QString& className, bool withAttachment)
{
    if (withAttachment)
        return "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM " + quoted(className);
    return "SELECT h_id_h_LONGLONG FROM " + quoted(className);
}

} // namespace

CHIntent::SqlStatement CHIntent::makeSearchQuery(QString member, QStringList values, int offset, int limit,
                                                 QString sortMember, bool ascending, bool withAttachment,
                                                 bool inList) const
{
    const QString column = makeColumnName(member);
    if (column.isEmpty())
        return SqlStatement();
    if (values.isEmpty())
        values << QString();
    SqlStatement statement{selectHead(m_name, withAttachment) + " WHERE " + quoted(column), {}};
    if (inList) {
        QStringList marks;
        for (const QString& value : values) {
            marks << "?";
            statement.values << value;
        }
        statement.sql += " IN (" + marks.join(',') + ")";
    } else {
        statement.sql += "=?";
        statement.values << values.first();
    }
    statement.sql += sortOrderString(sortMember, ascending) + limitClause(offset, limit);
    return statement;
}

CHIntent::SqlStatement CHIntent::makeSearchQuery(QStringList members, QStringList values, int offset, int limit,
                                                 QString sortMember, bool ascending, bool withAttachment) const
{
    if (members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return SqlStatement();
    SqlStatement statement{selectHead(m_name, withAttachment) + " WHERE ", {}};
    QStringList tests;
    for (int i = 0; i < members.size(); ++i) {
        const QString column = makeColumnName(members.at(i));
        if (column.isEmpty() || values.at(i).isEmpty())
            continue;
        tests << quoted(column) + "=?";
        statement.values << values.at(i);
    }
    statement.sql += tests.join(" AND ") + sortOrderString(sortMember, ascending) + limitClause(offset, limit);
    return statement;
}

HIntentList CHIntent::find_internal(const SqlStatement& statement, QString className, bool& ok)
{
    ok = false;
    HIntentList found;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    if (!select) {
        giveBack(connection);
        return found;
    }
    if (!select->execute()) {
        select->printStatusMsg(QString());
    } else {
        ok = true;
        if (select->numColumns() > 0) {
            do {
                bool read = false;
                const qlonglong id = select->getInt64(0, read);
                HSharedPtr object(factory(className, false));
                if (read && object) {
                    object->addModifyMember("h_id", id);
                    object->update_internal(connection, false, false);
                    found << object;
                }
            } while (select->nextRow());
        }
    }
    release(connection, select);
    giveBack(connection);
    return found;
}

HSharedPtr CHIntent::find_internal(HSharedPtr object, const SqlStatement& statement, bool& ok)
{
    ok = false;
    if (!object)
        return HSharedPtr();
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    if (!select) {
        giveBack(connection);
        return HSharedPtr();
    }
    HSharedPtr result;
    if (!select->execute()) {
        select->printStatusMsg(QString());
    } else if (select->numColumns() == 0) {
        ok = true;
    } else {
        bool read = false;
        const qlonglong id = select->getInt64(0, read);
        if (read) {
            object->addModifyMember("h_id", id);
            object->update_internal(connection, false, false);
            result = object;
            ok = true;
        }
    }
    release(connection, select);
    giveBack(connection);
    return result;
}

bool CHIntent::isPresent_internal(const SqlStatement& statement, bool& ok)
{
    ok = false;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    bool present = false;
    if (select && select->execute()) {
        ok = true;
        present = select->numColumns() > 0;
    } else if (select) {
        select->printStatusMsg(QString());
    }
    release(connection, select);
    giveBack(connection);
    return present;
}

bool CHIntent::executeRemoveQuery(HSharedPtr prototype, const SqlStatement& statement)
{
    if (!prototype || statement.isEmpty())
        return false;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!isOpen(connection)) {
        giveBack(connection);
        return false;
    }
    const bool removed = prototype->remove_internal(connection, statement);
    giveBack(connection);
    return removed;
}

HIntentList CHIntent::find(QString className, bool& ok, QString condition, int offset, int limit,
                           QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || condition.isEmpty())
        return HIntentList();
    const SqlStatement statement = prototype->makeConditionSearchQuery(condition, offset, limit, sortMember, ascending);
    if (statement.isEmpty())
        return HIntentList();
    return find_internal(statement, className, ok);
}

HIntentList CHIntent::find(QString className, bool& ok, QString member, QString value, int offset, int limit,
                           QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || value.isEmpty() || !prototype->hasMember(member))
        return HIntentList();
    const SqlStatement statement =
        prototype->makeSearchQuery(member, QStringList{value}, offset, limit, sortMember, ascending, false, false);
    return find_internal(statement, className, ok);
}

HIntentList CHIntent::find(QString className, bool& ok, QStringList members, QStringList values, int offset,
                           int limit, QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return HIntentList();
    const SqlStatement statement =
        prototype->makeSearchQuery(members, values, offset, limit, sortMember, ascending, false);
    return find_internal(statement, className, ok);
}

HIntentList CHIntent::findValuesInList(QString className, bool& ok, QString member, QStringList values, int offset,
                                       int limit, QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || values.isEmpty() || !prototype->hasMember(member))
        return HIntentList();
    const SqlStatement statement =
        prototype->makeSearchQuery(member, values, offset, limit, sortMember, ascending, false, true);
    return find_internal(statement, className, ok);
}

HIntentList CHIntent::all(QString className, bool& ok, int offset, int limit, QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype)
        return HIntentList();
    const QString sort = prototype->sortOrderString(sortMember, ascending);
    SqlStatement statement;
    if (offset != 0)
        statement.sql = QString("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
                            .arg(quoted(className), sort)
                            .arg(offset)
                            .arg(limit);
    else
        statement.sql = QString("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3").arg(quoted(className), sort).arg(limit);
    return find_internal(statement, className, ok);
}

HSharedPtr CHIntent::findOne(QString className, bool& ok, QString condition)
{
    ok = false;
    if (!prototypeOf(className) || condition.isEmpty())
        return HSharedPtr();
    HSharedPtr fresh(factory(className, false));
    if (!fresh)
        return HSharedPtr();
    const SqlStatement statement = fresh->makeConditionSearchQuery(condition, 0, 1, "h_id", true);
    if (statement.isEmpty())
        return HSharedPtr();
    return find_internal(fresh, statement, ok);
}

HSharedPtr CHIntent::findOne(QString className, bool& ok, QString member, QString value)
{
    ok = false;
    if (!prototypeOf(className) || member.isEmpty() || value.isEmpty())
        return HSharedPtr();
    HSharedPtr fresh(factory(className, false));
    if (!fresh || !fresh->hasMember(member))
        return HSharedPtr();
    return find_internal(fresh, fresh->makeSearchQuery(member, QStringList{value}, 0, 1, "h_id", true, false, false),
                         ok);
}

HSharedPtr CHIntent::findOne(QString className, bool& ok, QStringList members, QStringList values)
{
    ok = false;
    if (!prototypeOf(className) || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return HSharedPtr();
    HSharedPtr fresh(factory(className, false));
    if (!fresh)
        return HSharedPtr();
    return find_internal(fresh, fresh->makeSearchQuery(members, values, 0, 1, "h_id", true, false), ok);
}

bool CHIntent::isPresent(QString className, bool& ok, QString member, QString value)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || value.isEmpty() || !prototype->hasMember(member))
        return false;
    return isPresent_internal(prototype->makeSearchQuery(member, QStringList{value}, 0, 1, "h_id", true, false, false),
                              ok);
}

bool CHIntent::isPresent(QString className, bool& ok, QStringList members, QStringList values)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return false;
    return isPresent_internal(prototype->makeSearchQuery(members, values, 0, 1, "h_id", true, false), ok);
}

int CHIntent::recordCount(QString className)
{
    if (!prototypeOf(className))
        return -1;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* count = connection->createStatement(QString("SELECT Count(*) FROM %1").arg(quoted(className)));
    int result = -1;
    if (count && count->execute()) {
        bool ok = false;
        const int value = count->getInt(0, ok);
        if (ok)
            result = value;
    } else if (count) {
        count->printStatusMsg(QString());
    }
    release(connection, count);
    giveBack(connection);
    return result;
}

bool CHIntent::remove(QString className, QString member, QString value)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || !prototype->hasMember(member))
        return false;
    return executeRemoveQuery(prototype,
                              prototype->makeSearchQuery(member, QStringList{value}, 0, 9999, "h_id", true, true, false));
}

bool CHIntent::remove(QString className, QStringList members, QStringList values)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return false;
    return executeRemoveQuery(prototype, prototype->makeSearchQuery(members, values, 0, 9999, "h_id", true, true));
}

bool CHIntent::removeValuesInList(QString className, QString member, QStringList values)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || !prototype->hasMember(member))
        return false;
    return executeRemoveQuery(prototype, prototype->makeSearchQuery(member, values, 0, 9999, "h_id", true, true, true));
}

bool CHIntent::removeAll(QString className)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype)
        return false;
    return executeRemoveQuery(prototype, SqlStatement{"SELECT h_id_h_LONGLONG FROM " + quoted(className), {}});
}

bool CHIntent::dropTable(QString table)
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* drop = connection->createStatement("DROP TABLE " + quoted(table));
    if (!drop) {
        giveBack(connection);
        return false;
    }
    const bool dropped = drop->execute();
    if (!dropped)
        drop->printStatusMsg(table);
    release(connection, drop);
    giveBack(connection);
    return dropped;
}

namespace {

bool containsName(const QStringList& tables, const QString& name)
{
    return tables.contains(name, Qt::CaseInsensitive);
}

} // namespace

bool CHIntent::dropTables(QStringList tables)
{
    QStringList known = getTableList();
    bool result = true;
    for (const QString& name : tables) {
        const QByteArray shown = name.toUtf8();
        if (!containsName(known, name)) {
            printf("Unable to find the table %s for dropping\n", shown.constData());
            result = false;
            continue;
        }
        if (!dropTable(name)) {
            printf("Failed to drop the table : %s \n", shown.constData());
            result = false;
            continue;
        }
        known.removeAll(name);
        const QString links = name + "_polymorphic";
        if (!containsName(known, links))
            continue;
        if (dropTable(links)) {
            known.removeAll(links);
        } else {
            printf("Failed to drop the table : %s \n", links.toUtf8().constData());
            result = false;
        }
    }
    return result;
}

bool CHIntent::resetTables(QStringList arguments)
{
    QStringList known = getTableList();
    for (const QString& argument : arguments) {
        const QStringList parts = argument.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        QString table;
        QStringList columns;
        if (parts.size() <= 2)
            table = parts.at(0);
        if (parts.size() == 2 && !parts.at(1).isEmpty())
            columns = parts.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (table.isEmpty()) {
            printf("Table name is not provided in the commandline\n");
            return false;
        }
        if (!containsName(known, table)) {
            printf("%s\n", QString("%1 table is not present in the DB").arg(table).toUtf8().constData());
            return false;
        }
        const bool done = columns.isEmpty() ? dropTable(table) : resetColumns(table, columns);
        if (!done) {
            printf("Failed to reset column or drop the table : %s \n", table.toUtf8().constData());
            return false;
        }
        known.removeAll(table);
    }
    return true;
}

bool CHIntent::resetColumns(QString table, QStringList columns)
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!isOpen(connection)) {
        giveBack(connection);
        return false;
    }
    CDBStatement* info = connection->createStatement(QString("pragma table_info( %1 )").arg(quoted(table)));
    if (!info) {
        giveBack(connection);
        return false;
    }
    if (!info->execute() || info->numColumns() == 0) {
        release(connection, info);
        giveBack(connection);
        return false;
    }
    int nameColumn = -1;
    for (int i = 0; i < info->numColumns(); ++i) {
        if (info->columnName(i) == QLatin1String("name"))
            nameColumn = i;
    }
    // Only columns the table itself reports reach the statement.
    QStringList assignments;
    do {
        bool ok = false;
        const QString column = info->getText(nameColumn, ok);
        if (!column.isEmpty() && columns.contains(column))
            assignments << quoted(column) + "=''";
    } while (info->nextRow());
    release(connection, info);

    QString sql = "UPDATE " + quoted(table) + " SET ";
    if (!assignments.isEmpty())
        sql += assignments.join(", ") + "; ";
    CDBStatement* update = connection->createStatement(sql);
    const bool done = update && update->execute();
    release(connection, update);
    giveBack(connection);
    return done;
}

namespace {

struct JoinChild
{
    QString className;
    QString member;   // the member in the stored class
    QString returned; // the member in the row document
    bool list;
};

} // namespace

HIntentList CHIntent::join(QStringList items, bool& ok, QString condition, QString groupBy, bool distinct,
                           int offset, int limit)
{
    ok = false;
    if (items.isEmpty())
        return HIntentList();
    QString tokens;
    if (!condition.isEmpty()) {
        tokens = CConditionParser(condition).start();
        if (tokens.isEmpty())
            return HIntentList();
    }

    // Expand Class.* into one item per member of the class.
    for (QString& item : items)
        item.remove(QLatin1Char(' '));
    for (int i = 0; i < items.size();) {
        const QString item = items.at(i);
        const int dot = item.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return HIntentList();
        if (item.mid(dot + 1).startsWith(QLatin1Char('*'))) {
            items.removeAt(i);
            if (!addAllElements(item.left(dot), items))
                return HIntentList();
            i = 0;
            continue;
        }
        ++i;
    }

    QStringList selected;
    QStringList classes;
    QStringList addedIds;
    for (const QString& item : items) {
        QString reference = item;
        QString alias;
        const int open = item.indexOf(QLatin1Char('('));
        if (open >= 0) {
            reference = item.left(open);
            alias = item.mid(open + 1);
            alias.chop(alias.endsWith(QLatin1Char(')')) ? 1 : 0);
        }
        const QString resolved = createTabledotVariable(reference);
        const int dot = reference.indexOf(QLatin1Char('.'));
        const QString member = reference.mid(dot + 1);
        const QString returned = alias.isEmpty() ? member : alias;
        if (resolved.isEmpty() || returned.isEmpty())
            return HIntentList();
        const QString className = resolved.left(resolved.indexOf(QLatin1Char('.')));
        const QString column = resolved.mid(resolved.indexOf(QLatin1Char('.')) + 1);
        QString word = column.mid(column.indexOf(QLatin1String("_h_")) + 3);
        if (word == QLatin1String("HINTENT") || word == QLatin1String("HINTENTLIST"))
            word += "_orig_" + member;
        selected << quotedReference(resolved) + " AS " + quoted(className + "___" + returned + "_h_" + word);
        const QString idColumn = className + ".h_id_h_LONGLONG";
        if (!classes.contains(className)) {
            classes << className;
            addedIds << idColumn;
        }
        if (member == QLatin1String("h_id"))
            addedIds.removeAll(idColumn);
    }
    for (const QString& idColumn : addedIds) {
        QString alias = idColumn;
        selected << quotedReference(idColumn) + " AS " + quoted(alias.replace(QLatin1Char('.'), QLatin1String("___")));
    }

    SqlStatement statement{distinct ? "SELECT DISTINCT " : "SELECT ", {}};
    statement.sql += selected.join(',');
    QStringList from = classes;
    QString where;
    for (const QString& piece : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (isConnective(piece)) {
            where += QLatin1Char(' ') + piece + QLatin1Char(' ');
            continue;
        }
        QStringList parts;
        if (!splitComparison(piece, parts))
            return HIntentList();
        const QString left = createTabledotVariable(parts.at(0));
        QString right;
        if (parts.at(2).startsWith(QLatin1Char('"'))) {
            statement.values << tokenValue(parts.at(2));
            right = "?";
        } else {
            const QString resolved = createTabledotVariable(parts.at(2));
            if (resolved.isEmpty())
                return HIntentList();
            right = quotedReference(resolved);
            const QString rightClass = resolved.left(resolved.indexOf(QLatin1Char('.')));
            if (!from.contains(rightClass))
                from << rightClass;
        }
        if (left.isEmpty())
            return HIntentList();
        const QString leftClass = left.left(left.indexOf(QLatin1Char('.')));
        if (!from.contains(leftClass))
            from << leftClass;
        where += quotedReference(left) + QLatin1Char(' ') + parts.at(1) + QLatin1Char(' ') + right;
    }
    QStringList fromQuoted;
    for (const QString& className : from)
        fromQuoted << quoted(className);
    statement.sql += " FROM " + fromQuoted.join(',');
    if (!where.isEmpty())
        statement.sql += " WHERE " + where;
    if (!groupBy.isEmpty()) {
        const QString resolved = createTabledotVariable(groupBy);
        if (resolved.isEmpty())
            return HIntentList();
        statement.sql += " GROUP BY " + quotedReference(resolved);
    }
    if (limit != -1)
        statement.sql += offset == 0 ? QString(" LIMIT %1").arg(limit) : QString(" LIMIT %1 , %2").arg(offset).arg(limit);

    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    if (!select) {
        giveBack(connection);
        return HIntentList();
    }
    if (!select->execute()) {
        select->printStatusMsg(QString());
        release(connection, select);
        giveBack(connection);
        return HIntentList();
    }
    HIntentList rows;
    bool failed = false;
    while (!failed && select->numColumns() > 0) {
        HSharedPtr row(factory("CHIntent", true));
        QHash<QString, int> rowIds;
        QList<JoinChild> pending;
        for (int i = 0; i < select->numColumns(); ++i) {
            const QString name = select->columnName(i);
            const int split = name.indexOf(QLatin1String("___"));
            const QString className = name.left(split);
            const QString rest = name.mid(split + 3);
            const int typeAt = rest.indexOf(QLatin1String("_h_"));
            const QString returned = rest.left(typeAt);
            QString word = rest.mid(typeAt + 3);
            QString member = returned;
            const int orig = word.indexOf(QLatin1String("_orig_"));
            if (orig >= 0) {
                member = word.mid(orig + 6);
                word = word.left(orig);
            }
            bool read = false;
            const int t = stringToType(word);
            if (t == QMetaType::LongLong) {
                const qlonglong value = select->getInt64(i, read);
                if (returned.contains(QLatin1String("h_id")) && classes.contains(className))
                    rowIds.insert(className, static_cast<int>(value));
                // An id column the join added only tells the row id; as a member
                // it would hide the h_id of another selected class.
                const bool added =
                    returned == QLatin1String("h_id") && addedIds.contains(className + ".h_id_h_LONGLONG");
                if (!added)
                    row->addModifyMember(returned, value);
            } else if (t == QMetaType::Bool) {
                row->addModifyMember(returned, select->getText(i, read) == QLatin1String("TRUE"));
            } else if (t == QMetaType::Double) {
                row->addModifyMember(returned, select->getDouble(i, read));
            } else if (t == QMetaType::QString) {
                row->addModifyMember(returned, select->getText(i, read));
            } else if (t == QMetaType::QStringList) {
                row->addModifyMember(returned, splitStored(select->getText(i, read)));
            } else if (t == m_intlist_id || t == m_doublelist_id || t == m_boollist_id) {
                const QStringList pieces = splitStored(select->getText(i, read));
                IntList ints;
                DoubleList doubles;
                BoolList bools;
                for (const QString& piece : pieces) {
                    ints << piece.toLongLong();
                    doubles << piece.toDouble();
                    bools << (piece.toLongLong() != 0);
                }
                if (t == m_intlist_id)
                    row->addModifyMember(returned, ints);
                else if (t == m_doublelist_id)
                    row->addModifyMember(returned, doubles);
                else
                    row->addModifyMember(returned, bools);
            } else if (t == m_hsharedptr_id) {
                QScopedPointer<CHIntent> placeholder(factory(select->getText(i, read), true));
                row->addModifyMember(returned, placeholder.data(), false);
                pending << JoinChild{className, member, returned, false};
            } else if (t == m_hintentlist_id) {
                row->addModifyMember(returned, HIntentList(), false);
                pending << JoinChild{className, member, returned, true};
            }
        }
        for (const JoinChild& child : pending) {
            const HSharedPtr owner = getRegisteredClass(child.className);
            if (!owner) {
                failed = true;
                break;
            }
            const QMultiHash<int, QString> links =
                owner->getChildsFromPolymorphic(connection, child.member, child.className, rowIds.value(child.className));
            for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
                QScopedPointer<CHIntent> fresh(factory(keyClass(it.value()), false));
                if (!fresh) {
                    failed = true;
                    break;
                }
                fresh->addModifyMember("h_id", qlonglong(it.key()));
                if (fresh->update_internal(connection, false, false) == 0)
                    continue;
                if (child.list)
                    row->append(child.returned, fresh.data(), false);
                else
                    row->addModifyMember(child.returned, fresh.data(), false);
            }
        }
        rows << row;
        if (!select->nextRow())
            break;
    }
    release(connection, select);
    giveBack(connection);
    if (failed)
        return HIntentList();
    ok = true;
    return rows;
}

bool CHIntent::executeSqlQuery(QString sql, HIntentList objects)
{
    const QStringList words = sql.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (const HSharedPtr& object : objects) {
        if (!object)
            continue;
        const QString className = object->getName();
        QStringList handled;
        for (const QString& word : words) {
            if (handled.contains(word) || !word.contains(className, Qt::CaseInsensitive))
                continue;
            QString member = word.mid(word.lastIndexOf(QLatin1Char('.')) + 1);
            if (member.isEmpty() || member.compare(className, Qt::CaseInsensitive) == 0)
                continue;
            const bool bare = word.contains(QLatin1String(kSeparator));
            if (bare)
                member.remove(QLatin1String(kSeparator));
            const QString column = object->makeColumnName(member);
            if (column.isEmpty())
                continue;
            sql.replace(word, bare ? column : className + "." + column, Qt::CaseInsensitive);
            handled << word;
        }
    }
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!isOpen(connection)) {
        giveBack(connection);
        return false;
    }
    CDBStatement* statement = connection->createStatement(sql);
    bool done = statement && statement->execute();
    if (statement && !done)
        statement->printStatusMsg(QString());
    release(connection, statement);
    giveBack(connection);
    return done;
}

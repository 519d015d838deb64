// CHIntent, the document: members, typed getters and setters, lists and the default members.
#include "CHIntent.h"

#include <charconv>
#include <cmath>

// ==== Document and members ====

namespace {

// A double is stored in a 64-bit integer member only when it fits; rounding
// to nearest matches what QVariant does for in-range values.
bool doubleToLongLong(double value, qlonglong& out)
{
    // NaN and the infinities have no integer counterpart, and casting them would be undefined.
    if (!std::isfinite(value))
        return false;
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The range test follows the
    // rounding because the rounded value is the one that is cast.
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

// The list goes back as a QStringList so that the member keeps its type id; as a plain list of
// QString it would fail the QStringList tests in lcount(), lremove() and the getters.
template <>
QVariant variantOf<QString>(const QList<QString>& list)
{
    return QVariant(QStringList(list));
}

// The stored type must match exactly; nothing is converted. On failure out keeps what the caller
// put there, and the callers return their own failure value instead.
template <typename T>
bool listElementAt(const QVariant* v, int typeId, qlonglong index, T& out)
{
    if (!v || v->userType() != typeId)
        return false;
    const QList<T> list = listOf<T>(*v);
    if (index < 0 || index >= list.size())
        return false;
    // The cast to int loses nothing, since index has just been tested against the size of the
    // list.
    out = list.at(static_cast<int>(index));
    return true;
}

// Takes the list out, appends and stores it again under the same type. Text lists do not come
// through here; append() with a QString handles them itself.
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

// Does not test the type: lremove() picks T from the stored type id before it calls. Removing the
// last element leaves an empty list, not an absent member.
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

// Points into m_members, so the result holds only until that hash is next changed;
// changeBasicToList() copies the value for this reason. Null stands for an absent member or an
// empty name.
const QVariant* CHIntent::memberValue(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    auto it = m_members.constFind(name);
    return it == m_members.constEnd() ? nullptr : &it.value();
}

bool CHIntent::hasMember(QString name) const { return memberValue(name) != nullptr; }

// 0 is Qt's id for an unknown type and matches no stored value, so callers can compare the result
// without asking hasMember() first.
int CHIntent::type(QString name) const
{
    const QVariant* v = memberValue(name);
    return v ? v->userType() : 0;
}

QStringList CHIntent::getMemberList() const { return m_members.keys(); }

// Only the value goes; a primary key of that name stays in the key list.
bool CHIntent::removeMember(QString name)
{
    return !name.isEmpty() && m_members.remove(name) > 0;
}

QStringList CHIntent::getPrimaryKey() const { return m_primaryKeys; }

bool CHIntent::addPrimaryKey(QString name)
{
    // Only the four scalar types can be keys. An absent member has type 0 and is refused by the
    // same test, so the member must be added before its key.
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
    // The active-record flag and the primary key list keep their state.
    m_name.clear();
    m_parent = nullptr;
    m_members.clear();
}

// The base class locks nothing and its two try methods report success; a subclass that needs real
// locking overrides all five together.
void CHIntent::readLock() {}
void CHIntent::writeLock() {}
void CHIntent::unlock() {}
bool CHIntent::tryWritelock() { return true; }
bool CHIntent::tryReadlock() { return true; }

bool CHIntent::storeValue(const QString& name, const QVariant& value)
{
    if (name.isEmpty())
        return false;
    // One look-up: a new name gets an empty slot, which no stored value is.
    QVariant& slot = m_members[name];
    // A member keeps its type for life: text put over a list is refused and the old value stays.
    // Since only an occupied slot is refused, no empty member is left behind by the look-up above.
    if (slot.isValid() && slot.userType() != value.userType())
        return false;
    slot = value;
    return true;
}

// Makes the private copy that goes into this document: the caller's object is not touched and
// later changes to it do not show here. Null for a null source or a failed clone, which callers
// must test.
HSharedPtr CHIntent::prepareChild(const CHIntent* source, bool addDefaults)
{
    if (!source)
        return HSharedPtr();
    CHIntent* copy = source->clone();
    if (!copy)
        return HSharedPtr();
    // Puts the five default members of the copy back to -1 and empty text, whatever the source
    // held. It takes both the caller's wish and an active-record source.
    if (addDefaults && copy->isActiveRecord())
        copy->addDefaultMembers();
    copy->setParent(this);
    return HSharedPtr(copy);
}

bool CHIntent::addModifyMember(QString name, QString value) { return storeValue(name, QVariant(value)); }

// Needed as an overload of its own: a string literal would otherwise prefer the built-in
// conversion to bool over the one to QString. A null pointer is stored as empty text.
bool CHIntent::addModifyMember(QString name, const char* value)
{
    return addModifyMember(name, value ? QString::fromUtf8(value) : QString(""));
}

// The length is passed along, so a zero byte inside the text does not cut it short.
bool CHIntent::addModifyMember(QString name, const std::string& value)
{
    return addModifyMember(name, QString::fromUtf8(value.data(), static_cast<int>(value.size())));
}

bool CHIntent::addModifyMember(QString name, bool value) { return storeValue(name, QVariant(value)); }
// Integers are stored as 64-bit values only. Without this overload a plain int would be ambiguous
// between bool, qlonglong and double.
bool CHIntent::addModifyMember(QString name, int value) { return addModifyMember(name, qlonglong(value)); }

// The numbers keep the type a member already has; one look-up each.
bool CHIntent::addModifyMember(QString name, qlonglong value)
{
    if (name.isEmpty())
        return false;
    QVariant& slot = m_members[name];
    // An integer written to a double member becomes a double: 3 is stored as 3.0 and the member's
    // type does not change.
    if (slot.userType() == QMetaType::Double) {
        slot = QVariant(double(value));
        return true;
    }
    if (slot.isValid() && slot.userType() != QMetaType::LongLong)
        return false;
    slot = QVariant(value);
    return true;
}

bool CHIntent::addModifyMember(QString name, double value)
{
    if (name.isEmpty())
        return false;
    QVariant& slot = m_members[name];
    // A double written to an integer member is rounded, 2.6 to 3. NaN, an infinity or a value
    // beyond 64 bits is refused and the old number stays.
    if (slot.userType() == QMetaType::LongLong) {
        qlonglong converted = 0;
        if (!doubleToLongLong(value, converted))
            return false;
        slot = QVariant(converted);
        return true;
    }
    if (slot.isValid() && slot.userType() != QMetaType::Double)
        return false;
    slot = QVariant(value);
    return true;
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

// The shared document is copied like a plain pointer, so the caller's pointer and the stored
// member do not refer to the same object.
bool CHIntent::addModifyMember(QString name, QSharedPointer<CHIntent> value, bool addDefaults)
{
    return addModifyMember(name, value.data(), addDefaults);
}

bool CHIntent::addModifyMember(QString name, const CHIntent* value, bool addDefaults)
{
    if (name.isEmpty() || !value)
        return false;
    HSharedPtr child = prepareChild(value, addDefaults);
    // The copy exists before the type of the member is tested; when storeValue() refuses it, the
    // shared pointer frees it.
    return child && storeValue(name, QVariant::fromValue(child));
}

bool CHIntent::addModifyMember(QString name, const QList<QSharedPointer<CHIntent>>& value, bool addDefaults)
{
    if (name.isEmpty())
        return false;
    HIntentList copies;
    for (const HSharedPtr& element : value) {
        // Null elements are left out, so the stored list can be shorter than the given one: two
        // documents around a null give a list of two. An empty list is still stored.
        if (HSharedPtr child = prepareChild(element.data(), addDefaults))
            copies.append(child);
    }
    return storeValue(name, QVariant::fromValue(copies));
}

// Converts where Qt can, so an integer member 5 reads as "5".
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
    // Doubles take the checked path, so that a value too large for 64 bits is reported as a
    // failure rather than converted.
    if (v->userType() == QMetaType::Double) {
        qlonglong out = 0;
        ok = doubleToLongLong(v->toDouble(), out);
        return ok ? out : INT_FAILURE;
    }
    // ok speaks of the type, not of the content: the text "abc" can be converted as a type and
    // yields 0 with ok true.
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

// List getters do not convert: a single text is not read as a list of one, and a wrong type gives
// an empty list with ok false.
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

// Hands out the stored pointer and not a copy, so a change made through it changes this document's
// child.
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

// The failure value is also a valid element, so ok is the only way to tell them apart.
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

// -1 says absent or not a list, 0 an empty list.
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
    // Looks with contains() first, because operator[] would create the missing member. The list
    // must exist already; nothing is turned into one here.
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

// The element travels in a QVariant so that one routine serves four list types; listType picks the
// conversion back, and appendElement() then demands that the member has that same type.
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
// Unlike addModifyMember(), numbers do not adapt to the member: an integer appended to a double
// list is refused, and so is a double appended to an integer list.
bool CHIntent::append(QString name, qlonglong value) { return appendToList(name, m_intlist_id, QVariant(value)); }
bool CHIntent::append(QString name, double value) { return appendToList(name, m_doublelist_id, QVariant(value)); }

bool CHIntent::append(QString name, QSharedPointer<CHIntent> value, bool addDefaults)
{
    return append(name, value.data(), addDefaults);
}

bool CHIntent::append(QString name, const CHIntent* value, bool addDefaults)
{
    // The type is tested before prepareChild(), so no document is cloned for a member that cannot
    // take it.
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

// Wraps a single value in a list of one: the text "x" becomes a text list holding "x". A member
// that is already a list is refused and stays as it is.
bool CHIntent::changeBasicToList(QString name)
{
    const QVariant* found = memberValue(name);
    if (!found)
        return false;
    // A real copy, because removeMember() destroys the value that found points to. The removal has
    // to come first in each branch, since storeValue() refuses to change a type.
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
        // The list setter clones the child, so the list holds a new document and pointers fetched
        // earlier refer to the old one. A null child is skipped and gives an empty list.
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
    // Text turns into bool, integer or double; those three turn into one another or into text.
    // Lists and documents are refused, and a refusal leaves the member unchanged.
    if (!((fromText && toScalar) || (fromScalar && (toScalar || newType == QMetaType::QString))))
        return false;

    QVariant converted;
    // The range check applies here as in the setters: 2.6 becomes 3, 1e300 is refused.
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
    // Written straight into the hash, because storeValue() would refuse the new type. found is not
    // used after this point.
    m_members[name] = converted;
    return true;
}

// The first name is looked up here, each later one in the document found before it. A missing step
// or a member of another type gives null and ends the walk, so the caller cannot tell how far it
// came.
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

// ==== Active-record flag and default members ====

const QStringList& CHIntent::defaultMemberNames()
{
    // Built once at the first call, in the order of kDefaultNames, which the snapshot values rely
    // on.
    static const QStringList names = [] {
        QStringList all;
        for (const char* name : kDefaultNames)
            all.append(QLatin1String(name));
        return all;
    }();
    return names;
}

// Works because the five names differ in length. A name added to kDefaultNames needs a case here
// as well, and a second name of the same length has to share a case.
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

// insert() replaces whatever is there, value and type alike; the type rule of storeValue() does
// not apply.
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

// Resets the default members even when the document already has them, so an h_id set earlier is
// back at -1 afterwards.
void CHIntent::enableActiveRecord()
{
    addDefaultMembers();
    m_activeRecord = true;
}

bool CHIntent::isActiveRecord() const { return m_activeRecord; }

// ==== Shared by the text forms ====

QString CHIntent::formatDouble(double value)
{
    QString text;
    appendDouble(text, value);
    return text;
}

void CHIntent::appendDouble(QString& out, double value)
{
    // The readers take "nan" but not "-nan".
    if (std::isnan(value)) {
        out += QLatin1String("nan");
        return;
    }
    // Six significant digits with sign, point and exponent, as in -1.23457e-308, take 13
    // characters, so the buffer leaves room.
    char digits[32];
    // to_chars ignores the locale and writes no terminating zero, hence the explicit length below.
    // 1234567 comes out as 1.23457e+06 and 0.5 as 0.5.
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
    out += QLatin1String(digits, static_cast<int>(end - digits));
}

// Unlike addModifyMember(), this stores the given document itself. It must not be shared with
// another tree, since its parent is changed here.
void CHIntent::adoptChild(const QString& name, HSharedPtr child)
{
    if (!child)
        return;
    child->setParent(this);
    storeValue(name, QVariant::fromValue(child));
}

void CHIntent::adoptChildren(const QString& name, HIntentList children)
{
    // The elements are used without a null test, so the list must hold none. qAsConst keeps the
    // loop from detaching a list that is shared with the caller.
    for (const HSharedPtr& child : qAsConst(children))
        child->setParent(this);
    storeValue(name, QVariant::fromValue(children));
}

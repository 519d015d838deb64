// CHIntent's class registry and value types, member copies, copy construction and clones.
#include "CHIntent.h"

#include <QDebug>
#include <QTextCodec>

#include <cstdio>

// ==== Class registry, copying and cloning ====

QHash<QString, QSharedPointer<CHIntent>>* CHIntent::mp_registeredClasses = nullptr;

// Qt gives a type the same id each time it is registered, so this initialiser and registerClass
// can both run, in either order, and agree. The registry pointer is set to nullptr as a constant
// before any such initialiser runs, so an early registration is not wiped.
int CHIntent::m_hsharedptr_id = qRegisterMetaType<HSharedPtr>("HSharedPtr");
int CHIntent::m_hintentlist_id = qRegisterMetaType<HIntentList>("HIntentList");
int CHIntent::m_intlist_id = qRegisterMetaType<IntList>("IntList");
int CHIntent::m_doublelist_id = qRegisterMetaType<DoubleList>("DoubleList");
int CHIntent::m_boollist_id = qRegisterMetaType<BoolList>("BoolList");

// The first registration of a name wins: a second prototype under the same name is dropped without
// a message. The hash holds a shared reference, so a prototype lives on after its registrant lets
// go.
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
        // This changes the locale codec for the whole process, but only when the first class is
        // registered.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    // A null prototype could never build an object; keep the name free.
    if (!prototype || mp_registeredClasses->contains(className))
        return;
    mp_registeredClasses->insert(className, prototype);
}

// An unknown name and a prototype whose instance() returns null end the same way: a plain CHIntent
// with that name if anonymous is set, otherwise null. Callers passing false must check the result.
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
    // value() yields a null pointer for an unknown name and does not insert it. A hit is the
    // shared prototype itself, not a copy, so changes to it affect later users.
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
    // QHash has no fixed order, so the listing may vary. The name can be read without a null check
    // because registerClass refuses null prototypes.
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it)
        qDebug() << it.key() << "=" << it.value()->getName();
}

// Appends qualified names to what the list already holds: class "Order" with member "id" adds
// "Order.id". Both failure paths return before the list is touched.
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

// True means at least one member passed the filter, not that all were copied. With ordinary
// members "a" and "b", excluding "a" copies "b" and returns true; excluding both returns false.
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
        // These ids are assigned at run time, so the choice is an if chain rather than a switch.
        // Types without a branch, such as int, reach storeValue as the unchanged variant.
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
    // Without this check the object would be cleared before its own members could be read.
    if (&source == this)
        return *this;
    // Keep the old members alive until the copy is done: the source may be
    // one of our own children.
    const QHash<QString, QVariant> previous = m_members;
    clearHIntent();
    copyHIntent(source);
    return *this;
}

// Inserts into m_members without emptying it first, so operator= clears beforehand and the copy
// constructor starts with an empty map. The copy takes the source's parent pointer, but nothing
// here adds it to that parent.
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
            // A null child keeps its key with a null pointer, unlike list elements below.
            HSharedPtr copy = child ? prepareChild(child.data(), false) : HSharedPtr();
            m_members.insert(it.key(), QVariant::fromValue(copy));
        } else if (t == m_hintentlist_id) {
            HIntentList copies;
            for (const HSharedPtr& element : v.value<HIntentList>()) {
                // Null results are skipped, so positions can shift: if the second of three
                // elements gives null, the third lands at index 1.
                if (HSharedPtr copy = prepareChild(element.data(), false))
                    copies.append(copy);
            }
            m_members.insert(it.key(), QVariant::fromValue(copies));
        } else {
            m_members.insert(it.key(), v);
        }
    }
}

// The caller owns the returned object, whose children were copied through copyHIntent.
CHIntent* CHIntent::clone() const { return new CHIntent(*this); }
// Takes nothing from the object it is called on, so a prototype's members do not carry over.
CHIntent* CHIntent::instance() const { return new CHIntent(); }

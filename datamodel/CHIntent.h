// CHIntent: the dynamically typed document, its text forms and its storage.
#ifndef CHINTENT_H
#define CHINTENT_H

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <json/value.h>

#include <iterator>
#include <string>

// Keeps named values of varying type in one hash of variants, so that a document can be built,
// read and nested without a class per shape. The setters fix a member's type at its first value,
// and the getters report success through ok. Child documents are cloned on the way in and point
// back to their parent, but come out as shared pointers to the stored object. The text forms and
// the storage operations work on the same members; the five default members carry the stored row's
// data and are reset by enableActiveRecord().
class CHIntent;
class QFile;
class QXmlStreamReader;
class QXmlStreamWriter;
class CDBConnection;
class CDBStatement;

// Reference counted: copying the pointer, or a variant that holds it, shares the document. clone()
// is the way to an independent one.
typedef QSharedPointer<CHIntent> HSharedPtr;
// Copying such a list copies pointers, so both lists refer to the same documents.
typedef QList<HSharedPtr> HIntentList;
// 64-bit elements, matching the integer members; there is no setter for a list of plain int.
typedef QList<qlonglong> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;

// The dynamically typed document every part of the agent builds, passes and
// stores. Nothing here throws or logs; diagnostics go to standard output.
class CHIntent
{
public:
    // Failure values of the typed getters.
    static constexpr int INT_FAILURE = -3276890;
    // Used by gilAt() alone and different from INT_FAILURE, so code that tests for one does not
    // catch the other. A list may hold -32768 itself, which is why ok decides.
    static constexpr qlonglong INTLIST_ELEMENT_FAILURE = -32768;
    // Returned by getdoubleMember() and gdlAt() alike.
    static constexpr double DOUBLE_FAILURE = -65335.0;

    // ==== Document and members ====

    CHIntent();
    // Explicit, so that a QString passed where a document is expected does not silently become an
    // empty document of that name.
    explicit CHIntent(QString className);
    CHIntent(const CHIntent& source);
    // Virtual, so an assignment through a base reference reaches a subclass that overrides this
    // signature.
    virtual CHIntent& operator=(const CHIntent& source);
    // Must stay virtual: prepareChild() wraps the result of clone() in a pointer to the base
    // class, and a subclass object is destroyed through it.
    virtual ~CHIntent();

    QString getName() const;
    void setName(QString className);
    // Null for a document that was not stored in another one. The pointer does not keep the parent
    // alive and is not cleared when the parent is destroyed, so a child held longer than its
    // parent must not follow it.
    CHIntent* getParent() const;
    // Only records the pointer: the parent's members are not changed and ownership does not move.
    void setParent(CHIntent* parent);

    bool hasMember(QString name) const;
    // Gives a Qt type id, to be compared with the QMetaType constants for text, numbers and text
    // lists and with the static ids below for the other types.
    int type(QString name) const;
    // The names come in the order of the hash, which is not the order of adding and may differ
    // from run to run. Sort them where the order matters.
    QStringList getMemberList() const;
    bool removeMember(QString name);
    QStringList getPrimaryKey() const;
    // False for an absent member, for a list or document, and for a name that is already a key.
    // Keys stay in the order in which they were added.
    bool addPrimaryKey(QString name);
    // Drops name, parent and members in one go. Children held elsewhere live on, as only this
    // document's references to them are released.
    void clearHIntent();

    virtual void readLock();
    virtual void writeLock();
    virtual void unlock();
    // Success here is no promise of exclusive access unless a subclass overrides the method.
    virtual bool tryWritelock();
    virtual bool tryReadlock();

    // Common to all these setters: true means stored, false that the name was empty, the value
    // unusable or the member of a type that does not fit, in which case the old value remains.
    bool addModifyMember(QString name, QString value);
    bool addModifyMember(QString name, const char* value);
    bool addModifyMember(QString name, const std::string& value);
    bool addModifyMember(QString name, bool value);
    bool addModifyMember(QString name, int value);
    // Together with the double form this is the exception to the fixed type rule: the number is
    // converted to the type the member has, not refused.
    bool addModifyMember(QString name, qlonglong value);
    // Writing 2.6 to a new member stores 2.6; writing it to a member that holds an integer stores
    // 3.
    bool addModifyMember(QString name, double value);
    bool addModifyMember(QString name, const QStringList& value);
    bool addModifyMember(QString name, const QList<qlonglong>& value);
    bool addModifyMember(QString name, const QList<double>& value);
    bool addModifyMember(QString name, const QList<bool>& value);
    // addDefaults matters only for a source marked as active record: its copy then starts with
    // fresh default members. Left at false, the copy's members stay as clone() gave them.
    bool addModifyMember(QString name, QSharedPointer<CHIntent> value, bool addDefaults = false);
    bool addModifyMember(QString name, const CHIntent* value, bool addDefaults = false);
    // True even when null elements were dropped; compare lcount() with the size of the given list
    // where that matters.
    bool addModifyMember(QString name, const QList<QSharedPointer<CHIntent>>& value, bool addDefaults = false);

    // The short forms repeat the whole overload set on purpose. If the const char* form were
    // absent, amm("a", "x") would pick bool and store true.
    bool amm(QString name, QString value) { return addModifyMember(name, value); }
    bool amm(QString name, const char* value) { return addModifyMember(name, value); }
    bool amm(QString name, const std::string& value) { return addModifyMember(name, value); }
    bool amm(QString name, bool value) { return addModifyMember(name, value); }
    bool amm(QString name, int value) { return addModifyMember(name, value); }
    bool amm(QString name, qlonglong value) { return addModifyMember(name, value); }
    bool amm(QString name, double value) { return addModifyMember(name, value); }
    bool amm(QString name, const QStringList& value) { return addModifyMember(name, value); }
    bool amm(QString name, const QList<qlonglong>& value) { return addModifyMember(name, value); }
    bool amm(QString name, const QList<double>& value) { return addModifyMember(name, value); }
    bool amm(QString name, const QList<bool>& value) { return addModifyMember(name, value); }
    bool amm(QString name, QSharedPointer<CHIntent> value, bool addDefaults = false)
    {
        return addModifyMember(name, value, addDefaults);
    }
    bool amm(QString name, const CHIntent* value, bool addDefaults = false)
    {
        return addModifyMember(name, value, addDefaults);
    }
    bool amm(QString name, const QList<QSharedPointer<CHIntent>>& value, bool addDefaults = false)
    {
        return addModifyMember(name, value, addDefaults);
    }

    // The getters set ok on each path, so it needs no start value. Test ok and not the returned
    // value, because a member may hold the failure value itself.
    QString getStringMember(QString name, bool& ok) const;
    qlonglong getqlonglongMember(QString name, bool& ok) const;
    // Reads through getqlonglongMember(), so the rounding of doubles and the failure value are the
    // same. Use the 64-bit getter for values that may exceed an int.
    int getintMember(QString name, bool& ok) const;
    // For text Qt's rule applies: empty, "0" and "false" in any case are false, other text is
    // true.
    bool getboolMember(QString name, bool& ok) const;
    double getdoubleMember(QString name, bool& ok) const;
    // Returns a list of its own: appending to it does not change the member, for which append()
    // exists.
    QStringList getStringListMember(QString name, bool& ok) const;
    IntList getIntListMember(QString name, bool& ok) const;
    DoubleList getDoubleListMember(QString name, bool& ok) const;
    BoolList getBoolListMember(QString name, bool& ok) const;
    HSharedPtr getHIntentMember(QString name, bool& ok) const;
    // The list is a copy but its documents are the stored ones: removing an element has no effect
    // here, changing a document has.
    HIntentList getHIntentListMember(QString name, bool& ok) const;

    // Short names for the getters above, with the same conversions, failure values and use of ok.
    QString gs(QString name, bool& ok) const { return getStringMember(name, ok); }
    qlonglong gll(QString name, bool& ok) const { return getqlonglongMember(name, ok); }
    int gi(QString name, bool& ok) const { return getintMember(name, ok); }
    bool gb(QString name, bool& ok) const { return getboolMember(name, ok); }
    double gd(QString name, bool& ok) const { return getdoubleMember(name, ok); }
    QStringList gsl(QString name, bool& ok) const { return getStringListMember(name, ok); }
    IntList gil(QString name, bool& ok) const { return getIntListMember(name, ok); }
    DoubleList gdl(QString name, bool& ok) const { return getDoubleListMember(name, ok); }
    BoolList gbl(QString name, bool& ok) const { return getBoolListMember(name, ok); }
    HSharedPtr gh(QString name, bool& ok) const { return getHIntentMember(name, ok); }
    // Takes no lock, and neither does the next one: both are the same call as gh().
    HSharedPtr ghsw(QString name, bool& ok) const { return getHIntentMember(name, ok); }
    HSharedPtr ghsr(QString name, bool& ok) const { return getHIntentMember(name, ok); }
    HIntentList ghl(QString name, bool& ok) const { return getHIntentListMember(name, ok); }

    // Indexes count from 0; a negative one or one equal to lcount() fails. The element getters
    // copy the list out of the variant and then pick from it, so in a loop it is simpler to fetch
    // the list once.
    QString gslAt(QString name, qlonglong index, bool& ok) const;
    qlonglong gilAt(QString name, qlonglong index, bool& ok) const;
    double gdlAt(QString name, qlonglong index, bool& ok) const;
    bool gblAt(QString name, qlonglong index, bool& ok) const;
    HSharedPtr ghlAt(QString name, qlonglong index, bool& ok) const;
    // Same call as ghlAt(), again without a lock.
    HSharedPtr ghlAtsw(QString name, qlonglong index, bool& ok) const { return ghlAt(name, index, ok); }
    HSharedPtr ghlAtsr(QString name, qlonglong index, bool& ok) const { return ghlAt(name, index, ok); }

    qlonglong lcount(QString name) const;
    // The append methods extend an existing list and do not start one. Store an empty list with
    // addModifyMember() first, or turn a single value into a list with changeBasicToList().
    bool append(QString name, QString value);
    bool append(QString name, const char* value);
    bool append(QString name, bool value);
    bool append(QString name, int value);
    bool append(QString name, qlonglong value);
    bool append(QString name, double value);
    bool append(QString name, QSharedPointer<CHIntent> value, bool addDefaults = false);
    // Clones like the document setter, so changes to value after the call do not reach the list.
    bool append(QString name, const CHIntent* value, bool addDefaults = false);
    // Later elements move down by one, so remove several indexes from the highest to the lowest.
    bool lremove(QString name, qlonglong index);
    bool changeBasicToList(QString name);
    // True also when the member has that type already; false for an absent member or a pair of
    // types that is not supported.
    bool changeMemberToType(QString name, int type);
    // The path {"a", "b"} gives the document b inside the document a of this one. Lists are not
    // entered: a step that names a list gives null.
    HSharedPtr getTreePathHIntent(QStringList path) const;

    // ==== Class registry, copying and cloning ====

    static void registerClass(QString className, QSharedPointer<CHIntent> prototype);
    static CHIntent* factory(QString className, bool anonymous);
    static QSharedPointer<CHIntent> getRegisteredClass(QString className);
    static bool isClassRegistered(QString className);
    static void dumpRegisteredClasses();
    static bool addAllElements(QString className, QStringList& names);
    static bool membersCopy(QSharedPointer<CHIntent> from, QSharedPointer<CHIntent> to, QStringList excluded);
    bool membersCopy(QSharedPointer<CHIntent> to, QStringList excluded);

    void copyHIntent(const CHIntent& source);
    // prepareChild() takes ownership of the result and accepts null as a failure. A subclass with
    // fields of its own overrides this, or its children are stored without them.
    virtual CHIntent* clone() const;
    virtual CHIntent* instance() const;

    // The ids of the types without a QMetaType constant. They must equal what userType() gives for
    // such a value, or the list and child getters fail. Being variables, they cannot be case
    // labels, hence the chains of if in the list methods.
    static int m_intlist_id;
    static int m_doublelist_id;
    static int m_boollist_id;
    static int m_hsharedptr_id;
    static int m_hintentlist_id;

    // ==== Active-record flag and default members ====

    // h_id, attachable_id, attachable_type, created_at, update_at
    static const QStringList& defaultMemberNames();
    static bool isDefaultMember(const QString& name);
    // Overwrites existing values but does not set the active-record flag; enableActiveRecord()
    // does both.
    void addDefaultMembers();
    // Leaves the flag alone, so isActiveRecord() can be true for a document without these members.
    void removeDefaultMembers();
    void enableActiveRecord();
    // Tells whether enableActiveRecord() was called, not whether a row exists in the database.
    bool isActiveRecord() const;

    // A double in every text form: C's %g (six significant digits, ties
    // rounded to even, "-0" for negative zero), a point as decimal separator
    // whatever the locale.
    static QString formatDouble(double value);
    // Adds to the end of out, which spares a temporary string per number when a long text is
    // built.
    static void appendDouble(QString& out, double value);

    // ==== JSON text form ====

    QString toJsonFromHIntent() const;
    QString generateJson() const;
    static QString removeJSONSpecialCharacters(QString text);
    static HSharedPtr toHIntentFromJson(QString json);
    static HSharedPtr toHIntentFromJsonObject(const Json::Value& value, QString className);

    // ==== XML text forms ====

    QString toXml(bool normal) const;
    void generateNormalXML(QXmlStreamWriter& writer, QString elementName) const;
    void generateHIntentXML(QXmlStreamWriter& writer) const;
    void writeAttributes(QXmlStreamWriter& writer) const;

    static QSharedPointer<CHIntent> toHIntentFromNormalXML(QString xml);
    static QSharedPointer<CHIntent> toHIntentFromNormalXMLFile(QString path, bool usePrefix = false);
    static QSharedPointer<CHIntent> iToHIntentFromNormalXML(QString xml);
    static QSharedPointer<CHIntent> toHIntent(QString xml);
    static QSharedPointer<CHIntent> toHIntent(const QFile& file);
    static QSharedPointer<CHIntent> readXML(QXmlStreamReader& reader, bool normal, bool usePrefix);
    static QSharedPointer<CHIntent> readNextNode(QXmlStreamReader& reader, QString name,
                                                 QSharedPointer<CHIntent> parent, bool& error,
                                                 QString prefix, bool usePrefix);
    static QSharedPointer<CHIntent> iReadNextNode(QXmlStreamReader& reader, QString name,
                                                  QSharedPointer<CHIntent> parent, bool& error);
    static QSharedPointer<CHIntent> readHIntentNextNode(QXmlStreamReader& reader, QString name, bool& error);
    static void populateMembers(QXmlStreamReader& reader, QString type, QString element, QString memberName,
                                QSharedPointer<CHIntent> document, bool& error);

    // ==== Storage ====

    // A statement as the builders produce it: the SQL text with positional
    // parameters, and the texts bound to them in order.
    struct SqlStatement
    {
        QString sql;
        QStringList values;
        // Kept prepared on the connection (CDBConnection::keptStatement): for
        // texts that recur from operation to operation.
        bool keep = false;
        // Judges by the SQL text alone; bound values without a text count as empty.
        bool isEmpty() const { return sql.isEmpty(); }
    };

    // Table scheme and active-record set-up
    QString makeColumnName(QString member, const QVariant* value = nullptr) const;
    QString makeColumnType(QString member, const QVariant* value = nullptr) const;
    static int stringToType(QString typeWord);
    void resetActiveRecord();
    bool createTable();
    // The connection comes as a reference to the caller's shared pointer, so a callee is able to
    // replace it. Do not pass a temporary to such a parameter.
    int migrationCheck(QSharedPointer<CDBConnection>& connection);
    static void initializeDataBase();
    bool checkActiveRecordCompliant() const;
    static QString createTabledotVariable(QString classDotMember);
    static QStringList getTableList();
    bool executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure);
    bool sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin);
    bool rollBack(QSharedPointer<CDBConnection>& connection);

    // Save, update and remove
    virtual int save(int attachableId = -1, QString attachableType = QString());
    virtual int update(bool write = true);
    // A subclass that declares its own remove() hides the static remove() overloads further down;
    // call those as CHIntent::remove() or add a using declaration.
    virtual bool remove();
    int save_internal(QSharedPointer<CDBConnection>& connection, int attachableId, QString attachableType);
    int update_internal(QSharedPointer<CDBConnection>& connection, bool write, bool ownTransaction);
    // Takes the shared pointer by value, so the caller's pointer stays the same and the connection
    // lives at least as long as the call.
    bool remove_internal(QSharedPointer<CDBConnection> connection, bool ownTransaction);
    bool remove_internal(QSharedPointer<CDBConnection>& connection, const SqlStatement& query);
    bool addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, QSharedPointer<CHIntent>& child,
                               QString parentClass, int parentId, QString member);
    QMultiHash<int, QString> getChildsFromPolymorphic(QSharedPointer<CDBConnection>& connection, QString member,
                                                      QString parentClass, int parentId);
    bool deleteChild(QSharedPointer<CDBConnection>& connection, int childId, QString childClass,
                     QString childMember, int parentId, QString parentClass);
    bool bindValue(QString member, int index, CDBStatement* statement, const QVariant* value);
    // The clock the time stamps of saves and write-backs read, once per stamp;
    // tests install their own. Null restores the local time.
    using StampClock = QString (*)();
    // A plain function pointer: a lambda fits only if it captures nothing, so a test clock keeps
    // its state in static or global variables.
    static void setStampClock(StampClock clock);
    // One reading of that clock, for writers that stamp rows themselves.
    static QString readStampClock();

    // Queries
    static HIntentList find(QString className, bool& ok, QString condition, int offset = 0, int limit = -1,
                            QString sortMember = QString(), bool ascending = true);
    // The fourth argument selects the overload: a text makes the third one a member name, while an
    // integer makes it a condition and is itself the offset.
    static HIntentList find(QString className, bool& ok, QString member, QString value, int offset = 0,
                            int limit = -1, QString sortMember = QString(), bool ascending = true);
    static HIntentList find(QString className, bool& ok, QStringList members, QStringList values, int offset = 0,
                            int limit = -1, QString sortMember = QString(), bool ascending = true);
    static HIntentList findValuesInList(QString className, bool& ok, QString member, QStringList values,
                                        int offset = 0, int limit = -1, QString sortMember = QString(),
                                        bool ascending = true);
    static HIntentList all(QString className, bool& ok, int offset = 0, int limit = -1,
                           QString sortMember = QString(), bool ascending = true);
    static HSharedPtr findOne(QString className, bool& ok, QString condition);
    static HSharedPtr findOne(QString className, bool& ok, QString member, QString value);
    // Takes two lists side by side, while the form above takes one pair of texts; a braced pair of
    // lists is needed even where a condition has several members.
    static HSharedPtr findOne(QString className, bool& ok, QStringList members, QStringList values);
    static bool isPresent(QString className, bool& ok, QString member, QString value);
    static bool isPresent(QString className, bool& ok, QStringList members, QStringList values);
    static int recordCount(QString className);
    // Static, unlike the remove() without arguments: it needs no document, only the class name.
    static bool remove(QString className, QString member, QString value);
    static bool remove(QString className, QStringList members, QStringList values);
    static bool removeValuesInList(QString className, QString member, QStringList values);
    static bool removeAll(QString className);

    SqlStatement makeConditionSearchQuery(QString condition, int offset, int limit, QString sortMember,
                                          bool ascending) const;
    // With inList the member is tested against every value; else against the first.
    SqlStatement makeSearchQuery(QString member, QStringList values, int offset, int limit, QString sortMember,
                                 bool ascending, bool withAttachment, bool inList) const;
    SqlStatement makeSearchQuery(QStringList members, QStringList values, int offset, int limit,
                                 QString sortMember, bool ascending, bool withAttachment) const;
    QString sortOrderString(QString member, bool ascending) const;
    static HIntentList find_internal(const SqlStatement& statement, QString className, bool& ok);
    static HSharedPtr find_internal(HSharedPtr object, const SqlStatement& statement, bool& ok);
    static bool isPresent_internal(const SqlStatement& statement, bool& ok);
    static bool executeRemoveQuery(HSharedPtr prototype, const SqlStatement& statement);

    // Table drop and reset
    static bool dropTable(QString table);
    static bool dropTables(QStringList tables);
    static bool resetTables(QStringList arguments);
    static bool resetColumns(QString table, QStringList columns);

    // Join and raw statements
    static HIntentList join(QStringList items, bool& ok, QString condition = QString(),
                            QString groupBy = QString(), bool distinct = false, int offset = 0, int limit = -1);
    static bool executeSqlQuery(QString sql, HIntentList objects);

private:
    // Default members of this object and of every child below it, so that a
    // failed top-level operation can give them back.
    static constexpr const char* kDefaultNames[] = {"h_id", "attachable_id", "attachable_type", "created_at",
                                                    "update_at"};
    // Follows the table, five at present, so the snapshot array grows with it. The switch in
    // isDefaultMember() does not and has to be changed by hand.
    static constexpr int kDefaultCount = static_cast<int>(std::size(kDefaultNames));
    struct DefaultsSnapshot
    {
        // A plain pointer that does not keep the document alive: it must still exist when the
        // snapshot is restored.
        CHIntent* object;
        // By the order of defaultMemberNames(); an invalid value for one absent.
        QVariant values[kDefaultCount];
    };
    void snapshotDefaults(QList<DefaultsSnapshot>& into);
    // Static because each entry carries its own object; the document at the top needs no special
    // treatment.
    static void restoreDefaults(const QList<DefaultsSnapshot>& from);
    // The transaction of one top-level storage operation and the default
    // members it gives back when it fails; a nested step owns neither.
    class StorageOperation
    {
    public:
        // Keeps references to owner and to the caller's connection pointer, so both must outlive
        // the operation. Use it as a local variable of the method that runs the operation.
        StorageOperation(CHIntent& owner, QSharedPointer<CDBConnection>& connection, bool own);
        // Not copyable, so that one transaction has one object that ends it.
        StorageOperation(const StorageOperation&) = delete;
        StorageOperation& operator=(const StorageOperation&) = delete;
        bool begin();
        void fail();
        // No destructor is declared, so going out of scope neither commits nor gives anything
        // back: each way out after begin() has to call commit() or fail() itself.
        bool commit();

    private:
        CHIntent& m_owner;
        // A reference to the pointer and not a second owner: if the caller's pointer is replaced,
        // the new connection is seen here.
        QSharedPointer<CDBConnection>& m_connection;
        // Fixed for the life of the object; a nested step passes false and leaves transaction and
        // default members to the outer one.
        const bool m_own;
        QList<DefaultsSnapshot> m_before;
    };
    bool runStatement(QSharedPointer<CDBConnection>& connection, const SqlStatement& statement,
                      bool rollBackOnFailure);
    bool commitOrRollBack(QSharedPointer<CDBConnection>& connection);
    bool deleteStoredRow(QSharedPointer<CDBConnection>& connection, int id, qlonglong parentId,
                         const QString& parentType, bool rollBackOnFailure);
    qlonglong rowId() const;
    void setStamp(const QString& member);
    static QString limitClause(int offset, int limit);
    static HSharedPtr prototypeOf(const QString& className);
    static bool translateCondition(const CHIntent& object, const QString& tokens, SqlStatement& out);

private:
    // One registry for the whole process, shared by all documents; the values are shared pointers,
    // so a prototype lives as long as it is registered.
    static QHash<QString, QSharedPointer<CHIntent>>* mp_registeredClasses;

    // Common setter rules: refuse an empty name or a value of another type.
    bool storeValue(const QString& name, const QVariant& value);
    HSharedPtr prepareChild(const CHIntent* source, bool addDefaults);
    // For four of the five list types; text lists have their own path in append(). A listType that
    // is none of the four gives false.
    bool appendToList(const QString& name, int listType, const QVariant& element);
    // Gives direct access without copying the variant; do not keep the pointer across a call that
    // adds or removes members.
    const QVariant* memberValue(const QString& name) const;
    // Stores a document that nobody else holds without copying it.
    void adoptChild(const QString& name, HSharedPtr child);
    // Also stores an empty list. For both adopt methods the usual type rule holds, and a refusal
    // is not reported.
    void adoptChildren(const QString& name, HIntentList children);
    void writeJson(QString& out) const;
    // Member names met while one JSON text is read, each decoded once.
    class JsonNames;
    static HSharedPtr readJsonObject(const Json::Value& value, const QString& className, JsonNames& names);
    // A repeated element of the normal XML form joins its earlier sibling.
    void attachXmlElement(const QString& name, HSharedPtr element, const QString& text);

    // The setters put in text, bool, 64-bit integer, double, a list of one of these, a document or
    // a list of documents. Other types would be unknown to the getters and list methods, so
    // convert before storing.
    QHash<QString, QVariant> m_members;
    // Not owned. Owning it would close a circle with the shared pointer the parent holds, and
    // neither document would ever be freed.
    CHIntent* m_parent;
    QString m_name;
    // False at construction and set by enableActiveRecord(); prepareChild() reads it on the copy
    // to decide about the default members.
    bool m_activeRecord;
    // Names only; the values are in m_members. A list rather than a set, so the order of adding is
    // kept, and addPrimaryKey() keeps duplicates out.
    QStringList m_primaryKeys;
};

// Lets a QVariant hold the shared pointer. It has to stand at global scope after the typedef; Qt
// derives the list of such pointers from it, so HIntentList needs no line of its own.
Q_DECLARE_METATYPE(HSharedPtr)

#endif

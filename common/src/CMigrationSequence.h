#ifndef CMIGRATIONSEQUENCE_H
#define CMIGRATIONSEQUENCE_H

#include "CHIntent.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class CDBConnection;
class CDBStatement;

// Carries the stored credentials records of an older installation's database
// into the database of this version: one object serves one run.
class CMigrationSequence : public QObject
{
public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    // ==== Driver ====
    // The whole run: 0 when nothing needed doing or the records were carried
    // over, 1 when the agent's database or a phase failed.
    int migrateDB();
    // Reads the records of the old database and writes them into the new
    // one, leaving the pool on the new one; false when either phase failed.
    bool carryRecords(const QString& oldDatabase, const QString& newDatabase);
    // Names of the version folders of directory that hold the database file,
    // in plain character order.
    QStringList getDirectoryList(QDir directory, QString dbFileName);
    // The candidate named by the version file, else the newest one.
    QString getCorrectVersionDBFile(QStringList candidates);
    QString getHighestVersionDBFile(QStringList candidates);
    // Compares the first three parts only.
    bool migrationAllowed(QString newerVersion, QString olderVersion);

    // ==== Read phase: old rows into documents ====
    bool getDataFromDB(HIntentList& records);
    HSharedPtr createTableStructure(QString table, QSharedPointer<CDBConnection>& connection);
    bool populateDataFromDB(QString table, HSharedPtr structure, QSharedPointer<CDBConnection>& connection,
                            HIntentList& records);
    IntList getallIds(QString table, QSharedPointer<CDBConnection>& connection, bool* ok = nullptr);
    bool populateData(QString table, HSharedPtr document, QSharedPointer<CDBConnection>& connection,
                      qlonglong id);
    bool populatePolyMorphicInfo(QString table, HSharedPtr document, QSharedPointer<CDBConnection>& connection);
    HSharedPtr getStructure(QString className);

    // ==== Write phase: documents into the current database ====
    bool transferData();
    HSharedPtr copyToNewStructure(HSharedPtr record, QSharedPointer<CDBConnection>& connection);
    qlonglong save(HSharedPtr document, QSharedPointer<CDBConnection>& connection, qlonglong attachableId,
                   QString attachableType);
    bool addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, HSharedPtr child, QString parentClass,
                               qlonglong parentId, QString member);
    bool bindValue(QString member, int index, CDBStatement* statement, HSharedPtr document);
    QString makeColumnName(HSharedPtr document, QString member);
    bool executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure);
    bool sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin);
    bool rollBack(QSharedPointer<CDBConnection>& connection);

    // Names read from an old file reach statements only when they are plain
    // identifiers.
    static bool isPlainIdentifier(const QString& name);

private:
    // Every name in a statement is a quoted identifier.
    static QString quotedName(const QString& identifier);
    bool runBound(QSharedPointer<CDBConnection>& connection, const QString& sql, const QList<QVariant>& values,
                  bool rollBackOnFailure);
    int typeOfSuffix(const QString& suffix) const;
    QVariant defaultOf(int type) const;
    bool decodeColumn(HSharedPtr document, const QString& member, const QString& suffix, CDBStatement* statement,
                      int column);
    QVariant valueOf(const HSharedPtr& document, const QString& member) const;
    bool storeValue(HSharedPtr document, const QString& member, const QVariant& value);

    QString m_versionText;
    QDir m_searchDir;
    HIntentList m_records;
    QHash<QString, HSharedPtr> m_structures;
    int m_hsharedptrId;
    int m_hintentlistId;
    int m_intlistId;
    int m_doublelistId;
    int m_boollistId;
};

#endif

// The migration run: finding the older installation, the allowed-version rule and the renaming.
#include "CMigrationSequence.h"

#include "CDBConnectionPool.h"
#include "CGlobal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>

namespace {

const char kCurrentVersion[] = "2.4.0.0";
const char kDatabaseFile[] = "vob.pdb";
const char kVersionFile[] = "vobversion.txt";
// Added to an old folder's name after a successful run; 2_3_0_0_old no longer matches the pattern
// in getDirectoryList, so later runs pass over it.
const char kRetiredSuffix[] = "_old";

QString folderOf(const QString& version)
{
    return QString(version).replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString versionOf(const QString& folder)
{
    return QString(folder).replace(QLatin1Char('_'), QLatin1Char('.'));
}

// Numeric parts of a version; a part that is no number, or is missing, counts as 0.
QList<qlonglong> versionParts(const QString& text, QChar separator, int count)
{
    const QStringList parts = text.split(separator, Qt::KeepEmptyParts);
    QList<qlonglong> numbers;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        // Past the end, value gives an empty string, which fails to parse like any other
        // non-number: 2.x with a count of 4 becomes 2, 0, 0, 0. Parts beyond count are ignored.
        const qlonglong n = parts.value(i).toLongLong(&ok, 10);
        numbers << (ok ? n : 0);
    }
    return numbers;
}

QString programDirectory()
{
    // applicationDirPath needs an application object; without one, the link to the running
    // executable gives the directory on Linux.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

} // namespace

// These type ids are handed out at run time, so they are kept in members for the read phase to
// compare with.
CMigrationSequence::CMigrationSequence()
    : m_hsharedptrId(qRegisterMetaType<HSharedPtr>("HSharedPtr")),
      m_hintentlistId(qRegisterMetaType<HIntentList>("HIntentList")),
      m_intlistId(qRegisterMetaType<IntList>("IntList")),
      m_doublelistId(qRegisterMetaType<DoubleList>("DoubleList")),
      m_boollistId(qRegisterMetaType<BoolList>("BoolList"))
{
}

CMigrationSequence::~CMigrationSequence() = default;

int CMigrationSequence::migrateDB()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_versionText = QString::fromLatin1(kCurrentVersion);
    const QString currentFolder = folderOf(m_versionText);
    m_searchDir = QDir(programDirectory() + QStringLiteral("/../"));

    // The list can include 2_4_0_0 itself. When that folder is chosen, the version check further
    // down refuses it and the run ends with 0 and no folder renamed.
    const QStringList candidates = getDirectoryList(m_searchDir, QString::fromLatin1(kDatabaseFile));
    const QString chosen = candidates.isEmpty() ? QString() : getCorrectVersionDBFile(candidates);
    // Candidates that all read as version 0 choose none: there is nothing to open.
    if (chosen.isEmpty()) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("No previous version of VOB detected to migrate, migration is not needed."));
        return 0;
    }
    const QString oldDatabase = m_searchDir.path() + QLatin1Char('/') + chosen + QLatin1Char('/')
        + QString::fromLatin1(kDatabaseFile);
    const QString oldVersion = versionOf(chosen);
    if (!migrationAllowed(m_versionText, oldVersion)) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Migration not allowed from %1 to %2.").arg(oldVersion, m_versionText));
        return 0;
    }

    // The records go into the database the agent itself opens.
    if (CGlobal::setDatabase() != 0)
        return 1;
    // Taken before carryRecords points the pool at the old file, because this is the name the pool
    // is switched back to.
    const QString newDatabase = CDBConnectionPool::getInstance()->getFileName();
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("Migration will be done from %1 to %2").arg(oldVersion, m_versionText));

    // A failed read or write keeps every old folder, so a later run tries again.
    if (!carryRecords(oldDatabase, newDatabase))
        return 1;

    // Retires each folder found except the current version's, not just the one that was read: with
    // 2_2_0_0 and 2_3_0_0 present, one supplies the records but both get the suffix.
    for (const QString& name : candidates) {
        if (name == currentFolder || !m_searchDir.exists(name))
            continue;
        m_searchDir.rename(name, name + QLatin1String(kRetiredSuffix));
    }
    return 0;
}

bool CMigrationSequence::carryRecords(const QString& oldDatabase, const QString& newDatabase)
{
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    // The database set-up left idle connections on the new file: the read
    // phase must not be handed one of them.
    pool->reset();
    pool->setFileName(oldDatabase);
    // The result is held until the pool is back on the new file; returning at once on a failure
    // would leave the pool on the old database.
    const bool read = getDataFromDB(m_records);
    pool->reset();
    pool->setFileName(newDatabase);
    if (!read) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("ERROR :: Error getting node information from the selected database."));
        return false;
    }
    return transferData();
}

QStringList CMigrationSequence::getDirectoryList(QDir directory, QString dbFileName)
{
    static const QRegularExpression versionFolder(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+_\\d+_\\d+_\\d+")));
    QStringList names = directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The order is by character, which puts 2_10_0_0 before 2_9_0_0; finding the newest version is
    // left to getHighestVersionDBFile.
    std::sort(names.begin(), names.end());
    QStringList kept;
    for (const QString& name : names) {
        if (!versionFolder.match(name).hasMatch())
            continue;
        if (!QFile::exists(directory.filePath(name) + QLatin1Char('/') + dbFileName))
            continue;
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Found a DB file in %1 directory.").arg(name));
        kept << name;
    }
    return kept;
}

QString CMigrationSequence::getCorrectVersionDBFile(QStringList candidates)
{
    QString text;
    if (!CGlobal::readFromFile(text, CGlobal::g_engineTmpDir.absoluteFilePath(QString::fromLatin1(kVersionFile))))
        text.clear();
    if (text.isEmpty())
        return getHighestVersionDBFile(candidates);
    const QString named = folderOf(text);
    if (candidates.contains(named, Qt::CaseSensitive))
        return named;
    return getHighestVersionDBFile(candidates);
}

QString CMigrationSequence::getHighestVersionDBFile(QStringList candidates)
{
    // Starting from four zeros with a strict comparison means that 0_0_0_0 is never chosen and
    // that the first of two equal versions stays. Parts compare as numbers from left to right, so
    // 2_10_0_0 beats 2_9_0_0.
    QList<qlonglong> best{0, 0, 0, 0};
    QString result;
    int number = 0;
    for (const QString& candidate : candidates) {
        const QString name = candidate.mid(candidate.lastIndexOf(QLatin1Char('/')) + 1);
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("%1. Version %2 exists.").arg(++number).arg(name));
        const QList<qlonglong> version = versionParts(name, QLatin1Char('_'), 4);
        if (best < version) {
            best = version;
            result = candidate;
        }
    }
    return result;
}

bool CMigrationSequence::migrationAllowed(QString newerVersion, QString olderVersion)
{
    return versionParts(olderVersion, QLatin1Char('.'), 3) < versionParts(newerVersion, QLatin1Char('.'), 3);
}

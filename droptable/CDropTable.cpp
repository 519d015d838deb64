/*
 * Turns the command line into a database file, a list of table arguments and a mode, then does the
 * drop or reset once. The constructor only parses; slot_start later reads what it stored, gives
 * the connection pool the file before the tables are touched, and ends the process with 0 or 1.
 */
#include "CDropTable.h"

#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntent.h"

#include <cstdlib>

CDropTable::CDropTable(int argc, char** argv)
{
    if (argc < 2)
        return;
    int first = 1;
    // The flag counts only in first place and takes no value: with "--debuglogdir a.db T1", first
    // becomes 2 and a.db is the database file.
    if (QString::fromLocal8Bit(argv[1]).compare(QLatin1String("--debuglogdir"), Qt::CaseInsensitive) == 0)
        ++first;
    if (first >= argc)
        return;
    m_databaseFile = QString::fromLocal8Bit(argv[first]);
    for (int i = first + 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // One argument with a colon puts the whole run in reset mode, plain names included.
        if (argument.contains(QLatin1Char(':')))
            m_resetMode = true;
        m_tableArguments << argument;
    }
    m_argumentsAccepted = true;
}

QString CDropTable::databaseFile() const
{
    return m_databaseFile;
}

QStringList CDropTable::tableArguments() const
{
    return m_tableArguments;
}

bool CDropTable::argumentsAccepted() const
{
    return m_argumentsAccepted;
}

bool CDropTable::resetMode() const
{
    return m_resetMode;
}

void CDropTable::slot_start()
{
    if (!m_argumentsAccepted)
        exit(1);
    // The deployment manager reads the same file while the tool runs.
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    pool->setJournalMode(CDBConnectionPool::JournalWal);
    pool->setFileName(m_databaseFile);
    const bool ok = m_resetMode ? CHIntent::resetTables(m_tableArguments) : CHIntent::dropTables(m_tableArguments);
    if (ok) {
        CGlobal::printOnConsole("All the tables are dropped successfully.\n", true);
        exit(0);
    }
    CGlobal::printOnConsole("Error during dropping one or more tables.\n", true);
    exit(1);
}

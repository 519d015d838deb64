// CStageCommandExecutor: the self-discovery component list read from the bundle database.
#include "CStageCommandExecutor.h"

#include "CDBConnection.h"
#include "CDBStatement.h"
#include "CGlobal.h"

#include <QDir>

namespace {

// The caller passes its own line number, because __LINE__ used in here would give the same number
// for each record.
void logError(int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, __FILE__, line, text);
}

// Each pattern starts with "%:", so a class name counts only where it directly follows a colon in
// the key path. The list feeds the OR group in selfDiscoveryQuery().
const char* const kDeviceClasses[] = {"%:QLOGIC%", "%:EMULEX%", "%:BROCADE%", "%:NIC%",  "%:INTEL_NIC%",
                                      "%:NETXEN_NIC%", "%:TAPE%", "%:SEP%", "%:BPM%", "%:broadcom%",
                                      "%:sashba%", "%:lom%", "%:legacy%", "%:sactrl%"};

// The pattern is put between single quotes as it stands, so pass only fixed text that holds no
// quote. Both values go in through one arg() call, which fills the places in a single pass and
// leaves the pattern's own percent signs alone.
QString like(const QString& column, const QString& pattern)
{
    return QStringLiteral("%1 LIKE '%2'").arg(column, pattern);
}

// Joins components to their software keys. A file name ending in .rpm or .scexe qualifies if a key
// path contains ":sd:", or if it contains "firmware" together with one of the device classes. A
// path with "firmware" but no listed class is left out.
QString selfDiscoveryQuery()
{
    const QString file = QStringLiteral("[CComponent].component_file_name_h_STRING");
    const QString path = QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING");
    QStringList classes;
    for (const char* pattern : kDeviceClasses)
        classes << like(path, QLatin1String(pattern));
    return QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)")
        .arg(QStringLiteral("distinct %1 from [CComponent], [CSWKey]").arg(file),
             QStringLiteral("[CComponent].h_id_h_LONGLONG = [CSWKey].attachable_id_h_LONGLONG"),
             QStringLiteral("(%1 OR %2)").arg(like(file, QStringLiteral("%.rpm")), like(file, QStringLiteral("%.scexe"))),
             like(path, QStringLiteral("%:sd:%")),
             QStringLiteral("(%1 AND (%2))")
                 .arg(like(path, QStringLiteral("%firmware%")), classes.join(QStringLiteral(" OR "))));
}

// Uses the same two file endings but no key condition, so the result also holds components that
// selfDiscoveryQuery() leaves out.
QString allComponentsQuery()
{
    return QStringLiteral("select distinct component_file_name_h_STRING from CComponent where "
                          "component_file_name_h_STRING LIKE '%.rpm' OR component_file_name_h_STRING LIKE '%.scexe'");
}

// Appends column 0 of every row; false when the query could not run.
bool readNames(CDBConnection& connection, const QString& query, QStringList& names)
{
    CDBStatement* statement = connection.createStatement(query);
    if (!statement) {
        logError(__LINE__, QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!statement->execute()) {
        // The statement belongs to the connection and is given back on each path after its
        // creation, here before the early return.
        connection.deleteStatement(&statement);
        logError(__LINE__, QStringLiteral("Unable to execute the statement: %1").arg(query));
        return false;
    }
    // The loop reads before it steps, so the row current after execute() is not skipped. Without
    // columns there is no column 0 to read, and the loop does not start.
    bool more = statement->numColumns() > 0;
    while (more) {
        bool ok = false;
        const QString name = statement->getText(0, ok);
        if (ok && !name.isEmpty())
            names.append(name);
        more = statement->nextRow();
    }
    connection.deleteStatement(&statement);
    return true;
}

} // namespace

// Fills the list in two passes: package files the self-discovery query names, then package files
// the database does not know at all. A file the database knows but the query did not select is
// left out. On return 1 the list has not been touched.
int CStageCommandExecutor::getSelfDiscoveryComponentList(QStringList& list, QString databaseFile,
                                                         QString packageDirectory)
{
    // The bundle's database is outside input: read on a connection of its
    // own that cannot write, so neither it nor the agent's pool changes.
    CDBConnection connection(databaseFile);
    if (!QFileInfo(databaseFile).isFile() || !connection.initReadOnly()) {
        logError(__LINE__, QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    QStringList found;
    if (!readNames(connection, selfDiscoveryQuery(), found))
        return 1;
    QStringList known;
    // The result is not checked, since a failure here does not end the call: fewer known names
    // only mean that more files are listed below.
    readNames(connection, allComponentsQuery(), known);

    const QStringList packageFiles =
        QDir(packageDirectory)
            .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.scexe")}, QDir::Files | QDir::NoDotAndDotDot);
    // A component named by the database but absent from the folder is dropped, as there is no file
    // to stage.
    for (const QString& name : found) {
        if (packageFiles.contains(name))
            list.append(name);
    }
    // If the folder holds a.rpm, b.rpm and c.rpm, the query found a.rpm and the database knows
    // a.rpm and b.rpm, the list becomes a.rpm, c.rpm.
    for (const QString& file : packageFiles) {
        if (!known.contains(file))
            list.append(file);
    }
    return 0;
}

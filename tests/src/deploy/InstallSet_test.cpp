/*
 * Checks how an install set file turns into a list of entries. Each table row builds JSON objects
 * as text, writes them into a file under a temporary directory and hands the path and a list to
 * getComponentListFromInstallSet; the list is then flattened to one string and compared with the
 * expected text. The later cases feed texts that hold no usable sequence, and a path where no file
 * exists, to show that the list is left as it was.
 */
#include "CHighSecurityOfflineDeployCommandExecutor.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// An empty list gives an empty string, which is how a row says that its entry was skipped; two
// entries come out in list order, as in a.rpm[one]1|a.rpm[two]2.
QString describe(const QList<InstallSetEntry>& entries)
{
    QStringList out;
    for (const InstallSetEntry& e : entries)
        out << QStringLiteral("%1[%2]%3").arg(e.Filename, e.ExecutionParameters).arg(e.WaitTimeSeconds);
    return out.join(QLatin1Char('|'));
}

// Arguments are raw JSON, so a caller brings its own quotes and can pass a number or an array
// where a string is usual. A null pointer leaves the member out altogether, which differs from
// passing an empty JSON string: empty parameters keep the entry, absent ones drop it.
QString entry(const char* updatable, const char* command, const char* file, const char* params, const char* wait)
{
    QStringList members;
    if (updatable)
        members << QStringLiteral("\"UpdatableBy\": %1").arg(updatable);
    if (command)
        members << QStringLiteral("\"Command\": %1").arg(command);
    if (file)
        members << QStringLiteral("\"Filename\": %1").arg(file);
    if (params)
        members << QStringLiteral("\"ExecutionParameters\": %1").arg(params);
    if (wait)
        members << QStringLiteral("\"WaitTimeSeconds\": %1").arg(wait);
    return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Which entries of an install set are kept, and what they hold.
TEST(InstallSet, EntriesKeptSkippedAndConverted)
{
    const char* ra = "[\"RuntimeAgent\"]";
    const char* apply = "\"ApplyUpdate\"";
    struct Case {
        QString sequence;
        const char* kept;
    };
    // A wait that is missing, negative or not a number becomes 0 without costing the entry. The
    // largest int is cut to 2147483, the highest number of seconds whose milliseconds still fit an
    // int: 2147483647 / 1000, rounded down.
    const Case cases[] = {
        {entry(ra, apply, "\"a.rpm\"", "\"-s -f\"", "30"), "a.rpm[-s -f]30"},
        {entry("[\"runtimeagent\"]", "\"applyupdate\"", "\"a.rpm\"", "\"\"", "\"30\""), "a.rpm[]30"},
        {entry(ra, apply, "\"a.rpm\"", "\"\"", "\"abc\""), "a.rpm[]0"},
        {entry(ra, apply, "\"a.rpm\"", "\"\"", nullptr), "a.rpm[]0"},
        {entry(ra, apply, "\"a.rpm\"", "\"\"", "-5"), "a.rpm[]0"},
        {entry(ra, apply, "\"a.rpm\"", "\"\"", "2147483647"), "a.rpm[]2147483"},
        {entry(ra, apply, "42", "7", nullptr), "42[7]0"},
        {entry("[\"RuntimeAgent\", \"Mox\"]", apply, "\"a.rpm\"", "\"\"", nullptr), ""},
        {entry("[]", apply, "\"a.rpm\"", "\"\"", nullptr), ""},
        {entry("\"RuntimeAgent\"", apply, "\"a.rpm\"", "\"\"", nullptr), ""},
        {entry(nullptr, apply, "\"a.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, "\"Stage\"", "\"a.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, nullptr, "\"a.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, apply, nullptr, "\"\"", nullptr), ""},
        {entry(ra, apply, "\"a.rpm\"", nullptr, nullptr), ""},
        // Names are literal plain names: no wildcard, no separator.
        {entry(ra, apply, "\"*.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"a?.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"[ab].rpm\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"../a.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"sub/a.rpm\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"..\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"\"", "\"\"", nullptr), ""},
        {entry(ra, apply, "\"a.rpm\"", "\"one\"", "1") + "," + entry(ra, apply, "\"a.rpm\"", "\"two\"", "2"),
         "a.rpm[one]1|a.rpm[two]2"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence.toStdString());
        const QString path = dir.filePath("installset.json");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("{\"Sequence\": [%1]}").arg(c.sequence).toUtf8());
        // Closing flushes the text to disk, as the parser opens the file by its path.
        f.close();
        QList<InstallSetEntry> entries;
        LogCapture log;
        CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(path, entries);
        EXPECT_EQ(describe(entries).toStdString(), c.kept);
    }
    // Unreadable, not JSON, no sequence: nothing appended to what is there.
    for (const QByteArray& text : {QByteArray("not json"), QByteArray("{\"Sequence\": 5}"), QByteArray("[]")}) {
        QFile f(dir.filePath("other.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // One entry is there beforehand, so a size of 1 shows both that nothing was added and that
        // the list was not cleared.
        QList<InstallSetEntry> entries{InstallSetEntry{"keep", "", 0}};
        CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(dir.filePath("other.json"), entries);
        EXPECT_EQ(entries.size(), 1) << text.toStdString();
    }
    QList<InstallSetEntry> none;
    CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(dir.filePath("missing.json"), none);
    EXPECT_TRUE(none.isEmpty());
}

} // namespace

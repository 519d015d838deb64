// The high-security offline deploy: the install set read, its packages copied and walked.
#include "CHighSecurityOfflineDeployCommandExecutor.h"

#include "CGlobal.h"
#include "CHIntent.h"
#include "CISOMounter.h"
#include "CYXTOOLSApplication.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace {
// Runs an offline deploy driven by an install set file found on a mounted floppy. execute() finds
// the mount, has getComponentListFromInstallSet turn the JSON into a filtered list of entries,
// copies the named packages into the staging folder in one call, then takes the entries in file
// order, passing each staged one to deployComponent and pausing where it asks for a wait. The name
// check and the cap on the wait are applied while parsing, so the copy, the path building and the
// millisecond arithmetic later on rely on them.
const char kSource[] = "src/highsecurityofflinedeploycommandexecutor";
const QString kInstallSet = QStringLiteral("installset.json");
const QString kBoot = QStringLiteral("/mnt/boot");
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const int kCopyLimitMs = 7200000;

void logError(int line, const QString& message)
{
    CGlobal::log(CLogger::ERROR, kSource, line, message);
}

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A package name is taken literally: the copy uses it as a name filter,
// where a wildcard or a separator would reach other files.
bool isLiteralPlainName(const QString& name)
{
    // The two dot names hold no forbidden character but name directories, so they are refused by
    // comparison. An empty name would make the path built in execute() point at the staging folder
    // itself.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // "fw*.bin" and "sub/fw.bin" are refused, "fw-1.2.bin" passes. A lone closing bracket is let
    // through, since it starts no wildcard set without an opening one.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('*') || c == QLatin1Char('?') ||
            c == QLatin1Char('[') || c == QChar(0))
            return false;
    return true;
}

// A member's value as text, whatever its JSON type; false when absent.
bool textOf(const HSharedPtr& entry, const QString& member, QString& text)
{
    // Absence is the one case that returns false; the callers use it to drop an entry that lacks a
    // required member.
    if (!entry->hasMember(member))
        return false;
    bool ok = false;
    text = entry->gs(member, ok);
    if (ok)
        return true;
    // Integers are tried before reals because QString::number for a double keeps six significant
    // digits: 1234567 would become "1.23457e+06" and no longer parse as an int.
    const qlonglong number = entry->gll(member, ok);
    if (ok) {
        text = QString::number(number);
        return true;
    }
    const double real = entry->gd(member, ok);
    if (ok) {
        text = QString::number(real);
        return true;
    }
    const bool flag = entry->gb(member, ok);
    if (ok) {
        text = flag ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    }
    // The member is there but no accessor took it. Clearing drops whatever the failed reads left
    // in text, and the caller gets an empty value that still counts as present.
    text.clear();
    return true;
}
} // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(bool serviceMode, bool quiet,
                                                                                     CHOXInterface& hox, bool offline)
    : CCommandExecutor(serviceMode, quiet, hox), m_offline(offline)
{
}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

// The offline flag given at construction decides alone. A refusal is logged at INFO, and execute()
// turns it into return code 1.
bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (!m_offline)
        CGlobal::log(CLogger::INFO, kSource, __LINE__,
                     QStringLiteral("This command is not supported; it is supported only in offline mode"));
    return m_offline;
}

// Appends to entries without clearing it, keeping file order and duplicates. An unreadable file,
// bad JSON or a missing "Sequence" leaves the list as it was and reports nothing, so the caller
// has to look at the list to notice.
void CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(QString installSetPath,
                                                                               QList<InstallSetEntry>& entries)
{
    QString text;
    if (!CGlobal::readFromFile(text, installSetPath))
        return;
    const HSharedPtr document = CHIntent::toHIntentFromJson(text);
    if (!document)
        return;
    bool ok = false;
    const HIntentList sequence = document->ghl(QStringLiteral("Sequence"), ok);
    if (!ok)
        return;
    for (const HSharedPtr& entry : sequence) {
        if (!entry)
            continue;
        const QStringList updaters = entry->gsl(QStringLiteral("UpdatableBy"), ok);
        // Exactly one updater is accepted, in any letter case: ["runtimeagent"] is kept, while a
        // list that names a second updater beside it is skipped.
        if (!ok || updaters.size() != 1 || !same(updaters.first(), "RuntimeAgent"))
            continue;
        const QString command = entry->gs(QStringLiteral("Command"), ok);
        if (!ok || !same(command, "ApplyUpdate"))
            continue;
        InstallSetEntry kept;
        // Both members must exist, but an empty ExecutionParameters is fine. An empty Filename
        // gets past this test and is stopped by the name check below.
        if (!textOf(entry, QStringLiteral("Filename"), kept.Filename) ||
            !textOf(entry, QStringLiteral("ExecutionParameters"), kept.ExecutionParameters))
            continue;
        if (!isLiteralPlainName(kept.Filename)) {
            logError(__LINE__, QStringLiteral("Install set entry %1 is not a plain file name; skipped")
                                   .arg(kept.Filename));
            continue;
        }
        QString wait;
        if (textOf(entry, QStringLiteral("WaitTimeSeconds"), wait)) {
            // "30" gives 30, "-5" gives 0 and "3000000" is cut to 2147483, whose product with 1000
            // still fits an int. Text that toInt cannot take, such as "2.5", means no wait.
            const int seconds = wait.toInt(&ok);
            // The wait is taken in milliseconds as an int.
            kept.WaitTimeSeconds = ok ? qBound(0, seconds, std::numeric_limits<int>::max() / 1000) : 0;
        }
        entries.append(kept);
    }
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(QString directory, QString fileName,
                                                                QStringList parameters)
{
    Q_UNUSED(directory);
    CGlobal::log(CLogger::INFO, kSource, __LINE__,
                 QStringLiteral("Deploying component (%1) with parameters (%2)")
                     .arg(fileName, parameters.join(QLatin1Char(' '))),
                 7);
}

// Returns 1 for each failure up to and including the copy, and 0 once the walk over the entries
// has begun.
int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    QString floppy;
    // A failed search and a search that ran without finding the file are separate results: the
    // first returns false, the second returns true with an empty path.
    if (!CISOMounter::findFloppyMountedPath(floppy, {kInstallSet})) {
        logError(__LINE__, QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    if (floppy.isEmpty()) {
        logError(__LINE__, QStringLiteral("Could not find the %1 file in all available mount paths").arg(kInstallSet));
        return 1;
    }
    CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Floppy mounted at %1").arg(floppy), 7);
    const QString installSet = QDir(floppy).filePath(kInstallSet);
    QList<InstallSetEntry> entries;
    getComponentListFromInstallSet(installSet, entries);
    if (entries.isEmpty()) {
        // The parser gives no reason for an empty list, so the file is read a second time to tell
        // an unreadable file from one without usable entries. In the second case its content goes
        // into the log.
        QString text;
        if (!CGlobal::readFromFile(text, installSet))
            logError(__LINE__, QStringLiteral("Could not read the file %1").arg(installSet));
        else
            logError(__LINE__,
                     QStringLiteral("No component found in installset.json or error while parsing file; file content: %1")
                         .arg(text));
        return 1;
    }

    // The first folder wins when it exists as a directory. The fallback is not tested here, so a
    // bundle with neither folder gets as far as the copy.
    const QString packages = QFileInfo(kBoot + QStringLiteral("/packages")).isDir()
                                 ? kBoot + QStringLiteral("/packages")
                                 : kBoot + QStringLiteral("/yx/swpackages");
    // Made and checked before anything is copied into it; a refusal is logged there.
    if (!CGlobal::prepareStagingFolder(kStaging))
        return 1;
    QStringList names;
    for (const InstallSetEntry& entry : entries)
        names << entry.Filename;
    // All names go into a single call, so the limit of 7200000 ms, two hours, covers the whole set
    // and not each package.
    if (!CGlobal::copyFolder(packages, kStaging, names, false, false, false, {}, kCopyLimitMs)) {
        logError(__LINE__, QStringLiteral("Unable to copy folder"));
        return 1;
    }

    for (const InstallSetEntry& entry : entries) {
        // The copy's success does not prove that each name was matched, so each file is looked for
        // again. A missing one is logged and skipped, its wait included, and the walk goes on.
        if (!QFileInfo(QDir(kStaging).filePath(entry.Filename)).isFile()) {
            logError(__LINE__, QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.Filename));
            continue;
        }
        // Splitting at single spaces keeps empty parts: "/s  /f" gives "/s", "" and "/f", and
        // empty text gives one empty parameter. Joining with a space restores the original text.
        deployComponent(kStaging, entry.Filename, entry.ExecutionParameters.split(QLatin1Char(' ')));
        if (entry.WaitTimeSeconds > 0)
            CYXTOOLSApplication::timeToWait(entry.WaitTimeSeconds * 1000);
    }
    // A walk that ran to its end is a success; the failures above stay 1.
    return 0;
}

// A task-settings document of any content walked by the configure command
// (BIOS and LOCALSTORAGE requested, an empty blob store): entries run in
// Order, the later of equal Orders only, each at most once; what is written
// is a known state with a known id; a ProgramName the agent does not run is
// refused before any blob command is sent for it.
#include "CBlobCommand.h"
#include "CConfigureCommandExecutor.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "FuzzQuietStdout.h"
#include "FuzzWorkingFolder.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// Runs the configure command over task entries parsed from the input, with this in-memory store
// standing in for the processor. The store hands out the same entries for whichever namespace and
// member is asked, counts list writes, and logs each blob command while answering 1. The test
// notes every task state first, works out the expected order with tasksToProcess, executes the
// command, then compares the entries and the log with what was noted. The store must be installed
// before execute() and outlive it.
class TaskStore : public CNamespaceAccess
{
public:
    HIntentList tasks;
    QStringList blobCommands;
    int writes = 0;
    HIntentList getHIntentList(CHOXInterface&, const QString&, const QString&) override { return tasks; }
    RetCode setHIntentList(CHOXInterface&, const QString&, const QString&, const HIntentList&) override
    {
        // The list passed in is not kept; the later checks read states through the shared entries
        // in tasks.
        ++writes;
        return 0;
    }
    RetCode syncTaskSettingsToXJ(CHOXInterface&, int) override { return 0; }
    RetCode runBlobCommand(CHOXAdapter&, const QString& command, QByteArray&) override
    {
        blobCommands << command;
        return 1;
    }
};

// A missing entry, Properties or child object gives an empty string, so callers need no null
// checks for malformed documents.
QString member(const HSharedPtr& entry, const char* child, const char* name)
{
    bool ok = false;
    const HSharedPtr properties = entry ? entry->gh(QStringLiteral("Properties"), ok) : nullptr;
    const HSharedPtr part = properties ? properties->gh(QString::fromUtf8(child), ok) : nullptr;
    return part ? part->gs(QString::fromUtf8(name), ok) : QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzWorkingFolder folder;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const HSharedPtr document = CHIntent::toHIntentFromJson(QString::fromUtf8(input));
    if (!document)
        return 0;
    bool ok = false;
    TaskStore store;
    store.tasks = document->ghl(QStringLiteral("TaskSettings"), ok);
    // Copied as text because the run may change the shared entries in place; position i here
    // matches tasks.at(i).
    QStringList before;
    for (const HSharedPtr& entry : store.tasks)
        before << member(entry, "TaskResults", "TaskState");

    // The map's key sorts the run and holds one value per key; the pair's second part is the
    // entry's index in tasks, so a repeated index would mean a task run twice.
    const QMap<qint64, QPair<QString, int>> ordered = CConfigureCommandExecutor::tasksToProcess(store.tasks);
    QSet<int> indexes;
    for (auto it = ordered.constBegin(); it != ordered.constEnd(); ++it) {
        if (it->second < 0 || it->second >= store.tasks.size() || indexes.contains(it->second))
            abort();
        indexes.insert(it->second);
    }

    CNamespaceAccess::install(&store);
    int result = -1;
    {
        CHOXAdapter adapter(QString(), false, true);
        CHOXInterface hox(adapter, false);
        QSharedPointer<CHIntent> option(new CHIntent());
        option->amm(QStringLiteral("parameter_name"), QStringLiteral("OPTIONS"));
        option->amm(QStringLiteral("parameter_value"), QStringLiteral("BIOS,LOCALSTORAGE"));
        CConfigureCommandExecutor executor(false, true, {option}, hox, adapter, true, false);
        result = executor.execute();
    }
    // The store is a local, so it is uninstalled before it goes out of scope, and only after the
    // inner block has destroyed the executor and its adapter.
    CNamespaceAccess::install(nullptr);
    if (result != 0 && result != 1)
        abort();
    // With nothing to process, the command has to answer 1 without writing the list back.
    if (ordered.isEmpty() && (result != 1 || store.writes != 0))
        abort();
    // Nothing here can succeed: the store holds no chunk.
    static const QSet<QString> ids{QString(), QStringLiteral("InvalidConfigureScript"),
                                   QStringLiteral("ScriptReadFromBlobFailed")};
    for (int i = 0; i < store.tasks.size(); ++i) {
        const QString state = member(store.tasks.at(i), "TaskResults", "TaskState");
        // Only changed states are judged: an entry that arrived as "Failed" and still reads
        // "Failed" is skipped, even if it was processed.
        if (state == before.at(i))
            continue;
        if (!indexes.contains(i) || (state != QLatin1String("Running") && state != QLatin1String("Failed")) ||
            !ids.contains(member(store.tasks.at(i), "TaskResults", "MessageID")))
            abort();
    }
    for (const QString& command : store.blobCommands) {
        QString ns, key, file;
        // As each blob command is answered with 1, only well-formed listings may appear in the
        // log; any other kind aborts.
        if (CBlobCommand::kind(command) != CBlobCommand::List || !CBlobCommand::getParameters(command, ns, key, file))
            abort();
    }
    return 0;
}

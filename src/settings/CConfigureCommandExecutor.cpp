// CONFIGURE: the gate, the walk over the task-settings entries and the state written back.
#include "CConfigureCommandExecutor.h"

#include "CBlobCommand.h"
#include "CConfigureRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>

namespace {
// The runner gives a child 30,000 ms to start; a script may run 75 minutes.
const int kScriptFinishMs = 4500000;

} // namespace

// The parameters are only stored here. The BIOS, storage and stage flags stay false until
// isCommandAllowed() reads them, so biosRequested() and its siblings mean nothing before that
// call. hox and adapter are kept by reference and must outlive the executor.
CConfigureCommandExecutor::CConfigureCommandExecutor(bool serviceMode, bool quiet, HIntentList parameters,
                                                     CHOXInterface& hox, CHOXAdapter& adapter, bool offline,
                                                     bool serverSettings)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_adapter(adapter),
      m_offline(offline),
      m_serverSettings(serverSettings),
      m_parameters(parameters),
      m_mounter(adapter)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

bool CConfigureCommandExecutor::same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

void CConfigureCommandExecutor::logInfo(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}

void CConfigureCommandExecutor::logError(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}

void CConfigureCommandExecutor::print(const QString& text)
{
    printUserMessage(text, true, true, information, 0);
}

QString CConfigureCommandExecutor::taskNamespace() const
{
    // The list is read from and written back to this one namespace, so both sides must go through
    // this method.
    return m_serverSettings ? OS_XJTASKSETTINGS_NS : YXTOOLS_TASKSETTINGS_NS;
}

bool CConfigureCommandExecutor::isCommandAllowed()
{
    // Checked before the parameters are read, so an online run leaves the flags false.
    if (!m_offline) {
        print(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"));
        return false;
    }
    bool ok = false;
    // BIOS and LOCALSTORAGE are searched for inside the value, so one value such as
    // "bios,localstorage" sets both flags, while STAGE is searched for in the parameter name. The
    // flags are only ever raised here, so a second call cannot clear them.
    for (const HSharedPtr& record : m_parameters) {
        if (!record)
            continue;
        const QString value = record->gs(QStringLiteral("parameter_value"), ok);
        const QString name = record->gs(QStringLiteral("parameter_name"), ok);
        if (value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
            m_localStorage = true;
        if (value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive))
            m_bios = true;
        if (name.contains(QLatin1String("STAGE"), Qt::CaseInsensitive))
            m_stage = true;
    }
    if (m_bios || m_localStorage || m_stage)
        return true;
    logInfo(__FILE__, __LINE__, QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
}

int CConfigureCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // STAGE wins: when it comes together with BIOS or LOCALSTORAGE, only the signature files are
    // staged and no script runs.
    return m_stage ? stageSignatureFiles() : processTasks();
}

QMap<qint64, QPair<QString, int>> CConfigureCommandExecutor::tasksToProcess(const HIntentList& tasks)
{
    // QMap iterates by ascending key, which is what turns the list into the walk order. For Orders
    // 2, 1, 2 at indexes 0, 1, 2 the result is 1 -> index 1, then 2 -> index 2, and index 0 is
    // displaced.
    QMap<qint64, QPair<QString, int>> ordered;
    bool ok = false;
    for (int i = 0; i < tasks.size(); ++i) {
        const HSharedPtr properties = tasks.at(i) ? tasks.at(i)->gh(QStringLiteral("Properties"), ok) : nullptr;
        const HSharedPtr baseline = properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : nullptr;
        if (!baseline)
            continue;
        const QString type = baseline->gs(QStringLiteral("Type"), ok);
        if (!ok)
            continue;
        // An entry whose Type or Order cannot be read is left out and so never runs.
        const qint64 order = baseline->gll(QStringLiteral("Order"), ok);
        if (!ok)
            continue;
        const auto displaced = ordered.constFind(order);
        if (displaced != ordered.constEnd())
            logInfo(__FILE__, __LINE__,
                 QStringLiteral("Entry %1 (%2) with Order %3 is displaced by entry %4 (%5) of the same Order")
                     .arg(displaced->second)
                     .arg(displaced->first)
                     .arg(order)
                     .arg(i)
                     .arg(type));
        // insert() replaces the value of an equal key, hence the log line above it. The list index
        // is kept because the state is later written back by index.
        ordered.insert(order, qMakePair(type, i));
        logInfo(__FILE__, __LINE__, QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(i));
    }
    return ordered;
}

bool CConfigureCommandExecutor::typeRequested(const QString& type) const
{
    // The type is called STORAGE in the entries but LOCALSTORAGE in the command's parameters. An
    // entry of another type is never requested.
    return (same(type, "BIOS") && m_bios) || (same(type, "STORAGE") && m_localStorage);
}

int CConfigureCommandExecutor::processTasks()
{
    // Held until the run ends, and by the holder of each script it runs.
    CConfigureRunLock lock;
    if (lock.outcome() == CConfigureRunLock::Outcome::Refused) {
        print(lock.refusal());
        return 1;
    }
    // Read only once the lock is held: the list in memory is later written back whole, so a copy
    // taken earlier could overwrite states another run had stored.
    m_taskList = CNamespaceAccess::current().getHIntentList(m_interface, taskNamespace(), QStringLiteral("TaskSettings"));
    // Only a run that is alone can tell that a Running entry is abandoned; otherwise a script may
    // still be working on it. This must come before the lock is shared.
    if (lock.outcome() == CConfigureRunLock::Outcome::Alone)
        closeEntriesLeftRunning();
    if (!lock.share()) {
        logError(__FILE__, __LINE__, QStringLiteral("The lock %1 could not be shared").arg(CConfigureRunLock::path()));
        return 1;
    }
    // Kept in a member so that configureAndUpdateResults() can pass the lock on to the script's
    // holder.
    m_runLock = lock.descriptor();
    const QMap<qint64, QPair<QString, int>> ordered = tasksToProcess(m_taskList);
    // Starts as a failure, so a list without one usable entry gives 1. An entry of a type not
    // requested counts as 0. With BIOS requested and the entries STORAGE then BIOS, the result is
    // 0 after the first and whatever the BIOS script gives after the second.
    int result = 1;
    for (auto it = ordered.constBegin(); it != ordered.constEnd(); ++it) {
        int r = 0;
        if (typeRequested(it->first))
            r = configureAndUpdateTask(it->second);
        result = r;
        // The first failure ends the walk, and the later entries keep the state they had.
        if (r != 0)
            break;
    }
    // The descriptor belongs to the local lock object, so the member must not keep it past this
    // method.
    m_runLock = -1;
    return result;
}

void CConfigureCommandExecutor::closeEntriesLeftRunning()
{
    bool ok = false;
    for (int i = 0; i < m_taskList.size(); ++i) {
        const HSharedPtr properties = m_taskList.at(i) ? m_taskList.at(i)->gh(QStringLiteral("Properties"), ok) : nullptr;
        const HSharedPtr baseline = properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : nullptr;
        const HSharedPtr results = properties ? properties->gh(QStringLiteral("TaskResults"), ok) : nullptr;
        if (!baseline || !results)
            continue;
        const QString type = baseline->gs(QStringLiteral("Type"), ok);
        // A Running entry of a type not requested keeps its state until a run asks for that type.
        if (!ok || !typeRequested(type))
            continue;
        const QString state = results->gs(QStringLiteral("TaskState"), ok);
        if (!ok || !same(state, "Running"))
            continue;
        logInfo(__FILE__, __LINE__,
                QStringLiteral("The %1 entry %2 was left Running by a run that ended before its script's result; "
                               "it is closed as Failed")
                    .arg(type)
                    .arg(i));
        // Once closed as Failed the entry is no longer Pending, so the walk that follows passes
        // over it and does not run its script again.
        updateYXToolsNSTaskResults(i, QStringLiteral("IncorrectExitCodeForConfigure"), Failed);
    }
}

int CConfigureCommandExecutor::configureAndUpdateTask(int index)
{
    if (index < 0 || index >= m_taskList.size())
        return 1;
    bool ok = false;
    const HSharedPtr entry = m_taskList.at(index);
    const HSharedPtr properties = entry ? entry->gh(QStringLiteral("Properties"), ok) : nullptr;
    if (!properties) {
        logInfo(__FILE__, __LINE__, QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    const HSharedPtr results = properties->gh(QStringLiteral("TaskResults"), ok);
    const HSharedPtr baseline = properties->gh(QStringLiteral("BaselineSettings"), ok);
    if (!results || !baseline) {
        logInfo(__FILE__, __LINE__, QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString type = baseline->gs(QStringLiteral("Type"), ok);
    // Only a Pending entry runs. Running is stored before the script starts, so a run that is cut
    // short leaves a mark that closeEntriesLeftRunning() can find later. The empty message ID
    // replaces the one from an earlier result.
    if (same(results->gs(QStringLiteral("TaskState"), ok), "Pending")) {
        logInfo(__FILE__, __LINE__, QStringLiteral("Updating Task State to Running for %1").arg(type));
        updateYXToolsNSTaskResults(index, QString(), Running);
        return configureAndUpdateResults(properties, index);
    }
    // Entries already Activated or Failed end here too. The 0 lets the walk go on to the next
    // entry.
    print(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type));
    return 0;
}

void CConfigureCommandExecutor::updateYXToolsNSTaskResults(int index, QString messageId, int status)
{
    bool ok = false;
    if (index >= 0 && index < m_taskList.size() && m_taskList.at(index)) {
        const HSharedPtr properties = m_taskList.at(index)->gh(QStringLiteral("Properties"), ok);
        const HSharedPtr results = properties ? properties->gh(QStringLiteral("TaskResults"), ok) : nullptr;
        if (results) {
            results->amm(QStringLiteral("MessageID"), messageId);
            // A status other than Activated or Running is written as Failed.
            results->amm(QStringLiteral("TaskState"), status == Activated ? QStringLiteral("Activated")
                                                      : status == Running ? QStringLiteral("Running")
                                                                          : QStringLiteral("Failed"));
        }
    }
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // The results are not consulted: the run goes on with the list in memory.
    ns.setHIntentList(m_interface, taskNamespace(), QStringLiteral("TaskSettings"), m_taskList);
    // With server settings the list was stored in the XJ namespace itself, so there is nothing to
    // copy there.
    if (!m_serverSettings)
        ns.syncTaskSettingsToXJ(m_interface, index);
}

int CConfigureCommandExecutor::configureAndUpdateResults(HSharedPtr properties, int index)
{
    bool ok = false;
    const HSharedPtr baseline = properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : nullptr;
    // configureAndUpdateTask() has already checked this; the test guards a direct call, which gets
    // 1 with no state written.
    if (!baseline)
        return 1;
    const QString type = baseline->gs(QStringLiteral("Type"), ok);
    const QString programName = baseline->gs(QStringLiteral("ProgramName"), ok);
    // The common exit for a failure before the script starts: it stores Failed with the message
    // ID, prints the ID and gives the 1 to return. printFirst only decides whether the console
    // hears of it before or after the entry is written.
    const auto fail = [&](const char* id, bool printFirst) {
        const QString text = QString::fromUtf8(id);
        if (printFirst)
            print(text);
        updateYXToolsNSTaskResults(index, text, Failed);
        if (!printFirst)
            print(text);
        return 1;
    };
    QString nameSpace;
    QString scriptName;
    int parts = 0;
    if (!programName.contains(QLatin1Char('/')) || !scriptSource(programName, type, nameSpace, scriptName, parts))
        return fail("InvalidConfigureScript", true);

    const QString folder = scriptFolder();
    // Each entry starts from an empty folder, so that only what this run
    // joins can be verified and run.
    if (!QDir().mkpath(folder) || !CGlobal::clearFolder(folder)) {
        logError(__FILE__, __LINE__, QStringLiteral("The script folder %1 cannot be prepared").arg(folder));
        return fail("ScriptReadFromBlobFailed", true);
    }

    QStringList chunkPaths;
    bool readFailed = false;
    // A ProgramName such as a/b/NAME has 3 parts and is looked up in the blob store. With 2 parts
    // or fewer no listing is made, chunkPaths stays empty, and aggregateZipFiles() refuses it,
    // which ends as ScriptReadFromBlobFailed.
    if (parts > 2) {
        QString list;
        QByteArray response;
        if (CBlobCommand::listCommand(nameSpace, list))
            CNamespaceAccess::current().runBlobCommand(m_adapter, list, response);
        // The reply is cut at its first NUL so that bytes after it cannot yield keys; -1 means
        // there is none and the whole reply is used.
        const int end = response.indexOf('\0');
        for (const QString& key : gatherChunkKeys(end < 0 ? response : response.left(end), type)) {
            const QString path = copyBinFileFromBlobToPath(key, folder);
            // The loop goes on after a failed chunk, so each failure is logged, but the flag then
            // keeps the incomplete set from being joined.
            if (path.isEmpty())
                readFailed = true;
            chunkPaths.append(path);
        }
    }
    if (readFailed || aggregateZipFiles(type, folder, chunkPaths) == 1)
        return fail("ScriptReadFromBlobFailed", true);
    // This checks folder + scriptName, the same path python is given below, so nothing may rewrite
    // that file between the two steps. scriptSource() has made sure the name is the one the join
    // writes.
    if (validateSignature(folder, scriptName) != 0)
        return fail("SignatureValidationFailed", false);

    const QStringList arguments{folder + scriptName};
    logInfo(__FILE__, __LINE__, QStringLiteral("Running command %1 %2").arg(QStringLiteral("python"), arguments.join(' ')));
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    // The lock goes along with the script, so while the script lives a later run does not find
    // itself alone and leaves this entry Running. A false return is stored as UnableToRunScript
    // and the exit code is not consulted.
    if (!CGlobal::runProcessHoldingLock(m_runLock, "configlock", folder, QStringLiteral("python"), arguments, output,
                                        errors, exitCode, kScriptFinishMs)) {
        logInfo(__FILE__, __LINE__, QStringLiteral("Unable to run configure script"));
        updateYXToolsNSTaskResults(index, QStringLiteral("UnableToRunScript"), Failed);
        return 1;
    }
    logInfo(__FILE__, __LINE__, QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    // For STORAGE, 16 also counts as success. For BIOS the same 16 is a failure that is not in the
    // table, so it is stored as IncorrectExitCodeForConfigure.
    if (exitCode == 0 || (same(type, "STORAGE") && exitCode == 16)) {
        updateYXToolsNSTaskResults(index, QStringLiteral("Success"), Activated);
        return 0;
    }
    updateYXToolsNSTaskResults(index, mapExitCodeForConfigure(exitCode, type), Failed);
    return 1;
}

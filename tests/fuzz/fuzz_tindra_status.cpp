// Expanded task-queue and component-repository documents of any content,
// split at the first NUL: the status section reads and prints them without a
// crash, whatever the members' types.
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "CTindraStatusCommandExecutor.h"
#include "FuzzQuietStdout.h"
#include "VOBConstants.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

// Answers the executor's raw get commands from the two fuzzed texts. A text that parses to no
// document yields return code 1, so the failed-request path is exercised as well.
class ExpandedReplies : public CNamespaceAccess
{
public:
    QString queue;
    QString repository;
    RetCode executeRawGetCommand(CHOXAdapter&, const QString& uri, QSharedPointer<CHIntent>& out) override
    {
        // Just the task-queue query gets the queue text; any other URI is answered with the
        // repository text.
        out = CHIntent::toHIntentFromJson(uri == EXPANDED_MOX_TASK_QUEUE_QUERY ? queue : repository);
        return out ? 0 : 1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // For example "a\0b" gives queue "a" and repository "b"; without a NUL the whole input is the
    // queue and the repository is a null string.
    const int cut = input.indexOf('\0');
    ExpandedReplies replies;
    replies.queue = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    replies.repository = cut < 0 ? QString() : QString::fromUtf8(input.mid(cut + 1));
    // The installed pointer refers to a local, so it is taken back before the return; the inner
    // block destroys the executor and adapter before that.
    CNamespaceAccess::install(&replies);
    {
        CHOXAdapter adapter(QString(), false, true);
        CHOXInterface hox(adapter, false);
        CTindraStatusCommandExecutor executor(false, true, hox, false, false, adapter);
        executor.getExpandedUpdateTask();
        executor.getExpandedComponentInfo();
        executor.printResultOnConsole();
    }
    CNamespaceAccess::install(nullptr);
    return 0;
}

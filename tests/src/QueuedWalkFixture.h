#ifndef QUEUEDWALKFIXTURE_H
#define QUEUEDWALKFIXTURE_H

// The queued-update executor over a RedfishTree that holds the queue's
// entries and component records, with the namespaces in memory, the
// processor's and the host's clocks set by the test, sleeps advancing a
// fake monotonic clock, and the clear-staging and reboot children counted.
#include "CCommandExecutor.h"
#include "CHOXInterface.h"
#include "CMOXQueuedUpdateExecutor.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "NamespaceFixture.h"
#include "VOBConstants.h"

#include <json/json.h>

#include <QDateTime>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A child executor that only counts its runs.
class CountingExecutor : public CCommandExecutor
{
public:
    explicit CountingExecutor(CHOXInterface& hox, int result = 0) : CCommandExecutor(false, true, hox), result(result)
    {
    }
    int execute() override
    {
        ++runs;
        return result;
    }
    int runs = 0;
    int result;
};

class QueuedWalk : public NamespaceFixture
{
public:
    static constexpr const char* kItems = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    static constexpr const char* kComponents = "/redfish/v1/UpdateService/ComponentRepository/";

    void SetUp() override
    {
        NamespaceFixture::SetUp();
        CGlobal::setSleepHook(&QueuedWalk::sleep);
        CMOXQueuedUpdateExecutor::setMonotonicClock([] { return s_clock; });
        CMOXQueuedUpdateExecutor::setBootTimeSource([](QDateTime& t) {
            t = s_bootReadable ? s_boot : QDateTime();
            return s_bootReadable;
        });
        hox.reset(new CHOXInterface(*adapter, false));
        resetState();
    }
    // The processor, the namespaces and the clocks as every walk starts them.
    void resetState()
    {
        tree.clear();
        ns.docs.clear();
        ns.calls.clear();
        ns.failing.clear();
        s_sleeps.clear();
        s_clock = 0;
        s_events.clear();
        s_boot = QDateTime(QDate(2026, 1, 6), QTime(10, 0, 0));
        s_bootReadable = true;
        ns.updateMode = 84;
        ns.moxTime = QStringLiteral("2026-01-06T12:00:00Z");
        auto settings = ns.doc(YXTOOLS_SETTINGS_NS);
        settings->amm("OperationMode", "Online");
        settings->amm("RequestStatus", "Idle");
        settings->amm("MessageID", "");
        settings->amm("RebootAllowed", false);
        QSharedPointer<CHIntent> options(new CHIntent());
        options->amm("Action", "IfNeeded");
        settings->amm("RebootOptions", options);
        auto agent = ns.doc(YXTOOLS_NS);
        agent->amm("OperationRequestor", "OS Administrator");
        agent->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
        agent->amm("LastBootUptime", "");
        agent->amm("IsSelfUpdate", false);
        setQueue(0);
    }
    void TearDown() override
    {
        executor.reset();
        hox.reset();
        CMOXQueuedUpdateExecutor::setMonotonicClock(nullptr);
        CMOXQueuedUpdateExecutor::setBootTimeSource(nullptr);
        NamespaceFixture::TearDown();
    }

    static std::string item(int n) { return kItems + std::to_string(n); }
    static std::string componentPath(int n) { return kComponents + std::to_string(n); }

    // The queue's members 1..count, each naming its entry.
    void setQueue(int count)
    {
        QList<QSharedPointer<CHIntent>> members;
        for (int n = 1; n <= count; ++n) {
            QSharedPointer<CHIntent> m(new CHIntent());
            m->amm("@odata.id", QString::fromStdString(item(n)));
            members << m;
        }
        ns.doc(MOX_TASK_QUEUE)->amm(MEMBERS_TAG, members);
    }
    // One entry as the processor serves it.
    static Json::Value entry(const char* state, const char* command, const Json::Value& updatableBy)
    {
        Json::Value e(Json::objectValue);
        e["State"] = state;
        e["Command"] = command;
        e["UpdatableBy"] = updatableBy;
        e["Filename"] = std::string("file-") + command + ".zip";
        e["Name"] = "task";
        return e;
    }
    static Json::Value done(const char* messageId)
    {
        Json::Value e = entry("Complete", "ApplyUpdate", "RuntimeAgent");
        e["Result"]["MessageId"] = messageId;
        return e;
    }
    void putEntry(int n, Json::Value e)
    {
        e["@odata.id"] = item(n);
        tree.put(item(n), Json::FastWriter().write(e));
    }
    void putEntries(const std::vector<Json::Value>& entries)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            putEntry(static_cast<int>(i) + 1, entries[i]);
        setQueue(static_cast<int>(entries.size()));
    }
    // Something the processor does once the fake clock reaches atMs.
    void at(qint64 atMs, std::function<void()> change) { s_events.push_back({atMs, std::move(change)}); }

    CMOXQueuedUpdateExecutor& make(bool rebootAllowed = false, bool offline = false, const QString& returnCode = QString())
    {
        clearStaging.reset(new CountingExecutor(*hox));
        reboot.reset(new CountingExecutor(*hox, 33));
        executor.reset(new CMOXQueuedUpdateExecutor(false, true, *hox, *adapter, clearStaging, reboot, {},
                                                     rebootAllowed, offline, returnCode));
        return *executor;
    }

    // The PATCHes sent, one a line: "<entry> <State>|<ResultLog>|<MessageId>", "-" for a missing member.
    std::vector<std::string> patches() const
    {
        std::vector<std::string> out;
        for (const RedfishTree::Sent& s : tree.of("PATCH")) {
            const Json::Value b = s.json();
            auto part = [](const Json::Value& v) { return v.isNull() ? std::string("-") : v.asString(); };
            out.push_back(s.path.substr(s.path.rfind('/') + 1) + " " + part(b["State"]) + "|" + part(b["ResultLog"]) +
                          "|" + part(b["Result"]["MessageId"]));
        }
        return out;
    }
    // The last value written into a namespace member, or "(unwritten)".
    QString lastSet(const QString& ns_, const QString& member) const
    {
        const QString prefix = QStringLiteral("set %1.%2=").arg(ns_, member);
        for (int i = ns.calls.size() - 1; i >= 0; --i)
            if (ns.calls[i].startsWith(prefix))
                return ns.calls[i].mid(prefix.size());
        return QStringLiteral("(unwritten)");
    }
    int sleptMs(int each) const
    {
        int total = 0;
        for (int ms : s_sleeps)
            if (each == 0 || ms == each)
                total += ms;
        return total;
    }

    FakeNamespaces ns;
    std::unique_ptr<CHOXInterface> hox;
    QSharedPointer<CountingExecutor> clearStaging;
    QSharedPointer<CountingExecutor> reboot;
    QSharedPointer<CMOXQueuedUpdateExecutor> executor;

    static qint64 s_clock;
    static QDateTime s_boot;
    static bool s_bootReadable;

private:
    struct Event {
        qint64 at;
        std::function<void()> change;
    };
    static void sleep(int ms)
    {
        s_sleeps.push_back(ms);
        s_clock += ms;
        for (Event& e : s_events)
            if (e.change && e.at <= s_clock) {
                auto change = std::move(e.change);
                e.change = nullptr;
                change();
            }
    }
    static std::vector<Event> s_events;
};

inline qint64 QueuedWalk::s_clock = 0;
inline QDateTime QueuedWalk::s_boot;
inline bool QueuedWalk::s_bootReadable = true;
inline std::vector<QueuedWalk::Event> QueuedWalk::s_events;

#endif

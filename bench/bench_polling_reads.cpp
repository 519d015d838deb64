// One polling pass's reads through the namespace cache, cold (a new cache:
// every namespace loaded) and warm (the same cache again: only the task
// queue is read), against the simulated processor with the agent's provider
// registered: requests sent and agent CPU per pass, in one run.
#include "BenchClock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "MoxsimControl.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// The values are dropped because only the traffic and CPU time of reading them matter. Whether a
// pass is cold or warm depends solely on the interface handed in: its cache is what carries over
// from one call to the next.
void pass(CHOXInterface& hox)
{
    hox.getString("YXVOB", "Mode");
    hox.getInteger("YXVOB", "PollingIntervalInMinutes");
    hox.getBool("YXVOB", "IsSelfUpdate");
    hox.getBool("Settings", "EnableMoxQueuedUpdates");
    hox.getString("Settings", "RequestStatus");
    hox.getString("Settings", "MessageID");
    hox.getInteger("updatetaskqueue", "Members@odata.count");
}

// Asks for the recorded requests with the clear flag set, so a call gives those made since the
// previous one. Calls that ignore the result serve to reset the count.
unsigned requests(MoxsimControl& mox)
{
    Json::Value a(Json::objectValue);
    a["clear"] = true;
    return mox.require("redfish_requests", a)["requests"].size();
}

} // namespace

int main(int argc, char** argv)
{
    const int passes = argc > 1 ? atoi(argv[1]) : 50;
    MoxsimControl mox;
    mox.setKnob("redfish_require_session", false);
    QDir().mkpath("/var/tmp/vob");
    ::chmod("/var/tmp/vob", 0700);
    CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
    CGlobal::g_isBry10orHigher = true;
    QDir().mkpath("/opt/vob/bin");
    QDir().mkpath("/opt/vob/schemas");
    const QDir built(QStringLiteral(VOB_BUILD_DIR "/schemas"));
    for (const QString& f : built.entryList(QDir::Files)) {
        // The old schema is removed first because QFile::copy refuses to overwrite; a rerun thus
        // picks up newly built files.
        QFile::remove("/opt/vob/schemas/" + f);
        QFile::copy(built.filePath(f), "/opt/vob/schemas/" + f);
    }
    CHOXAdapter adapter("/opt/vob/bin", false, true);
    try {
        // Initialization and a trial pass run inside the try block, so an unreachable simulator
        // ends in a readable message, and one-time setup stays out of the figures.
        adapter.initializeYXVOBNS(true);
        CHOXInterface probe(adapter, false);
        pass(probe);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_polling_reads: %s (run it inside testbed/sandbox --moxsim)\n", e.what());
        return 1;
    }
    // Drops the setup's requests, which the first cold pass would otherwise count as its own.
    requests(mox);

    double coldCpu = 0;
    unsigned coldRequests = 0;
    for (int i = 0; i < passes; ++i) {
        // A new interface for each pass keeps the cache cold. It is built before the CPU reading,
        // so its construction is not charged to the pass.
        CHOXInterface hox(adapter, false);
        const double cpu0 = cpuSeconds();
        pass(hox);
        // The CPU time is taken before the requests are fetched, which keeps the cost of that
        // query out of the sum.
        coldCpu += cpuSeconds() - cpu0;
        coldRequests += requests(mox);
    }
    // This one interface serves all the warm passes. Its first pass fills the cache unmeasured,
    // and the requests of that filling are then discarded.
    CHOXInterface hox(adapter, false);
    pass(hox);
    requests(mox);
    double warmCpu = 0;
    unsigned warmRequests = 0;
    for (int i = 0; i < passes; ++i) {
        const double cpu0 = cpuSeconds();
        pass(hox);
        warmCpu += cpuSeconds() - cpu0;
        warmRequests += requests(mox);
    }
    printf("One polling pass (7 reads: YXVOB Mode, PollingIntervalInMinutes, IsSelfUpdate; Settings "
           "EnableMoxQueuedUpdates, RequestStatus, MessageID; the queue's count), %d passes each\n",
           passes);
    // The cast keeps fractions: 125 requests over 50 passes print as 2.5, where integer division
    // would give 2.
    printf("  cold cache: %5.1f requests per pass, agent CPU %7.3f ms per pass\n", double(coldRequests) / passes,
           coldCpu * 1000 / passes);
    printf("  warm cache: %5.1f requests per pass, agent CPU %7.3f ms per pass\n", double(warmRequests) / passes,
           warmCpu * 1000 / passes);
    printf("  ratio cold / warm: requests %.1f, CPU %.1f\n", double(coldRequests) / warmRequests, coldCpu / warmCpu);
    return 0;
}

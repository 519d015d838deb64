// The agent's CPU for the progress thread over one hour of a deployment-manager
// run: while another process rewrites the execution-details report every 2 s,
// beside the same run without any report, in one run. Time is scaled 1000 to
// 1 (a 10 s round takes 10 ms), so an hour of rounds takes 3.6 s; the work per
// round is what it is at full scale.
#include "BenchClock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CLogger.h"
#include "CRyxGranularUpdate.h"
#include "CRyxRestAccess.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

const int kScale = 1000;
std::atomic<int> g_rounds{0};
std::atomic<int> g_published{0};
int g_roundsWanted = 0;
CRyxGranularUpdate* g_watcher = nullptr;

// The thread stops itself after the hour's rounds, so the main thread only
// waits and adds no CPU of its own.
void scaledSleep(int ms)
{
    if (ms == CRyxGranularUpdate::kRoundMs && ++g_rounds >= g_roundsWanted && g_watcher)
        g_watcher->StopFileWatcher();
    ::usleep(useconds_t(ms) * 1000 / kScale);
}

RetCode countPublish(CHOXInterface&, const QString&, const QString&, bool)
{
    ++g_published;
    return 0;
}

// The deployment manager's side: a new report, rewritten every 2 s (scaled),
// its node status advancing with every rewrite.
pid_t startRewriter(const char* path)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (long i = 0;; ++i) {
        FILE* f = fopen(path, "w");
        if (f) {
            fprintf(f, "<r><noderesults><node><name>localhost</name><status_code>RYX.1.Installing</status_code>"
                       "<status_args>component%ld.rpm,%ld</status_args></node></noderesults><baselineresults>"
                       "<baseline><status_code>RYX.1.InProgress</status_code></baseline></baselineresults></r>\n",
                    i, i % 100);
            fclose(f);
        }
        usleep(2000 * 1000 / kScale);
    }
}

struct Figures {
    double cpuMsPerHour;
    int published;
};

Figures hourOfWatching(CHOXInterface& interface, double hours, bool withReport)
{
    const char* report = "/var/log/ryx/RYX_Execution_Details_bench.xml";
    QFile::remove(report);
    g_rounds = 0;
    g_published = 0;
    CRyxGranularUpdate watcher({}, interface);
    pid_t writer = withReport ? startRewriter(report) : -1;
    g_roundsWanted = int(hours * 360);
    g_watcher = &watcher;
    const double cpu0 = cpuSeconds();
    watcher.start();
    watcher.wait();
    g_watcher = nullptr;
    const double cpu = cpuSeconds() - cpu0;
    if (writer > 0) {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    return {cpu * 1000 / hours, g_published.load()};
}

} // namespace

int main(int argc, char** argv)
{
    const double hours = argc > 1 ? atof(argv[1]) : 1.0;
    if (!QDir().mkpath("/var/log/ryx") || !QDir().mkpath("/var/tmp/vob")) {
        fprintf(stderr, "bench_ryx_watch: run it inside testbed/sandbox\n");
        return 1;
    }
    ::chmod("/var/tmp/vob", 0700);
    CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
    auto logger = std::make_unique<CLogger>(QStringLiteral("Global"), CLogger::MODE_FILE, true, false,
                                            CLogger::FORMAT_LINE);
    logger->initialize();
    logger->registerLogFile("/var/tmp/vob/bench.log", QStringLiteral("VOB Log"));
    CGlobal::gp_logger = logger.get();
    CGlobal::g_gLogFilepath = "/var/tmp/vob/bench.log";
    CGlobal::setSleepHook(scaledSleep);
    CRyxRestAccess::Hooks hooks{};
    hooks.setAdditionalMessageID = countPublish;
    CRyxRestAccess::setHooks(hooks);

    CHOXAdapter adapter("/opt/vob/bin", false, true);
    CHOXInterface interface(adapter, false);
    const Figures quiet = hourOfWatching(interface, hours, false);
    const Figures busy = hourOfWatching(interface, hours, true);
    CGlobal::gp_logger = nullptr;
    printf("Progress thread over %.2f h of a deployment-manager run (360 rounds of 10 s an hour, time scaled 1:%d)\n",
           hours, kScale);
    printf("  no report:                    agent CPU %8.2f ms per hour, %d publishes\n", quiet.cpuMsPerHour,
           quiet.published);
    printf("  report rewritten every 2 s:   agent CPU %8.2f ms per hour, %d publishes\n", busy.cpuMsPerHour,
           busy.published);
    printf("  ratio rewritten / no report: %.1f\n", quiet.cpuMsPerHour > 0 ? busy.cpuMsPerHour / quiet.cpuMsPerHour : 0.0);
    return 0;
}

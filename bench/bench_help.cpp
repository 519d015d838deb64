// "vob -help" from start to exit beside /bin/true, in one run: wall and CPU
// time of each child (user and system), their means and the ratios.
#include "BenchClock.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double childCpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs program with one argument, its output to /dev/null; its exit status.
int runOnce(const char* program, const char* argument)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program, program, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Figures
{
    double wall, cpu;
    int failures;
};

Figures measure(const char* program, const char* argument, int runs)
{
    Figures f{0, 0, 0};
    const double cpu0 = childCpuSeconds();
    const double wall0 = wallSeconds();
    for (int i = 0; i < runs; ++i)
        if (runOnce(program, argument) != 0)
            ++f.failures;
    f.wall = (wallSeconds() - wall0) / runs;
    f.cpu = (childCpuSeconds() - cpu0) / runs;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const char* vob = argc > 1 ? argv[1] : "/opt/vob/bin/vob";
    const int runs = argc > 2 ? atoi(argv[2]) : 50;
    if (runs < 1)
        return 2;
    runOnce(vob, "-help"); // the first run pays for cold caches
    const Figures help = measure(vob, "-help", runs);
    const Figures truth = measure("/bin/true", "-help", runs);
    std::printf("runs: %d each\n", runs);
    std::printf("vob -help : wall %.3f ms, cpu %.3f ms per run, %d non-zero exits\n", help.wall * 1e3, help.cpu * 1e3,
                help.failures);
    std::printf("/bin/true : wall %.3f ms, cpu %.3f ms per run\n", truth.wall * 1e3, truth.cpu * 1e3);
    std::printf("ratio     : wall %.1fx, cpu %.1fx\n", help.wall / truth.wall,
                truth.cpu > 0 ? help.cpu / truth.cpu : 0.0);
    return help.failures == 0 ? 0 : 1;
}

// CLockSharingProcess: the deployment lock kept by a holder process that waits for the program it forked.
#include "CLockSharingProcess.h"

#include "CDeploymentRunLock.h"

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only in the holder: the program it waits for.
pid_t g_program = 0;

const int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

void forward(int number)
{
    if (g_program > 0)
        ::kill(g_program, number);
}

// Everything but the lock: the program's pipes must end with the program,
// and the start-up report of the process object with the program's exec.
void closeAllBut(int keep)
{
#ifdef SYS_close_range
    const unsigned kept = static_cast<unsigned>(keep);
    if ((kept == 0 || ::syscall(SYS_close_range, 0u, kept - 1u, 0u) == 0) &&
        ::syscall(SYS_close_range, kept + 1u, ~0u, 0u) == 0)
        return;
#endif
    struct rlimit limit {};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (rlim_t fd = 0; fd < top; ++fd)
        if (static_cast<int>(fd) != keep)
            ::close(static_cast<int>(fd));
}

[[noreturn]] void endAsTheProgramEnded(int status)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int number = WTERMSIG(status);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(number, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), number);
    ::_exit(128 + number);
}

} // namespace

CLockSharingProcess::CLockSharingProcess(bool shareLock)
    : m_lockFd(shareLock ? CDeploymentRunLock::descriptor() : -1)
{
}

CLockSharingProcess::CLockSharingProcess(int lockFd, const char* holderName)
    : m_lockFd(lockFd), m_holderName(holderName)
{
}

void CLockSharingProcess::setupChildProcess()
{
    if (m_lockFd < 0)
        return;
    // The child of a fork of a threaded process: async-signal-safe calls only,
    // and raw system calls where a sanitizer's wrapper could take a lock that
    // another thread held at the fork.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &plain, nullptr);
    const pid_t holder = ::getpid();
    const long program = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (program < 0)
        ::_exit(127);
    if (program == 0) {
        // The program: its lock descriptor closes on exec; it ends with its holder.
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != holder)
            ::_exit(127);
        return;
    }

    g_program = static_cast<pid_t>(program);
    // The agent's own handlers do not belong here: a stop request goes on to the program.
    struct sigaction pass {};
    pass.sa_handler = forward;
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (int number : kForwarded) {
        ::sigaction(number, &pass, nullptr);
        sigaddset(&forwarded, number);
    }
    ::sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
    // Not counted as an agent by a listing of processes named vob.
    ::syscall(SYS_prctl, PR_SET_NAME, m_holderName, 0, 0, 0);
    closeAllBut(m_lockFd);
    int status = 0;
    while (::waitpid(g_program, &status, 0) < 0) {
        if (errno != EINTR)
            ::_exit(127);
    }
    endAsTheProgramEnded(status);
}

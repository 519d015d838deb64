// LinkToggler: a user who is not root making and removing a link of their own
// in a sticky folder on a path that root's code walks at the same time.
#ifndef LINKTOGGLER_H
#define LINKTOGGLER_H

#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// While it runs, a child of the given uid (and the same gid) makes a link at
// `at` to `target` and removes it again, as fast as it can; toggles() counts
// the links it made, so a test can tell that the race was on.
class LinkToggler
{
public:
    LinkToggler(const char* target, const char* at, uid_t uid = 65534)
    {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        m_made = new (shared) std::atomic<long>(0);
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        for (;;) {
            if (::symlink(target, at) == 0)
                m_made->fetch_add(1, std::memory_order_relaxed);
            ::unlink(at);
        }
    }
    ~LinkToggler()
    {
        stop();
        if (m_made)
            ::munmap(m_made, sizeof(std::atomic<long>));
    }
    LinkToggler(const LinkToggler&) = delete;
    LinkToggler& operator=(const LinkToggler&) = delete;

    // The child still toggling (it ends at once when it cannot become the user).
    bool running()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) != 0)
            m_pid = -1;
        return m_pid > 0;
    }
    long toggles() const { return m_made ? m_made->load() : 0; }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::atomic<long>* m_made = nullptr;
};

#endif

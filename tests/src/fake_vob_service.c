/* Stands in for the agent's service in the service-control tests, so that
 * /proc/<pid>/exe names the program's real path. With a first argument
 * holding "/svc" it writes /var/run/vobd.pid and runs until SIGUSR1, then
 * removes the file and exits; /var/run/testbed/fakevob/ignore-usr1 makes it
 * ignore the signal. With any other argument it just runs until killed. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t stop_requested;

static void on_usr1(int sig)
{
    (void)sig;
    stop_requested = 1;
}

int main(int argc, char** argv)
{
    const int service = argc > 1 && strstr(argv[1], "/svc") != NULL;
    if (service && access("/var/run/testbed/fakevob/ignore-usr1", F_OK) == 0)
        signal(SIGUSR1, SIG_IGN);
    else
        signal(SIGUSR1, on_usr1);
    if (service) {
        FILE* f = fopen("/var/run/vobd.pid", "w");
        if (f == NULL)
            return 1;
        fprintf(f, "%ld\n", (long)getpid());
        fclose(f);
    }
    while (!stop_requested)
        pause();
    if (service)
        unlink("/var/run/vobd.pid");
    return 0;
}

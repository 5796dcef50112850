#pragma once
// A crowd of other processes, each holding many descriptors (duplicates of
// one on /dev/null), as a desktop with a browser has them: what the look
// through /proc for a device's other holders must get through. Each
// process is ended by its PID, and by the kernel if this one dies first.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class Crowd {
public:
    // Returns once every process holds its descriptors (or could not be
    // started: started() says how many are there).
    explicit Crowd(int processes, int descriptors = 100)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            std::abort();
        const pid_t parent = getpid();
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid < 0)
                break;
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                for (int d = 0; d < descriptors && dup(devnull) >= 0; ++d) {
                }
                char c = 1;
                (void)!::write(ready[1], &c, 1);
                for (;;)
                    pause();
            }
            m_pids.push_back(pid);
        }
        ::close(devnull);
        ::close(ready[1]);
        char buffer[512];
        std::size_t heard = 0;
        while (heard < m_pids.size()) {
            pollfd p {ready[0], POLLIN, 0};
            if (poll(&p, 1, 120000) != 1)
                break;
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            heard += static_cast<std::size_t>(n);
        }
        ::close(ready[0]);
    }
    ~Crowd()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    int started() const { return static_cast<int>(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

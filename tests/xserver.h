#pragma once
// A private X server (Xvfb) for tests and benchmarks that need a real one;
// ended with the object, or earlier by end().

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class XServer {
public:
    // A server that announced its display may still fail to serve it: then
    // a new one is tried.
    XServer()
    {
        for (int attempt = 0; attempt < 3 && m_display.empty(); ++attempt) {
            start();
            if (!m_display.empty() && !accepts()) {
                end();
                m_display.clear();
            }
        }
    }
    ~XServer() { end(); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    void end()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    // ":N", or empty when no server could be started.
    const std::string &display() const { return m_display; }

private:
    void start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: a server that resets when its last client leaves
            // writes to the display pipe again, long closed, and dies of it.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        char buf[32] = {};
        const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        if (n > 0)
            m_display = ":" + std::to_string(std::atoi(buf));
    }

    // Whether the server takes connections on its socket, within 5 s.
    bool accepts() const
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + m_display.substr(1);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        for (int i = 0; i < 100; ++i) {
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool connected = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            ::close(s);
            if (connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    pid_t m_pid = -1;
    std::string m_display;
};

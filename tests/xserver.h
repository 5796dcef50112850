#pragma once
// A private X server (Xvfb) for tests and benchmarks that need a real one;
// ended with the object, or earlier by end(). And a display no server
// answers on, for the rows that need none (freeDisplay).

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Whether display :n may be taken here: its lock file or its socket's file
// in /tmp, or its socket, abstract or not, in the network namespace's list
// (/proc/net/unix). X clients try the abstract socket @/tmp/.X11-unix/Xn
// first, and it belongs to the network namespace, not to /tmp: a server
// outside a sandbox with a /tmp of its own still answers there.
inline bool displayTaken(int n)
{
    const std::string number = std::to_string(n), socket = "/tmp/.X11-unix/X" + number;
    if (::access(socket.c_str(), F_OK) == 0 || ::access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0)
        return true;
    std::ifstream sockets("/proc/net/unix");
    std::string line;
    while (std::getline(sockets, line)) {
        // (Num RefCount Protocol Flags Type St Inode Path: the path is the
        // eighth field, where the socket has one)
        std::istringstream fields(line);
        std::string field, path;
        for (int count = 0; fields >> field;)
            if (++count == 8)
                path = field;
        if (path == socket || path == "@" + socket)
            return true;
    }
    return false;
}

// The first display from :`from` on that no server answers on. (XServer
// lets Xvfb choose its own, by -displayfd: it takes the first display whose
// lock and sockets, the abstract one included, it can make its own, which
// is race-free among servers starting at once.)
inline int freeDisplay(int from = 90)
{
    int n = from;
    while (displayTaken(n))
        ++n;
    return n;
}

class XServer {
public:
    // A server that announced its display and does not take connections
    // is replaced by a new one.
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
    ~XServer()
    {
        end();
        ::unlink(logPath().c_str());
    }
    // What the server said on its standard error.
    std::string log() const
    {
        std::string text;
        const int fd = ::open(logPath().c_str(), O_RDONLY | O_CLOEXEC);
        char buf[512];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
        return text;
    }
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
    // Whether the server has ended by itself; `status` as waitpid gives it.
    bool endedBy(int &status)
    {
        if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        return true;
    }
    // ":N", or empty when no server could be started.
    const std::string &display() const { return m_display; }

private:
    const std::string &logPath() const { return m_logPath; }

    void start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const int log = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(log, 2);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: the same server for the whole run, whoever leaves.
            // -ardelay: a key held down does not repeat for a minute (the
            // keyboard tests see repeats on servers of their own; here a
            // loaded machine could turn a held key's repeats into presses).
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-ardelay", "60000", "-screen", "0",
                   "1280x1024x24", "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // To the end: the server writes the number and the newline apart,
        // and dies of a pipe closed between the two.
        std::string number;
        char buf[32];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 && number.find('\n') == std::string::npos)
            number.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + std::to_string(std::atoi(number.c_str()));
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
    std::string m_logPath = "/tmp/panneau16-xvfb-" + std::to_string(getpid()) + "-"
        + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log";
};

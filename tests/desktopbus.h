#pragma once
// A private desktop for one test (desktop_bus.py): logind on a system bus
// of its own, the screen savers on a session bus of its own, worked by
// one-line commands. Ended with the object.

#include <QStandardPaths>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class DesktopBuses {
public:
    DesktopBuses()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Debian's python3-dbusmock is the system interpreter's.
            execl("/usr/bin/python3", "python3", PANNEAU16_SOURCE_DIR "/tests/desktop_bus.py",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_commands = in[1];
        m_answers = out[0];
        m_system = line(10000);
        m_session = line(2000);
    }
    ~DesktopBuses()
    {
        if (m_commands >= 0)
            ::close(m_commands); // its end: it ends the buses and the mocks
        if (m_answers >= 0)
            ::close(m_answers);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    DesktopBuses(const DesktopBuses &) = delete;
    DesktopBuses &operator=(const DesktopBuses &) = delete;

    bool ready() const { return m_system.rfind("unix:", 0) == 0 && m_session.rfind("unix:", 0) == 0; }
    const std::string &systemBus() const { return m_system; }
    const std::string &sessionBus() const { return m_session; }

    // One command; its answer ("ok", a number), empty when none came in 5 s.
    std::string send(const std::string &command)
    {
        const std::string text = command + "\n";
        if (::write(m_commands, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        return line(5000);
    }
    // Whether the delay locks held come to `count` within `ms`.
    bool inhibitorsBecome(int count, int ms)
    {
        for (int waited = 0;; waited += 20) {
            if (send("inhibitors") == std::to_string(count))
                return true;
            if (waited >= ms)
                return false;
            usleep(20000);
        }
    }

private:
    std::string line(int ms)
    {
        std::string text;
        for (;;) {
            pollfd p {m_answers, POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, ms) <= 0 || ::read(m_answers, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
    }

    pid_t m_pid = -1;
    int m_commands = -1, m_answers = -1;
    std::string m_system, m_session;
};

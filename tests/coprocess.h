#pragma once
// A helper process that speaks in lines, for tests: started with its
// standard input and output on pipes of ours, sent a line, answering with
// a line. Its input closed (the end of its work) and the process waited
// for with the object. Also the two pieces every started program of the
// tests uses: the exec, and a line read within a time.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Replaces the process with the program (the child of a fork). Where it
// cannot, says so on `report` (when there is one) and ends with status 127.
[[noreturn]] inline void execute(const std::vector<std::string> &argv, int report = -1)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    if (report >= 0) {
        const std::string failed = "exec: " + std::string(strerror(errno));
        (void)!::write(report, failed.data(), failed.size());
    }
    _exit(127);
}

// Reads a line from the descriptor, within `ms`.
inline std::string readLine(int fd, int ms)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            break;
        line += c;
    }
    return line.substr(0, line.find('\n'));
}

class Coprocess {
public:
    // Starts the program with `environment` added to ours (its standard
    // error is ours).
    explicit Coprocess(const std::vector<std::string> &argv,
                       const std::vector<std::pair<std::string, std::string>> &environment = {})
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (const auto &[name, value] : environment)
                setenv(name.c_str(), value.c_str(), 1);
            execute(argv);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Coprocess()
    {
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    Coprocess(const Coprocess &) = delete;
    Coprocess &operator=(const Coprocess &) = delete;

    // One line to it (the newline added): whether all of it went.
    bool send(const std::string &line)
    {
        const std::string text = line + "\n";
        return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Its next line (without the newline), or what came of it within `ms`.
    std::string line(int ms) { return readLine(m_out, ms); }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

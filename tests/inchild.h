#pragma once
// Runs a check in a forked child process (another session, another user)
// and hands back the text it reports. Whatever the check does, the child
// ends there: an exception becomes its report, and it never returns into
// the test. The parent waits a bounded time, then ends the child.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string reportFromChild(const std::function<std::string()> &check, int boundMs = 10000)
{
    int result[2];
    if (pipe(result) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(result[0]);
        std::string report;
        try {
            report = check();
        } catch (const std::exception &e) {
            report = std::string("exception: ") + e.what();
        } catch (...) {
            report = "exception";
        }
        (void)!::write(result[1], report.data(), report.size());
        _exit(0);
    }
    ::close(result[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd p {result[0], POLLIN, 0};
        const int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            timedOut = true;
            break;
        }
        char buf[256];
        const ssize_t n = ::read(result[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    if (timedOut)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (timedOut)
        return "child did not finish in time; so far: " + report;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended abnormally (status " + std::to_string(status) + "); so far: " + report;
    return report;
}

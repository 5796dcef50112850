#pragma once
// Runs a check in a forked child process (another session, another user)
// and hands back the text it reports.

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string reportFromChild(const std::function<std::string()> &check)
{
    int result[2];
    if (pipe(result) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        ::close(result[0]);
        const std::string report = check();
        (void)!::write(result[1], report.data(), report.size());
        _exit(0);
    }
    ::close(result[1]);
    std::string report;
    char buf[256];
    ssize_t n;
    while ((n = ::read(result[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(result[0]);
    waitpid(child, nullptr, 0);
    return report;
}

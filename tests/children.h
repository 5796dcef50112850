#pragma once
// The children of a test program: what their /proc files hold, and their
// end awaited (orphaned keepers become ours where we are a subreaper).

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// What a process's /proc file holds, NULs shown as spaces.
inline std::string procFile(pid_t pid, const char *file)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char &c : text)
        c = c ? c : ' ';
    return text;
}

// Waits up to 3 s for every child of ours to be gone (orphaned keepers
// become ours), reaping them.
inline bool noChildLeft()
{
    for (int i = 0; i < 300; ++i) {
        if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD)
            return true;
        usleep(10000);
    }
    return false;
}


#pragma once
// Ports for tests: one on a path with the default settings otherwise (9600
// bit/s, 8 data bits, no parity, 1 stop bit, no flow control), opened with
// the error as text (what any action raised, as text), and the count of
// this process's open descriptors.

#include "comport.h"

#include <dirent.h>
#include <exception>
#include <functional>
#include <string>

// Default settings, on `path`.
inline seriallink::TComSettings settingsOn(const std::string &path)
{
    seriallink::TComSettings s;
    s.Port = path;
    return s;
}

// What an action raised, as the error box would show it; empty if nothing.
inline std::string raised(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

// Opens the port with its settings now; the error's text, empty when it opened.
inline std::string openMessage(seriallink::TComPort &port)
{
    return raised([&] { port.OpenPort(); });
}

// Sets the port to `path` (default settings otherwise) and opens it; the
// error's text, empty when it opened.
inline std::string openOn(seriallink::TComPort &port, const std::string &path)
{
    port.SetSettings(settingsOn(path));
    return openMessage(port);
}

// How many descriptors this process has open.
inline int openDescriptors()
{
    int n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

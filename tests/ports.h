#pragma once
// Ports for tests: one on a path with the default settings otherwise (9600
// bit/s, 8 data bits, no parity, 1 stop bit, no flow control), opened with
// the error as text, and the count of this process's open descriptors.

#include "comport.h"

#include <dirent.h>
#include <exception>
#include <string>

// Default settings, on `path`.
inline seriallink::TComSettings settingsOn(const std::string &path)
{
    seriallink::TComSettings s;
    s.Port = path;
    return s;
}

// Opens the port with its settings now; the error's text, empty when it opened.
inline std::string openMessage(seriallink::TComPort &port)
{
    try {
        port.OpenPort();
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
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

#pragma once
// Lock files as other programs write them, for tests: the format written
// out here on its own, not by the code under test.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/types.h>

// Ten right-aligned ASCII digits and a newline.
inline std::string lockFileText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The older form: the PID as 4 binary bytes.
inline std::string lockFileBinary(std::int32_t pid) { return std::string(reinterpret_cast<const char *>(&pid), sizeof pid); }

// Writes a lock file naming `pid` at `path`; whether it could.
inline bool writeLockFile(const std::string &path, pid_t pid)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << lockFileText(pid);
    return static_cast<bool>(file.flush());
}

#pragma once
// Every port a test program makes keeps its lock files in a directory of
// the program's own, never in the system's: make one of these first.

#include "comport.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class PrivateLockDirectory {
public:
    PrivateLockDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "panneau16-locks.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
        seriallink::SetDefaultLockDirectory(m_path);
    }
    ~PrivateLockDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateLockDirectory(const PrivateLockDirectory &) = delete;
    PrivateLockDirectory &operator=(const PrivateLockDirectory &) = delete;

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

#pragma once
// Counting checks in the test programs that do without QTest (no Qt in
// them): each failure is named as it happens, and the program ends with
// one line "NAME: N passed, M failed" and a status to match.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace checks {

inline int passed = 0, failed = 0;

// One check; a failure prints "FAIL what".
inline void check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
}

// One named case: `run` returns an empty string when all is well, or what
// is wrong; an exception it raises is what is wrong. Prints "PASS name" or
// "FAIL name: problem".
inline void runCase(const std::string &name, const std::function<std::string()> &run)
{
    std::string problem;
    try {
        problem = run();
    } catch (const std::exception &e) {
        problem = std::string("unexpected error: ") + e.what();
    }
    if (problem.empty()) {
        ++passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s: %s\n", name.c_str(), problem.c_str());
    }
    std::fflush(stdout);
}

// The closing line; the program's exit status.
inline int finish(const std::string &name)
{
    std::printf("%s: %d passed, %d failed\n", name.c_str(), passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace checks

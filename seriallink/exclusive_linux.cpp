#include "exclusive.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace seriallink {

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR *)>;

// Whether one of the process's descriptors is the device. The links in
// /proc are read first, and only descriptors on files in /dev are looked
// at: one on a stalled network or FUSE file system is never touched.
bool processHoldsDevice(const std::string &pid, dev_t device)
{
    const std::string fdDir = "/proc/" + pid + "/fd";
    Dir fds(opendir(fdDir.c_str()), closedir);
    if (!fds)
        return false; // gone, or another user's
    char target[PATH_MAX];
    while (const dirent *f = readdir(fds.get())) {
        if (f->d_name[0] == '.')
            continue;
        const ssize_t n = readlinkat(dirfd(fds.get()), f->d_name, target, sizeof target - 1);
        if (n <= 5)
            continue;
        target[n] = 0;
        if (std::strncmp(target, "/dev/", 5) != 0)
            continue;
        // The descriptor's own file (the link's name may mean another file
        // in our mount namespace than in its process's).
        struct statx st {};
        if (statx(dirfd(fds.get()), f->d_name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0
            && S_ISCHR(st.stx_mode) && makedev(st.stx_rdev_major, st.stx_rdev_minor) == device)
            return true;
    }
    return false;
}

} // namespace

pid_t FindOtherHolder(dev_t device, const std::function<bool(pid_t)> &notCounted)
{
    Dir proc(opendir("/proc"), closedir);
    if (!proc)
        return 0;
    const std::string self = std::to_string(getpid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HolderScanBudgetMs);
    while (const dirent *e = readdir(proc.get())) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos || name == self)
            continue;
        if (processHoldsDevice(name, device)) {
            const auto pid = static_cast<pid_t>(std::stol(name));
            if (!notCounted || !notCounted(pid))
                return pid;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return 0; // the flock, the lock files and the kernel's exclusive flag still hold
    }
    return 0;
}

bool HoldsDevice(pid_t pid, dev_t device) { return processHoldsDevice(std::to_string(pid), device); }

bool IsKernelConsole(dev_t device, const std::string &consoleList)
{
    // "ttyS0                -W- (EC p a)    4:64": the device number last.
    std::ifstream list(consoleList);
    std::string line;
    while (std::getline(list, line)) {
        const auto space = line.find_last_of(" \t");
        const std::string number = line.substr(space == std::string::npos ? 0 : space + 1);
        unsigned major = 0, minor = 0;
        if (std::sscanf(number.c_str(), "%u:%u", &major, &minor) == 2 && makedev(major, minor) == device)
            return true;
    }
    return false;
}

} // namespace seriallink

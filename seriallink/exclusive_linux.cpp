#include "exclusive.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace seriallink {

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR *)>;

bool processHoldsDevice(const std::string &pid, dev_t device)
{
    const std::string fdDir = "/proc/" + pid + "/fd";
    Dir fds(opendir(fdDir.c_str()), closedir);
    if (!fds)
        return false; // gone, or another user's
    while (const dirent *f = readdir(fds.get())) {
        if (f->d_name[0] == '.')
            continue;
        struct stat st {};
        if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
            return true;
    }
    return false;
}

// The PID a lock file names; 0 when it names none.
pid_t lockOwner(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    char *end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool isAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

} // namespace

bool HeldByAnotherProcess(dev_t device)
{
    Dir proc(opendir("/proc"), closedir);
    if (!proc)
        return false;
    const std::string self = std::to_string(getpid());
    while (const dirent *e = readdir(proc.get())) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos || name == self)
            continue;
        if (processHoldsDevice(name, device))
            return true;
    }
    return false;
}

std::string LockFileName(const std::string &devicePath)
{
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char &c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

int TakeLockFile(const std::string &directory, const std::string &devicePath, std::string &created)
{
    created.clear();
    char resolved[PATH_MAX];
    const std::string device = realpath(devicePath.c_str(), resolved) ? resolved : devicePath;
    const std::string path = directory + "/" + LockFileName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            const bool written = ::write(fd, text, length) == length;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return 0;
            }
            created = path;
            return 0;
        }
        if (errno != EEXIST) {
            // No lock directory, or not ours to write in (an ordinary user
            // outside the lock group): the convention cannot be followed
            // here, and the other checks still keep the device ours.
            return 0;
        }
        const pid_t owner = lockOwner(path);
        if (owner != 0 && isAlive(owner))
            return EBUSY;
        ::unlink(path.c_str()); // stale: its owner is gone
    }
    return EBUSY;
}

} // namespace seriallink

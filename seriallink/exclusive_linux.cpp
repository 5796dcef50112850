#include "exclusive.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <csignal>
#include <sstream>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace seriallink {

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR *)>;
using Clock = std::chrono::steady_clock;

// How deep /dev is walked for device nodes, and how many are kept.
constexpr int DeviceTreeDepth = 4;
constexpr std::size_t MostDeviceNodes = 65536;
// How many threads one look uses at most (one a core).
constexpr unsigned MostLookWorkers = 4;

bool refused(int err) { return err == EACCES || err == EPERM; }

bool isDevice(const struct statx &st, dev_t device)
{
    return S_ISCHR(st.stx_mode) && makedev(st.stx_rdev_major, st.stx_rdev_minor) == device;
}

// The character device nodes under /dev by name, as this process sees
// them: a descriptor's link in /proc names its file this way, for a process
// in the same mount namespace. A node something is mounted over is left
// out: a descriptor opened before the mount shows the same name for
// another file.
class TDeviceNames {
public:
    TDeviceNames()
    {
        const int dev = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dev >= 0)
            add(dev, "/dev/", 0);
        std::sort(m_nodes.begin(), m_nodes.end());
    }

    // The device number of the node of that name; none where it is not
    // known here.
    std::optional<dev_t> find(std::string_view name) const
    {
        const auto at = std::lower_bound(m_nodes.begin(), m_nodes.end(), name,
                                         [](const auto &node, std::string_view n) { return node.first < n; });
        if (at == m_nodes.end() || at->first != name)
            return std::nullopt;
        return at->second;
    }

private:
    // Takes over `dir`.
    void add(int dir, const std::string &prefix, int depth)
    {
        Dir entries(fdopendir(dir), closedir);
        if (!entries) {
            close(dir);
            return;
        }
        while (const dirent *e = readdir(entries.get())) {
            if (m_nodes.size() >= MostDeviceNodes)
                return;
            if (e->d_name[0] == '.')
                continue;
            if (e->d_type == DT_DIR && depth + 1 < DeviceTreeDepth) {
                const int sub = openat(dirfd(entries.get()), e->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0)
                    add(sub, prefix + e->d_name + "/", depth + 1);
                continue;
            }
            if (e->d_type != DT_CHR && e->d_type != DT_UNKNOWN)
                continue;
            struct statx st {};
            if (statx(dirfd(entries.get()), e->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT,
                      STATX_TYPE, &st) != 0
                || !S_ISCHR(st.stx_mode))
                continue;
            // (A kernel that cannot tell a mount's root keeps no names.)
            if (!(st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) || (st.stx_attributes & STATX_ATTR_MOUNT_ROOT))
                continue;
            m_nodes.emplace_back(prefix + e->d_name, makedev(st.stx_rdev_major, st.stx_rdev_minor));
        }
    }

    std::vector<std::pair<std::string, dev_t>> m_nodes;
};

// What one look shares between the processes: /proc, this process's mount
// namespace, the names in /dev, and the look's end.
struct TLook {
    int proc = -1;
    dev_t device = 0;
    std::string ourMounts;
    TDeviceNames names;
    Clock::time_point deadline = Clock::time_point::max();
    std::atomic<bool> over {false}; // a holder found, or the guard run out
    bool late() const { return Clock::now() > deadline; }
};

std::string linkAt(int dir, const char *name, int &err)
{
    char target[256];
    const ssize_t n = readlinkat(dir, name, target, sizeof target);
    err = n < 0 ? errno : 0;
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

enum class TRead { Holds, Free, Refused, Gone, Late };

// One process's descriptors, read until the device is found or the first
// refusal. Each link is read first: one that names no file cannot be the
// device; one that names a node in /dev is known by its name (for a
// process in this mount namespace); any other is looked at through the
// descriptor itself, from the kernel's cache of the file's attributes, so
// that a file system that has stopped answering is never asked.
TRead readProcess(TLook &look, const char *pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "%s/fd", pid);
    const int dir = openat(look.proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return refused(errno) ? TRead::Refused : TRead::Gone;
    Dir fds(fdopendir(dir), closedir);
    if (!fds) {
        close(dir);
        return TRead::Gone;
    }
    int sameMounts = -1; // not asked yet
    char target[PATH_MAX];
    unsigned count = 0;
    while (const dirent *f = readdir(fds.get())) {
        if (f->d_name[0] == '.')
            continue;
        if (++count % 256 == 0 && (look.over || look.late()))
            return TRead::Late;
        const ssize_t n = readlinkat(dirfd(fds.get()), f->d_name, target, sizeof target - 1);
        if (n < 0) {
            if (refused(errno))
                return TRead::Refused;
            continue; // closed meanwhile
        }
        if (n == 0 || target[0] != '/')
            continue; // "socket:[…]", "pipe:[…]", "anon_inode:…": no device
        target[n] = 0;
        if (n > 5 && std::strncmp(target, "/dev/", 5) == 0) {
            if (sameMounts < 0) {
                int err = 0;
                std::snprintf(path, sizeof path, "%s/ns/mnt", pid);
                const std::string theirs = linkAt(look.proc, path, err);
                if (refused(err))
                    return TRead::Refused;
                sameMounts = !look.ourMounts.empty() && theirs == look.ourMounts;
            }
            if (sameMounts)
                if (const auto known = look.names.find(target); known && *known != look.device)
                    continue;
        }
        struct statx st {};
        if (statx(dirfd(fds.get()), f->d_name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0) {
            if (isDevice(st, look.device))
                return TRead::Holds;
        } else if (refused(errno)) {
            return TRead::Refused;
        }
    }
    return TRead::Free;
}

void startLook(TLook &look, dev_t device)
{
    look.device = device;
    look.proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = 0;
    look.ourMounts = linkAt(look.proc, "self/ns/mnt", err);
}

// Whether /proc hides other users' processes from this one
// (hidepid=invisible, or 2 as older kernels write it).
bool procHidesOthers()
{
    if (geteuid() == 0)
        return false;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // "21 27 0:20 / /proc rw,relatime - proc proc rw,hidepid=invisible"
        std::istringstream fields(line);
        std::string id, parent, number, root, point;
        fields >> id >> parent >> number >> root >> point;
        const auto dash = line.find(" - proc ");
        if (point != "/proc" || dash == std::string::npos)
            continue;
        const std::string options = line.substr(dash);
        return options.find("hidepid=2") != std::string::npos || options.find("hidepid=invisible") != std::string::npos;
    }
    return false;
}

// Every process's number but this one's, as /proc lists them.
std::vector<std::string> processes(int proc)
{
    std::vector<std::string> pids;
    Dir list(fdopendir(dup(proc)), closedir);
    if (!list)
        return pids;
    const std::string self = std::to_string(getpid());
    while (const dirent *e = readdir(list.get())) {
        const char *name = e->d_name;
        if (name[0] >= '1' && name[0] <= '9' && std::strspn(name, "0123456789") == std::strlen(name) && self != name)
            pids.emplace_back(name);
    }
    return pids;
}

} // namespace

THolderLook LookForHolder(dev_t device, const std::function<bool(pid_t)> &notCounted, int guardMs)
{
    THolderLook found;
    TLook look;
    startLook(look, device);
    if (look.proc < 0) {
        found.unseen.hidden = true; // no /proc: nothing can be seen
        return found;
    }
    look.deadline = Clock::now() + std::chrono::milliseconds(guardMs);
    found.unseen.hidden = procHidesOthers();
    const std::vector<std::string> pids = processes(look.proc);

    // The processes dealt out one at a time to a worker a core: the
    // kernel's part (each descriptor's link made anew) is most of the time.
    std::atomic<std::size_t> next {0};
    std::atomic<int> unreadable {0};
    std::atomic<pid_t> holder {0};
    std::atomic<bool> late {false};
    const auto work = [&]() noexcept {
        for (std::size_t i; !look.over && (i = next++) < pids.size();) {
            if (look.late()) {
                late = true;
                look.over = true;
                break;
            }
            switch (readProcess(look, pids[i].c_str())) {
            case TRead::Holds: {
                const auto pid = static_cast<pid_t>(std::atol(pids[i].c_str()));
                if (!notCounted || !notCounted(pid)) {
                    pid_t none = 0;
                    holder.compare_exchange_strong(none, pid);
                    look.over = true;
                }
                break;
            }
            case TRead::Refused: ++unreadable; break;
            case TRead::Late:
                if (!holder)
                    late = true;
                look.over = true;
                break;
            case TRead::Free:
            case TRead::Gone: break;
            }
        }
    };
    // The helpers take no signal: the panel's handlers run on its own thread.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, MostLookWorkers);
    std::vector<std::thread> helpers;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (unsigned i = 1; i < cores && pids.size() > 1; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // (at the process limit) fewer of them, or none
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    work();
    for (std::thread &t : helpers)
        t.join();
    close(look.proc);
    found.holder = holder;
    found.finished = holder != 0 || !late;
    found.unseen.unreadable = unreadable;
    return found;
}

bool HoldsDevice(pid_t pid, dev_t device)
{
    TLook look;
    startLook(look, device);
    if (look.proc < 0)
        return false;
    const bool holds = readProcess(look, std::to_string(pid).c_str()) == TRead::Holds;
    close(look.proc);
    return holds;
}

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

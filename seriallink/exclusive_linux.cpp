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
#include <sys/xattr.h>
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
// namespace, the names in /dev (none: every link is looked at through its
// descriptor), and the look's end.
struct TLook {
    int proc = -1;
    dev_t device = 0;
    std::string ourMounts;
    std::optional<TDeviceNames> names;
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

// Whether that descriptor of a process is a path alone (O_PATH): it can
// neither read nor write the device. One whose flags cannot be read is
// taken as an open of it.
bool pathOnly(const TLook &look, const char *pid, const char *fd)
{
    char path[32 + sizeof(dirent::d_name)];
    std::snprintf(path, sizeof path, "%s/fdinfo/%s", pid, fd);
    const int info = openat(look.proc, path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    char text[256];
    const ssize_t n = read(info, text, sizeof text - 1);
    close(info);
    text[std::max<ssize_t>(n, 0)] = 0;
    const char *flags = std::strstr(text, "flags:");
    return flags && (std::strtoul(flags + 6, nullptr, 8) & O_PATH);
}

// One process's descriptors, read until the first refusal. Each link is
// read first: one that names no file cannot be the device; one that names
// a node in /dev is known by its name (for a process in this mount
// namespace); any other is looked at through the descriptor itself, from
// the kernel's cache of the file's attributes, so that a file system that
// has stopped answering is never asked.
// A process with the device open and a path-only descriptor of it beside
// (MarkOpening's) is opening it or letting it go: no holder. The mark is
// taken before the device is opened and let go after it is closed, so a
// process seen open without it is read once more, whole: its mark may
// have been taken behind the place the first reading had got to.
TRead readProcess(TLook &look, const char *pid, bool again = false)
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
    bool opened = false, marked = false;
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
            if (sameMounts && look.names)
                if (const auto known = look.names->find(target); known && *known != look.device)
                    continue;
        }
        struct statx st {};
        if (statx(dirfd(fds.get()), f->d_name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0) {
            if (isDevice(st, look.device))
                (pathOnly(look, pid, f->d_name) ? marked : opened) = true;
        } else if (refused(errno)) {
            return TRead::Refused;
        }
    }
    if (opened && !marked)
        return again ? TRead::Holds : readProcess(look, pid, true);
    return TRead::Free;
}

void startLook(TLook &look, dev_t device, bool withNames)
{
    look.device = device;
    if (withNames)
        look.names.emplace();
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

std::string procText(int proc, const std::string &path)
{
    const int fd = openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(4096, '\0');
    const ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return text;
}

// The numbers after "<field>:" on a line of /proc/PID/status, in `base`.
std::vector<unsigned long long> statusField(const std::string &status, const char *field, int base)
{
    std::vector<unsigned long long> values;
    const std::string key = std::string("\n") + field + ":";
    const auto at = status.find(key);
    if (at == std::string::npos)
        return values;
    const char *p = status.c_str() + at + key.size();
    for (;;) {
        char *end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, base);
        if (end == p)
            break;
        values.push_back(v);
        p = end;
        if (*p == '\n')
            break;
    }
    return values;
}

// Whether a process might have the device open, as its credentials say:
// any of its user ids (real, effective, saved, file system) with any of
// its group ids permits reading or writing the node the way the kernel
// decides it, or it has (or may raise) CAP_DAC_OVERRIDE or
// CAP_DAC_READ_SEARCH. A kernel thread holds no device; a process whose
// credentials cannot be read, or a node with an access ACL, might.
bool mightHold(int proc, const char *pid, const TNodeAccess &node)
{
    // "pid (comm) state ppid pgrp session tty tpgid flags ...": PF_KTHREAD.
    const std::string stat = procText(proc, std::string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 1));
        std::string skip;
        unsigned long flags = 0;
        for (int i = 0; i < 6; ++i)
            fields >> skip;
        if (fields >> flags && (flags & 0x00200000))
            return false;
    }
    if (node.extended)
        return true;
    const std::string status = "\n" + procText(proc, std::string(pid) + "/status");
    const auto uids = statusField(status, "Uid", 10);
    auto gids = statusField(status, "Gid", 10);
    const auto groups = statusField(status, "Groups", 10);
    const auto effective = statusField(status, "CapEff", 16);
    const auto permitted = statusField(status, "CapPrm", 16);
    if (uids.empty() || gids.empty() || effective.empty() || permitted.empty())
        return true;
    constexpr unsigned long long dacCapabilities = (1ULL << 1) | (1ULL << 2); // DAC_OVERRIDE, DAC_READ_SEARCH
    if ((effective[0] | permitted[0]) & dacCapabilities)
        return true;
    gids.insert(gids.end(), groups.begin(), groups.end());
    const bool inGroup = std::find(gids.begin(), gids.end(), node.group) != gids.end();
    for (const unsigned long long uid : uids) {
        const mode_t bits = uid == node.owner ? S_IRUSR | S_IWUSR : inGroup ? S_IRGRP | S_IWGRP : S_IROTH | S_IWOTH;
        if (node.mode & bits)
            return true;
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

THolderLook LookForHolder(dev_t device, const std::function<bool(pid_t)> &notCounted, int guardMs,
                          const TNodeAccess *node)
{
    THolderLook found;
    TLook look;
    startLook(look, device, true);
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
    std::atomic<int> unreadable {0}, passedOver {0};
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
            case TRead::Refused:
                if (!node || mightHold(look.proc, pids[i].c_str(), *node))
                    ++unreadable;
                else
                    ++passedOver;
                break;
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
    found.unseen.passedOver = passedOver;
    return found;
}

bool HoldsDevice(pid_t pid, dev_t device)
{
    TLook look;
    startLook(look, device, false);
    if (look.proc < 0)
        return false;
    const bool holds = readProcess(look, std::to_string(pid).c_str()) == TRead::Holds;
    close(look.proc);
    return holds;
}

std::optional<TNodeAccess> NodeAccessOf(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    TNodeAccess node;
    node.owner = st.st_uid;
    node.group = st.st_gid;
    node.mode = st.st_mode & 0777;
    node.extended = fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0;
    return node;
}

int MarkOpening(const char *path) noexcept { return open(path, O_PATH | O_CLOEXEC); }

std::string ProcessName(pid_t pid)
{
    if (pid <= 0)
        return {};
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string comm = proc < 0 ? std::string() : procText(proc, std::to_string(pid) + "/comm");
    if (proc >= 0)
        close(proc);
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    const std::string number = "PID " + std::to_string(pid);
    return comm.empty() ? number : comm + " (" + number + ")";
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

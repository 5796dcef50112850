#pragma once
// A private mount namespace for a test's child: a pseudo-terminal's slave
// bound over a device path (as /dev/ttyS0, the default port "COM1"), a
// private directory over /run/lock. As root a mount namespace alone; as an
// ordinary user, inside a user namespace of its own.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool writeFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a mount namespace of its own (inside a user namespace of
// its own, as its root, where it is not root), its mounts private. Returns
// what went wrong, or empty.
std::string privateNamespace()
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWNS): " + std::string(strerror(errno));
    } else {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWUSER | CLONE_NEWNS): " + std::string(strerror(errno));
        if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "user namespace maps: " + std::string(strerror(errno));
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "making / private: " + std::string(strerror(errno));
    return {};
}

// In the child: a user namespace of its own, this user its root (from
// there, no process outside it can be read in /proc). Returns what went
// wrong, or empty.
[[maybe_unused]] std::string ownUserNamespace()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0)
        return "unshare(CLONE_NEWUSER): " + std::string(strerror(errno));
    if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
        || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "user namespace maps: " + std::string(strerror(errno));
    return {};
}

// In the child: a private namespace with the pty slave over /dev/ttyS0 and
// the test's lock directory over /run/lock. Returns what went wrong, or
// empty.
[[maybe_unused]] std::string privateMounts(const std::string &slave, const std::string &lockDirectory)
{
    if (std::string why = privateNamespace(); !why.empty())
        return why;
    if (mount(slave.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) != 0)
        return "binding the pty over /dev/ttyS0: " + std::string(strerror(errno));
    if (mount(lockDirectory.c_str(), "/run/lock", nullptr, MS_BIND, nullptr) != 0)
        return "binding the lock directory over /run/lock: " + std::string(strerror(errno));
    return {};
}

} // namespace

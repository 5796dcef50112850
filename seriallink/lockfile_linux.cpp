// UUCP lock files: "LCK..<device name>" in the lock directory, naming the
// owner's PID.

#include "lockfile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace seriallink {

namespace {

enum class LockFile { Gone, Live, Stale, NotALockFile };

// What is at a lock file's path. A lock file names its owner as ten ASCII
// digits and a newline, or (the older form) as a 4-byte binary PID. One
// with nothing in it yet (empty, blank, unreadable) may be another
// program's that is being written: live while it is young. Garbage names
// nobody: stale. Never blocks on what is not a plain file, and never
// follows a link.
LockFile inspectLockFile(const std::string &path, pid_t &owner)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0) {
        if (errno == ENOENT)
            return LockFile::Gone;
        if (lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? LockFile::Gone : LockFile::Live;
        if (!S_ISREG(st.st_mode))
            return LockFile::NotALockFile;
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LockFile::NotALockFile;
    }
    char text[32] = {};
    ssize_t n = -1;
    if (fd >= 0) {
        n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
    }
    const pid_t pid = LockFileOwner(text, n);
    if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) {
        owner = pid;
        return LockFile::Live;
    }
    if (pid > 0)
        return LockFile::Stale;
    // Nothing yet (or nothing we may read): young, it is being written.
    const bool blank = n <= 0 || std::strspn(text, " ") == static_cast<std::size_t>(n);
    if (blank && std::time(nullptr) - st.st_mtime < LockFileGraceSeconds)
        return LockFile::Live;
    return LockFile::Stale;
}

} // namespace

std::string LockFileText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

pid_t LockFileOwner(const char *text, long length) noexcept
{
    if (length == sizeof(std::int32_t) && !std::isdigit(static_cast<unsigned char>(text[3])) && text[3] != ' '
        && text[3] != '\n') {
        std::int32_t binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    long i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    long long pid = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9' && pid <= INT_MAX; ++i)
        pid = pid * 10 + (text[i] - '0');
    return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool LockFileNames(const char *path, pid_t pid) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    char text[32] = {};
    const ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    return n > 0 && LockFileOwner(text, n) == pid;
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

int TakeLockFile(const std::string &directory, const std::string &devicePath, std::string &created, pid_t *owner)
{
    created.clear();
    pid_t live = 0;
    if (!owner)
        owner = &live;
    *owner = 0;
    char resolved[PATH_MAX];
    const std::string device = realpath(devicePath.c_str(), resolved) ? resolved : devicePath;
    const std::string path = directory + "/" + LockFileName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = LockFileText(getpid());
            const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return 0;
            }
            created = path;
            return 0;
        }
        if (errno != EEXIST) {
            // No lock directory, or not ours to write in: the convention
            // cannot be followed here, and the other checks still keep the
            // device ours.
            return 0;
        }
        switch (inspectLockFile(path, *owner)) {
        case LockFile::Gone: continue;
        case LockFile::Live: return EBUSY;
        case LockFile::NotALockFile: return EBUSY; // somebody's, and not ours to remove
        case LockFile::Stale:
            // Its owner is gone. One we may not remove (another user's, in
            // a sticky directory) keeps nobody out: we go without our own.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return 0;
            continue;
        }
    }
    return EBUSY;
}

} // namespace seriallink

#pragma once
// Finding out whether a serial device is another program's, and claiming it
// the way long-standing serial programs do: a UUCP lock file
// ("LCK..<device name>" holding the owner's PID as ten right-aligned digits
// and a newline) in the system's lock directory.

#include <string>
#include <sys/types.h>

namespace seriallink {

inline constexpr const char *SystemLockDirectory = "/run/lock";
inline constexpr const char *SystemConsoleList = "/proc/consoles";

// A lock file that names no process (empty, unreadable) is another
// program's being written while it is younger than this.
inline constexpr long LockFileGraceSeconds = 5;

// How long one look through every process may take: a machine with
// hundreds of thousands of open descriptors is looked through only this far.
inline constexpr int HolderScanBudgetMs = 1000;

// A process other than this one that has the character device open, as
// fuser finds it (its descriptors under /proc; only what they point to is
// read, and only files in /dev are looked at); 0 when none is found.
// Processes whose descriptors this user may not see are not found, nor
// those left when the budget has run out.
pid_t FindOtherHolder(dev_t device);
// Whether that process has the device open.
bool HoldsDevice(pid_t pid, dev_t device);

// Whether the device is one of the kernel's consoles, as a list in the
// format of /proc/consoles gives them: kernel messages go out on it.
bool IsKernelConsole(dev_t device, const std::string &consoleList);

// The PID a lock file's first `length` bytes name, in either format (ten
// ASCII digits and a newline, or a 4-byte binary PID); 0 for none.
// Allocation-free and async-signal-safe, as the next one.
pid_t LockFileOwner(const char *text, long length) noexcept;
// Whether the plain file at `path` is a lock file naming `pid`; never
// blocks on, nor follows, what is not a plain file.
bool LockFileNames(const char *path, pid_t pid) noexcept;

// "LCK..ttyUSB0" for /dev/ttyUSB0; a device below a subdirectory of /dev
// has its slashes turned into underscores ("LCK..pts_3").
std::string LockFileName(const std::string &devicePath);

// Claims the device with a lock file in `directory`. Returns 0 with the
// lock file's path in `created`, or 0 with `created` empty where no lock
// file can be made there, or EBUSY when a live process holds the lock or
// the lock file's place holds something that is not a plain file (left
// alone). A lock file naming a process that no longer runs is stale: it is
// removed, or, where it cannot be, the device goes without a lock file.
int TakeLockFile(const std::string &directory, const std::string &devicePath, std::string &created);

} // namespace seriallink

#pragma once
// Claiming a serial device the way long-standing serial programs do: a UUCP
// lock file ("LCK..<device name>") in the system's lock directory, holding
// the owner's PID as ten right-aligned ASCII digits and a newline, or, in
// the older form, as a 4-byte binary PID. The reader is allocation-free and
// async-signal-safe: the line's keeper calls it after a fork.

#include <string>
#include <sys/types.h>

namespace seriallink {

inline constexpr const char *SystemLockDirectory = "/run/lock";

// A lock file that names no process (empty, unreadable) is another
// program's being written while it is younger than this.
inline constexpr long LockFileGraceSeconds = 5;

// "LCK..ttyUSB0" for /dev/ttyUSB0; a device below a subdirectory of /dev
// has its slashes turned into underscores ("LCK..pts_3").
std::string LockFileName(const std::string &devicePath);

// Claims the device with a lock file in `directory`. Returns 0 with the
// lock file's path in `created`, or 0 with `created` empty where no lock
// file can be made there, or EBUSY when a live process holds the lock or
// the lock file's place holds something that is not a plain file (left
// alone). A lock file naming a process that no longer runs is stale: it is
// removed, or, where it cannot be, the device goes without a lock file.
// `owner` (when given): the live process the lock file names, where EBUSY
// is for one; 0 otherwise.
int TakeLockFile(const std::string &directory, const std::string &devicePath, std::string &created,
                 pid_t *owner = nullptr);

// What this program writes into its own lock file for `pid`.
std::string LockFileText(pid_t pid);

// The PID a lock file's first `length` bytes name, in either format (ten
// ASCII digits and a newline, or a 4-byte binary PID); 0 for none. This
// and the next allocate nothing and are async-signal-safe.
pid_t LockFileOwner(const char *text, long length) noexcept;
// Whether the plain file at `path` is a lock file naming `pid`; never
// blocks on, nor follows, what is not a plain file.
bool LockFileNames(const char *path, pid_t pid) noexcept;

} // namespace seriallink

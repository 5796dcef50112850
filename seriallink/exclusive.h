#pragma once
// Finding out whether a serial device is another program's, and claiming it
// the way long-standing serial programs do: a UUCP lock file
// ("LCK..<device name>" holding the owner's PID as ten right-aligned digits
// and a newline) in the system's lock directory.

#include <string>
#include <sys/types.h>

namespace seriallink {

inline constexpr const char *SystemLockDirectory = "/run/lock";

// Whether a process other than this one has the character device open, as
// fuser finds it (its descriptors under /proc). Processes whose descriptors
// this user may not see are not found.
bool HeldByAnotherProcess(dev_t device);

// "LCK..ttyUSB0" for /dev/ttyUSB0; a device below a subdirectory of /dev
// has its slashes turned into underscores ("LCK..pts_3").
std::string LockFileName(const std::string &devicePath);

// Claims the device with a lock file in `directory`. Returns 0 with the
// lock file's path in `created`, or 0 with `created` empty where no lock
// file can be made there, or EBUSY when a live process holds the lock. A
// lock file naming a process that no longer runs is stale: it is removed.
int TakeLockFile(const std::string &directory, const std::string &devicePath, std::string &created);

} // namespace seriallink

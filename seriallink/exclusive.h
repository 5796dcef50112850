#pragma once
// Finding out whether a serial device is another program's: another
// process holding it open, or it being a kernel console. Its lock files
// are lockfile.h's.

#include "lockfile.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace seriallink {

inline constexpr const char *SystemConsoleList = "/proc/consoles";

// A guard against a /proc that stops answering: a look that has not ended
// by then gives up, and the device is refused (never opened unlooked).
// An ordinary look through tens of thousands of descriptors takes well
// under a second.
inline constexpr int HolderLookGuardMs = 20000;

// What a look could not see: processes whose descriptors this user may not
// read (another user's, a process outside this user namespace, one that is
// not dumpable), and whether /proc hides other users' processes altogether
// (mounted with hidepid=invisible).
struct TUnseen {
    int unreadable = 0;
    bool hidden = false;
    bool Any() const { return unreadable > 0 || hidden; }
};

// One look through every process for another holder of the device.
struct THolderLook {
    pid_t holder = 0; // another process that has the device open; 0: none found
    TUnseen unseen;
    bool finished = true; // false: the guard ran out before the look ended
};

// Looks through every process but this one for a descriptor on the same
// character device (by device number, whatever path it was opened by).
// Links that name no file (sockets, pipes, anonymous inodes) are passed
// over; names in /dev are compared with the few device nodes there; any
// other path is looked at without asking its file system (a stalled
// network or FUSE mount is never waited on). A process whose descriptors
// cannot be read is counted as unseen at its first refusal.
// `notCounted`: processes passed over (none when empty).
THolderLook LookForHolder(dev_t device, const std::function<bool(pid_t)> &notCounted = {},
                          int guardMs = HolderLookGuardMs);
// Whether that process has the device open.
bool HoldsDevice(pid_t pid, dev_t device);

// Whether the device is one of the kernel's consoles, as a list in the
// format of /proc/consoles gives them: kernel messages go out on it.
bool IsKernelConsole(dev_t device, const std::string &consoleList);

} // namespace seriallink

#pragma once
// Finding out whether a serial device is another program's: another
// process holding it open, or it being a kernel console. Its lock files
// are lockfile.h's.

#include "lockfile.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace seriallink {

inline constexpr const char *SystemConsoleList = "/proc/consoles";

// A guard against a /proc that stops answering: a look that has not ended
// by then gives up, and the device is refused (never opened unlooked).
// An ordinary look through tens of thousands of descriptors takes well
// under a second.
inline constexpr int HolderLookGuardMs = 20000;

// Who may open a device node by its path: its owner, group and mode
// bits. An access ACL beside them (`extended`) leaves it open: anybody may.
struct TNodeAccess {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0; // the permission bits
    bool extended = false;
};
// The node that descriptor is open on, as far as it says who may open it.
std::optional<TNodeAccess> NodeAccessOf(int fd);

// What a look could not see: processes whose descriptors this user may not
// read (another user's, a process outside this user namespace, one that is
// not dumpable), and whether /proc hides other users' processes altogether
// (mounted with hidepid=invisible). Of the processes not read, those
// whose credentials could not have opened the device's node (given to the
// look) are no holder: they are `passedOver`, not `unreadable`.
struct TUnseen {
    int unreadable = 0; // not read, and might hold the device
    bool hidden = false;
    int passedOver = 0; // not read, and could not have opened it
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
// cannot be read is counted as unseen at its first refusal, unless `node`
// (the device's node, when given) says its credentials could not have
// opened it: its user, group and supplementary group ids, the node's owner,
// group and mode, and CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH (effective or
// permitted) as the kernel weighs them; a kernel thread holds nothing.
// A process that holds the device beside a mark (MarkOpening) is opening
// it or letting it go: it is no holder.
// `notCounted`: processes passed over (none when empty).
THolderLook LookForHolder(dev_t device, const std::function<bool(pid_t)> &notCounted = {},
                          int guardMs = HolderLookGuardMs, const TNodeAccess *node = nullptr);
// Whether that process has the device open.
bool HoldsDevice(pid_t pid, dev_t device);

// A path-only descriptor (O_PATH) of the node at `path` (a device's, or
// "/proc/self/fd/N" for an open one's). Held from before a device is
// opened until the opening is through (its flock taken) or the device
// closed again, and from before the flock is let go until the device is
// closed, it tells a look that this process is opening or letting go of
// the device and is no holder. Of two openers the one without the flock
// lets go: so the one with it waits for nobody, however slowly the other
// lets go. -1 where it cannot be made. Async-signal-safe.
int MarkOpening(const char *path) noexcept;

// How a process is named to the operator: "cutecom (PID 1234)", from its
// /proc/PID/comm ("PID 1234" where that cannot be read); empty for none (0).
std::string ProcessName(pid_t pid);

// Whether the device is one of the kernel's consoles, as a list in the
// format of /proc/consoles gives them: kernel messages go out on it.
bool IsKernelConsole(dev_t device, const std::string &consoleList);

} // namespace seriallink

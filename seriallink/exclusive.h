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

// How long one look through every process may take: a machine with
// hundreds of thousands of open descriptors is looked through only this far.
inline constexpr int HolderScanBudgetMs = 1000;

// A process other than this one that has the character device open, as
// fuser finds it (its descriptors under /proc; only what they point to is
// read, and only files in /dev are looked at); 0 when none is found.
// Processes whose descriptors this user may not see are not found, nor
// those left when the budget has run out.
// `notCounted`: processes passed over (none when empty).
pid_t FindOtherHolder(dev_t device, const std::function<bool(pid_t)> &notCounted = {});
// Whether that process has the device open.
bool HoldsDevice(pid_t pid, dev_t device);

// Whether the device is one of the kernel's consoles, as a list in the
// format of /proc/consoles gives them: kernel messages go out on it.
bool IsKernelConsole(dev_t device, const std::string &consoleList);

} // namespace seriallink

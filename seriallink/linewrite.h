#pragma once
// Writing to a serial device and waiting until the device has sent it, and
// giving the device up, as plain system calls with no allocation and no
// exceptions: safe in a signal handler, so that the last-resort path writes
// and lets go the way the port does.

#include <cstddef>

namespace seriallink {

// Microseconds on the monotonic clock.
long long MonotonicMicroseconds() noexcept;

// Writes all `length` bytes to the non-blocking descriptor, then waits until
// the driver's queue is empty and, where the driver can tell, the
// transmitter too; gives up at `deadline` (MonotonicMicroseconds()).
// `bitsPerSecond` paces the wait. Returns 0, ETIMEDOUT, or the errno of the
// call that failed; `written` is what the driver took.
int WriteAndDrain(int fd, const char *data, std::size_t length, long long deadline, int bitsPerSecond,
                  std::size_t &written) noexcept;

// Gives the device up: the kernel's exclusive flag (unless this opener
// never set it: the flag is the device's, and may be another opener's),
// the flock, the descriptor, and the lock file (none when nullptr or empty).
void ReleaseDevice(int fd, const char *lockFile, bool exclusive = true) noexcept;

} // namespace seriallink

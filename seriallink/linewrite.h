#pragma once
// Writing to a serial device and waiting until the device has sent it, and
// giving the device up, as plain system calls with no allocation and no
// exceptions: async-signal-safe, so that the line's keeper, a forked
// process, writes and lets go the way the port does.

#include <cstddef>

namespace seriallink {

// Microseconds on the monotonic clock.
long long MonotonicMicroseconds() noexcept;

// How the end of sending is told, once the driver's queue is empty.
enum class TSentCheck : unsigned char {
    // The transmitter's status (TIOCSERGETLSR), where the driver can tell.
    LineStatus,
    // The driver's own wait until sent (tcdrain), which asks the hardware:
    // for USB adapters, whose line status is only a copy of what the
    // adapter last reported.
    DriverDrain,
};

// A deadline that never comes: the wait lasts as long as it takes.
inline constexpr long long NoDeadline = -1;

// Writes all `length` bytes to the non-blocking descriptor, waiting in poll
// while the device takes nothing (its queue full, or stopped by XOFF or
// CTS), never on a timer, until `deadline`. Returns 0, ETIMEDOUT, EIO when
// the device hangs up or fails while waited for, or the errno of the write
// that failed; `written` is what the driver took.
int WriteAll(int fd, const char *data, std::size_t length, long long deadline, std::size_t &written) noexcept;

// Writes all `length` bytes to the non-blocking descriptor, then waits until
// the driver's queue is empty and, where the driver can tell, the
// transmitter too; gives up at `deadline` (MonotonicMicroseconds()).
// `bitsPerSecond` paces the wait. Returns 0, ETIMEDOUT, or the errno of the
// call that failed; `written` is what the driver took. The driver's drain
// is cut off at the deadline by a timer signal to the calling thread
// (SIGURG, whose handler is borrowed for the wait and given back).
int WriteAndDrain(int fd, const char *data, std::size_t length, long long deadline, int bitsPerSecond,
                  std::size_t &written, TSentCheck check = TSentCheck::LineStatus) noexcept;

// Gives the device up: the lock file (none when nullptr or empty), while
// the device is still held, then the kernel's exclusive flag (unless this
// opener never set it: the flag is the device's, and may be another
// opener's), the flock and the descriptor.
void ReleaseDevice(int fd, const char *lockFile, bool exclusive = true) noexcept;

} // namespace seriallink

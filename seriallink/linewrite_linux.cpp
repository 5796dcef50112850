#include "linewrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace seriallink {

namespace {

// Milliseconds left until the deadline, rounded up, 0 when past.
int millisecondsLeft(long long deadline)
{
    const long long left = deadline - MonotonicMicroseconds();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, INT_MAX));
}

} // namespace

long long MonotonicMicroseconds() noexcept
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int WriteAndDrain(int fd, const char *data, std::size_t length, long long deadline, int bitsPerSecond,
                  std::size_t &written) noexcept
{
    written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        // The device takes nothing now (full, or stopped by XOFF or CTS).
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            return ETIMEDOUT;
        pollfd p {fd, POLLOUT, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR)
            return errno;
    }

    // Wait until the last bit is on the line: the driver's queue empty, then
    // the transmitter itself, where the driver can tell.
    const int baud = std::max(1, bitsPerSecond);
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) < 0 && errno != ENOTTY && errno != EINVAL)
            return errno;
        if (queued <= 0) {
            unsigned lineStatus = 0;
            if (ioctl(fd, TIOCSERGETLSR, &lineStatus) < 0 || (lineStatus & TIOCSER_TEMT))
                return 0;
            queued = 1; // the last character is still leaving the shift register
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            return ETIMEDOUT;
        // Sleep about as long as the queue takes at this speed (12 bits a
        // character at most), at least 1 ms.
        const int expected = static_cast<int>(std::min<long long>(
            INT_MAX, (static_cast<long long>(queued) * 12 * 1000 + baud - 1) / baud));
        poll(nullptr, 0, std::clamp(expected, 1, left));
    }
}

void ReleaseDevice(int fd, const char *lockFile, bool exclusive) noexcept
{
    if (fd < 0)
        return;
    if (exclusive)
        ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    ::close(fd);
    if (lockFile && *lockFile)
        ::unlink(lockFile);
}

} // namespace seriallink

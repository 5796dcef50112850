#include "linewrite.h"

#include "exclusive.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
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

void noteSignal(int) {}

// tcdrain, cut off at the deadline. Only system calls: the timer is the
// kernel's own, aimed at this thread.
int drainByDriver(int fd, long long deadline) noexcept
{
    struct sigaction quiet {}, previous {};
    quiet.sa_handler = noteSignal; // without SA_RESTART: the drain ends with EINTR
    sigemptyset(&quiet.sa_mask);
    if (sigaction(SIGURG, &quiet, &previous) != 0)
        return errno;
    sigset_t urgent, mask;
    sigemptyset(&urgent);
    sigaddset(&urgent, SIGURG);
    pthread_sigmask(SIG_UNBLOCK, &urgent, &mask);

    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGURG;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    int timer = -1;
    int err = 0;
    if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) != 0) {
        err = errno;
    } else {
        // Again every 10 ms after the deadline: a signal taken just before
        // the drain began must not leave it waiting for good.
        itimerspec at {};
        at.it_value.tv_sec = static_cast<time_t>(deadline / 1000000);
        at.it_value.tv_nsec = static_cast<long>(deadline % 1000000) * 1000;
        at.it_interval.tv_nsec = 10 * 1000000;
        if (syscall(SYS_timer_settime, timer, TIMER_ABSTIME, &at, nullptr) != 0)
            err = errno;
        while (err == 0 && tcdrain(fd) < 0) {
            if (errno != EINTR)
                err = errno;
            else if (millisecondsLeft(deadline) == 0)
                err = ETIMEDOUT;
        }
        syscall(SYS_timer_delete, timer); // a signal already due is taken here, by noteSignal
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGURG, &previous, nullptr);
    return err;
}

} // namespace

long long MonotonicMicroseconds() noexcept
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int WriteAll(int fd, const char *data, std::size_t length, long long deadline, std::size_t &written) noexcept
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
        const int left = deadline == NoDeadline ? -1 : millisecondsLeft(deadline);
        if (left == 0)
            return ETIMEDOUT;
        pollfd p {fd, POLLOUT, 0};
        const int r = poll(&p, 1, left);
        if (r < 0 && errno != EINTR)
            return errno;
        if (r > 0 && !(p.revents & POLLOUT))
            return EIO; // hung up or failed: no room will come
    }
    return 0;
}

int WriteAndDrain(int fd, const char *data, std::size_t length, long long deadline, int bitsPerSecond,
                  std::size_t &written, TSentCheck check) noexcept
{
    if (const int err = WriteAll(fd, data, length, deadline, written))
        return err;

    // Wait until the last bit is on the line: the driver's queue empty, then
    // the transmitter itself, where the driver can tell.
    const int baud = std::max(1, bitsPerSecond);
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) < 0 && errno != ENOTTY && errno != EINVAL)
            return errno;
        if (queued <= 0 && check == TSentCheck::DriverDrain)
            return drainByDriver(fd, deadline);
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
    // The lock file first, while the device is still ours: once it is let
    // go, another program may take it and write a lock file of its own.
    if (lockFile && *lockFile)
        ::unlink(lockFile);
    if (exclusive)
        ioctl(fd, TIOCNXCL);
    // Without its flock the device is marked as being let go until it is
    // closed: an opener that takes the flock meanwhile does not take this
    // process for a holder.
    char mark[32] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(fd); n == 0 || v; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    for (char *p = mark + sizeof "/proc/self/fd/" - 1; n > 0;)
        *p++ = digits[--n];
    const int marked = MarkOpening(mark);
    flock(fd, LOCK_UN);
    ::close(fd);
    if (marked >= 0)
        ::close(marked);
}

} // namespace seriallink

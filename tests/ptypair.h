#pragma once
// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the slave by its path, the test reads what arrives at the master.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    // holdSlave: the test keeps a descriptor of the slave too (to work its
    // line discipline); without it, only the master is ours.
    explicit PtyPair(bool holdSlave = true)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            std::abort();
        m_slavePath = ptsname(m_master);
        if (!holdSlave)
            return;
        // Our own hold on the slave, taken before the port takes it exclusively.
        m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_slave < 0)
            std::abort();
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    // Lets go of our own descriptor of the slave, so that another process
    // may take the device.
    void dropSlaveHold()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }

    // The far end goes away: the slave side is hung up.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }

    // Sends bytes from the far end towards the port (XON, XOFF, ...).
    bool send(const std::string &bytes) const
    {
        return ::write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Sends XON or XOFF and returns once the slave's line discipline has
    // taken it in: a read on the slave runs its pending input first.
    bool sendFlowControl(char c) const
    {
        if (!send(std::string(1, c)))
            return false;
        char drop[64];
        ssize_t n;
        while ((n = ::read(m_slave, drop, sizeof drop)) > 0) {
        }
        return n == 0 || errno == EAGAIN; // raw mode with VMIN 0 reads 0 when empty

    }

    // What has arrived by now, without waiting.
    std::string available() const
    {
        std::string got;
        for (;;) {
            pollfd p {m_master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
                return got;
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Everything that arrives within the given time; returns early once
    // `expected` bytes are in (0: wait the whole time).
    std::string read(int timeoutMs, std::size_t expected = 0) const
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (expected == 0 || got.size() < expected) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            // (in slices: what the slave wrote is looked for again at least
            // every 100 ms, whether or not the wait was woken for it)
            pollfd p {m_master, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            if ((r < 0 && errno == EINTR) || r == 0)
                continue;
            if (r < 0)
                break;
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                break; // EIO: nobody holds the slave now; nothing more will come
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // The next `count` bytes to arrive (waiting up to `boundMs` for them),
    // then whatever follows within a short quiet spell: compared with
    // exactly what is expected, an extra or a missing byte shows.
    // receive(0) is the quiet spell alone: nothing should arrive. (One
    // call, so that the two reads happen in that order: the operands of a
    // `+` may be evaluated either way round.)
    std::string receive(std::size_t count, int quietMs = 30, int boundMs = 2000) const
    {
        std::string got = count ? read(boundMs, count) : std::string();
        got += read(quietMs);
        return got;
    }

    // What the slave's line settings are now.
    termios lineSettings() const
    {
        termios t {};
        tcgetattr(m_master, &t);
        return t;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

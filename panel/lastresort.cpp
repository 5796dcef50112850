/*
 * Switches held channels off and releases the line when the process exits or crashes. The follower
 * copies what is needed from the port and the held channels into static storage while the program
 * runs normally; the exit and crash handlers then work from those copies alone. watchedFd is the
 * gate: the work is done only by the caller that takes a descriptor out of it.
 */
#include "lastresort.h"

#include "frames.h"
#include "linewrite.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace panel::lastresort {

namespace {

constexpr int channels = protocol::LastChannel + 1; // indexed by channel number

std::atomic<int> watchedFd {-1};
std::atomic<int> writeTotalConstant {0}, writeTotalMultiplier {0}, bitsPerSecond {0};
std::array<std::atomic<bool>, channels> held {};
// The lock file's path; valid while hasLockFile is set.
char lockFilePath[4096];
std::atomic<bool> hasLockFile {false};
// Off frames made before any signal can need them.
char offFrames[channels][8];
std::atomic<bool> framesReady {false};

// Builds the frames ahead of time because protocol::frame returns a std::string, which may
// allocate, and a signal handler must not do that.
void prepareFrames()
{
    if (framesReady.load())
        return;
    for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch) {
        const std::string f = protocol::frame(protocol::Action::Off, ch);
        // The terminating zero is copied too, since the length is later found with strlen; a frame
        // can thus have at most 7 characters.
        std::memcpy(offFrames[ch], f.c_str(), f.size() + 1);
    }
    framesReady = true;
}

void pause10ms() noexcept
{
    timespec t {0, 10 * 1000 * 1000};
    // When a signal interrupts the sleep, nanosleep puts the time left into t, so the loop sleeps
    // only the remainder.
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

void atExit() { SwitchOffHeldAndRelease(); }

// The signal is blocked while its handler runs, so the one raised at the end stays pending until
// the handler returns.
void onCrash(int sig)
{
    SwitchOffHeldAndRelease();
    // The handler was reset to the default on entry: the crash goes on as
    // it would have (a fault comes back at the same instruction).
    raise(sig);
}

} // namespace

namespace {

void setHeld(int channel, bool isHeld)
{
    // Keeps a number outside the channel range from indexing past the array.
    if (channel >= protocol::FirstChannel && channel <= protocol::LastChannel)
        held[channel] = isHeld;
}

struct Follower final : seriallink::TComPort::Watcher, THeldChannels::Observer {
    void LineOpened(const seriallink::TLineSnapshot &line) override
    {
        prepareFrames();
        std::memcpy(lockFilePath, line.lockFile, sizeof lockFilePath);
        hasLockFile = lockFilePath[0] != 0;
        writeTotalConstant = line.writeTotalConstant;
        writeTotalMultiplier = line.writeTotalMultiplier;
        bitsPerSecond = line.bitsPerSecond;
        // Set last: a handler that sees a valid descriptor also finds the lock path, time-outs and
        // speed of that line in place.
        watchedFd = line.fd;
    }
    void LineClosing() noexcept override
    {
        // Cleared first, so that a handler running from here on leaves the closing line alone.
        watchedFd = -1;
        hasLockFile = false;
        for (auto &h : held)
            h = false;
    }
    void ChannelHeld(int channel) override { setHeld(channel, true); }
    void ChannelReleased(int channel) override { setHeld(channel, false); }
};
Follower follower;

} // namespace

seriallink::TComPort::Watcher &LineWatcher() { return follower; }
THeldChannels::Observer &HeldObserver() { return follower; }

void SwitchOffHeldAndRelease() noexcept
{
    // The exchange lets one caller through: the exit handler running after a crash handler, or a
    // crash during this work, gets -1 and returns.
    const int fd = watchedFd.exchange(-1);
    if (fd < 0)
        return;
    if (framesReady.load()) {
        bool first = true;
        for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch) {
            // The flag is cleared as it is read, so each held channel gets one off frame.
            if (!held[ch].exchange(false))
                continue;
            // The pause falls only between two frames: with three channels held there are two
            // pauses, 20 ms in all.
            if (!first)
                pause10ms();
            // As WriteText would, with the port's own time-out and speed.
            const std::size_t length = std::strlen(offFrames[ch]);
            seriallink::TComTimeouts timeouts;
            timeouts.WriteTotalConstant = writeTotalConstant;
            timeouts.WriteTotalMultiplier = writeTotalMultiplier;
            // The time-out is in milliseconds and the clock in microseconds, so 50 ms adds 50000.
            // Each frame gets a deadline of its own.
            const long long deadline = seriallink::MonotonicMicroseconds() + 1000 * timeouts.WriteTimeoutMs(length);
            std::size_t written = 0;
            seriallink::WriteAndDrain(fd, offFrames[ch], length, deadline, bitsPerSecond, written);
            first = false;
        }
    }
    // Reached even when no channel was held, so the device is released in either case; the lock
    // file's path is passed only if there is one.
    seriallink::ReleaseDevice(fd, hasLockFile.exchange(false) ? lockFilePath : nullptr);
}

void Install()
{
    prepareFrames();
    std::atexit(atExit);
    // A stack of its own, so that a stack overflow still reaches the handler.
    static char alternateStack[64 * 1024];
    stack_t ss {};
    ss.ss_sp = alternateStack;
    ss.ss_size = sizeof alternateStack;
    // An alternate stack belongs to the thread that sets it, here the one calling Install.
    sigaltstack(&ss, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    // SA_RESETHAND restores the default action on entry, which lets the raised signal end the
    // process instead of entering the handler again.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        sigaction(sig, &action, nullptr);
}

} // namespace panel::lastresort

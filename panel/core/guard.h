#pragma once
// The guard: a small process, forked from the panel before anything else
// starts, that outlives it. The panel hands it a duplicate of the open
// line's descriptor and tells it which momentary channels are held; when
// the panel is gone, however it went (a crash, SIGKILL, the toolkit ending
// the process from inside), the guard writes the off frame of every channel
// still held, then lets the device go and removes the panel's lock file.
//
// The two share a local socket. A message is a few bytes: "held n" just
// before an on frame is written, "released n" just after the off frame has
// gone out, "closed" before the line is closed (answered once the guard has
// let its duplicate go, so that the device is free when the panel reopens
// it). End of file on the socket is the panel's end.
//
// The guard ignores the signals a terminal or a session sends a whole
// process group (SIGINT, SIGQUIT, SIGHUP, SIGTERM) and SIGPIPE: the panel
// ends in order and the guard waits for it. It allocates nothing after the
// fork and touches no file but the lock file.

#include "comport.h"
#include "heldchannels.h"

#include <memory>
#include <sys/types.h>

namespace panel {

class TGuard final : public seriallink::TComPort::Watcher, public THeldChannels::Observer {
public:
    // Forks the guard. Call before any other thread exists. Empty when it
    // could not be started: the panel then runs without one.
    static std::unique_ptr<TGuard> Start();

    // Tells the guard the panel has ended in order and waits for it to
    // leave (at once when nothing is held).
    ~TGuard();
    TGuard(const TGuard &) = delete;
    TGuard &operator=(const TGuard &) = delete;

    pid_t Pid() const { return m_pid; }

    void LineOpened(const seriallink::TLineSnapshot &line) override;
    void LineClosing() noexcept override;
    void ChannelHeld(int channel) override;
    void ChannelReleased(int channel) override;

private:
    TGuard(int socket, pid_t pid) : m_socket(socket), m_pid(pid) {}

    int m_socket;
    pid_t m_pid;
};

} // namespace panel

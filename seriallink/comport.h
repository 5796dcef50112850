#pragma once
// TComPort: one serial port, its settings and the operations the panel uses.
// Every operation blocks until it is done and raises EComPort on failure.
// The port only sends; nothing is ever read from it.

#include "comerror.h"
#include "comsettings.h"
#include "exclusive.h"
#include "linewrite.h"

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace seriallink {

// Device path for a port name: an absolute path is taken as it is, "COMn"
// is the n-th on-board UART (/dev/ttyS<n-1>), any other name lives in /dev.
std::string DevicePathFor(const std::string &port);

// Where new ports keep their lock files: the system's lock directory,
// unless a program (a test) gives its ports another one.
const std::string &DefaultLockDirectory();
void SetDefaultLockDirectory(const std::string &directory);

// Whether an error number says the device itself has gone away (an
// adapter unplugged): nothing written to it reaches the far end any more.
bool IsDeviceGone(int osError);

// The numbers "COM1" ... "COM4096" name on-board UARTs.
inline constexpr long MaxComNumber = 4096;

// What a path that must reach the open line without the port object needs
// (a process that outlives the panel): plain data, copied as bytes.
struct TLineSnapshot {
    int fd = -1;
    int writeTotalConstant = 0;   // as TComTimeouts
    int writeTotalMultiplier = 0;
    int bitsPerSecond = 0;
    TSentCheck sentCheck = TSentCheck::LineStatus;
    char lockFile[PATH_MAX] = {}; // empty: no lock file
};
static_assert(std::is_trivially_copyable_v<TLineSnapshot>);

class TComPort {
public:
    // Told when the line opens and before it closes.
    class Watcher {
    public:
        // At the end of a successful OpenPort.
        virtual void LineOpened(const TLineSnapshot &line) = 0;
        // Before the descriptor is closed, whatever closes it; never throws.
        virtual void LineClosing() noexcept = 0;
        // Whether a process found holding the device as it opens is one of
        // the watcher's own that was let go (killed, and not gone yet): it
        // can do nothing more with the device, and does not count as
        // another holder.
        virtual bool LetGo(pid_t) const noexcept { return false; }
        // Whether what is queued on the line is the watcher's still to send
        // (a closing port then discards only the input).
        virtual bool OwnsOutput() const noexcept { return false; }

    protected:
        ~Watcher() = default;
    };

    TComPort() = default;
    ~TComPort(); // closes the port if open; never throws
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    const TComSettings &Settings() const { return m_settings; }
    // New settings take effect at the next OpenPort.
    void SetSettings(const TComSettings &settings) { m_settings = settings; }

    bool Connected() const { return m_fd >= 0; }
    // The open device's descriptor (-1 when closed) and lock file (empty
    // when none).
    int Descriptor() const { return m_fd; }
    const std::string &LockFile() const { return m_lockFile; }
    // The open line as plain data (fd -1 when closed), with the settings
    // it was opened with; the watcher gets it at the end of OpenPort.
    TLineSnapshot Snapshot() const;
    void SetWatcher(Watcher *watcher) { m_watcher = watcher; }
    // What the last OpenPort that got through could not see as it looked
    // for other programs holding the device (their processes could not be
    // read, and their credentials could have opened it): such a program may
    // share the line unnoticed.
    const TUnseen &Unseen() const { return m_unseen; }

    // Where the UUCP lock files are kept; takes effect at the next OpenPort.
    // A new port starts with DefaultLockDirectory().
    void SetLockDirectory(const std::string &directory) { m_lockDirectory = directory; }
    // Where the kernel's consoles are listed (a device that is one is
    // refused); takes effect at the next OpenPort.
    void SetConsoleList(const std::string &path) { m_consoleList = path; }
    // How long the look for other processes holding the device may take
    // (LookForHolder's guard); takes effect at the next OpenPort. A new
    // port starts with HolderLookGuardMs.
    void SetHolderLookGuard(int milliseconds) { m_holderLookGuardMs = milliseconds; }

    // Opens the device exclusively and applies queue sizes, line settings and
    // time-outs in that order. Nothing happens when the port is open already.
    // The device is refused with EBUSY when another process has it open,
    // holds its flock, or owns its lock file (the error's Holder() names
    // it, where it is known), or when it is a kernel console; with ETIMEDOUT when the look for other processes holding it
    // cannot end (LookForHolder's guard). On failure the device is
    // released and the port stays closed.
    void OpenPort();

    // Discards what is still pending and releases the device. Nothing happens
    // when the port is closed. If the discard fails the port stays open,
    // unless the device itself has gone away.
    void ClosePort();

    // Writes the whole text and waits until the device has sent it, within
    // the write time-out in force at OpenPort. Returns the number of bytes
    // written. A time-out discards what is unsent and raises "WriteFile
    // function failed" (ETIMEDOUT).
    std::size_t WriteText(std::string_view text);
    // The same, for a try that must not hold its caller up (a frame tried
    // again until the line takes it): given up after twice the time the
    // text takes on the line at the speed it was opened with, and 20 ms,
    // or the write time-out where that is shorter.
    std::size_t WriteTextBriefly(std::string_view text);

private:
    std::size_t writeWithin(std::string_view text, long long milliseconds);
    void release() noexcept;

    TComSettings m_settings;
    TComSettings m_applied; // what the open device runs with
    std::string m_lockDirectory = DefaultLockDirectory();
    std::string m_consoleList = SystemConsoleList;
    int m_holderLookGuardMs = HolderLookGuardMs;
    std::string m_lockFile;
    int m_fd = -1;
    TSentCheck m_sentCheck = TSentCheck::LineStatus;
    TUnseen m_unseen;
    Watcher *m_watcher = nullptr;
};

} // namespace seriallink

// The serial core on real serial drivers: run by the init program of a QEMU
// guest, on Linux's 8250 driver over an emulated 16550 (/dev/ttyS1) and on
// its ftdi_sio driver over an emulated FTDI USB adapter (/dev/ttyUSB0), the
// far ends of both being files the host reads. Every case goes through
// OpenPort, WriteText and ClosePort as the panel does, and checks what the
// driver reads back, the modem lines and what is written; the adapter is
// also pulled out and plugged back, by the host at the guest's request
// ("HOST unplug", "HOST plug"). DTR and RTS at open and close are measured,
// and the figures printed as "<hardware>: DTR/RTS ..." lines for the host
// to relay. Prints one line a case, then "<tag> <hex>"
// (every byte the host must have seen, in order) and "<hardware>: N passed,
// M failed".
//
//   uart_check DEVICE [--usb] [--wrong]   (--wrong adds a case that must fail)

#include "comport.h"
#include "frames.h"
#include "check.h"
#include "keeper.h"
#include "ports.h"
#include "inchild.h"
#include "linespeed.h"
#include "portlist.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace seriallink;

namespace {

// What the hardware under test makes of the settings, from its data sheet
// rather than from the core.
struct Hardware {
    const char *name;    // "real UART"
    const char *wireTag; // the line that lists the bytes the host must have seen
    // The speed it really makes for a requested one, 0 for none at all.
    unsigned (*made)(unsigned requested);
    bool (*takesDataBits)(TDataBits bits);
    bool lineStatus; // TIOCSERGETLSR tells the transmitter's state now (a USB adapter's is a copy)
};

// The 16550 divides 115200 by a whole number.
unsigned uartMade(unsigned bps)
{
    const unsigned divisor = std::max(1u, (115200 + bps / 2) / bps);
    return 115200 / divisor;
}

// The FT232B divides 3 MHz by n + k/8 (n of 14 bits, k of 3), n at least
// 2, or by 1 and 1.5 exactly: in eighths, 24 MHz by 8, 12, or 16 to
// 16383 7/8.
unsigned ftdiMade(unsigned bps)
{
    const unsigned long eighths = (24000000ul + bps / 2) / bps;
    const bool made = eighths == 8 || eighths == 12 || (eighths >= 16 && eighths <= 16383ul * 8 + 7);
    return made ? static_cast<unsigned>(24000000ul / eighths) : 0;
}

const Hardware uart {"real UART", "WIRE", uartMade, [](TDataBits) { return true; }, true};
// FTDI's UARTs make 7 and 8 data bits only.
const Hardware usbAdapter {"real USB adapter", "USBWIRE", ftdiMade,
                           [](TDataBits bits) { return bits == dbSeven || bits == dbEight; }, false};

const Hardware *hardware = &uart;
std::string device;
std::string expectedWire; // what the host end must receive, in order
const std::string refusedState = "SetCommState function failed (win error code: 22)";

using checks::runCase;

TComSettings settingsWith(const std::function<void(TComSettings &)> &change)
{
    TComSettings s;
    s.Port = device;
    change(s);
    return s;
}


int modemLines(int fd)
{
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// Opens with the settings, checks what the driver took, sends a frame and
// checks the transmitter is empty when WriteText returns.
std::string openedAndSent(const TComSettings &s, tcflag_t cflags, tcflag_t cmask, unsigned speed,
                          const std::string &frame)
{
    TComPort port;
    port.SetSettings(s);
    const std::string refused = openMessage(port);
    if (!refused.empty())
        return "refused: " + refused;
    const int fd = port.Descriptor();
    termios t {};
    tcgetattr(fd, &t);
    if ((t.c_cflag & cmask) != cflags)
        return "line flags read back differ";
    unsigned actual = 0;
    bool arbitrary = false;
    if (speed && (posix::readSpeed(fd, &actual, &arbitrary) != 0 || actual != speed))
        return "speed reads back as " + std::to_string(actual);
    port.WriteText(frame);
    unsigned lineStatus = TIOCSER_TEMT;
    if (hardware->lineStatus && ioctl(fd, TIOCSERGETLSR, &lineStatus) != 0)
        return "TIOCSERGETLSR not supported: " + std::string(strerror(errno));
    int queued = -1;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued != 0 || !(lineStatus & TIOCSER_TEMT))
        return "WriteText returned before the transmitter was empty";
    expectedWire += frame;
    port.ClosePort();
    return {};
}

std::string refusedAndClosed(const TComSettings &s)
{
    TComPort port;
    port.SetSettings(s);
    const std::string message = openMessage(port);
    if (message != refusedState)
        return "expected \"" + refusedState + "\", got \"" + message + "\"";
    if (port.Connected())
        return "port left open";
    TComPort again; // the device was released
    again.SetSettings(settingsWith([](TComSettings &) {}));
    if (!openMessage(again).empty())
        return "device not released";
    return {};
}

void lineFormats()
{
    const char *parityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
    const tcflag_t parityFlags[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    int frameNumber = 0;
    for (const auto &bits : DataBitsChoices)
        for (const auto &parity : ParityChoices)
            for (const auto &stop : StopBitsChoices) {
                const std::string name = std::string("format ") + bits.text + " data bits, parity "
                    + parityNames[parity.value] + ", " + stop.text + " stop bits";
                const TComSettings s = settingsWith([&](TComSettings &t) {
                    t.DataBits = bits.value;
                    t.Parity.Bits = parity.value;
                    t.StopBits = stop.value;
                });
                // CSTOPB: 1.5 stop bits with 5 data bits, 2 with more.
                const bool possible = (stop.value == sbOneStopBit || (stop.value == sbOne5StopBits) == (bits.value == dbFive))
                    && hardware->takesDataBits(bits.value);
                if (!possible) {
                    runCase(name + " is refused", [&] { return refusedAndClosed(s); });
                    continue;
                }
                const tcflag_t flags = sizes[bits.value] | parityFlags[parity.value]
                    | (stop.value == sbOneStopBit ? 0 : CSTOPB);
                // Frames of ASCII only: 7 data bits carry them whole.
                const std::string frame = protocol::frame(protocol::Action::Toggle, 1 + frameNumber++ % 16);
                runCase(name, [&] {
                    return openedAndSent(s, flags, CSIZE | PARENB | PARODD | CMSPAR | CSTOPB, 0, frame);
                });
            }
}

// The dialog's speeds, then other speeds through "Custom", which the
// panel never sets but the core takes.
void speeds(bool wrong, const std::vector<unsigned> &customSpeeds)
{
    std::vector<std::pair<TComSettings, std::string>> cases;
    for (const auto &rate : BaudRateChoices) {
        const TComSettings s = settingsWith([&](TComSettings &t) { t.BaudRate = rate.value; });
        cases.emplace_back(s, std::string("speed ") + rate.text + (rate.value == brCustom ? " (9600)" : ""));
    }
    for (unsigned bps : customSpeeds) {
        const TComSettings s = settingsWith([&](TComSettings &t) {
            t.BaudRate = brCustom;
            t.CustomBaudRate = static_cast<int>(bps);
        });
        cases.emplace_back(s, "custom speed " + std::to_string(bps));
    }
    for (const auto &[s, name] : cases) {
        const unsigned bps = static_cast<unsigned>(BaudRateValue(s.BaudRate, s.CustomBaudRate));
        // A speed more than 2 % away from every one the hardware makes is
        // refused, not sent at another.
        const unsigned made = hardware->made(bps);
        if ((made > bps ? made - bps : bps - made) * 50 > bps) {
            runCase(name + " is refused: the hardware makes " + (made ? std::to_string(made) : "none"),
                    [&] { return refusedAndClosed(s); });
            continue;
        }
        runCase(name, [&] { return openedAndSent(s, 0, 0, bps, "F$#"); });
    }
    if (wrong) {
        const TComSettings s = settingsWith([](TComSettings &t) {
            t.BaudRate = brCustom;
            t.CustomBaudRate = 230400;
        });
        runCase("deliberately wrong: speed 230400 reads back", [&] { return openedAndSent(s, 0, 0, 230400, "N$#"); });
    }
}

void modemLinesAndHandshake()
{
    runCase("DTR and RTS held inactive after OpenPort", [] {
        TComPort port;
        port.SetSettings(settingsWith([](TComSettings &) {}));
        port.OpenPort();
        const int lines = modemLines(port.Descriptor());
        if (lines < 0)
            return std::string("TIOCMGET failed");
        if (lines & (TIOCM_DTR | TIOCM_RTS))
            return std::string("DTR or RTS raised");
        return std::string();
    });
    runCase("Hardware preset: RTS under hardware handshake", [] {
        TComPort port;
        port.SetSettings(settingsWith([](TComSettings &t) { ApplyFlowControlPreset(t.FlowControl, TFlowControlPreset::Hardware); }));
        port.OpenPort();
        termios t {};
        tcgetattr(port.Descriptor(), &t);
        if (!(t.c_cflag & CRTSCTS))
            return std::string("CRTSCTS not set");
        const int lines = modemLines(port.Descriptor());
        if (lines < 0 || !(lines & TIOCM_RTS))
            return std::string("RTS not raised by the driver for the handshake");
        if (lines & TIOCM_DTR)
            return std::string("DTR raised");
        return std::string();
    });
}

long long microsecondsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// "min M us, median N us, max X us" of some timings.
std::string spread(std::vector<long long> us)
{
    if (us.empty())
        return "none";
    std::sort(us.begin(), us.end());
    return "min " + std::to_string(us.front()) + " us, median " + std::to_string(us[us.size() / 2])
        + " us, max " + std::to_string(us.back()) + " us";
}

std::string linesText(int lines)
{
    if (lines < 0)
        return "unknown";
    std::string text = std::string("DTR ") + (lines & TIOCM_DTR ? "up" : "down");
    return text + ", RTS " + (lines & TIOCM_RTS ? "up" : "down");
}

// The 8250 driver's own account of a port's DTR and RTS, open or not
// (/proc/tty/driver/serial, root only): the line of ttySn.
std::string uartProcLines()
{
    const std::string index = device.substr(device.find_last_not_of("0123456789") + 1);
    FILE *f = std::fopen("/proc/tty/driver/serial", "r");
    if (!f)
        return "unreadable";
    std::string found = "not listed";
    char line[512];
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(index + ":", 0) == 0) {
            const std::string l = line;
            found = std::string("DTR ") + (l.find("|DTR") != std::string::npos ? "up" : "down") + ", RTS "
                + (l.find("|RTS") != std::string::npos ? "up" : "down");
        }
    std::fclose(f);
    return found;
}

constexpr int PulseOpens = 20;

// What DTR and RTS do as the device is opened and closed, measured: the
// driver raises both on the first open (the tty layer's dtr_rts, the speed
// not being B0), and OpenPort lowers them again, so a board that resets on
// DTR sees a pulse at every open. Timings are the guest's clock; under
// software emulation they are upper bounds for real hardware. Only lines
// left up fail; the figures are printed as "<hardware>: DTR/RTS ..." lines.
void pulseAtOpenAndClose()
{
    runCase("DTR and RTS at open(2) itself, before anything lowers them", [] {
        int raisedBoth = 0, hupcl = 0;
        std::vector<long long> lowered;
        std::string seen;
        for (int i = 0; i < PulseOpens; ++i) {
            const long long start = microsecondsNow();
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return "open: " + std::string(strerror(errno));
            const int lines = modemLines(fd);
            int both = TIOCM_DTR | TIOCM_RTS;
            const int bic = ioctl(fd, TIOCMBIC, &both);
            const long long end = microsecondsNow();
            termios t {};
            tcgetattr(fd, &t);
            const int after = modemLines(fd);
            ::close(fd);
            if (lines < 0 || bic < 0 || after < 0)
                return std::string("TIOCMGET or TIOCMBIC failed");
            if (after & (TIOCM_DTR | TIOCM_RTS))
                return "TIOCMBIC left " + linesText(after);
            raisedBoth += (lines & (TIOCM_DTR | TIOCM_RTS)) == (TIOCM_DTR | TIOCM_RTS);
            hupcl += (t.c_cflag & HUPCL) != 0;
            lowered.push_back(end - start);
            if (i == 0)
                seen = linesText(lines);
        }
        std::printf("%s: DTR/RTS found raised by the driver right after open(2) in %d of %d opens "
                    "(first: %s), HUPCL set in %d; open(2) until lowered by the next call: %s\n",
                    hardware->name, raisedBoth, PulseOpens, seen.c_str(), hupcl, spread(lowered).c_str());
        return std::string();
    });
    runCase("DTR and RTS pulse at OpenPort, measured", [] {
        std::vector<long long> pulse;
        for (int i = 0; i < PulseOpens; ++i) {
            TComPort port;
            port.SetSettings(settingsWith([](TComSettings &) {}));
            // From before the open() call until the lines are found lowered:
            // the pulse lies within.
            const long long start = microsecondsNow();
            port.OpenPort();
            const int lines = modemLines(port.Descriptor());
            const long long end = microsecondsNow();
            if (lines < 0)
                return std::string("TIOCMGET failed");
            if (lines & (TIOCM_DTR | TIOCM_RTS))
                return "open " + std::to_string(i + 1) + ": " + linesText(lines) + " after OpenPort";
            pulse.push_back(end - start);
            port.ClosePort();
        }
        std::vector<long long> sorted = pulse;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%s: DTR/RTS raised at open for at most %lld us (median %lld us, min %lld us, %d opens)\n",
                    hardware->name, sorted.back(), sorted[sorted.size() / 2], sorted.front(), PulseOpens);
        return std::string();
    });
    runCase("DTR and RTS at ClosePort (HUPCL)", [] {
        TComPort port;
        port.SetSettings(settingsWith([](TComSettings &t) {
            t.FlowControl.ControlDTR = dtrEnable;
            t.FlowControl.ControlRTS = rtsEnable;
        }));
        port.OpenPort();
        const int fd = port.Descriptor();
        termios t {};
        tcgetattr(fd, &t);
        const bool hupcl = (t.c_cflag & HUPCL) != 0;
        const int lines = modemLines(fd);
        if (lines < 0)
            return std::string("TIOCMGET failed");
        if ((lines & (TIOCM_DTR | TIOCM_RTS)) != (TIOCM_DTR | TIOCM_RTS))
            return "asked up, found " + linesText(lines);
        const std::string whileOpen = hardware == &uart ? uartProcLines() : "";
        port.ClosePort();
        // Once closed, only the 8250 driver tells the lines without an open,
        // which would raise them again.
        std::string afterClose = "not visible from the guest once closed";
        if (hardware == &uart) {
            afterClose = uartProcLines();
            if (hupcl && afterClose.find("up") != std::string::npos)
                return "HUPCL set, yet after close: " + afterClose + " (while open: " + whileOpen + ")";
        }
        std::printf("%s: DTR/RTS at close: HUPCL %s; raised (DTR enable, RTS enable) then closed: %s\n",
                    hardware->name, hupcl ? "set" : "clear", afterClose.c_str());
        return std::string();
    });
}

// A second opener in another process, as an ordinary user: refused while the
// port is open, welcome after it closes.
void exclusivity()
{
    runCase("second opener as an ordinary user", [] {
        TComPort first;
        first.SetSettings(settingsWith([](TComSettings &) {}));
        first.OpenPort();
        const auto tryAsUser = [] {
            return reportFromChild([] {
                if (setgid(1000) != 0 || setuid(1000) != 0)
                    return std::string("could not become uid 1000");
                TComPort second;
                second.SetSettings(settingsWith([](TComSettings &) {}));
                return openMessage(second); // and closes it again on the way out
            });
        };
        const std::string whileOpen = tryAsUser();
        if (whileOpen != "Unable to open com port (win error code: 16)")
            return "while open: \"" + whileOpen + "\"";
        first.ClosePort();
        const std::string afterwards = tryAsUser();
        if (!afterwards.empty())
            return "after closing: \"" + afterwards + "\"";
        return std::string();
    });
}

std::string describedAs(const std::string &path)
{
    for (const TPortInfo &p : ListComPorts())
        if (p.Path == path)
            return p.Description;
    return "(not listed)";
}

bool listed(const std::string &path) { return describedAs(path) != "(not listed)"; }

// Whether the port list comes to show the device (or not to), within 5 s.
// Without udev the kernel removes the device node a few calls before the
// tty's entry in /sys, so a look right after the node has gone can still
// find the entry (a few milliseconds, when the guest's CPU is busy).
bool listedWithin(const std::string &path, bool shown)
{
    for (int i = 0; i < 100 && listed(path) != shown; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return listed(path) == shown;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Asks the host to pull the adapter out or plug it back, and waits until
// the device node has gone or come.
std::string hostDoes(const char *what, bool present)
{
    std::printf("HOST %s\n", what);
    std::fflush(stdout);
    for (int i = 0; i < 300; ++i) {
        if (exists(device) == present)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string("the host's ") + what + " did not show within 15 s";
}

void portList()
{
    runCase("port list: the adapter described from its USB strings", [] {
        const std::string text = describedAs(device);
        const std::string expected = "QEMU USB SERIAL — QEMU — P16TEST1";
        return text == expected ? std::string() : "\"" + text + "\", expected \"" + expected + "\"";
    });
    runCase("port list: the on-board UARTs described as built in", [] {
        for (const char *path : {"/dev/ttyS0", "/dev/ttyS1"}) {
            const std::string text = describedAs(path);
            if (text.rfind("built-in serial port", 0) != 0)
                return std::string(path) + ": \"" + text + "\"";
        }
        return std::string();
    });
}

// The adapter pulled out while the port is open and a momentary output is
// held on, then plugged back.
void unplugged(bool wrong)
{
    const int descriptorsBefore = openDescriptors();
    std::string lockFile;
    // No lock file and no descriptor left of the port that was open.
    const auto nothingLeft = [&]() -> std::string {
        if (!lockFile.empty() && exists(lockFile))
            return "lock file " + lockFile + " left";
        if (openDescriptors() != descriptorsBefore)
            return "descriptors: " + std::to_string(openDescriptors()) + ", before " + std::to_string(descriptorsBefore);
        return {};
    };
    runCase("pulled out while an output is held: the off frame fails, the port is released", [&] {
        TComPort port;
        port.SetSettings(settingsWith([](TComSettings &) {}));
        port.OpenPort();
        lockFile = port.LockFile();
        const std::string on = protocol::frame(protocol::Action::On, 5);
        port.WriteText(on);
        expectedWire += on;
        if (std::string problem = hostDoes("unplug", false); !problem.empty())
            return problem;
        std::string outcome = "no error";
        try {
            port.WriteText(protocol::frame(protocol::Action::Off, 5));
        } catch (const EComPort &e) {
            outcome = e.what();
        }
        std::printf("INFO off frame after the unplug: %s\n", outcome.c_str());
        // The tty is hung up: every write fails with EIO, as on a pty whose
        // far end has gone.
        const std::string expected = "WriteFile function failed (win error code: 5)";
        if (outcome != expected)
            return "off frame: \"" + outcome + "\", expected \"" + expected + "\"";
        // Gone from the list while the port is still open, as the operator
        // sees it before anything is closed.
        if (!listedWithin(device, false))
            return std::string("still in the port list after 5 s, with the port open");
        port.ClosePort();
        if (port.Connected())
            return std::string("still connected after ClosePort");
        if (std::string left = nothingLeft(); !left.empty())
            return left;
        if (listed(device))
            return std::string("back in the port list after ClosePort");
        return std::string();
    });
    runCase("opening while pulled out: no such device", [] {
        TComPort port;
        port.SetSettings(settingsWith([](TComSettings &) {}));
        const std::string message = openMessage(port);
        const std::string expected = "Unable to open com port (win error code: 2)";
        return message == expected ? std::string() : "\"" + message + "\", expected \"" + expected + "\"";
    });
    if (wrong)
        runCase("deliberately wrong: the adapter survives the unplug", [] {
            return exists(device) ? std::string() : std::string("the device has gone");
        });
    runCase("plugged back: listed again, opens under the same name, nothing left from before", [&] {
        if (std::string problem = hostDoes("plug", true); !problem.empty())
            return problem;
        if (!listedWithin(device, true))
            return std::string("not in the port list after 5 s");
        const std::string frame = protocol::frame(protocol::Action::Off, 5);
        const std::string problem = openedAndSent(settingsWith([](TComSettings &) {}), 0, 0, 0, frame);
        if (!problem.empty())
            return problem;
        if (std::string left = nothingLeft(); !left.empty())
            return left;
        return std::string();
    });
}

// The panel killed while it holds an output on: its keeper writes the off
// frame through the driver (the adapter's own drain) and lets the device go.
void keptEnding()
{
    runCase("panel killed while an output is held: its keeper switches it off", [] {
        const std::string on = protocol::frame(protocol::Action::On, 9);
        const std::string off = protocol::frame(protocol::Action::Off, 9);
        const pid_t panelPid = fork();
        if (panelPid == 0) {
            seriallink::TKeeper keeper("p16keeper");
            if (!keeper.Problem().empty())
                _exit(3);
            TComPort port;
            port.SetSettings(settingsWith([](TComSettings &) {}));
            port.SetWatcher(&keeper);
            port.OpenPort();
            seriallink::TArmedSet armed {};
            armed[8] = seriallink::ArmedSlot(off);
            keeper.Arm(armed);
            port.WriteText(on);
            kill(getpid(), SIGKILL);
            _exit(4);
        }
        int status = 0;
        waitpid(panelPid, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
            return "the panel did not die by SIGKILL (status " + std::to_string(status) + ")";
        // Free again once the keeper is done.
        std::string refused = "never tried";
        for (int i = 0; i < 60 && !refused.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            TComPort again;
            again.SetSettings(settingsWith([](TComSettings &) {}));
            refused = openMessage(again);
        }
        if (!refused.empty())
            return "the device was not let go within 3 s: " + refused;
        expectedWire += on + off;
        return std::string();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    device = argv[1];
    bool wrong = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--usb") == 0)
            hardware = &usbAdapter;
        else if (std::strcmp(argv[i], "--wrong") == 0)
            wrong = true;
    }
    const bool usb = hardware == &usbAdapter;
    if (usb)
        portList();
    lineFormats();
    // An FTDI chip's speeds reach 3 000 000 bit/s; the driver refuses more
    // by setting 9600, which reads back.
    speeds(wrong && !usb, usb ? std::vector<unsigned> {150, 183, 184, 230400, 460800, 921600, 1000000, 2000000, 3000000, 4000000}
                              : std::vector<unsigned> {});
    modemLinesAndHandshake();
    pulseAtOpenAndClose();
    exclusivity();
    if (usb) {
        keptEnding();
        unplugged(wrong);
    }
    std::printf("%s ", hardware->wireTag);
    for (unsigned char c : expectedWire)
        std::printf("%02x", c);
    std::printf("\n");
    return checks::finish(hardware->name);
}

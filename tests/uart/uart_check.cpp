// The serial core on a real UART driver: run as the init program's test in
// a QEMU guest, on Linux's 8250 driver over an emulated 16550 (/dev/ttyS1,
// whose far end the host reads). Every case goes through OpenPort,
// WriteText and ClosePort as the panel does, and checks what the driver
// reads back, the modem lines and what is written. Prints one line a case,
// then "WIRE <hex>" (every byte the host must have seen, in order) and
// "real UART: N passed, M failed".
//
//   uart_check DEVICE [--wrong]   (--wrong adds a case that must fail)

#include "comport.h"
#include "frames.h"
#include "inchild.h"
#include "linespeed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace seriallink;

namespace {

std::string device;
std::string wire; // what the host end must receive, in order
int passed = 0, failed = 0;

const std::string refusedState = "SetCommState function failed (win error code: 22)";

// Runs one case: `check` returns an empty string when all is well, or what
// is wrong.
void runCase(const std::string &name, const std::function<std::string()> &check)
{
    std::string problem;
    try {
        problem = check();
    } catch (const std::exception &e) {
        problem = std::string("unexpected error: ") + e.what();
    }
    if (problem.empty()) {
        ++passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s: %s\n", name.c_str(), problem.c_str());
    }
    std::fflush(stdout);
}

TComSettings settingsWith(const std::function<void(TComSettings &)> &change)
{
    TComSettings s;
    s.Port = device;
    change(s);
    return s;
}

std::string openMessage(TComPort &port)
{
    try {
        port.OpenPort();
    } catch (const EComPort &e) {
        return e.what();
    }
    return {};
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
    unsigned lineStatus = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lineStatus) != 0)
        return "TIOCSERGETLSR not supported: " + std::string(strerror(errno));
    int queued = -1;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued != 0 || !(lineStatus & TIOCSER_TEMT))
        return "WriteText returned before the transmitter was empty";
    wire += frame;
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
                const bool possible = stop.value == sbOneStopBit || (stop.value == sbOne5StopBits) == (bits.value == dbFive);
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

void speeds(bool wrong)
{
    for (const auto &rate : BaudRateChoices) {
        const TComSettings s = settingsWith([&](TComSettings &t) { t.BaudRate = rate.value; });
        const unsigned bps = static_cast<unsigned>(BaudRateValue(rate.value, s.CustomBaudRate));
        const std::string name = std::string("speed ") + rate.text + (rate.value == brCustom ? " (9600)" : "");
        // The 16550's base is 115200: it makes 115200 / n, and a speed more
        // than 2 % away from every such one is refused, not sent at another.
        const unsigned divisor = std::max(1u, (115200 + bps / 2) / bps);
        const unsigned made = 115200 / divisor;
        if ((made > bps ? made - bps : bps - made) * 50 > bps) {
            runCase(name + " is refused: the UART makes " + std::to_string(made),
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    device = argv[1];
    const bool wrong = argc > 2 && std::strcmp(argv[2], "--wrong") == 0;
    lineFormats();
    speeds(wrong);
    modemLinesAndHandshake();
    exclusivity();
    std::printf("WIRE ");
    for (unsigned char c : wire)
        std::printf("%02x", c);
    std::printf("\nreal UART: %d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

#pragma once
// Line speed of a Linux tty in plain bit/s, any value the driver takes
// (termios2 with BOTHER). Kept apart from <termios.h>, whose struct termios
// clashes with the kernel's.

namespace seriallink::posix {

// Sets input and output speed to exactly this many bit/s. Returns 0 or errno.
int setArbitrarySpeed(int fd, unsigned bitsPerSecond);

// Reads back the output speed in bit/s, and whether it is set as an
// arbitrary rate (BOTHER) rather than one of the Bxxx constants.
// Returns 0 or errno.
int readSpeed(int fd, unsigned *bitsPerSecond, bool *arbitrary);

// What the hardware behind a tty can make that its driver does not refuse:
// its speeds are a base speed divided by a whole divisor, up to a largest
// one, and it may have fewer character sizes than the driver lets through.
struct LineHardware {
    unsigned base = 0;       // 0 where the driver does not tell (a pseudo-terminal, many USB adapters)
    unsigned maxDivisor = 0; // 0 where no limit is known
    int fewestDataBits = 5;
};

// The UART's base speed (its clock / 16, as the driver reports it), and what
// is known of the driver's hardware. FTDI adapters (ftdi_sio) report a base
// of 24 MHz and divide it by 16383 7/8 at most, eighths included, so nothing
// under 184 bit/s; their UARTs make 7 and 8 data bits only, and the
// driver lets 5 through (a smart-card reader uses it as a switch). The
// 16550's divisor register never limits a speed the settings can ask for.
LineHardware lineHardware(int fd);

// The speed that hardware really makes for the requested one, 0 for none:
// the driver rounds the divisor, sends it whether or not the hardware has
// room for it, and reads back the requested speed all the same.
unsigned dividedSpeed(const LineHardware &hardware, unsigned requested);

// Whether the tty is a USB serial adapter's (the usb-serial bus): its
// driver's line status is a copy of what the adapter last reported in a
// packet, not the transmitter's state now.
bool isUsbSerialAdapter(int fd);

} // namespace seriallink::posix

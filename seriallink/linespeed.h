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

// The UART's base speed (its clock / 16), from which the driver divides
// every speed: 0 where the driver does not tell (a pseudo-terminal, many
// USB adapters).
unsigned uartBaseSpeed(int fd);

// The speed a UART with that base really makes for the requested one: the
// driver rounds the divisor, and reads back the requested speed all the same.
unsigned dividedSpeed(unsigned base, unsigned requested);

} // namespace seriallink::posix

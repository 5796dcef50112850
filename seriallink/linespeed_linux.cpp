#include "linespeed.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace seriallink::posix {

int setArbitrarySpeed(int fd, unsigned bitsPerSecond)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) < 0)
        return errno;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = bitsPerSecond;
    tio.c_ospeed = bitsPerSecond;
    if (ioctl(fd, TCSETS2, &tio) < 0)
        return errno;
    return 0;
}

int readSpeed(int fd, unsigned *bitsPerSecond, bool *arbitrary)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) < 0)
        return errno;
    *bitsPerSecond = tio.c_ospeed;
    *arbitrary = (tio.c_cflag & CBAUD) == BOTHER;
    return 0;
}

unsigned uartBaseSpeed(int fd)
{
    struct serial_struct serial {};
    if (ioctl(fd, TIOCGSERIAL, &serial) < 0 || serial.baud_base <= 0)
        return 0;
    return static_cast<unsigned>(serial.baud_base);
}

unsigned dividedSpeed(unsigned base, unsigned requested)
{
    if (base == 0 || requested == 0)
        return requested;
    const unsigned divisor = (base + requested / 2) / requested; // rounded, as the 8250 driver does
    return divisor == 0 ? base : base / divisor;
}

} // namespace seriallink::posix

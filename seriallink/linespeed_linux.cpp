#include "linespeed.h"

#include <asm/termbits.h>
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

} // namespace seriallink::posix

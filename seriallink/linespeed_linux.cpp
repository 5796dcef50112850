#include "linespeed.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <cerrno>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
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

namespace {

// Drivers whose hardware makes less than the driver takes.
struct DriverLimit {
    const char *driver;
    unsigned maxDivisor;
    int fewestDataBits;
};
constexpr DriverLimit driverLimits[] = {
    {"ftdi_sio", 16383 * 8 + 7, 7}, // a divisor of 14 bits and three bits of eighths
};

// The last component of a link of the tty's device in sysfs ("driver",
// "subsystem"): empty where there is none.
std::string deviceLinkName(int fd, const char *link)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    const std::string path = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":"
        + std::to_string(minor(st.st_rdev)) + "/device/" + link;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string name(target, static_cast<std::size_t>(n));
    return name.substr(name.rfind('/') + 1);
}

} // namespace

bool isUsbSerialAdapter(int fd) { return deviceLinkName(fd, "subsystem") == "usb-serial"; }

LineHardware lineHardware(int fd)
{
    LineHardware hardware;
    const std::string driver = deviceLinkName(fd, "driver");
    for (const DriverLimit &limit : driverLimits) {
        if (driver == limit.driver) {
            hardware.maxDivisor = limit.maxDivisor;
            hardware.fewestDataBits = limit.fewestDataBits;
        }
    }
    struct serial_struct serial {};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.baud_base > 0)
        hardware.base = static_cast<unsigned>(serial.baud_base);
    return hardware;
}

unsigned dividedSpeed(const LineHardware &hardware, unsigned requested)
{
    if (hardware.base == 0 || requested == 0)
        return requested;
    // rounded, as the drivers do; one too large for the hardware's register
    // is no speed at all (ftdi_sio lets its high bits spill into the eighths)
    const auto divisor = static_cast<unsigned>((hardware.base + requested / 2ull) / requested);
    if (hardware.maxDivisor && divisor > hardware.maxDivisor)
        return 0;
    return divisor == 0 ? hardware.base : hardware.base / divisor;
}

} // namespace seriallink::posix

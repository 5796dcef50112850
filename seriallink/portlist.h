#pragma once
// The serial ports the system reports, for the operator to choose from.

#include <string>
#include <vector>

namespace seriallink {

inline constexpr const char *SystemTtyClass = "/sys/class/tty";

struct TPortInfo {
    TPortInfo(std::string path, std::string description = {})
        : Path(std::move(path)), Description(std::move(description)) {}
    TPortInfo(const char *path) : Path(path) {}
    std::string Path;        // "/dev/ttyUSB0"
    std::string Description; // what is behind it, for telling adapters apart
};

// Devices under the tty class directory that have hardware behind them, as
// "/dev/<name>", sorted, each described from sysfs: a USB adapter by its
// product, manufacturer and serial number ("FT232R USB UART — FTDI —
// A50285BI"), a built-in port as such with its driver. On-board UART slots
// with no chip behind them (their "type" reads 0) are left out. Nothing is
// opened: opening a port raises its modem lines. Raises EComPort "Registry
// error" when the directory cannot be read.
std::vector<TPortInfo> ListComPorts(const std::string &ttyClassDir = SystemTtyClass);

// The paths alone.
std::vector<std::string> EnumComPorts(const std::string &ttyClassDir = SystemTtyClass);

} // namespace seriallink

#pragma once
// The serial ports the system reports, for the operator to choose from.

#include <string>
#include <vector>

namespace seriallink {

inline constexpr const char *SystemTtyClass = "/sys/class/tty";

// Devices under the tty class directory that have hardware behind them, as
// "/dev/<name>", sorted. On-board UART slots with no chip behind them (their
// "type" reads 0) are left out. Nothing is opened: opening a port raises its
// modem lines. Raises EComPort "Registry error" when the directory cannot be read.
std::vector<std::string> EnumComPorts(const std::string &ttyClassDir = SystemTtyClass);

} // namespace seriallink

#pragma once
// The name the panel gives its line's keeper (as the kernel and its command
// line show it): not the program's, so that a kill by the program's name
// leaves it alone.

inline constexpr const char *KeeperProcessName = "p16keeper";

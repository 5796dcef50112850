#pragma once
// The program's start-up and end, shared by main() and the benchmark so
// that both run the same program: the line's keeper forked first, the
// application, its buttons' accessibility and its window, the keeper
// attached to the window, the signals that end the program in order, and
// the end by the signal that asked for it.

#include "keepername.h"

#include <functional>

namespace seriallink {
class TKeeper;
}
class TForm1;

// Runs the program to its end and returns its exit status. `shown`, when
// given, is called with the window and the keeper just before the window
// is shown.
int RunPanel(int argc, char *argv[], const std::function<void(TForm1 &, seriallink::TKeeper &)> &shown = {});

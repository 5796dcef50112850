#pragma once
// The last resort for held momentary outputs: when the program ends in a
// way that never reaches the window's destructor (the display connection
// lost makes the toolkit call exit(); a crash), the off frame of every held
// momentary output still goes out, and the port is released.
//
// The panel keeps what this needs up to date, in lock-free atomics that a
// signal handler may read: the open port's descriptor and lock file, and
// which channels are held. SIGKILL and power loss cannot be caught.

#include "comport.h"
#include "heldchannels.h"

namespace panel::lastresort {

// Follows the port's line and the held channels.
seriallink::TComPort::Watcher &LineWatcher();
THeldChannels::Observer &HeldObserver();

// Writes the off frame of every held channel to the watched port, each
// drained before the next, then releases the port (kernel exclusive flag,
// lock file, descriptor) and forgets it. Runs once; async-signal-safe.
void SwitchOffHeldAndRelease() noexcept;

// Runs the above at process exit and on SIGSEGV, SIGBUS, SIGABRT, SIGFPE
// and SIGILL, after which the crash goes on with its default action.
void Install();

} // namespace panel::lastresort

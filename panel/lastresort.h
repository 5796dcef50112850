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

namespace panel::lastresort {

// The port the panel has just opened: its descriptor, lock file, write
// time-out and speed.
void WatchPort(const seriallink::TComPort &port);
// The panel let go of the port on this descriptor; a port watched under
// another descriptor stays watched.
void ForgetPort(int fd);
void SetHeld(int channel, bool held);

// Writes the off frame of every held channel to the watched port, each
// drained before the next, then releases the port (kernel exclusive flag,
// lock file, descriptor) and forgets it. Runs once; async-signal-safe.
void SwitchOffHeldAndRelease() noexcept;

// Runs the above at process exit and on SIGSEGV, SIGBUS, SIGABRT, SIGFPE
// and SIGILL, after which the crash goes on with its default action.
void Install();

} // namespace panel::lastresort

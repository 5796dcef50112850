#pragma once
// The keeper's wire, private to the serial core: the messages on the
// SOCK_SEQPACKET socket pair between the owner (keeper_linux.cpp) and the
// keeper's process (keeperprocess_linux.cpp), one message a packet, each
// of one fixed size. See keeper.h for who sends what.

#include "keeper.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace seriallink::wire {

enum Kind : std::uint32_t { OpenKind = 1, ArmedKind = 2, ClosingKind = 3 };

struct Header {
    std::uint32_t kind;
    std::uint32_t request; // answered with the same number; 0 for Armed
};
struct OpenMessage {
    Header header;
    std::uint32_t pauseMs;
    std::uint64_t sequence;
    TArmedSet armed; // handed over with the line, so that none is ever without
    TLineSnapshot line; // its fd travels beside it
};
struct ArmedMessage {
    Header header;
    std::uint64_t sequence;
    TArmedSet armed;
};
struct ClosingMessage {
    Header header;
};
struct AnswerMessage {
    std::uint32_t request;
    std::int32_t error; // 0, or why the message was refused
};
// Room for the largest message.
constexpr std::size_t LargestMessage = std::max({sizeof(OpenMessage), sizeof(ArmedMessage), sizeof(ClosingMessage)});

// The dead-man watch, on a page shared by the owner and every keeper it
// forks (mapped once, before the first fork): the owner's signs of life
// push the deadline on; a keeper with something armed that sees the
// deadline pass claims the firing by setting its bit, in the same word, so
// that a sign of life and a firing never both win. The owner clears the
// bit once it has taken the firing in.
struct WatchPage {
    // The deadline in microseconds (MonotonicMicroseconds) shifted left by
    // one, and the fired bit below it.
    std::atomic<std::uint64_t> word {0};
    // The sequence number of the armed set the keeper fired.
    std::atomic<std::uint64_t> firedSequence {0};
    // What became of the last firing (TFiring): Sending while the keeper
    // writes what it fired (set before it claims the bit, put back if the
    // claim fails), Written once its last frame went or the device is
    // gone, Lost where a keeper killed meanwhile was replaced (start); the
    // owner takes Written and Lost in (None again).
    std::atomic<std::uint32_t> firing {0};
    // When the owner's last write to the line ended (microseconds): the
    // keeper's first frame keeps the pause after it.
    std::atomic<long long> lastWrite {0};
    // When the keeper's own last frame went: the owner's next frame keeps
    // the pause after it.
    std::atomic<long long> keeperWrote {0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the watch's page is shared between processes: its words must be lock-free");
inline constexpr std::uint64_t FiredBit = 1;

// What the forked keeper needs, made before the fork: it allocates nothing
// after it.
// A keeper is born with its duty: the open line (its descriptor inherited
// across the fork; fd -1 when none is open) and the armed set, as an Open
// would hand them over.
struct KeeperSetup {
    char name[16] = {};
    char *argStart = nullptr; // the command line's bytes, as the kernel shows them
    std::size_t argLength = 0;
    pid_t owner = 0;
    std::uint32_t pauseMs = 0;
    std::uint64_t sequence = 0;
    TArmedSet armed {};
    TLineSnapshot line;
    WatchPage *watch = nullptr; // none: the keeper acts at its owner's end only
};

// Sleeps about `ms`, async-signal-safe.
void PauseFor(std::uint32_t ms) noexcept;

// The keeper's whole life, in the forked child, on its end of the socket
// pair: it never returns. Async-signal-safe throughout.
[[noreturn]] void RunKeeper(int socket, const KeeperSetup &setup) noexcept;

} // namespace seriallink::wire

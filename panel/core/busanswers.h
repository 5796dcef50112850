#pragma once
// Whether a D-Bus daemon answers at all, asked on a socket of our own
// before the bus library joins it: Qt's connection waits for a daemon that
// does not answer (one stopped, say), in a thread that every connection of
// the process goes through and which the program's end waits for. The
// daemon is asked which ways of logging in it offers (the first words of
// the AUTH exchange) and any byte back will do; the look is bounded, and
// ends early once the caller gives up.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace panel {

// The socket of a bus address's first unix:path= or unix:abstract= entry,
// its name's %-escapes decoded.
struct TBusSocket {
    std::string name;
    bool abstract = false;
    bool operator==(const TBusSocket &) const = default;
};
std::optional<TBusSocket> BusSocket(std::string_view address);

// Looked at every tenth of a second at most: true once the look is no
// longer wanted (the watch ends).
using TGivenUp = std::function<bool()>;

// Whether the daemon on `fd` (a stream socket, connected or connecting,
// non-blocking) says anything to our AUTH within `within`. Leaves the
// descriptor open.
bool AnswersOn(int fd, std::chrono::milliseconds within, const TGivenUp &givenUp);

// Whether the bus at `address` answers within `within`. An address of
// another kind than a unix socket's, or whose name does not fit a socket
// address, is not looked at (true: the bus library is left to try).
bool BusAnswers(std::string_view address, std::chrono::milliseconds within, const TGivenUp &givenUp);

} // namespace panel

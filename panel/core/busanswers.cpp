/*
 * Turns a bus address into a unix socket name, connects without blocking and waits for one byte in
 * answer to an AUTH line. BusAnswers takes the name from BusSocket, builds the socket address and
 * hands the connecting descriptor to AnswersOn, then closes it itself. An address that cannot be
 * tried counts as answering, while a failed socket, connect, send or wait counts as silence.
 */
#include "busanswers.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace panel {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// (a % not followed by two hex digits stays as it is)
std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%2" at the end is copied as it stands; "%2f"
        // gives 2 * 16 + 15 = 47, a slash.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `text` cut at each `separator`, each piece given to `take` until it
// returns true.
template <typename F> bool eachPiece(std::string_view text, char separator, F take)
{
    while (true) {
        const std::size_t end = text.find(separator);
        if (take(text.substr(0, end)))
            return true;
        if (end == std::string_view::npos)
            return false;
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::optional<TBusSocket> BusSocket(std::string_view address)
{
    std::optional<TBusSocket> found;
    // An entry with neither key returns false and the search moves on:
    // "tcp:host=a;unix:path=/run/x,guid=1" gives "/run/x", not abstract.
    eachPiece(address, ';', [&](std::string_view entry) {
        if (!entry.starts_with("unix:"))
            return false;
        return eachPiece(entry.substr(5), ',', [&](std::string_view pair) {
            const bool abstract = pair.starts_with("abstract=");
            if (!abstract && !pair.starts_with("path="))
                return false;
            found = TBusSocket {unescaped(pair.substr(pair.find('=') + 1)), abstract};
            return true;
        });
    });
    return found;
}

bool AnswersOn(int fd, std::chrono::milliseconds within, const TGivenUp &givenUp)
{
    using Clock = std::chrono::steady_clock;
    // One deadline serves both waits, so connecting and answering share `within` between them.
    const Clock::time_point deadline = Clock::now() + within;
    // (in slices: the watch's end does not wait for the whole look)
    const auto wait = [&](short events) {
        while (!(givenUp && givenUp())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p {fd, events, 0};
            const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            // A descriptor that reports only an error or a hang-up wakes poll too, and counts as a
            // failed wait.
            if (n > 0)
                return (p.revents & events) != 0;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    };
    // Seven bytes go out: the null byte the D-Bus protocol wants first, then the AUTH line. The
    // size comes from sizeof, since strlen would stop at that first null.
    static const char ask[] = "\0AUTH\r\n";
    char reply = 0;
    return wait(POLLOUT) && ::send(fd, ask, sizeof ask - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ask - 1)
        && wait(POLLIN) && ::recv(fd, &reply, 1, 0) == 1;
}

bool BusAnswers(std::string_view address, std::chrono::milliseconds within, const TGivenUp &givenUp)
{
    const std::optional<TBusSocket> socket = BusSocket(address);
    if (!socket || socket->name.empty())
        return true;
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    // An abstract name starts after a null byte, which the zeroed structure already holds.
    const std::size_t offset = socket->abstract ? 1 : 0;
    if (socket->name.size() + offset >= sizeof where.sun_path)
        return true;
    std::memcpy(where.sun_path + offset, socket->name.data(), socket->name.size());
    // The length bounds an abstract name, where a trailing null would become part of it; a path
    // counts its terminator.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + socket->name.size()
                                               + (socket->abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = (::connect(fd, reinterpret_cast<const sockaddr *>(&where), length) == 0
                           || errno == EINPROGRESS)
        && AnswersOn(fd, within, givenUp);
    ::close(fd);
    return answered;
}

} // namespace panel

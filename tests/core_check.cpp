// The core libraries alone, with no Qt anywhere in the program: every frame
// of the vocabulary through a port on a pseudo-terminal. scripts/test also
// checks that nothing of Qt is linked into this executable.

#include "check.h"
#include "comport.h"
#include "frames.h"
#include "ports.h"
#include "privatelocks.h"
#include "ptypair.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main()
{
    const PrivateLockDirectory locks;
    std::vector<std::string> frames = {protocol::frame(protocol::Action::On, std::nullopt),
                                       protocol::frame(protocol::Action::Off, std::nullopt)};
    for (auto action : {protocol::Action::On, protocol::Action::Off, protocol::Action::Toggle})
        for (int channel = protocol::FirstChannel; channel <= protocol::LastChannel; ++channel)
            frames.push_back(protocol::frame(action, channel));

    using checks::check;
    check(frames.size() == 50, "the vocabulary has 50 frames");
    try {
        PtyPair board;
        seriallink::TComPort port;
        const std::string refused = openOn(port, board.slavePath());
        check(refused.empty(), "the port opens: " + refused);
        for (const std::string &frame : frames) {
            const std::size_t written = port.WriteText(frame);
            const std::string got = board.receive(frame.size(), 5);
            check(written == frame.size() && got == frame, frame + ": line shows \"" + got + "\"");
        }
        port.ClosePort();
    } catch (const std::exception &e) {
        check(false, e.what());
    }
    return checks::finish("core");
}

// The core libraries alone, with no Qt anywhere in the program: every frame
// of the vocabulary through a port on a pseudo-terminal. scripts/test also
// checks that nothing of Qt is linked into this executable.

#include "comport.h"
#include "frames.h"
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

    int passed = 0, failed = 0;
    try {
        PtyPair board;
        seriallink::TComPort port;
        seriallink::TComSettings settings;
        settings.Port = board.slavePath();
        port.SetSettings(settings);
        port.OpenPort();
        for (const std::string &frame : frames) {
            const std::size_t written = port.WriteText(frame);
            const std::string got = board.receive(frame.size(), 5);
            if (written == frame.size() && got == frame) {
                ++passed;
            } else {
                ++failed;
                std::printf("FAIL %s: line shows \"%s\"\n", frame.c_str(), got.c_str());
            }
        }
        port.ClosePort();
    } catch (const std::exception &e) {
        ++failed;
        std::printf("FAIL: %s\n", e.what());
    }
    std::printf("core: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed == 50 ? 0 : 1;
}

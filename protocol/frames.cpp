/*
 * Builds a command front to back, so channel 16 with Toggle gives S16T$#, and an invalid request
 * throws before any text is returned.
 */
#include "frames.h"

#include <stdexcept>

namespace protocol {

std::string frame(Action action, std::optional<int> channel)
{
    std::string text;
    if (channel) {
        if (*channel < FirstChannel || *channel > LastChannel)
            throw std::invalid_argument("output channel " + std::to_string(*channel)
                                        + " is outside 1..16");
        text = 'S' + std::to_string(*channel);
    } else if (action == Action::Toggle) {
        throw std::invalid_argument("there is no toggle frame for all outputs");
    }
    // The enumerator's value is the letter sent.
    text += static_cast<char>(action);
    text += Terminator;
    return text;
}

} // namespace protocol

#pragma once
// Output command frames understood by the 16-output board.
//
//   channel frame:      'S' <channel 1..16, no leading zero> <action> "$#"
//   all-outputs frame:  <action> "$#"          (on or off only)
//
// The frame is sent as plain ASCII with nothing before or after it.

#include <optional>
#include <string>

namespace protocol {

enum class Action : char { On = 'N', Off = 'F', Toggle = 'T' };

inline constexpr int FirstChannel = 1;
inline constexpr int LastChannel = 16;
inline constexpr const char *Terminator = "$#";

// The frame for one channel, or for all outputs when channel is empty.
// Throws std::invalid_argument for a channel outside 1..16 and for a toggle of
// all outputs, which the board does not know: a malformed frame never leaves here.
std::string frame(Action action, std::optional<int> channel);

} // namespace protocol
